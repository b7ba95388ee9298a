// Text and path utilities: message formatting, case folding, case-insensitive comparison and
// hashing, wildcard matching, file names and file existence.

#include "utils/JXUtils.h"

#include "platform/JXPlatform.h"
#include "utils/JXCharFold.inc"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Messages

namespace {

void AppendHex(std::string& Out, std::int64_t Value) {
  // A negative value that fits 32 bits shows its 32-bit pattern, as the program's integers are
  // 32-bit: -1 is FFFFFFFF.
  std::uint64_t Bits =
      Value < 0 && Value >= INT32_MIN ? std::uint32_t(Value) : std::uint64_t(Value);
  char Digits[16];
  int Count = 0;
  do {
    Digits[Count++] = "0123456789ABCDEF"[Bits & 0xF];
    Bits >>= 4;
  } while (Bits != 0);
  while (Count > 0)
    Out += Digits[--Count];
}

}  // namespace

std::string Format(std::string_view Fmt, const TFormatArgs& Args) {
  std::string Out;
  Out.reserve(Fmt.size() + 16 * Args.size());
  std::size_t Next = 0;  // the argument of the next placeholder
  for (std::size_t I = 0; I < Fmt.size(); ++I) {
    // The text up to the next '%' goes in at once.
    const std::size_t Percent = std::min(Fmt.find('%', I), Fmt.size());
    Out.append(Fmt, I, Percent - I);
    I = Percent;
    if (I == Fmt.size()) break;
    const char C = Fmt[I];
    if (I + 1 == Fmt.size()) {
      Out += C;
      continue;
    }
    const char Kind = Fmt[I + 1];
    if (Kind == '%') {
      Out += '%';
      ++I;
      continue;
    }
    if (Kind != 's' && Kind != 'd' && Kind != 'x') {
      Out += C;
      continue;
    }
    ++I;
    // Every placeholder takes the argument of its position, fitting or not, so that one bad
    // argument leaves the placeholders after it with theirs.
    const TFormatArg* Arg = Next < Args.size() ? &Args[Next] : nullptr;
    ++Next;
    const auto* Text = Arg ? std::get_if<std::string>(Arg) : nullptr;
    const auto* Number = Arg ? std::get_if<std::int64_t>(Arg) : nullptr;
    if (Kind == 's' && Text) {
      Out += *Text;
    } else if (Kind == 'd' && Number) {
      Out += std::to_string(*Number);
    } else if (Kind == 'x' && Number) {
      AppendHex(Out, *Number);
    } else {
      Out += '%';
      Out += Kind;
    }
  }
  return Out;
}

// ---------------------------------------------------------------------------------------------
// Byte strings and wide strings

std::u16string AnsiToWide(std::string_view S) { return Platform::AnsiToWide(S); }
std::string WideToAnsi(std::u16string_view S) { return Platform::WideToAnsi(S); }

// ---------------------------------------------------------------------------------------------
// Case folding, comparison and hashing

// Windows-1252 upper case: a-z, the accented letters of 0xE0-0xFE but the division sign 0xF7,
// and the pairs 0x9A/0x8A, 0x9C/0x8C, 0x9E/0x8E, 0xFF/0x9F. The micro sign, sharp s and the
// ordinal indicators have no upper case here and stay.
const std::uint8_t UpperCaseTable1252[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x8A, 0x9B, 0x8C, 0x9D, 0x8E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xF7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0x9F,
};

namespace {

// Folding runs only on the units that differ raw: most compared names match unit for unit.
inline bool SameCharW(char16_t A, char16_t B) { return A == B || CharFoldW(A) == CharFoldW(B); }

bool SameUnitsW(const char16_t* P1, const char16_t* P2, std::size_t Len) {
  for (std::size_t I = 0; I < Len; ++I)
    if (!SameCharW(P1[I], P2[I])) return false;
  return true;
}

inline std::uint32_t FoldedPair(const char16_t* P) {
  return std::uint32_t(CharFoldW(P[0])) | (std::uint32_t(CharFoldW(P[1])) << 16);
}

inline void Mix(std::uint32_t& A, std::uint32_t& B, std::uint32_t& C) {
  A -= B;
  A -= C;
  A ^= C >> 13;
  B -= C;
  B -= A;
  B ^= A << 8;
  C -= A;
  C -= B;
  C ^= B >> 13;
  A -= B;
  A -= C;
  A ^= C >> 12;
  B -= C;
  B -= A;
  B ^= A << 16;
  C -= A;
  C -= B;
  C ^= B >> 5;
  A -= B;
  A -= C;
  A ^= C >> 3;
  B -= C;
  B -= A;
  B ^= A << 10;
  C -= A;
  C -= B;
  C ^= B >> 15;
}

}  // namespace

bool SameTextW(const std::u16string& S1, const std::u16string& S2) {
  if (S1.size() != S2.size()) return false;
  if (S1.data() == S2.data()) return true;
  return SameUnitsW(S1.data(), S2.data(), S1.size());
}

bool SameTextBufW(const char16_t* P, std::uint32_t Len, const std::u16string& S) {
  if (Len != S.size()) return false;
  return Len == 0 || SameUnitsW(P, S.data(), Len);
}

bool SameTextA(const std::string& S1, const std::string& S2) {
  if (S1.size() != S2.size()) return false;
  for (std::size_t I = 0; I < S1.size(); ++I) {
    const auto B1 = static_cast<unsigned char>(S1[I]);
    const auto B2 = static_cast<unsigned char>(S2[I]);
    if (B1 != B2 && UpperCaseTable1252[B1] != UpperCaseTable1252[B2]) return false;
  }
  return true;
}

std::uint32_t HashBufCIW(const char16_t* P, std::uint32_t Len, std::uint32_t Seed) {
  std::uint32_t A = 0x9E3779B9u;
  std::uint32_t B = A;
  std::uint32_t C = Seed;
  std::uint32_t Rest = Len;
  for (; Rest >= 6; Rest -= 6, P += 6) {
    A += FoldedPair(P);
    B += FoldedPair(P + 2);
    C += FoldedPair(P + 4);
    Mix(A, B, C);
  }
  C += Len;
  switch (Rest) {
  case 5: B += std::uint32_t(CharFoldW(P[4])) << 16; [[fallthrough]];
  case 4: B += std::uint32_t(CharFoldW(P[3])) << 16; [[fallthrough]];
  case 3: B += CharFoldW(P[2]); [[fallthrough]];
  case 2: A += std::uint32_t(CharFoldW(P[1])) << 16; [[fallthrough]];
  case 1: A += CharFoldW(P[0]); break;
  default: break;
  }
  Mix(A, B, C);
  return C;
}

std::uint32_t HashStrCIW(const std::u16string& S, std::uint32_t Seed) {
  return HashBufCIW(S.data(), std::uint32_t(S.size()), Seed);
}

// ---------------------------------------------------------------------------------------------
// Wildcards, file names and paths

bool MatchWildW(const std::u16string& Text, const std::u16string& Mask, char16_t StarChar,
                char16_t AnyChar) {
  // Matching with backtracking to the last star only: a later star can take over whatever an
  // earlier one would have had to swallow, so earlier stars never need to be revisited. Each
  // step is a unit of the text or a retry of the last star, so the loop ends.
  const std::size_t TextLen = Text.size();
  const std::size_t MaskLen = Mask.size();
  std::size_t T = 0;
  std::size_t M = 0;
  std::size_t StarMask = std::u16string::npos;  // the mask position after the last star seen
  std::size_t StarText = 0;                     // where the text resumes when that star grows
  while (T < TextLen) {
    if (M < MaskLen && Mask[M] == StarChar) {
      StarMask = ++M;
      StarText = T;
    } else if (M < MaskLen && (Mask[M] == AnyChar || SameCharW(Mask[M], Text[T]))) {
      ++M;
      ++T;
    } else if (StarMask != std::u16string::npos) {
      M = StarMask;
      T = ++StarText;
    } else {
      return false;
    }
  }
  while (M < MaskLen && Mask[M] == StarChar)
    ++M;
  return M == MaskLen;
}

namespace {

inline bool EndsExtensionScan(char16_t C) {
  return C == u'\\' || C == u':' || (Platform::SlashSeparates && C == u'/');
}

// The position of the extension's dot, or npos when the name has no extension.
std::size_t ExtensionDot(const std::u16string& FileName) {
  for (std::size_t I = FileName.size(); I > 0; --I) {
    const char16_t C = FileName[I - 1];
    if (C == u'.') return I - 1;
    if (EndsExtensionScan(C)) break;
  }
  return std::u16string::npos;
}

}  // namespace

std::u16string ChangeFileExtW(const std::u16string& FileName, const std::u16string& Ext) {
  const std::size_t Dot = ExtensionDot(FileName);
  return (Dot == std::u16string::npos ? FileName : FileName.substr(0, Dot)) + Ext;
}

std::u16string ExtractFileExtW(const std::u16string& FileName) {
  const std::size_t Dot = ExtensionDot(FileName);
  return Dot == std::u16string::npos ? std::u16string() : FileName.substr(Dot);
}

void IncludeTrailingBackslashW(std::u16string& S) {
  if (S.empty() || (S.back() != u'\\' && S.back() != u'/')) S += Platform::PathDelimiter;
}

bool FileExistsA(const std::string& FileName) { return Platform::FileExists(FileName); }

bool FileExistsW(const std::u16string& FileName) {
  return IsWinNT ? Platform::FileExistsWide(FileName)
                 : Platform::FileExists(Platform::WideToAnsi(FileName));
}

// Decided once, before the program's entry runs.
bool IsWinNT = Platform::DetectWinNT();

void DetectWinNT() { IsWinNT = Platform::DetectWinNT(); }
