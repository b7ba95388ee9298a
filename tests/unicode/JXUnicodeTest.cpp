#include "unicode/JXUnicode.h"

#include "support/MemoryStream.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using TPosition = std::pair<std::int32_t, std::int32_t>;  // line, column

TPosition PositionOf(const TJXUnicodeReader& R) { return {R.Line, R.Column}; }

std::u16string TextOf(const TJXUnicodeReader& R) { return {R.Text.get(), R.TextLength}; }

// A memory stream that records its release.
class TTrackedStream : public TMemoryStream {
public:
  TTrackedStream(std::string AData, int& AFreed, std::int32_t AChunk = 1 << 30)
      : TMemoryStream(std::move(AData), AChunk), Freed(AFreed) {}
  ~TTrackedStream() override { ++Freed; }
  int& Freed;
};

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader

TEST(TJXUnicodeReader, CountsLinesAndColumns) {
  struct TCase {
    std::string Input;
    std::vector<TPosition> Chars;  // the position of each character read
    TPosition EndAfterAddAndRead;  // just after the last character
  };
  const TCase Cases[] = {
      {"", {}, {1, 0}},
      {"a\r\nb", {{1, 1}, {1, 2}, {1, 2}, {2, 1}}, {2, 2}},
      {"a\rb", {{1, 1}, {1, 2}, {2, 1}}, {2, 2}},
      {"\n\rx", {{1, 1}, {2, 1}, {3, 1}}, {3, 2}},
      {"\t\t\n", {{1, 1}, {1, 2}, {1, 3}}, {2, 1}},
      {"x\r\n", {{1, 1}, {1, 2}, {1, 2}}, {2, 1}},
      {"x\r", {{1, 1}, {1, 2}}, {2, 1}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.Input));
    TMemoryStream S1(Case.Input);
    TJXUnicodeReader R1;
    R1.SetStream(&S1);
    std::vector<TPosition> Seen;
    while (R1.ReadChar())
      Seen.push_back(PositionOf(R1));
    EXPECT_EQ(Seen, Case.Chars);
    EXPECT_FALSE(R1.HasChar);
    EXPECT_EQ(PositionOf(R1), Case.Chars.empty() ? TPosition(1, 0) : Case.Chars.back());
    EXPECT_FALSE(R1.ReadChar());  // still at the end

    if (Case.Input.empty()) continue;  // AddAndReadChar needs a current character
    TMemoryStream S2(Case.Input);
    TJXUnicodeReader R2;
    R2.SetStream(&S2);
    R2.ReadChar();
    while (R2.AddAndReadChar()) {
    }
    EXPECT_EQ(PositionOf(R2), Case.EndAfterAddAndRead);
    EXPECT_EQ(TextOf(R2), std::u16string(Case.Input.begin(), Case.Input.end()));
  }
}

TEST(TJXUnicodeReader, EveryByteBecomesTheCharacterOfTheSameValue) {
  std::string All;
  for (int B = 0; B < 256; ++B)
    All += char(B);
  TMemoryStream S(All + All, 7);
  TJXUnicodeReader R;
  R.SetStream(&S);
  std::vector<char16_t> Chars;
  while (R.ReadChar())
    Chars.push_back(R.CurrentChar);
  ASSERT_EQ(Chars.size(), 512u);
  for (std::size_t I = 0; I < Chars.size(); ++I)
    EXPECT_EQ(Chars[I], char16_t(I % 256));
  EXPECT_EQ(R.CurrentChar, 255);  // the last character stays current at the end
}

TEST(TJXUnicodeReader, RunOperationsStopAtTheirGuardsAndAtTheEnd) {
  struct TCase {
    const char* Name;
    std::string Input;
    void (*Run)(TJXUnicodeReader& R);
    std::u16string Text;  // collected
    char16_t Current;
    bool HasChar;
    TPosition Position;
  };
  const TCase Cases[] = {
      {"AddUntil stops",
       "ab\ncd}e",
       [](TJXUnicodeReader& R) { R.AddUntil(u'}'); },
       u"ab\ncd",
       u'}',
       true,
       {2, 3}},
      {"AddUntil at the end",
       "abc",
       [](TJXUnicodeReader& R) { R.AddUntil(u'}'); },
       u"abc",
       u'c',
       false,
       {1, 3}},
      {"AddUntil guard",
       "}x",
       [](TJXUnicodeReader& R) { R.AddUntil(u'}'); },
       u"",
       u'}',
       true,
       {1, 1}},
      {"SkipUntil stops",
       "abc}",
       [](TJXUnicodeReader& R) { R.SkipUntil(u'}'); },
       u"",
       u'}',
       true,
       {1, 4}},
      {"SkipUntil at the end",
       "abc",
       [](TJXUnicodeReader& R) { R.SkipUntil(u'}'); },
       u"",
       u'c',
       false,
       {1, 3}},
      {"AddUntilEither stops",
       "ab*)",
       [](TJXUnicodeReader& R) { R.AddUntilEither(u')', u'*'); },
       u"ab",
       u'*',
       true,
       {1, 3}},
      {"AddUntilEither guard",
       ")",
       [](TJXUnicodeReader& R) { R.AddUntilEither(u'*', u')'); },
       u"",
       u')',
       true,
       {1, 1}},
      {"SkipUntilEither stops",
       "ab)*",
       [](TJXUnicodeReader& R) { R.SkipUntilEither(u'*', u')'); },
       u"",
       u')',
       true,
       {1, 3}},
      {"AddWhile stops",
       "123x",
       [](TJXUnicodeReader& R) { R.AddWhile(IsDigit); },
       u"123",
       u'x',
       true,
       {1, 4}},
      {"AddWhile at the end",
       "123",
       [](TJXUnicodeReader& R) { R.AddWhile(IsDigit); },
       u"123",
       u'3',
       false,
       {1, 3}},
      {"AddWhile guard",
       "x1",
       [](TJXUnicodeReader& R) { R.AddWhile(IsDigit); },
       u"",
       u'x',
       true,
       {1, 1}},
      {"SkipWhile stops",
       "12x",
       [](TJXUnicodeReader& R) { R.SkipWhile(IsDigit); },
       u"",
       u'x',
       true,
       {1, 3}},
      {"AddUntilTest stops",
       "ab1",
       [](TJXUnicodeReader& R) { R.AddUntilTest(IsDigit); },
       u"ab",
       u'1',
       true,
       {1, 3}},
      {"AddUntilTest guard",
       "1a",
       [](TJXUnicodeReader& R) { R.AddUntilTest(IsDigit); },
       u"",
       u'1',
       true,
       {1, 1}},
      {"AddWhiteSpace stops",
       std::string(" \t\r\n\0 !", 7),
       [](TJXUnicodeReader& R) { R.AddWhiteSpace(); },
       std::u16string(u" \t\r\n\0 ", 6),
       u'!',
       true,
       {2, 3}},
      {"AddWhiteSpace guard",
       "!",
       [](TJXUnicodeReader& R) { R.AddWhiteSpace(); },
       u"",
       u'!',
       true,
       {1, 1}},
      {"SkipWhiteSpace at the end",
       " \n ",
       [](TJXUnicodeReader& R) { R.SkipWhiteSpace(); },
       u"",
       u' ',
       false,
       {2, 1}},
      // Above 32 as unsigned: a character with the top bit set is not white space.
      {"SkipWhiteSpace stops",
       " \xA0",
       [](TJXUnicodeReader& R) { R.SkipWhiteSpace(); },
       u"",
       u'\xA0',
       true,
       {1, 2}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TMemoryStream S(Case.Input, 2);  // refills inside the loops
    TJXUnicodeReader R;
    R.SetStream(&S);
    R.ReadChar();
    Case.Run(R);
    EXPECT_EQ(TextOf(R), Case.Text);
    EXPECT_EQ(R.CurrentChar, Case.Current);
    EXPECT_EQ(R.HasChar, Case.HasChar);
    EXPECT_EQ(PositionOf(R), Case.Position);
    if (!R.HasChar) {  // at the end every run operation does nothing
      Case.Run(R);
      EXPECT_EQ(TextOf(R), Case.Text);
    }
  }
}

// The run operations pass over whole stretches of the buffer at once; they must leave the
// reader exactly as single steps would, at block boundaries and around every kind of line end.
TEST(TJXUnicodeReader, RunOperationsEqualSingleSteps) {
  using TTest = bool (*)(char16_t);
  const TTest IsWord = [](char16_t C) { return C == u'a' || C == u'x'; };
  const TTest IsLineEnd = [](char16_t C) { return C == u'\r' || C == u'\n'; };
  const TTest IsNotLineEnd = [](char16_t C) { return C != u'\r' && C != u'\n'; };
  // Each operation with the stop test it is defined by; Add tells whether it collects.
  struct TOperation {
    void (*Run)(TJXUnicodeReader& R, TTest Test);
    TTest Stop;
    TTest Test;
    bool Add;
  };
  const TOperation Operations[] = {
      {[](TJXUnicodeReader& R, TTest T) { R.AddWhile(T); }, nullptr, IsWord, true},
      {[](TJXUnicodeReader& R, TTest T) { R.SkipWhile(T); }, nullptr, IsNotLineEnd, false},
      {[](TJXUnicodeReader& R, TTest) { R.AddUntil(u'}'); }, [](char16_t C) { return C == u'}'; },
       nullptr, true},
      {[](TJXUnicodeReader& R, TTest) { R.SkipUntil(u'}'); }, [](char16_t C) { return C == u'}'; },
       nullptr, false},
      {[](TJXUnicodeReader& R, TTest) { R.AddUntilEither(u'{', u'\n'); },
       [](char16_t C) { return C == u'{' || C == u'\n'; }, nullptr, true},
      {[](TJXUnicodeReader& R, TTest) { R.SkipUntilEither(u'*', u'\xE9'); },
       [](char16_t C) { return C == u'*' || C == u'\xE9'; }, nullptr, false},
      {[](TJXUnicodeReader& R, TTest T) { R.AddUntilTest(T); }, IsLineEnd, IsLineEnd, true},
      {[](TJXUnicodeReader& R, TTest) { R.AddWhiteSpace(); }, [](char16_t C) { return C > 32; },
       nullptr, true},
      {[](TJXUnicodeReader& R, TTest) { R.SkipWhiteSpace(); }, [](char16_t C) { return C > 32; },
       nullptr, false},
  };
  const char Alphabet[] = {'a', 'x', ' ', '\t', '\r', '\n', '}', '{', '*', '\xE9'};
  std::uint32_t Seed = 12345;
  auto Random = [&Seed](std::uint32_t N) {
    Seed = Seed * 1103515245u + 12345u;
    return (Seed >> 16) % N;
  };
  for (const std::int32_t Chunk : {1, 3, 64, 1 << 30}) {
    for (int Round = 0; Round < 40; ++Round) {
      std::string Input;
      const std::uint32_t Length = Random(300);
      for (std::uint32_t I = 0; I < Length; ++I)
        Input += Alphabet[Random(sizeof Alphabet)];
      SCOPED_TRACE(testing::Message() << "chunk " << Chunk << ", input " << Input);
      TMemoryStream S1(Input, Chunk), S2(Input, Chunk);
      TJXUnicodeReader Bulk, Steps;
      Bulk.SetStream(&S1);
      Steps.SetStream(&S2);
      Bulk.ReadChar();
      Steps.ReadChar();
      for (int Op = 0; Op < 400 && Bulk.HasChar; ++Op) {
        const std::uint32_t Choice = Random(std::size(Operations) + 2);
        if (Choice == std::size(Operations)) {
          Bulk.ReadChar();
          Steps.ReadChar();
        } else if (Choice == std::size(Operations) + 1) {
          Bulk.TextLength = Steps.TextLength = 0;
        } else {
          const TOperation& O = Operations[Choice];
          O.Run(Bulk, O.Test);
          // The same run as single steps: nothing when the guard holds, else collect (when
          // Add), advance, and stop at the end of the input or where the stop test holds.
          auto Stops = [&O](char16_t C) { return O.Stop ? O.Stop(C) : !O.Test(C); };
          if (Steps.HasChar && !Stops(Steps.CurrentChar)) {
            do {
              if (O.Add) Steps.AddCurrentChar();
            } while (Steps.ReadChar() && !Stops(Steps.CurrentChar));
          }
        }
        SCOPED_TRACE(testing::Message() << "operation " << Op << ": " << Choice);
        ASSERT_EQ(Bulk.HasChar, Steps.HasChar);
        ASSERT_EQ(Bulk.CurrentChar, Steps.CurrentChar);
        ASSERT_EQ(Bulk.PreviousChar, Steps.PreviousChar);
        ASSERT_EQ(PositionOf(Bulk), PositionOf(Steps));
        ASSERT_EQ(TextOf(Bulk), TextOf(Steps));
        ASSERT_EQ(Bulk.TextCapacity, Steps.TextCapacity);
      }
    }
  }
}

TEST(TJXUnicodeReader, TextGrowsByAQuarterPlusFourAndKeepsItsContents) {
  TJXUnicodeReader R;
  std::vector<std::uint32_t> Capacities;
  std::u16string Expected;
  for (int I = 0; I < 100; ++I) {
    R.CurrentChar = char16_t(u'A' + I);
    Expected += R.CurrentChar;
    R.AddCurrentChar();
    if (Capacities.empty() || Capacities.back() != R.TextCapacity)
      Capacities.push_back(R.TextCapacity);
  }
  EXPECT_EQ(Capacities, (std::vector<std::uint32_t>{4, 8, 12, 16, 24, 32, 44, 56, 72, 92, 116}));
  EXPECT_EQ(TextOf(R), Expected);

  // Lowering TextLength reuses the buffer without shrinking it.
  R.TextLength = 0;
  R.AddCurrentChar();
  EXPECT_EQ(R.TextCapacity, 116u);
}

TEST(TJXUnicodeReader, ATokenPastTheLimitRaisesInsteadOfWrapping) {
  TJXUnicodeReader R;
  R.TextLength = R.TextCapacity = TJXUnicodeReader::MaxTextLength;  // pretend it is full
  try {
    R.AddCurrentChar();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message, "Token too long");
  }
  EXPECT_EQ(R.TextLength, TJXUnicodeReader::MaxTextLength);
  R.TextLength = R.TextCapacity = 0;
}

// The outer source is suspended on its '}' and resumed after the include.
TEST(TJXUnicodeReader, ResumesTheOuterSourceAfterAnInclude) {
  struct TCase {
    const char* Name;
    std::string Outer;  // ends in "}XY\nZ"
    std::string Include;
  };
  const std::string Block(4095, 'a');  // puts the '}' last in the first 4096-byte block
  const TCase Cases[] = {
      {"mid-buffer", "ab}XY\nZ", "i\r\nj\n"},
      {"mid-buffer, empty include", "ab}XY\nZ", ""},
      {"block boundary", Block + "}XY\nZ", "i\r\nj\n"},
      {"block boundary, empty include", Block + "}XY\nZ", ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    int Freed = 0;
    TMemoryStream Outer(Case.Outer, 4096);
    TJXUnicodeReader R;
    R.OwnsStreams = true;
    R.SetStream(&Outer);
    R.SkipUntil(u'}');
    while (R.ReadChar() && R.CurrentChar != u'}') {
    }
    const TPosition Brace = PositionOf(R);

    R.PushSource();
    R.SetStream(new TTrackedStream(Case.Include, Freed));
    R.SavedSources->FileName = u"inc.pas";
    EXPECT_EQ(PositionOf(R), TPosition(1, 0));

    std::u16string Read;
    std::vector<TPosition> Positions;
    while (R.AddAndReadChar()) {
      Read += R.CurrentChar;
      Positions.push_back(PositionOf(R));
    }
    EXPECT_EQ(Read, std::u16string(Case.Include.begin(), Case.Include.end()) + u"XY\nZ");
    EXPECT_EQ(Freed, 1);  // released when its end was reached
    EXPECT_EQ(R.SavedSources, nullptr);
    EXPECT_EQ(R.Stream, &Outer);
    // 'X' follows the '}' as if the include had not been there.
    const std::size_t X = Read.find(u'X');
    ASSERT_NE(X, std::u16string::npos);
    EXPECT_EQ(Positions[X], TPosition(Brace.first, Brace.second + 1));
    EXPECT_EQ(Positions.back(), TPosition(Brace.first + 1, 1));
  }
}

TEST(TJXUnicodeReader, ExhaustedResumedSourcesHandOverDownTheStack) {
  int Freed = 0;
  TMemoryStream Outer("x}y");
  TJXUnicodeReader R;
  R.OwnsStreams = true;
  R.SetStream(&Outer);
  R.ReadChar();
  R.ReadChar();  // '}'
  // Each include is entered before it delivered anything, so each resumes with an empty buffer.
  for (int I = 0; I < 300; ++I) {
    R.PushSource();
    R.SetStream(new TTrackedStream("", Freed));
  }
  EXPECT_TRUE(R.ReadChar());
  EXPECT_EQ(R.CurrentChar, u'y');
  EXPECT_EQ(PositionOf(R), TPosition(1, 3));
  EXPECT_EQ(Freed, 300);
}

TEST(TJXUnicodeReader, DestructorReleasesSuspendedSourcesButNotTheCurrentOne) {
  int Freed = 0;
  auto* Bottom = new TTrackedStream("a", Freed);
  TTrackedStream Current("b", Freed);
  {
    TJXUnicodeReader R;
    R.OwnsStreams = true;
    R.SetStream(Bottom);
    R.PushSource();
    R.SetStream(new TTrackedStream("c", Freed));
    R.PushSource();
    R.SetStream(&Current);
  }
  EXPECT_EQ(Freed, 2);

  // A deep stack is released one entry at a time, not recursively.
  auto R = std::make_unique<TJXUnicodeReader>();
  for (int I = 0; I < 1000000; ++I)
    R->PushSource();
  R.reset();
}

// Sources read silently and others nest in any order; leaving the newest silent one gives the
// next older silent one back, and leaving any other changes nothing.
TEST(TJXUnicodeReader, SilentSourceIsTheNewestSilentEntryLeftOpen) {
  TMemoryStream Outer("o1");
  TJXUnicodeReader R;
  R.OwnsStreams = true;
  R.SetStream(&Outer);
  R.ReadChar();
  // a and c are read silently (c is marked twice), b and d are not. Each is entered on its
  // first character, so that its second one is read when the source above it has ended.
  std::vector<const TSavedSource*> Entries;
  for (const char* Text : {"a1", "b1", "c1", "d1"}) {
    R.PushSource();
    R.SetStream(new TMemoryStream(Text));
    Entries.push_back(R.SavedSources.get());
    if (Entries.size() % 2 == 1) {
      R.MarkSilent();
      R.MarkSilent();
    }
    R.ReadChar();
  }
  EXPECT_EQ(R.SilentSource, Entries[2]);
  // The second characters of d, c, b, a and the outer source.
  for (const TSavedSource* Expected : {Entries[2], Entries[2], Entries[0], Entries[0],
                                       static_cast<const TSavedSource*>(nullptr)}) {
    ASSERT_TRUE(R.ReadChar());
    EXPECT_EQ(R.CurrentChar, u'1');
    EXPECT_EQ(R.SilentSource, Expected);
  }
  EXPECT_FALSE(R.ReadChar());
}

TEST(TJXUnicodeReader, WithoutOwnershipAnIncludeStreamIsLeftToItsOwner) {
  int Freed = 0;
  TMemoryStream Outer("ab");
  TTrackedStream Include("i", Freed);
  TJXUnicodeReader R;
  R.SetStream(&Outer);
  R.ReadChar();
  R.PushSource();
  R.SetStream(&Include);
  std::u16string Read;
  while (R.ReadChar())
    Read += R.CurrentChar;
  EXPECT_EQ(Read, u"ib");
  EXPECT_EQ(Freed, 0);
}

// The vector searches of line ends agree with the byte-by-byte rules at every length and
// alignment, their last bytes included (a CR or LF in the final lanes, a CR whose LF follows
// the range).
TEST(JXUnicodeDetail, LineEndSearchesAgreeWithTheirByteRules) {
  std::string Bytes;
  std::uint32_t Seed = 7;
  for (int I = 0; I < 4000; ++I) {
    Seed = Seed * 1103515245 + 12345;
    const std::uint32_t R = (Seed >> 16) % 16;
    Bytes += R == 0 ? '\r' : R == 1 ? '\n' : R == 2 ? 'x' : char('a' + R);
  }
  const auto* Base = reinterpret_cast<const std::uint8_t*>(Bytes.data());
  for (std::uint32_t From = 0; From < 40; ++From) {
    for (std::uint32_t Count = 0; Count < 90; ++Count) {
      const std::uint8_t* P = Base + From * 37;
      std::uint32_t Ends = 0, After = 0;
      const std::uint8_t* First = P + Count;
      for (std::uint32_t I = 0; I < Count; ++I) {
        const bool End = P[I] == '\r' || P[I] == '\n';
        Ends += P[I] == '\n' || (P[I] == '\r' && P[I + 1] != '\n');
        if (End) After = I + 1;
        if (End && First == P + Count) First = P + I;
      }
      SCOPED_TRACE(testing::Message() << From << " " << Count);
      EXPECT_EQ(JXUnicodeDetail::CountLineEnds(P, Count), Ends);
      EXPECT_EQ(JXUnicodeDetail::AfterLastLineEnd(P, Count), After);
      EXPECT_EQ(JXUnicodeDetail::FindEither(P, P + Count, '\r', '\n'), First);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST(TJXUnicodeWriter, WritesEachCharacterAsOneByte) {
  const std::u16string Chars = {u'A', 233, 8364, 0, 255, 256, 0xD83D, 0xDE00};
  TMemoryStream S;
  {
    TJXUnicodeWriter W;
    W.SetStream(&S);
    W.WriteChars(Chars.data(), std::uint32_t(Chars.size()));
    W.WriteChars(nullptr, 0);
    W.WriteChar(u'z');
    W.SetStream(nullptr);
  }
  EXPECT_EQ(S.Data, std::string("A\xE9?\0\xFF???z", 9));
}

TEST(TJXUnicodeWriter, WritesFullBlocksOnlyWhenTheNextByteArrives) {
  TMemoryStream S1, S2;
  TJXUnicodeWriter W;
  W.SetStream(&S1);
  W.SetStream(nullptr);  // nothing pending: nothing is written
  EXPECT_TRUE(S1.WriteSizes.empty());

  W.SetStream(&S1);
  const std::u16string Block(4096, u'b');
  W.WriteChars(Block.data(), 4096);
  EXPECT_TRUE(S1.WriteSizes.empty());
  W.WriteChar(u'c');
  EXPECT_EQ(S1.WriteSizes, std::vector<std::int32_t>{4096});
  W.SetStream(&S2);  // the pending byte goes to the stream it was written for
  W.WriteChar(u'd');
  EXPECT_EQ(S1.WriteSizes, (std::vector<std::int32_t>{4096, 1}));
  EXPECT_EQ(S1.Data, std::string(4096, 'b') + "c");
  W.SetStream(nullptr);
  EXPECT_EQ(S2.Data, "d");
  EXPECT_EQ(W.Buffer, nullptr);
  EXPECT_EQ(W.BufferCapacity, 0u);
}

// A run of bytes of half a block or more goes to the stream as it stands, after the pending
// bytes; shorter ones wait in the buffer.
TEST(TJXUnicodeWriter, LongByteRunsGoToTheStreamInOrder) {
  TMemoryStream S;
  TJXUnicodeWriter W;
  W.SetStream(&S);
  W.WriteChar(u'a');
  const std::string Run(W.BufferCapacity / 2, 'r');
  W.WriteBytes(reinterpret_cast<const std::uint8_t*>(Run.data()), std::uint32_t(Run.size()));
  EXPECT_EQ(S.WriteSizes, (std::vector<std::int32_t>{1, std::int32_t(Run.size())}));
  W.WriteBytes(reinterpret_cast<const std::uint8_t*>("xy"), 2);
  W.WriteChar(u'z');
  EXPECT_EQ(S.WriteSizes.size(), 2u);
  W.SetStream(nullptr);
  EXPECT_EQ(S.Data, "a" + Run + "xyz");
}

// WriteChars narrows whole runs at once: the bytes, the replacement of characters above 255
// and the sizes of the writes must be those of writing one character at a time.
TEST(TJXUnicodeWriter, WriteCharsEqualsSingleCharacters) {
  std::u16string Chars;
  for (std::uint32_t I = 0; I < 20000; ++I)
    Chars += char16_t(I % 7 == 0 ? 0x100 + I % 3000 : I % 256);
  for (const char16_t Replacement : {u'?', u'#', u'\u20AC'}) {
    SCOPED_TRACE(unsigned(Replacement));
    TMemoryStream Runs, Singles;
    TJXUnicodeWriter W1, W2;
    W1.ReplacementChar = W2.ReplacementChar = Replacement;
    W1.SetStream(&Runs);
    W2.SetStream(&Singles);
    std::uint32_t Start = 0;
    for (std::uint32_t Size = 0; Start < Chars.size(); Size = (Size * 7 + 3) % 5000) {
      const auto N = std::min<std::uint32_t>(Size, std::uint32_t(Chars.size()) - Start);
      W1.WriteChars(Chars.data() + Start, N);
      for (std::uint32_t I = 0; I < N; ++I)
        W2.WriteChar(Chars[Start + I]);
      ASSERT_EQ(Runs.WriteSizes, Singles.WriteSizes);
      Start += N;
    }
    W1.SetStream(nullptr);
    W2.SetStream(nullptr);
    EXPECT_EQ(Runs.Data, Singles.Data);
    EXPECT_EQ(Runs.WriteSizes, Singles.WriteSizes);
  }
}

// Bytes written in place come out where they were written among the others, whether settling
// copies them into the buffer or hands them to the stream as they lie; once settled, their
// source may change. Each step is a run of in-place bytes (positive: its length), a character
// (0), or a settle (-1).
TEST(TJXUnicodeWriter, BytesInPlaceKeepTheirOrder) {
  const std::vector<std::vector<int>> Cases = {
      {600, 0, 700, -1, 0},                  // short: settled into the buffer
      {0, 0, 2000, 0, 1500, -1, 0},          // long: settled by one write of the pieces
      {100, 600, 0, 3000, -1, 5000, 0, -1},  // one too short to stand alone, one past the buffer
      {4000, 0, 0, -1, 3000, 3000, -1},      // pieces beyond the buffer's capacity
      {},                                    // and more pieces than fit at once (below)
  };
  std::string Source;
  for (int I = 0; I < 40000; ++I)
    Source += char('a' + I * 7 % 26);
  for (std::size_t C = 0; C < Cases.size(); ++C) {
    SCOPED_TRACE(C);
    std::vector<int> Steps = Cases[C];
    if (Steps.empty())
      for (int I = 0; I < 150; ++I)
        Steps.insert(Steps.end(), {520 + I, 0});
    std::string Data = Source;  // the buffer the pieces stay in
    TMemoryStream Out;
    std::string Expected;
    TJXUnicodeWriter W;
    W.SetStream(&Out);
    std::size_t From = 0;
    char16_t Char = u'0';
    for (const int Step : Steps) {
      if (Step > 0) {
        W.WriteBytesInPlace(reinterpret_cast<const std::uint8_t*>(Data.data() + From),
                            std::uint32_t(Step));
        Expected.append(Data, From, std::size_t(Step));
        From = (From + std::size_t(Step)) % 20000;
      } else if (Step == 0) {
        W.WriteChar(Char);
        Expected += char(Char);
        Char = Char == u'9' ? u'0' : char16_t(Char + 1);
      } else {
        W.SettleReferences();
        // What was settled no longer depends on the source.
        std::fill(Data.begin(), Data.begin() + std::ptrdiff_t(From), '#');
      }
      EXPECT_EQ(W.Position(), Expected.size());
    }
    W.SettleReferences();
    W.SetStream(nullptr);
    EXPECT_EQ(Out.Data, Expected);
  }
}

// A write that fails takes the pieces in place with it: nothing points into a source after it.
TEST(TJXUnicodeWriter, AFailedWriteOfPiecesLeavesNoneBehind) {
  TMemoryStream S;
  S.FailWrites = true;
  const std::string Run(3000, 'r');
  TJXUnicodeWriter W;
  W.SetStream(&S);
  W.WriteChar(u'a');
  W.WriteBytesInPlace(reinterpret_cast<const std::uint8_t*>(Run.data()), 3000);
  EXPECT_EQ(W.Position(), 3001u);
  EXPECT_THROW(W.SettleReferences(), EWriteError);
  EXPECT_EQ(W.Position(), 0u);
  W.SettleReferences();  // nothing left to write
  EXPECT_NO_THROW(W.SetStream(nullptr));
}

TEST(TJXUnicodeWriter, AFailedWriteRaisesExceptInTheDestructor) {
  TMemoryStream S;
  S.FailWrites = true;
  const std::u16string Block(4096, u'b');
  {
    TJXUnicodeWriter W;
    W.SetStream(&S);
    W.WriteChars(Block.data(), 4096);
    EXPECT_THROW(W.WriteChar(u'c'), EWriteError);
    W.WriteChar(u'd');
    EXPECT_THROW(W.SetStream(nullptr), EWriteError);
    W.WriteChar(u'e');
  }  // the last byte fails here too, silently
  EXPECT_EQ(S.WriteSizes, (std::vector<std::int32_t>{4096, 1, 1}));

  TJXUnicodeWriter Detached;  // nowhere to write to is an error, not a crash
  EXPECT_THROW(Detached.WriteChar(u'x'), EWriteError);
}

// The sources near the top of the stack are read in the outer source's large blocks, the deeper
// ones in small blocks, so that the deepest nesting of include files stays within a few MB; the
// text goes through whole at every size.
TEST(TJXUnicodeReader, ShallowIncludedSourcesUseTheOuterBlockSize) {
  constexpr std::uint32_t Large = 65536;
  constexpr std::uint32_t Depth = TJXUnicodeReader::LargeBlockDepth + 3;
  TMemoryStream Outer("<");
  TJXUnicodeReader R;
  R.OwnsStreams = true;
  R.OuterBlockSize = Large;
  R.SetStream(&Outer);
  ASSERT_TRUE(R.ReadChar());
  EXPECT_EQ(R.BufferBlock, Large);
  // Each source is entered on its first character and holds more than a large block.
  const std::string Body(Large + 10, 'b');
  for (std::uint32_t Level = 1; Level <= Depth; ++Level) {
    R.PushSource();
    R.SetStream(new TMemoryStream(std::string(1, char('a' + Level)) + Body));
    ASSERT_TRUE(R.ReadChar());
    SCOPED_TRACE("level " + std::to_string(Level));
    EXPECT_EQ(R.BufferBlock,
              Level <= TJXUnicodeReader::LargeBlockDepth ? Large : TJXUnicodeReader::BlockSize);
  }
  std::size_t Rest = 0;
  while (R.ReadChar()) {
    ASSERT_EQ(R.CurrentChar, u'b');
    ++Rest;
  }
  EXPECT_EQ(Rest, Depth * Body.size());
}
