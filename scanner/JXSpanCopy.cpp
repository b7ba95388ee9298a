#include "scanner/JXSpanCopy.h"

#include "scanner/JXPascalTokens.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__GNUC__) && defined(__SSE2__)
#define JX_SPAN_VECTORS 1
#include <immintrin.h>
// The vector functions below are always inlined into the function of their instruction set:
// how a vector wider than the default instruction set would be passed never matters (GCC
// reports it where the templates are instantiated, at the end of this file).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#elif __has_warning("-Wpsabi")
#pragma clang diagnostic ignored "-Wpsabi"
#endif
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// The byte classes of the copy, from the token grammar

struct TByteSet {
  bool Bytes[256];
};
template <typename TTest> constexpr TByteSet ByteSetOf(TTest Test) {
  TByteSet Set{};
  for (int B = 0; B < 256; ++B)
    Set.Bytes[B] = Test(ByteRules[B]);
  return Set;
}
constexpr bool IsBlankRule(const TByteRule& R) { return R.Class == ccSpace; }
// The byte that opens a comment after R's byte, or NoByte: '*' after '(', '/' after '/'.
constexpr std::uint16_t OpenerAfter(const TByteRule& R) {
  return R.Class == ccParen || R.Class == ccSlash ? CommentOpener(R) : NoByte;
}
// An event wherever it stands: every byte of no plain class but those that are events only
// where a comment opener follows them.
constexpr bool IsLoneEventRule(const TByteRule& R) {
  return !IsPlainClass(R.Class) && OpenerAfter(R) == NoByte;
}

constexpr TByteSet BlankBytes = ByteSetOf(IsBlankRule);
// Every byte of no plain class: '(' and '/' too, which start a comment only with their opener.
constexpr TByteSet EventBytes = ByteSetOf([](const TByteRule& R) { return !IsPlainClass(R.Class); });

// A set of bytes by nibbles, for the vector lookups: Row[Low] holds bit High for each byte
// High * 16 + Low of the set below 0x80. The 16 rows are written twice, for lookups in 32-byte
// vectors, which look up in each 16-byte half apart.
struct TNibbleRows {
  std::uint8_t Row[32];
};
template <typename TTest> constexpr TNibbleRows NibbleRowsOf(TTest Test) {
  TNibbleRows R{};
  for (int B = 0; B < 0x80; ++B)
    if (Test(ByteRules[B])) R.Row[B & 15] = R.Row[(B & 15) + 16] |= std::uint8_t(1 << (B >> 4));
  return R;
}
// The bit of each high nibble in the rows; from 8 on none, so that a byte from 0x80 on is in
// every set whose test is "all of the bits" and in none whose test is "any of them".
constexpr TNibbleRows HighNibbleBits = [] {
  TNibbleRows R{};
  for (int H = 0; H < 8; ++H)
    R.Row[H] = R.Row[H + 16] = std::uint8_t(1 << H);
  return R;
}();
constexpr TNibbleRows LoneEventRows = NibbleRowsOf(IsLoneEventRule);
constexpr TNibbleRows BlankRows = NibbleRowsOf(IsBlankRule);
// The lookups' view of the bytes from 0x80 on, which are all events and no blanks.
constexpr bool HighBytesAreLoneEvents() {
  for (int B = 0x80; B < 256; ++B)
    if (!IsLoneEventRule(ByteRules[B]) || IsBlankRule(ByteRules[B])) return false;
  return true;
}
static_assert(HighBytesAreLoneEvents());

// The starts of the events of more than one byte: a byte that a comment opener follows, and
// the first letters of the keywords the copy stops at: asm always, implementation with -n
// (after it the run ends). The vectors look only at each byte's low nibble and the byte after
// it: Row[Low] is the byte that must follow a byte of that low nibble, in lower case (the
// byte after it is compared with bit 5 set), or 0 where none may (no byte with bit 5 set is
// 0). So they mark a few bytes more than these: other bytes of the same low nibble, and a
// comment opener's byte with bit 5 clear (an LF after '('); the copy looks at what it finds.
struct TSecondBytes {
  std::uint8_t Row[32] = {};
  bool Fits = true;  // no two first bytes of one low nibble ask for different bytes after them
};
constexpr TSecondBytes SecondBytesOf(bool Implementation) {
  TSecondBytes S;
  const auto Add = [&](int B, int Second) {
    const int L = B & 15;
    const auto Byte = std::uint8_t(Second | 0x20);
    if (B >= 0x80 || (S.Row[L] != 0 && S.Row[L] != Byte) || (Second & 0x20) == 0)
      S.Fits = false;
    S.Row[L] = S.Row[L + 16] = Byte;
  };
  for (int B = 0; B < 256; ++B)
    if (const std::uint16_t Opener = OpenerAfter(ByteRules[B]); Opener != NoByte) Add(B, Opener);
  Add('a', 's');
  Add('A', 's');
  if (Implementation) {
    Add('i', 'm');
    Add('I', 'm');
  }
  return S;
}
constexpr TSecondBytes SecondBytes[2] = {SecondBytesOf(false), SecondBytesOf(true)};
static_assert(SecondBytes[0].Fits && SecondBytes[1].Fits);

// Whether the letters at P, in any case, are those of Name (upper case); P holds enough bytes.
inline bool HasLetters(const std::uint8_t* P, std::string_view Name) {
  for (std::size_t I = 0; I < Name.size(); ++I)
    if ((P[I] & 0xDF) != Name[I]) return false;
  return true;
}
// The keyword the letters at E may start, by its first letter, or an empty name: "ASM", or
// "IMPLEMENTATION" where Implementation is set.
inline std::string_view KeywordAt(const std::uint8_t* E, bool Implementation) {
  const std::uint8_t Upper = *E & 0xDF;
  if (Upper == 'A') return "ASM";
  if (Upper == 'I' && Implementation) return "IMPLEMENTATION";
  return {};
}

// ---------------------------------------------------------------------------------------------
// Classifying 64 bytes at a time

// The classes of up to 64 bytes, a bit per byte, as the classifiers find them. Events: every
// byte of no plain class but a '(' or '/' that starts no comment, and the first letter of a
// keyword the copy stops at; the vectors mark a few plain bytes more (see TSecondBytes), never
// a blank. NonBlanks: every byte that is not in a blank run; the bits past the end of the
// buffer are set in both. LineFeeds and Returns: the two line end bytes.
struct TByteMasks {
  std::uint64_t Events = 0;
  std::uint64_t NonBlanks = 0;
  std::uint64_t LineFeeds = 0;
  std::uint64_t Returns = 0;
};

// The line end bytes of the grammar: a CR, and an LF, which ends a line break alone or after
// the CR.
constexpr std::uint8_t ByteOfClass(TCharClass Class) {
  for (int B = 0; B < 256; ++B)
    if (ByteRules[B].Class == Class) return std::uint8_t(B);
  return 0;
}
constexpr std::uint8_t LineFeedByte = ByteOfClass(ccLineFeed);
constexpr std::uint8_t ReturnByte = ByteOfClass(ccReturn);
constexpr bool IsLineEnd(std::uint8_t C) { return C == LineFeedByte || C == ReturnByte; }

// The rows and the constants of the vector classifier, without and with the letters of
// implementation. The classifier finds them through a pointer, so that the compiler takes the
// constants as operands in memory instead of building each one in a register again.
struct alignas(32) TClassTables {
  std::uint8_t HighBits[32], LoneRows[32], BlankRows[32], Seconds[32];
  std::uint8_t LowNibble[32], CaseBit[32], LineFeeds[32], Returns[32];
};
constexpr TClassTables ClassTablesOf(bool Implementation) {
  TClassTables T{};
  for (int I = 0; I < 32; ++I) {
    T.HighBits[I] = HighNibbleBits.Row[I];
    T.LoneRows[I] = LoneEventRows.Row[I];
    T.BlankRows[I] = BlankRows.Row[I];
    T.Seconds[I] = SecondBytes[Implementation].Row[I];
    T.LowNibble[I] = 0x0F;
    T.CaseBit[I] = 0x20;
    T.LineFeeds[I] = LineFeedByte;
    T.Returns[I] = ReturnByte;
  }
  return T;
}
constexpr TClassTables ClassTables[2] = {ClassTablesOf(false), ClassTablesOf(true)};

// A block of up to 64 bytes of code from Base on, classified (see TByteMasks). The middle of a
// line passes over line breaks, which only the blank-line rule reads: Walk holds its stops, the
// events but the line ends, and the line breaks that follow a line left empty or blank (after
// a line end and nothing but blanks), where the rule decides; with a rule that drops the
// blanks that indent a line, every line break. Breaks holds the first byte of each line break,
// for counting them.
struct TCodeBlock {
  const std::uint8_t* Base = nullptr;
  const std::uint8_t* Floor = nullptr;  // the copy's first byte: no byte before it is read
  std::uint64_t Events = 0;
  std::uint64_t NonBlanks = 0;
  std::uint64_t Walk = 0;
  std::uint64_t Breaks = 0;
  // 1 where the last byte but blanks so far is a line end, else 0; and where the last byte so
  // far is a CR: as the bit before the block's first.
  std::uint64_t AfterLineEnd = 0;
  std::uint64_t AfterReturn = 0;
  bool Implementation = false;  // the letters of implementation are events (with -n)
  const TClassTables* Tables = &ClassTables[0];  // ClassTables[Implementation]
};

// Sets the walk of Block, whose Breaks are set, from its events, its bytes of no blank run and
// its line end bytes (Ends).
JX_HOT_INLINE void SetWalk(TCodeBlock& Block, std::uint64_t Events, std::uint64_t NonBlanks,
                           std::uint64_t Ends) {
  // The first byte but blanks after each line end: the bit after the line end, added to the
  // run of blanks it starts, carries to the run's end.
  const std::uint64_t Blanks = ~NonBlanks;
  const std::uint64_t After = (Ends << 1) | Block.AfterLineEnd;
  std::uint64_t Carried;
  const bool Beyond = __builtin_add_overflow(Blanks, After & Blanks, &Carried);
  const std::uint64_t Stops = Block.Breaks & (Carried | After) & NonBlanks;
  Block.Walk = (Events & ~Ends) | Stops;
  Block.Events = Events;
  Block.NonBlanks = NonBlanks;
  Block.AfterLineEnd = std::uint64_t(Beyond) | (Ends >> 63);
}

// Sets Block to the masks M of the bytes from P on, the block after it or another.
JX_HOT_INLINE void SetBlock(TCodeBlock& Block, const std::uint8_t* P, const TByteMasks& M) {
  Block.Base = P;
  Block.Breaks = M.Returns | (M.LineFeeds & ~((M.Returns << 1) | Block.AfterReturn));
  SetWalk(Block, M.Events, M.NonBlanks, M.LineFeeds | M.Returns);
  Block.AfterReturn = M.Returns >> 63;
}

// Whether Kept holds the classes of the 64 bytes around P, the first byte of a copy from P to
// End with Settings, classified in full.
inline bool HoldsBlock(const TKeptBlock& Kept, const std::uint8_t* P, const std::uint8_t* End,
                       const TSpanSettings& Settings) {
  return Kept.Base && Settings.BufferFill != 0 && Kept.BufferFill == Settings.BufferFill &&
         Kept.Implementation == Settings.StopAtImplementation && Kept.From <= P &&
         P < Kept.Base + 64 && End - Kept.Base >= 65;
}

// Sets Block to the kept classes of the block around P, P the copy's first byte: as the block
// classified from P on would be, for the bytes from P on, the bytes before it neither blanks
// nor line ends, and an LF at P a line break of its own.
inline void ResumeBlock(TCodeBlock& Block, const TKeptBlock& Kept, const std::uint8_t* P) {
  const auto Offset = std::size_t(P - Kept.Base);
  const std::uint64_t Before = (std::uint64_t(1) << Offset) - 1;
  Block.Base = Kept.Base;
  Block.Breaks = (Kept.Breaks | (Kept.LineEnds & (std::uint64_t(1) << Offset))) & ~Before;
  Block.AfterLineEnd = 0;
  SetWalk(Block, Kept.Events & ~Before, Kept.NonBlanks | Before, Kept.LineEnds & ~Before);
  Block.AfterReturn = Kept.Base[63] == ReturnByte ? 1 : 0;
}

// What Kept holds of Block, a block classified in full, read from From on.
inline void KeepBlock(TKeptBlock& Kept, const TCodeBlock& Block, const std::uint8_t* From,
                      const TSpanSettings& Settings) {
  Kept.Base = Block.Base;
  Kept.From = From > Block.Base ? From : Block.Base;
  Kept.BufferFill = Settings.BufferFill;
  Kept.Implementation = Settings.StopAtImplementation;
  Kept.Events = Block.Events;
  Kept.NonBlanks = Block.NonBlanks;
  // The walk holds the events but the line ends, and line breaks, which are line ends.
  Kept.LineEnds = Block.Events & ~(Block.Walk & ~Block.Breaks);
  Kept.Breaks = Block.Breaks;
}

#ifdef JX_SPAN_VECTORS
// The vectors of one instruction set, as the compiler's generic vector type of that width:
// compares give 0 or all ones in each byte, and the same code serves every width.
using TBytes16 = std::uint8_t __attribute__((vector_size(16)));
using TBytes32 = std::uint8_t __attribute__((vector_size(32)));

// The byte of Table at each index of Index, in each 16-byte half apart: by the index's low
// nibble, or 0 where its top bit is set.
// The vectors go by reference: a function of another instruction set passes them otherwise.
__attribute__((target("ssse3"))) inline void Lookup(const TBytes16& Table, const TBytes16& Index,
                                                    TBytes16& Found) {
  Found = TBytes16(_mm_shuffle_epi8(__m128i(Table), __m128i(Index)));
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline void Lookup(const TBytes32& Table, const TBytes32& Index,
                                                   TBytes32& Found) {
  Found = TBytes32(_mm256_shuffle_epi8(__m256i(Table), __m256i(Index)));
}
#endif

// Each byte's high nibble: each 16-bit lane shifted, then masked by Nibble (0x0F in each byte).
__attribute__((target("ssse3"))) inline void HighNibbles(const TBytes16& V, const TBytes16& Nibble,
                                                         TBytes16& High) {
  High = TBytes16(_mm_srli_epi16(__m128i(V), 4)) & Nibble;
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline void HighNibbles(const TBytes32& V, const TBytes32& Nibble,
                                                        TBytes32& High) {
  High = TBytes32(_mm256_srli_epi16(__m256i(V), 4)) & Nibble;
}
#endif

// The top bit of each byte.
__attribute__((target("ssse3"))) inline std::uint64_t TopBits(const TBytes16& V) {
  return std::uint32_t(_mm_movemask_epi8(__m128i(V)));
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline std::uint64_t TopBits(const TBytes32& V) {
  return std::uint32_t(_mm256_movemask_epi8(__m256i(V)));
}
#endif

// The masks of the 64 bytes at P; reads one byte more, for the byte after the last. Each
// byte's sets are looked up by its nibbles: its low nibble's row holds the bit of its high
// nibble where the byte belongs to the set. A byte is looked up by itself: from 0x80 on, with
// its top bit set, it finds 0 in every row and no bit for its high nibble, so it is an event
// (a test of all the bits) and no blank (a test of any).
template <typename TVec>
JX_HOT_INLINE void ClassifyVectors(const std::uint8_t* P, const TClassTables& Tables,
                                   TByteMasks& Masks) {
  TVec HighBits, LoneRows, BlankRow, SecondRow;
  std::memcpy(&HighBits, Tables.HighBits, sizeof HighBits);
  std::memcpy(&LoneRows, Tables.LoneRows, sizeof LoneRows);
  std::memcpy(&BlankRow, Tables.BlankRows, sizeof BlankRow);
  std::memcpy(&SecondRow, Tables.Seconds, sizeof SecondRow);
  // The constants too are read from the tables, as operands in memory.
  const auto Constant = [](const std::uint8_t (&Bytes)[32]) {
    TVec C;
    std::memcpy(&C, Bytes, sizeof C);
    return C;
  };
  for (unsigned I = 0; I < 64; I += sizeof(TVec)) {
    TVec V;
    TVec S;  // the byte after each
    std::memcpy(&V, P + I, sizeof V);
    std::memcpy(&S, P + I + 1, sizeof S);
    TVec High, Bit, Lone, Blank, Second;
    HighNibbles(V, Constant(Tables.LowNibble), High);
    Lookup(HighBits, High, Bit);
    Lookup(LoneRows, V, Lone);
    Lookup(BlankRow, V, Blank);
    Lookup(SecondRow, V, Second);
    const TVec Events =
        TVec(TVec(Lone & Bit) == Bit) | TVec(TVec(S | Constant(Tables.CaseBit)) == Second);
    Masks.Events |= TopBits(Events) << I;
    Masks.NonBlanks |= TopBits(TVec(TVec(Blank & Bit) == 0)) << I;
    Masks.LineFeeds |= TopBits(TVec(V == Constant(Tables.LineFeeds))) << I;
    Masks.Returns |= TopBits(TVec(V == Constant(Tables.Returns))) << I;
  }
  // A byte of another low nibble than a first byte's is no event where the byte after it
  // matches; of those, the blanks are dropped here, and the copy passes over the others.
  Masks.Events &= Masks.NonBlanks;
}

__attribute__((target("ssse3"), flatten)) void ClassifyWithSsse3(const std::uint8_t* P,
                                                                 TCodeBlock& Block) {
  TByteMasks M;
  ClassifyVectors<TBytes16>(P, *Block.Tables, M);
  SetBlock(Block, P, M);
}

bool DetectSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

#if defined(__x86_64__)
#define JX_HAVE_AVX2_PATH 1
__attribute__((target("avx2"), flatten)) void ClassifyWithAvx2(const std::uint8_t* P,
                                                               TCodeBlock& Block) {
  TByteMasks M;
  ClassifyVectors<TBytes32>(P, *Block.Tables, M);
  SetBlock(Block, P, M);
}

// The AVX2 path also counts bits with the processor's instruction.
bool DetectAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
#endif
#endif

// The widest vectors this processor has for the copy: 32, 16, or 1 for one byte at a time.
unsigned WidestVectors() {
#ifdef JX_HAVE_AVX2_PATH
  if (DetectAvx2()) return 32;
#endif
#ifdef JX_SPAN_VECTORS
  return DetectSsse3() ? 16 : 1;
#else
  return 1;
#endif
}

// The widest vectors used: the processor's widest, unless tests narrowed them.
unsigned VectorBytes = WidestVectors();

// The number of bits set in Bits, a few as a rule: by the processor's instruction where it has
// one, which the code around it may not assume; else a bit at a time, which costs less for a
// few bits than a population count without that instruction.
#if defined(__POPCNT__)
inline std::uint32_t CountBits(std::uint64_t Bits) { return std::uint32_t(std::popcount(Bits)); }
#else
#if defined(__GNUC__) && defined(__x86_64__)
const bool HavePopcnt = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt");
}();
#endif
inline std::uint32_t CountBits(std::uint64_t Bits) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (HavePopcnt) {
    std::uint64_t Count;
    __asm__("popcnt %1, %0" : "=r"(Count) : "rm"(Bits) : "cc");
    return std::uint32_t(Count);
  }
#endif
  std::uint32_t Count = 0;
  for (; Bits != 0; Bits &= Bits - 1)
    ++Count;
  return Count;
}
#endif

// One byte at a time: the portable path, and the last bytes of a buffer.
void ClassifyEachByte(const std::uint8_t* P, const std::uint8_t* End, bool Implementation,
                      TByteMasks& Masks) {
  const auto Count = std::size_t(End - P < 64 ? End - P : 64);
  const std::uint64_t Past = Count < 64 ? ~std::uint64_t(0) << Count : 0;
  Masks.Events = Masks.NonBlanks = Past;
  for (std::size_t I = 0; I < Count; ++I) {
    const std::uint8_t C = P[I];
    const std::uint64_t Bit = std::uint64_t(1) << I;
    // '(' and '/' count only where they start a comment, or may.
    const std::uint16_t Opener = OpenerAfter(ByteRules[C]);
    const bool Pair = Opener != NoByte && End - (P + I) >= 2 && P[I + 1] != Opener;
    const std::string_view Keyword = KeywordAt(P + I, Implementation);
    if ((EventBytes.Bytes[C] && !Pair) ||
        (!Keyword.empty() && End - (P + I) >= 3 && HasLetters(P + I, Keyword.substr(0, 3))))
      Masks.Events |= Bit;
    if (!BlankBytes.Bytes[C]) Masks.NonBlanks |= Bit;
    if (C == LineFeedByte) Masks.LineFeeds |= Bit;
    if (C == ReturnByte) Masks.Returns |= Bit;
  }
}

// Classifies the block from P on, Block's AfterLineEnd and AfterReturn set for the byte before
// it.
inline void ClassifyFrom(const std::uint8_t* P, const std::uint8_t* End, TCodeBlock& Block) {
  if (End - P >= 65) {
#ifdef JX_HAVE_AVX2_PATH
    if (VectorBytes == 32) return ClassifyWithAvx2(P, Block);
#endif
#ifdef JX_SPAN_VECTORS
    if (VectorBytes == 16) return ClassifyWithSsse3(P, Block);
#endif
  }
  TByteMasks M;
  ClassifyEachByte(P, End, Block.Implementation, M);
  SetBlock(Block, P, M);
}

// Classifies the block from P on, after the one in Block.
inline void Classify(const std::uint8_t* P, const std::uint8_t* End, TCodeBlock& Block) {
  if (P != Block.Base + 64) {
    // Not the next block: what goes before it is read back.
    Block.AfterReturn = P != Block.Floor && P[-1] == ReturnByte ? 1 : 0;
    const std::uint8_t* Q = P;
    while (Q != Block.Floor && BlankBytes.Bytes[Q[-1]])
      --Q;
    Block.AfterLineEnd = Q != Block.Floor && IsLineEnd(Q[-1]) ? 1 : 0;
  }
  ClassifyFrom(P, End, Block);
}

// The first byte at or after P that Bits (Events or NonBlanks) marks, or End;
// P never precedes Block.Base.
template <bool Blanks>
inline const std::uint8_t* NextMarked(TCodeBlock& Block, const std::uint8_t* P,
                                      const std::uint8_t* End) {
  for (;;) {
    const auto Offset = std::size_t(P - Block.Base);
    if (Offset < 64) {
      if (const std::uint64_t Bits = (Blanks ? Block.NonBlanks : Block.Events) >> Offset; Bits != 0) {
        const std::uint8_t* Found = P + std::countr_zero(Bits);
        return Found < End ? Found : End;
      }
      P = Block.Base + 64;
    }
    if (P >= End) return End;
    Classify(P, End, Block);
  }
}

// The first event at or after P that is a quote or a line end, or End. Line ends are events,
// and so is a quote.
inline const std::uint8_t* NextQuoteOrLineEnd(TCodeBlock& Block, const std::uint8_t* P,
                                              const std::uint8_t* End, bool Quote) {
  const std::uint8_t* F = NextMarked<false>(Block, P, End);
  while (F != End && !(Quote && *F == u'\'') && *F != u'\r' && *F != u'\n')
    F = NextMarked<false>(Block, F + 1, End);
  return F;
}

// The end of the token that starts at P, a plain byte or a '(' or '/' that starts no comment,
// as the scanner reads it; it takes only such bytes and stops at End.
inline const std::uint8_t* PlainTokenEnd(const std::uint8_t* P, const std::uint8_t* End) {
  const auto While = [&](auto Test) {
    while (P != End && Test(char16_t(*P)))
      ++P;
  };
  const TByteRule& Rule = ByteRules[*P++];
  switch (Rule.Class) {
  case ccLetter: While(IsWordChar); break;
  case ccDigit: While(IsNumberChar); break;
  case ccSpace: While(IsSpaceChar); break;
  case ccHex: While(IsHexDigitChar); break;
  case ccCharCode:
    if (P != End && *P == u'$') {
      ++P;
      While(IsHexDigitChar);
    } else {
      While(IsDigitChar);
    }
    break;
  case ccSymbol:
  case ccParen:
  case ccSlash:
    // The second character of a symbol; a comment's opener is no plain byte.
    if (P != End && JoinedKind(Rule, *P) != 0) ++P;
    break;
  default: break;
  }
  return P;
}

// No plain token but a blank run holds a blank: no byte continues a token with a blank, and
// no run of words, numbers or digits takes one in.
constexpr bool OnlyBlankRunsHoldBlanks() {
  for (int B = 0; B < 256; ++B) {
    const TByteRule& R = ByteRules[B];
    for (const std::uint16_t Next : R.Next)
      if (Next < 256 && BlankBytes.Bytes[Next]) return false;
    if (BlankBytes.Bytes[B] && (IsWordChar(char16_t(B)) || IsNumberChar(char16_t(B)) ||
                                IsDigitChar(char16_t(B)) || IsHexDigitChar(char16_t(B))))
      return false;
  }
  return true;
}
static_assert(OnlyBlankRunsHoldBlanks());

// A token start from which the plain bytes from T (a token's start) are read token by token up
// to At: the byte after the last blank before At, or T. A token starts after every blank, so a
// long line without events is not walked from its start again at each stop.
inline const std::uint8_t* AfterLastBlank(const std::uint8_t* T, const std::uint8_t* At) {
  while (At > T && !BlankBytes.Bytes[At[-1]])
    --At;
  return At;
}

// Whether the directive name that starts at P (before Limit) is Name (upper case), in any case.
inline bool IsDirectiveNamed(const std::uint8_t* P, const std::uint8_t* Limit,
                             std::string_view Name) {
  const auto Length = std::ptrdiff_t(Name.size());
  if (Limit - P < Length) return false;
  for (std::ptrdiff_t I = 0; I < Length; ++I)
    if ((P[I] & 0xDF) != Name[std::size_t(I)]) return false;
  return Limit - P == Length || !IsWordChar(P[Length]);
}

// Where comments nest, a "{$" directive ends at the '}' that closes its nested braces, but the
// condition of $IF and $ELSEIF, and the file name of an include or resource directive, take a
// '{' as any other character, as the token loop reads them: whether the directive from E, its
// name at P, is one of these and holds a '{', which the token loop then reads.
[[gnu::noinline]] bool IsNamedToReadBraces(const std::uint8_t* P, const std::uint8_t* InsideEnd) {
  const std::uint8_t* N = P;
  while (N != InsideEnd && IsWordChar(*N))
    ++N;
  if (N - P == 1 && N != InsideEnd && (*N == u'+' || *N == u'-')) return false;  // a switch
  switch (ByteDirectiveKind(P, std::uint32_t(N - P))) {
  case ptDirIf:
  case ptDirElseIf:
  case ptDirInclude:
  case ptDirResource:
  case ptDirSetC: return true;
  default: return false;
  }
}
inline bool IsReadWithBraces(const std::uint8_t* E, const std::uint8_t* P,
                             const std::uint8_t* InsideEnd) {
  return *E == u'{' && std::memchr(P, u'{', std::size_t(InsideEnd - P)) &&
         IsNamedToReadBraces(P, InsideEnd);
}

// What the token loop makes of a directive by its name: a kind of its own, none (a directive
// that -$ removes), or not sure here (a switch, an empty or long name), which the loop reads.
enum TDirectiveName : std::uint8_t { dnKnown, dnUnknown, dnUnsure };
// The name starts at P, after the '$', before Limit; outside mode macpas, whose conditionals
// the scanner names by mode. Out of line: only -$ asks, once for each directive.
[[gnu::noinline]] TDirectiveName NameDirective(const std::uint8_t* P, const std::uint8_t* Limit) {
  constexpr std::ptrdiff_t Longest = 32;  // longer than any directive's name
  char16_t Name[Longest];
  std::ptrdiff_t Length = 0;
  for (; P + Length != Limit && IsWordChar(P[Length]); ++Length) {
    if (Length == Longest) return dnUnsure;
    Name[Length] = P[Length];
  }
  // One letter and a sign is a switch where the letter names one.
  if (Length == 0 || (Length == 1 && P + 1 != Limit && (P[1] == u'+' || P[1] == u'-')))
    return dnUnsure;
  switch (DirectiveKind(Name, std::uint32_t(Length))) {
  case ptUnknownDirective:
  // Mac Pascal's conditionals and the mode directives outside the modes that read them are
  // directives the scanner does not know.
  case ptDirIfC:
  case ptDirElIfC:
  case ptDirElseC:
  case ptDirEndC:
  case ptDirSetC:
  case ptDirMode:
  case ptDirModeSwitch: return dnUnknown;
  default: return dnKnown;
  }
}

// ---------------------------------------------------------------------------------------------
// The ends of comments, found in one pass that counts their line ends

// The line ends a search passed: each LF, and each CR that no LF follows; After is the first
// byte after the last of them, or null.
struct TLineEnds {
  std::uint32_t Count = 0;
  const std::uint8_t* After = nullptr;
};

// Adds the line ends that Bits marks in the bytes from P on.
inline void AddLineEnds(TLineEnds& Ends, const std::uint8_t* P, std::uint64_t Bits) {
  if (Bits == 0) return;
  Ends.Count += std::uint32_t(std::popcount(Bits));
  Ends.After = P + 64 - std::countl_zero(Bits);
}

// The two bytes a search stops at (the same one twice where it looks for one), each in every
// byte of a vector, as operands in memory.
struct alignas(32) TStopBytes {
  std::uint8_t First[32], Second[32];
};
constexpr TStopBytes StopBytesOf(std::uint8_t A, std::uint8_t B) {
  TStopBytes S{};
  for (int I = 0; I < 32; ++I) {
    S.First[I] = A;
    S.Second[I] = B;
  }
  return S;
}
constexpr TStopBytes BraceEnd = StopBytesOf('}', '}'), NestedBraceEnds = StopBytesOf('{', '}'),
                     ParenEnd = StopBytesOf('*', '*'), NestedParenEnds = StopBytesOf('(', '*');

// One byte at a time: the portable path, and the last bytes of a buffer.
inline const std::uint8_t* FindCountingEachByte(const std::uint8_t* P, const std::uint8_t* End,
                                                const TStopBytes& Stops, TLineEnds& Ends) {
  const std::uint8_t A = Stops.First[0], B = Stops.Second[0];
  for (; P != End; ++P) {
    const std::uint8_t C = *P;
    if (C == A || C == B) return P;
    if (C == LineFeedByte || (C == ReturnByte && (P + 1 == End || P[1] != LineFeedByte))) {
      ++Ends.Count;
      Ends.After = P + 1;
    }
  }
  return End;
}

#ifdef JX_SPAN_VECTORS
// The vectors' part of FindCounting: sizeof(TVec) bytes a step while one byte more is left.
template <typename TVec>
JX_HOT_INLINE const std::uint8_t* FindCountingVectors(const std::uint8_t* P,
                                                      const std::uint8_t* End,
                                                      const TStopBytes& Stops, TLineEnds& Ends) {
  TVec First, Second, LineFeed, Return;
  std::memcpy(&First, Stops.First, sizeof First);
  std::memcpy(&Second, Stops.Second, sizeof Second);
  std::memcpy(&LineFeed, ClassTables[0].LineFeeds, sizeof LineFeed);
  std::memcpy(&Return, ClassTables[0].Returns, sizeof Return);
  for (; End - P > std::ptrdiff_t(sizeof(TVec)); P += sizeof(TVec)) {
    TVec V, S;  // S: the byte after each
    std::memcpy(&V, P, sizeof V);
    std::memcpy(&S, P + 1, sizeof S);
    const std::uint64_t Found = TopBits(TVec(TVec(V == First) | TVec(V == Second)));
    const std::uint64_t LineEnds =
        TopBits(TVec(TVec(V == LineFeed) | TVec(TVec(V == Return) & ~TVec(S == LineFeed))));
    if (Found != 0) {
      const int At = std::countr_zero(Found);
      AddLineEnds(Ends, P, LineEnds & ((std::uint64_t(1) << At) - 1));
      return P + At;
    }
    AddLineEnds(Ends, P, LineEnds);
  }
  return FindCountingEachByte(P, End, Stops, Ends);
}

__attribute__((target("ssse3"))) const std::uint8_t*
FindCountingWithSsse3(const std::uint8_t* P, const std::uint8_t* End, const TStopBytes& Stops,
                      TLineEnds& Ends) {
  return FindCountingVectors<TBytes16>(P, End, Stops, Ends);
}
#ifdef JX_HAVE_AVX2_PATH
__attribute__((target("avx2,popcnt"))) const std::uint8_t*
FindCountingWithAvx2(const std::uint8_t* P, const std::uint8_t* End, const TStopBytes& Stops,
                     TLineEnds& Ends) {
  return FindCountingVectors<TBytes32>(P, End, Stops, Ends);
}
#endif
#endif

// The first byte from P on before End that is one of Stops, or End; adds the line ends before
// it to Ends.
inline const std::uint8_t* FindCounting(const std::uint8_t* P, const std::uint8_t* End,
                                        const TStopBytes& Stops, TLineEnds& Ends) {
#ifdef JX_HAVE_AVX2_PATH
  if (VectorBytes == 32) return FindCountingWithAvx2(P, End, Stops, Ends);
#endif
#ifdef JX_SPAN_VECTORS
  if (VectorBytes == 16) return FindCountingWithSsse3(P, End, Stops, Ends);
#endif
  return FindCountingEachByte(P, End, Stops, Ends);
}

// The '}' that closes a comment whose '{' comes just before P, or null when the buffer ends
// first; where comments nest, each '{' inside opens one more level.
inline const std::uint8_t* BraceClose(const std::uint8_t* P, const std::uint8_t* End, bool Nested,
                                      TLineEnds& Ends) {
  const TStopBytes& Stops = Nested ? NestedBraceEnds : BraceEnd;
  for (std::uint64_t Depth = 1;; ++P) {
    P = FindCounting(P, End, Stops, Ends);
    if (P == End) return nullptr;
    if (*P == u'{')
      ++Depth;
    else if (--Depth == 0)
      return P;
  }
}

// The '*' of the "*)" that closes a comment or a directive whose "(*" comes just before P, or
// null when the buffer ends first: "(*)" does not close itself. Where comments nest, as the
// token loop counts them, a "(*" opens a level once a character other than ')' follows it, and
// every "*)" closes one.
inline const std::uint8_t* ParenClose(const std::uint8_t* P, const std::uint8_t* End, bool Nested,
                                      TLineEnds& Ends) {
  const TStopBytes& Stops = Nested ? NestedParenEnds : ParenEnd;
  for (std::uint64_t Depth = 1;; ++P) {
    P = FindCounting(P, End, Stops, Ends);
    if (P == End) return nullptr;
    if (*P == u'(') {
      if (End - P < 3) return nullptr;
      if (P[1] == u'*' && P[2] != u')') {
        ++Depth;
        ++P;  // the '*', which closes nothing
      }
    } else if (P + 1 == End) {
      return nullptr;
    } else if (P[1] == u')') {
      if (--Depth == 0) return P;
      ++P;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The copy

// JXUnicodeDetail::CountLineEnds for the paths that handle directives, out of line.
[[gnu::noinline]] JX_COLD std::uint32_t CountLineEndsApart(const std::uint8_t* Bytes,
                                                           std::uint32_t Count) {
  return JXUnicodeDetail::CountLineEnds(Bytes, Count);
}

// One run of the copy over a buffer. It keeps a cursor at the next token (P) and one at the
// first byte not yet written (Span), and writes the stretch between them at once when a token
// is left out or the copy ends.
class TSpanCopy {
public:
  TSpanCopy(const std::uint8_t* AStart, const std::uint8_t* AEnd, const TSpanSettings& ASettings,
            TPlainCopyState& AOut, TJXUnicodeWriter& AWriter)
      : Start(AStart), End(AEnd), Settings(ASettings), States(*AOut.Rule), Out(AOut),
        Writer(AWriter), P(AStart), Span(AStart), State(AOut.State), MidFrom(AStart),
        MidState(AOut.State), CutState(AOut.State) {
    MidLine = State == States.Text || State == States.Blank;
    Block.Floor = AStart;
    Block.Implementation = ASettings.StopAtImplementation;
    Block.Tables = &ClassTables[Block.Implementation];
    // Nothing before the first byte is read: it follows no line end.
    if (HoldsBlock(AOut.Kept, P, End, ASettings))
      ResumeBlock(Block, AOut.Kept, P);
    else
      ClassifyFrom(P, End, Block);
  }
  TSpanEnd Run();
  // Keeps the classes of the last block read for the next copy in the same buffer.
  void Keep() {
    if (Settings.BufferFill != 0 && Block.Base && End - Block.Base >= 65)
      KeepBlock(Out.Kept, Block, Start, Settings);
  }

private:
  // The kinds of what the middle of a line meets next.
  enum TMet : std::uint8_t { mtEvent, mtKeyword, mtEnd };
  TMet FindEvent(const std::uint8_t*& At);
  const std::uint8_t* NextStop(const std::uint8_t* Q);
  void CountBreaks(std::uint64_t Bits);
  const std::uint8_t* LastTokenStart(const std::uint8_t* T) const;
  bool TakeLineStartToken();
  const std::uint8_t* EventTokenEnd(const std::uint8_t* E, const std::uint8_t*& Inside,
                                    const std::uint8_t*& InsideEnd);
  const std::uint8_t* StringEnd(const std::uint8_t* Q);
  bool TakeCommentOrDirective(const std::uint8_t* E, const std::uint8_t* Q,
                              const std::uint8_t* Inside, const std::uint8_t* InsideEnd);
  bool TakeHandedDirective(const std::uint8_t* E, const std::uint8_t* Q, const std::uint8_t* Inside,
                           const std::uint8_t* InsideEnd);
  bool PassOverBranch(const std::uint8_t* E, const std::uint8_t* Q, const std::uint8_t* Inside,
                      const std::uint8_t* InsideEnd);
  void DropComment(const std::uint8_t* E, const std::uint8_t* Q, const std::uint8_t* Inside,
                   const std::uint8_t* InsideEnd);
  void WriteDroppedLineEnds(const std::uint8_t* Inside, const std::uint8_t* InsideEnd);
  void PassLineEnds(std::uint32_t Count, const std::uint8_t* After) {
    Lines += Count;
    LineFrom = After;
    LastBreak = nullptr;
  }
  // The first byte after the last line end passed, or null.
  const std::uint8_t* AfterLastLineEnd() const {
    if (!LastBreak) return LineFrom;
    const bool Pair = *LastBreak == ReturnByte && LastBreak + 1 != End &&
                      LastBreak[1] == LineFeedByte;
    return LastBreak + (Pair ? 2 : 1);
  }
  template <bool FromBlock = false>
  std::uint8_t MidStateBefore(const std::uint8_t* To) const;
  void Flush(const std::uint8_t* To);
  TSpanEnd Finish(const std::uint8_t* X);

  const std::uint8_t* const Start;  // the first token's first byte
  const std::uint8_t* const End;
  const TSpanSettings& Settings;
  const TPlainCopyRule& States;
  TPlainCopyState& Out;
  TJXUnicodeWriter& Writer;
  TCodeBlock Block;

  const std::uint8_t* P;                  // the next token's first byte
  const std::uint8_t* Span;               // the first byte not yet written
  const std::uint8_t* Dropped = nullptr;  // the end of the last token the rule left out
  std::uint32_t Lines = 0;                // line ends passed
  // The first byte after the last of them, unless the walk counted a later one: LastBreak, the
  // first byte of the last line break it counted.
  const std::uint8_t* LineFrom = nullptr;
  const std::uint8_t* LastBreak = nullptr;
  TLineEnds InsideEnds;                   // those of the last comment or directive found
  std::uint8_t State;                     // the rule's state at P, at the start of a line
  bool MidLine;                           // P is in the middle of a line: nothing is dropped
  const std::uint8_t* MidFrom;            // where the middle of the line was entered, in MidState
  std::uint8_t MidState;
  // After dropped comments: the end of the last one, and the state and the last character
  // written as they were before the first of them.
  const std::uint8_t* CutEnd = nullptr;
  std::uint8_t CutState;
  char16_t CutLast = 0;
  // With WriteDroppedLineEnds: the last character written before CutEnd, a line end of the
  // dropped comments or the one before them; otherwise 0.
  char16_t CutWritten = 0;
};

// Writes what is pending before To; the token at CutEnd gets its blank here, once it is
// written: where it would run into the last one written, or where it starts with an LF that a
// CR written last would join.
JX_HOT_INLINE void TSpanCopy::Flush(const std::uint8_t* To) {
  if (To == Span) return;  // a token dropped just after another
  if (Span == CutEnd &&
      (RunTogether(CutLast, *Span, Settings.Joins) || (*Span == u'\n' && CutWritten == u'\r')))
    Writer.WriteChar(u' ');
  // The buffer holds still until the copy ends, and Finish settles what is left in place.
  Writer.WriteBytesInPlace(Span, std::uint32_t(To - Span));
}

// The start of a line: a blank run or a line break, one token at a time by the rule. False
// when the token may reach the end of the buffer: the copy ends before it.
inline bool TSpanCopy::TakeLineStartToken() {
  const std::uint8_t C = *P;
  const std::uint8_t* Q = P + 1;
  std::uint8_t Column;
  if (BlankBytes.Bytes[C]) {
    Q = NextMarked<true>(Block, Q, End);
    Column = 1;
  } else if (C == u'\n' || C == u'\r') {
    if (C == u'\r' && Q != End && *Q == u'\n') ++Q;
    Column = 2;
  } else {
    MidLine = true;
    MidFrom = P;
    MidState = State;
    return true;
  }
  if (Q == End) return false;
  if (Column == 2) PassLineEnds(1, Q);
  if (const std::uint8_t Next = States.Next[State][Column]; Next == PlainDrop) {
    Flush(P);
    Span = Q;
    Dropped = Q;
  } else {
    State = Next;
  }
  P = Q;
  return true;
}

// The rule's state after the token that ends just before To in the middle of a line. A line
// break there follows text (the others are stops), and so does a blank run after one.
// FromBlock: a blank run before To may be long, and the block read last may hold To.
template <bool FromBlock>
inline std::uint8_t TSpanCopy::MidStateBefore(const std::uint8_t* To) const {
  if (To == MidFrom) return MidState;
  if (IsLineEnd(To[-1])) return States.Line;
  if (!BlankBytes.Bytes[To[-1]]) return States.Text;
  const std::uint8_t* Q = To - 1;
  // A run longer than one byte: where the block holds To, its bytes of no blank run find the
  // run's start without a walk back; a run that reaches back beyond the block is walked from
  // there.
  if (const auto Offset = std::size_t(To - Block.Base);
      FromBlock && Q != MidFrom && BlankBytes.Bytes[Q[-1]] && Block.Base && Offset - 1 < 64) {
    const std::uint64_t Before = Block.NonBlanks & (~std::uint64_t(0) >> (64 - Offset));
    const std::uint8_t* const RunStart =
        Before != 0 ? Block.Base + 64 - std::countl_zero(Before) : Block.Base;
    Q = RunStart > MidFrom ? RunStart : MidFrom;
  }
  while (Q != MidFrom && BlankBytes.Bytes[Q[-1]])
    --Q;
  if (Q == MidFrom) return States.Next[MidState][1];
  return IsLineEnd(Q[-1]) ? States.Indent : States.Blank;
}

// Counts the line breaks whose first bytes Bits marks in the block.
inline void TSpanCopy::CountBreaks(std::uint64_t Bits) {
  if (Bits == 0) return;
  LastBreak = Block.Base + 63 - std::countl_zero(Bits);
  Lines += CountBits(Bits);
}

// The first stop of the walk through the middle of a line at or after Q, or End; counts the
// line breaks passed before it.
inline const std::uint8_t* TSpanCopy::NextStop(const std::uint8_t* Q) {
  for (;;) {
    const auto Offset = std::size_t(Q - Block.Base);
    if (Offset < 64) {
      const std::uint64_t From = ~std::uint64_t(0) << Offset;
      if (const std::uint64_t Stops = Block.Walk & From; Stops != 0) {
        const std::uint64_t Before = (Stops & (0 - Stops)) - 1;  // the bits below the first
        CountBreaks(Block.Breaks & From & Before);
        const std::uint8_t* Found = Block.Base + std::countr_zero(Stops);
        return Found < End ? Found : End;
      }
      CountBreaks(Block.Breaks & From);
      Q = Block.Base + 64;
    }
    if (Q >= End) return End;
    Classify(Q, End, Block);
  }
}

// The middle of a line from P: plain bytes and the line breaks that the next line's text
// follows need nothing. At becomes the next stop, a keyword the copy stops at, or (mtEnd) the
// start of the last token, which may go on in the next buffer.
inline TSpanCopy::TMet TSpanCopy::FindEvent(const std::uint8_t*& At) {
  const std::uint8_t* Scan = P;
  const std::uint8_t* Known = P;  // a token start, at or after P
  const std::uint8_t* const LineFromBefore = LineFrom;
  const std::uint8_t* const LastBreakBefore = LastBreak;
  for (;;) {
    const std::uint8_t* E = NextStop(Scan);
    if (E == End) break;
    if (EventBytes.Bytes[*E]) {
      At = E;
      return mtEvent;
    }
    // A stop of no event byte may start the keyword asm or implementation (with -n), which
    // ends the copy when a token starts there and no word character follows; the classifier
    // marks a few other bytes too. Near the buffer's end the token that may reach it is the
    // token loop's.
    const std::string_view Keyword = KeywordAt(E, Settings.StopAtImplementation);
    const auto Length = std::ptrdiff_t(Keyword.size());
    if (Length != 0 && HasLetters(E, Keyword.substr(0, std::size_t(std::min(End - E, Length))))) {
      if (End - E <= Length) {
        // The copy ends before the token that holds the letters: the bytes after them up to
        // the buffer's end may hold events, which the loop reads too.
        const std::uint8_t* T = AfterLastBlank(Known > P && Known <= E ? Known : P, E);
        for (const std::uint8_t* N; T < E && (N = PlainTokenEnd(T, End)) <= E;)
          T = N;
        At = T;
        return mtEnd;
      }
      if (!IsWordChar(E[Length])) {
        if (E == P || (!IsWordChar(E[-1]) && E[-1] != u'$')) {
          At = E;
          return mtKeyword;
        }
        // After a word character or '$': a number, a character code or a hexadecimal number
        // may end just before.
        if (Known < P) Known = P;
        if (Known < E) Known = AfterLastBlank(Known, E);
        while (Known < E)
          Known = PlainTokenEnd(Known, End);
        if (Known == E) {
          At = E;
          return mtKeyword;
        }
      }
    }
    Scan = E + 1;
  }
  At = LastTokenStart(Known > P && Known < End ? Known : P);
  if (IsLineEnd(*At)) {
    // The last token is a line break, which the token loop takes: it was counted.
    --Lines;
    const std::uint8_t* Q = At;
    while (Q != P && !IsLineEnd(Q[-1]))
      --Q;
    LineFrom = Q != P ? Q : LineFromBefore;
    LastBreak = Q != P ? nullptr : LastBreakBefore;
  }
  return mtEnd;
}

// The start of the last token before End of the plain bytes and line breaks from T on, T a
// token's start.
inline const std::uint8_t* TSpanCopy::LastTokenStart(const std::uint8_t* T) const {
  if (BlankBytes.Bytes[End[-1]]) {
    // The buffer ends in a blank run: that run is the last token.
    const std::uint8_t* Q = End - 1;
    while (Q > T && BlankBytes.Bytes[Q[-1]])
      --Q;
    return Q;
  }
  const std::uint8_t* const From = T;
  T = AfterLastBlank(T, End);
  for (const std::uint8_t* N; (N = PlainTokenEnd(T, End)) != End;)
    T = N;
  // A CR and an LF are one line break.
  if (*T == LineFeedByte && T != From && T[-1] == ReturnByte) --T;
  return T;
}

// A string from the byte after its opening quote to its closing quote; a doubled quote goes
// on. Null when it reaches a line end (unterminated: the token loop reports it) or the end of
// the buffer.
inline const std::uint8_t* TSpanCopy::StringEnd(const std::uint8_t* Q) {
  for (;;) {
    // The quote and the line ends are events: the other events inside are passed over.
    const std::uint8_t* F = NextQuoteOrLineEnd(Block, Q, End, true);
    if (F == End || *F != u'\'' || F + 1 == End) return nullptr;
    Q = F + 1;
    if (*Q != u'\'') return Q;
    ++Q;
  }
}

// The end of the token that the event at E (no line end) starts, or null when the token loop
// reads it. For a comment or a directive, Inside and InsideEnd bound the text between its
// opening and closing characters, and InsideEnds holds its line ends.
JX_HOT_INLINE const std::uint8_t* TSpanCopy::EventTokenEnd(const std::uint8_t* E,
                                                           const std::uint8_t*& Inside,
                                                           const std::uint8_t*& InsideEnd) {
  const std::uint8_t* Q = E + 1;
  InsideEnds = {};
  switch (ByteRules[*E].Class) {
  case ccQuote: return StringEnd(Q);
  case ccBrace:
    Inside = Q;
    InsideEnd = BraceClose(Q, End, Settings.NestedComments, InsideEnds);
    return InsideEnd ? InsideEnd + 1 : nullptr;
  case ccParen:
    if (JoinedKind(ByteRules[*E], *Q) != 0) return Q + 1;  // "(."
    if (*Q != CommentOpener(ByteRules[*E])) return Q;
    Inside = Q + 1;
    // A "(*$" directive ends at its first "*)" also where comments nest.
    InsideEnd = ParenClose(Inside, End,
                           Settings.NestedComments && Inside != End && *Inside != u'$',
                           InsideEnds);
    return InsideEnd ? InsideEnd + 2 : nullptr;
  case ccSlash:
    if (*Q != CommentOpener(ByteRules[*E])) return Q;
    // To the line end, which is the next token.
    Inside = Q + 1;
    InsideEnd = NextQuoteOrLineEnd(Block, Q + 1, End, false);
    return InsideEnd;
  default: return nullptr;  // an illegal character: the token loop warns
  }
}

// The comment or directive from E to Q: copied where nothing reads it, dropped with -C (a
// directive of no kind with -$), as the client's handler says for a directive that an option
// acts on, or left to the token loop (such a directive without a handler, or one the handler
// leaves to it, the first comment with -C1). False when the copy ends before it.
inline bool TSpanCopy::TakeCommentOrDirective(const std::uint8_t* E, const std::uint8_t* Q,
                                              const std::uint8_t* Inside,
                                              const std::uint8_t* InsideEnd) {
  const bool Slash = ByteRules[*E].Class == ccSlash;
  const bool Directive = !Slash && *Inside == u'$';
  if (Directive && !Settings.CopyDirectives && Settings.Directives) [[unlikely]]
    return TakeHandedDirective(E, Q, Inside, InsideEnd);
  // Only $IFOPT reads switches here, and the mode directives change what follows.
  if (Directive ? !Settings.CopyDirectives || IsDirectiveNamed(Inside + 1, InsideEnd, "IFOPT") ||
                      (Settings.ModeDirectives &&
                       (IsDirectiveNamed(Inside + 1, InsideEnd, "MODE") ||
                        IsDirectiveNamed(Inside + 1, InsideEnd, "MODESWITCH"))) ||
                      (Settings.NestedComments && IsReadWithBraces(E, Inside + 1, InsideEnd))
                : !Settings.RemoveComments && !Settings.CopyComments)
    return false;
  bool Drop = !Directive && Settings.RemoveComments;
  if (Directive && Settings.RemoveUnknownDirectives) [[unlikely]] {
    const TDirectiveName Named = NameDirective(Inside + 1, InsideEnd);
    if (Named == dnUnsure) return false;
    Drop = Named == dnUnknown;
  }
  if (InsideEnds.Count != 0) PassLineEnds(InsideEnds.Count, InsideEnds.After);
  if (Drop)
    DropComment(E, Q, Inside, InsideEnd);
  else
    P = Q;
  return true;
}

// A directive from E to Q that an option reads, as the client's handler decides it. False when
// the copy ends before it.
[[gnu::noinline]] JX_COLD bool TSpanCopy::TakeHandedDirective(const std::uint8_t* E,
                                                              const std::uint8_t* Q,
                                                              const std::uint8_t* Inside,
                                                              const std::uint8_t* InsideEnd) {
  if (Settings.NestedComments && IsReadWithBraces(E, Inside + 1, InsideEnd)) return false;
  // The handler is told where the copy stands after the directive: its line ends are counted
  // first, and taken back where the copy does not go on after it.
  const std::uint32_t LinesBefore = Lines;
  const std::uint8_t* const LineFromBefore = LineFrom;
  const std::uint8_t* const LastBreakBefore = LastBreak;
  if (InsideEnds.Count != 0) PassLineEnds(InsideEnds.Count, InsideEnds.After);
  const TSpanDirective Met{E, Q, Inside, InsideEnd, Lines, AfterLastLineEnd()};
  const TDirectiveAnswer Answer = Settings.Directives(Settings.DirectiveClient, Met);
  if (Answer == daStop || Answer == daPassOver) {
    Lines = LinesBefore;
    LineFrom = LineFromBefore;
    LastBreak = LastBreakBefore;
    return Answer == daPassOver && PassOverBranch(E, Q, Inside, InsideEnd);
  }
  if (Answer == daDrop)
    DropComment(E, Q, Inside, InsideEnd);
  else
    P = Q;
  return true;
}

// The directive from E to Q goes with the branch after it, passed over as the token loop
// passes over a branch left out: comments whole, strings to their closing quote or the end of
// their line, and each directive handed to the client, up to the one that ends the branch.
// All of it is dropped as one comment is. False when the buffer ends first or the client
// leaves the branch to the token loop.
[[gnu::noinline]] JX_COLD bool TSpanCopy::PassOverBranch(const std::uint8_t* E,
                                                         const std::uint8_t* Q,
                                                         const std::uint8_t* Inside,
                                                         const std::uint8_t* InsideEnd) {
  const std::uint8_t* T = Q;
  for (;;) {
    const std::uint8_t* F = NextMarked<false>(Block, T, End);
    if (F == End || F + 1 == End) return false;
    const TCharClass Class = ByteRules[*F].Class;
    T = F + 1;
    if (Class == ccQuote) {
      const std::uint8_t* G = NextQuoteOrLineEnd(Block, T, End, true);
      if (G == End) return false;
      T = *G == u'\'' ? G + 1 : G;
      continue;
    }
    if (Class != ccBrace && Class != ccParen && Class != ccSlash) continue;
    const std::uint8_t* In = nullptr;
    const std::uint8_t* InEnd = nullptr;
    const std::uint8_t* const After = EventTokenEnd(F, In, InEnd);
    if (!After || After == End) return false;
    T = After;
    if (!In || Class == ccSlash || *In != u'$') continue;
    if (Settings.NestedComments && IsReadWithBraces(F, In + 1, InEnd)) return false;
    const TSpanDirective Met{F, After, In, InEnd, 0, nullptr, true};
    const TDirectiveAnswer Answer = Settings.Directives(Settings.DirectiveClient, Met);
    if (Answer == daStop) return false;
    if (Answer == daDrop) break;
  }
  // Its line ends; the last line is short, its start found from the end.
  if (const std::uint32_t Ends = CountLineEndsApart(Inside, std::uint32_t(T - Inside))) {
    const std::uint8_t* LineStart = T;
    while (!IsLineEnd(LineStart[-1]))
      --LineStart;
    PassLineEnds(Ends, LineStart);
  }
  DropComment(E, T, Inside, InsideEnd);
  return true;
}

// Drops the comment (or directive) from E to Q as the token loop drops it: the token after it
// gets a blank before it where it would otherwise run into the last one written. Its line
// ends, between Inside and InsideEnd, are written in its place where the settings say so; the
// token after them then needs no blank but before an LF that a CR written last would join.
inline void TSpanCopy::DropComment(const std::uint8_t* E, const std::uint8_t* Q,
                                   const std::uint8_t* Inside, const std::uint8_t* InsideEnd) {
  Flush(E);
  if (E != CutEnd) {
    CutLast = E == Dropped ? char16_t(0) : E == Start ? Out.LastChar : char16_t(E[-1]);
    CutState = MidStateBefore<true>(E);
    CutWritten = Settings.WriteDroppedLineEnds ? CutLast : char16_t(0);
  }
  if (Settings.WriteDroppedLineEnds) [[unlikely]]
    WriteDroppedLineEnds(Inside, InsideEnd);
  Span = CutEnd = P = Q;
  if (CutState != States.Text && CutState != States.Blank) {
    State = CutState;  // nothing has been written on this line yet
    MidLine = false;
  }
}

// Writes the line ends between Inside and InsideEnd of a comment dropped: an LF counts with
// the CR just before it as one line end; an LF alone after a CR written last gets a blank
// before it.
[[gnu::noinline]] JX_COLD void TSpanCopy::WriteDroppedLineEnds(const std::uint8_t* Inside,
                                                               const std::uint8_t* InsideEnd) {
  const std::uint8_t* C = JXUnicodeDetail::FindEither(Inside, InsideEnd, ReturnByte, LineFeedByte);
  if (C != InsideEnd) CutLast = 0;
  for (; C != InsideEnd;
       C = JXUnicodeDetail::FindEither(C + 1, InsideEnd, ReturnByte, LineFeedByte)) {
    if (*C == u'\n' && C[-1] != u'\r' && CutWritten == u'\r') Writer.WriteChar(u' ');
    Writer.WriteChar(char16_t(*C));
    CutWritten = *C;
  }
}

TSpanEnd TSpanCopy::Run() {
  for (;;) {
    if (!MidLine) {
      if (!TakeLineStartToken()) return Finish(P);
      continue;
    }
    const std::uint8_t* E;
    if (FindEvent(E) != mtEvent) return Finish(E);
    // E starts a token of its own.
    if (E + 1 == End) return Finish(E);
    if (IsLineEnd(*E)) {
      // A line break after a line left empty or blank: the rule decides from here on.
      State = MidStateBefore(E);
      MidLine = false;
      P = E;
      continue;
    }
    const std::uint8_t* Inside = nullptr;
    const std::uint8_t* InsideEnd = nullptr;
    const std::uint8_t* Q = EventTokenEnd(E, Inside, InsideEnd);
    if (!Q || Q == End) return Finish(E);
    if (!Inside)
      P = Q;
    else if (!TakeCommentOrDirective(E, Q, Inside, InsideEnd))
      return Finish(E);
  }
}

// Writes what is pending before X, where the copy ends, and leaves Out as the client would
// have it after the last token written.
TSpanEnd TSpanCopy::Finish(const std::uint8_t* X) {
  Flush(X);
  Writer.SettleReferences();
  TSpanEnd Result;
  Result.Stop = X;
  if (X == Start) return Result;
  if (X == CutEnd) {
    Out.State = CutState;
    Out.LastChar = CutLast;
    Result.AfterDroppedComment = true;
    Result.LastWritten = CutWritten;
  } else {
    Out.State = MidLine ? MidStateBefore(X) : State;
    Out.LastChar = X == Dropped ? char16_t(0) : char16_t(X[-1]);
  }
  Result.Lines = Lines;
  Result.LineFrom = AfterLastLineEnd();
  return Result;
}

}  // namespace

TSpanEnd CopySpans(const std::uint8_t* Start, const std::uint8_t* End,
                   const TSpanSettings& Settings, TPlainCopyState& State,
                   TJXUnicodeWriter& Writer) {
  TSpanCopy Copy(Start, End, Settings, State, Writer);
  const TSpanEnd Result = Copy.Run();
  Copy.Keep();
  return Result;
}

unsigned SetPlainCopyVectors(unsigned Bytes) {
  const unsigned Widest = WidestVectors();
  VectorBytes = Bytes >= 32 ? Widest : Bytes >= 16 && Widest >= 16 ? 16 : 1;
  return VectorBytes;
}
