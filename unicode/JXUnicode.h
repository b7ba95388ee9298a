#pragma once
// The buffered character reader (bytes become 16-bit characters of the same value, with line
// and column counting and a stack of suspended sources) and the buffered character writer.

#include "streams/JXStreams.h"

#include <cstdint>
#include <memory>
#include <string>

class TJXUnicodeBase {};

// The replaceable messages of this module, indexed by id.
enum TUnicodeMessage : std::uint8_t {
  umTokenTooLong,  // "Token too long"
};
extern const char* const UnicodeMessages[];

// A character test for the run operations.
using TCharTest = bool (*)(char16_t C);

class TJXUnicodeReader;

// One suspended source.
struct TSavedSource {
  std::unique_ptr<TSavedSource> Next;  // the entry below; null at the bottom
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  std::unique_ptr<std::uint8_t[]> Buffer;
  std::uint32_t BufferSize = 0;
  std::uint32_t BufferPos = 0;
  TJXStream* Stream = nullptr;  // owned when the reader's OwnsStreams is set
  char16_t LastChar = 0;
  std::u16string FileName;  // the source entered when this entry was pushed
  bool Silent = false;      // that source is read without collecting text
};

class TJXUnicodeReader : public TJXUnicodeBase {
public:
  using TReadCharFunc = bool (*)(TJXUnicodeReader& Reader, char16_t& C);
  static constexpr std::uint32_t BlockSize = 4096;

  TJXUnicodeReader();
  TJXUnicodeReader(const TJXUnicodeReader&) = delete;
  TJXUnicodeReader& operator=(const TJXUnicodeReader&) = delete;
  virtual ~TJXUnicodeReader();  // frees SavedSources (their streams with OwnsStreams), never Stream

  // Attach a source (nullptr detaches). The previous stream is not freed.
  void SetStream(TJXStream* S);
  // Advance one character without collecting; returns the new HasChar.
  bool ReadChar();
  // Append CurrentChar to Text, then advance (the failed read is counted too).
  bool AddAndReadChar();
  void AddCurrentChar();
  void AddWhile(TCharTest Test);
  void SkipWhile(TCharTest Test);
  void AddUntil(char16_t C);
  void SkipUntil(char16_t C);
  void AddUntilEither(char16_t C1, char16_t C2);
  void SkipUntilEither(char16_t C1, char16_t C2);
  void AddUntilTest(TCharTest Test);
  void AddWhiteSpace();
  void SkipWhiteSpace();
  // Suspend the current source; the caller then attaches the new one with SetStream.
  void PushSource();
  // Resume the newest suspended source; false when there is none.
  bool PopSource();
  void ResetPosition();

  static bool ReadByteAsChar(TJXUnicodeReader& Reader, char16_t& C);

  // Text holds at most this many characters; a longer token raises Exception "Token too long".
  static constexpr std::uint32_t MaxTextLength = 0x80000000u;

  bool HasChar = false;
  char16_t CurrentChar = 0;
  char16_t PreviousChar = 0;
  TReadCharFunc ReadCharFunc;
  std::int32_t Line = 1;
  std::int32_t Column = 0;
  std::unique_ptr<std::uint8_t[]> Buffer;  // BlockSize bytes while a stream is attached
  std::uint32_t BufferSize = 0;
  std::uint32_t BufferPos = 0;
  TJXStream* Stream = nullptr;  // never freed by the reader while current
  bool OwnsStreams = false;     // free the streams of sources left or still suspended
  std::unique_ptr<TSavedSource> SavedSources;
  std::unique_ptr<char16_t[]> Text;  // the collected characters
  std::uint32_t TextLength = 0;
  std::uint32_t TextCapacity = 0;

protected:
  // Refills Buffer from Stream; at the end of an included source it resumes the source below.
  // False when no more input is there.
  bool FillBuffer();
  void GrowText();
  void ClearSavedSources();
  // One step forward: PreviousChar takes CurrentChar, the next character (if any) replaces
  // CurrentChar and the line and column rule counts it.
  bool Advance();
  bool ReadNext();
  void CountPosition();
  // The line and column rule for one step from Prev to Cur.
  static void CountStep(char16_t Prev, char16_t Cur, std::int32_t& ALine, std::int32_t& AColumn);
  // The loop of every run operation: passes over characters (appending them when Add) until
  // Stop holds for the new CurrentChar or the input ends.
  template <bool Add, typename TStop> void Run(TStop Stop);
};

class TJXUnicodeWriter : public TJXUnicodeBase {
public:
  using TWriteCharFunc = bool (*)(TJXUnicodeWriter& Writer, char16_t C);
  static constexpr std::uint32_t BlockSize = 4096;

  TJXUnicodeWriter();
  TJXUnicodeWriter(const TJXUnicodeWriter&) = delete;
  TJXUnicodeWriter& operator=(const TJXUnicodeWriter&) = delete;
  virtual ~TJXUnicodeWriter();  // writes pending bytes, swallowing errors; never frees Stream

  // Attach (pending bytes go to the previous stream first) or detach with nullptr.
  // Every block goes through the stream's WriteAll, so a short write raises EWriteError.
  void SetStream(TJXStream* S);
  void WriteChar(char16_t C);
  void WriteChars(const char16_t* P, std::uint32_t Count);
  void WriteReplacementChar();

  static bool WriteCharAsByte(TJXUnicodeWriter& Writer, char16_t C);

  std::unique_ptr<std::uint8_t[]> Buffer;
  std::uint32_t BufferCapacity = 0;
  std::uint32_t BufferLength = 0;
  TWriteCharFunc WriteCharFunc;
  TJXStream* Stream = nullptr;  // not owned
  char16_t ReplacementChar = u'?';

protected:
  // Hands the pending bytes to the stream's WriteAll; raises EWriteError when none is attached.
  void FlushBuffer();
};

// ---------------------------------------------------------------------------------------------
// Inline hot paths: the next byte of the current buffer, the advance step, the run operations
// and the byte sink. Refill, growth of Text and flushing stay out of line.

inline bool TJXUnicodeReader::ReadByteAsChar(TJXUnicodeReader& Reader, char16_t& C) {
  if (Reader.BufferPos >= Reader.BufferSize && !Reader.FillBuffer()) return false;
  C = Reader.Buffer[Reader.BufferPos++];
  return true;
}

inline bool TJXUnicodeReader::ReadNext() {
  // ReadCharFunc always holds ReadByteAsChar: testing for it keeps the common path inline.
  return ReadCharFunc == &ReadByteAsChar ? ReadByteAsChar(*this, CurrentChar)
                                         : ReadCharFunc(*this, CurrentChar);
}

// CR LF ends one line: the LF keeps the line and column of its CR. Counting wraps instead of
// overflowing on inputs with more than 2^31 lines or columns.
inline void TJXUnicodeReader::CountStep(char16_t Prev, char16_t Cur, std::int32_t& ALine,
                                        std::int32_t& AColumn) {
  if (Prev == u'\n' || (Prev == u'\r' && Cur != u'\n')) {
    ALine = std::int32_t(std::uint32_t(ALine) + 1);
    AColumn = 1;
  } else if (Prev != u'\r') {
    AColumn = std::int32_t(std::uint32_t(AColumn) + 1);
  }
}

inline void TJXUnicodeReader::CountPosition() {
  CountStep(PreviousChar, CurrentChar, Line, Column);
}

inline bool TJXUnicodeReader::Advance() {
  PreviousChar = CurrentChar;
  bool Read = ReadNext();
  if (Read) CountPosition();
  return Read;
}

inline bool TJXUnicodeReader::ReadChar() {
  HasChar = Advance();
  return HasChar;
}

// The read that finds no more input is counted too, so the position ends just after the last
// character.
inline bool TJXUnicodeReader::AddAndReadChar() {
  AddCurrentChar();
  PreviousChar = CurrentChar;
  HasChar = ReadNext();
  CountPosition();
  return HasChar;
}

inline void TJXUnicodeReader::AddCurrentChar() {
  if (TextLength >= TextCapacity) GrowText();
  Text[TextLength++] = CurrentChar;
}

template <bool Add, typename TStop> inline void TJXUnicodeReader::Run(TStop Stop) {
  if (!HasChar || Stop(CurrentChar)) return;
  for (;;) {
    if (ReadCharFunc == &ReadByteAsChar && BufferPos < BufferSize) {
      // Walk the rest of the buffer with the cursor in locals: stores into Text or the fields
      // would otherwise force the compiler to reload them for every character.
      const std::uint8_t* Bytes = Buffer.get();
      std::uint32_t Pos = BufferPos;
      const std::uint32_t Size = BufferSize;
      char16_t Prev = PreviousChar;
      char16_t Cur = CurrentChar;
      std::int32_t CurLine = Line;
      std::int32_t CurColumn = Column;
      bool Stopped = false;
      do {
        if constexpr (Add) {
          if (TextLength >= TextCapacity) {
            // Leave the reader consistent in case growing fails.
            BufferPos = Pos, PreviousChar = Prev, CurrentChar = Cur;
            Line = CurLine, Column = CurColumn;
            GrowText();
          }
          Text[TextLength++] = Cur;
        }
        Prev = Cur;
        Cur = Bytes[Pos++];
        CountStep(Prev, Cur, CurLine, CurColumn);
        Stopped = Stop(Cur);
      } while (!Stopped && Pos < Size);
      BufferPos = Pos, PreviousChar = Prev, CurrentChar = Cur;
      Line = CurLine, Column = CurColumn;
      if (Stopped) return;
    }
    // The buffer is used up (or another character source is installed): one step at a time,
    // which refills or resumes a suspended source.
    if constexpr (Add) AddCurrentChar();
    HasChar = Advance();
    if (!HasChar || Stop(CurrentChar)) return;
  }
}

inline void TJXUnicodeReader::AddWhile(TCharTest Test) {
  Run<true>([Test](char16_t C) { return !Test(C); });
}
inline void TJXUnicodeReader::SkipWhile(TCharTest Test) {
  Run<false>([Test](char16_t C) { return !Test(C); });
}
inline void TJXUnicodeReader::AddUntil(char16_t C) {
  Run<true>([C](char16_t X) { return X == C; });
}
inline void TJXUnicodeReader::SkipUntil(char16_t C) {
  Run<false>([C](char16_t X) { return X == C; });
}
inline void TJXUnicodeReader::AddUntilEither(char16_t C1, char16_t C2) {
  Run<true>([C1, C2](char16_t X) { return X == C1 || X == C2; });
}
inline void TJXUnicodeReader::SkipUntilEither(char16_t C1, char16_t C2) {
  Run<false>([C1, C2](char16_t X) { return X == C1 || X == C2; });
}
inline void TJXUnicodeReader::AddUntilTest(TCharTest Test) {
  Run<true>([Test](char16_t C) { return Test(C); });
}
// Unsigned comparison: 0, tab, CR, LF and space all count as white space.
inline void TJXUnicodeReader::AddWhiteSpace() {
  Run<true>([](char16_t C) { return C > 32; });
}
inline void TJXUnicodeReader::SkipWhiteSpace() {
  Run<false>([](char16_t C) { return C > 32; });
}

inline bool TJXUnicodeWriter::WriteCharAsByte(TJXUnicodeWriter& Writer, char16_t C) {
  if (C >= 256) return false;
  if (Writer.BufferLength >= Writer.BufferCapacity) Writer.FlushBuffer();
  Writer.Buffer[Writer.BufferLength++] = std::uint8_t(C);
  return true;
}

// One refused character becomes exactly one ReplacementChar.
inline void TJXUnicodeWriter::WriteChar(char16_t C) {
  bool Written =
      WriteCharFunc == &WriteCharAsByte ? WriteCharAsByte(*this, C) : WriteCharFunc(*this, C);
  if (!Written) WriteReplacementChar();
}

// The byte sink narrows a whole run into the buffer at once. A full buffer is still written
// only when the byte after it arrives, exactly as one character at a time would do it.
inline void TJXUnicodeWriter::WriteChars(const char16_t* P, std::uint32_t Count) {
  if (WriteCharFunc != &WriteCharAsByte || ReplacementChar > 0xFF) {
    for (const char16_t* End = P + Count; P != End; ++P)
      WriteChar(*P);
    return;
  }
  const auto Replacement = std::uint8_t(ReplacementChar);
  while (Count != 0) {
    if (BufferLength >= BufferCapacity) FlushBuffer();
    const std::uint32_t Room = BufferCapacity - BufferLength;
    const std::uint32_t N = Count < Room ? Count : Room;
    std::uint8_t* Out = Buffer.get() + BufferLength;
    for (std::uint32_t I = 0; I < N; ++I)
      Out[I] = P[I] <= 0xFF ? std::uint8_t(P[I]) : Replacement;
    BufferLength += N;
    P += N;
    Count -= N;
  }
}
