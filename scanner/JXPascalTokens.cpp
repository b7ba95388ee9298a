#include "scanner/JXPascalTokens.h"

namespace {

// One slot of a recognizer's hash table. Key packs the length and the folded codes of the first,
// second and last characters; Middle holds the lower-case letters in between (its size makes an
// entry 24 bytes).
struct TWordEntry {
  std::uint64_t Key;
  TPascalToken Kind;
  char Middle[15];
};

#include "scanner/JXPascalTokens.inc"

// Folding is `Code | 0x20`: it maps an ASCII letter to its lower-case form and every other code to
// one that is no lower-case letter, so comparing folded codes with a table's lower-case letters
// accepts exactly the two cases of each letter and needs no separate letter test. Each character
// is read once: the key takes the first, second and last, the loop the ones in between. The
// table's constants become immediates once this is inlined into its two callers.
template <typename TChar>
inline std::uint8_t Recognize(const TChar* Chars, std::uint32_t Length, const TWordEntry* Table,
                              std::uint64_t Multiplier, unsigned Shift, std::uint32_t MinLength,
                              std::uint32_t MaxLength, TPascalToken Default) {
  // Length 0 wraps around to a large value, so one compare rejects it together with long words.
  if (Chars == nullptr || Length - MinLength > MaxLength - MinLength) return Default;
  std::uint64_t Key = Length | std::uint64_t(Chars[0] | 0x20u) << 8;
  if (Length > 1) Key |= std::uint64_t(Chars[1] | 0x20u) << 24;
  if (Length > 2) Key |= std::uint64_t(Chars[Length - 1] | 0x20u) << 40;
  const TWordEntry& Entry = Table[(Key * Multiplier) >> Shift];
  if (Entry.Key != Key) return Default;
  unsigned Diff = 0;
  for (std::uint32_t I = 2; I + 1 < Length; ++I)
    Diff |= (Chars[I] | 0x20u) ^ static_cast<unsigned char>(Entry.Middle[I - 2]);
  return Diff == 0 ? Entry.Kind : Default;
}

}  // namespace

std::uint8_t DirectiveKind(const char16_t* Chars, std::uint32_t Length) {
  return Recognize(Chars, Length, DirectiveTable, DirectiveMultiplier, DirectiveShift,
                   DirectiveMinLength, DirectiveMaxLength, ptUnknownDirective);
}

std::uint8_t ByteDirectiveKind(const std::uint8_t* Bytes, std::uint32_t Length) {
  return Recognize(Bytes, Length, DirectiveTable, DirectiveMultiplier, DirectiveShift,
                   DirectiveMinLength, DirectiveMaxLength, ptUnknownDirective);
}

std::uint8_t KeywordKind(const char16_t* Chars, std::uint32_t Length) {
  return Recognize(Chars, Length, KeywordTable, KeywordMultiplier, KeywordShift, KeywordMinLength,
                   KeywordMaxLength, ptIdentifier);
}

namespace {

constexpr auto NotCode = [] {
  std::array<bool, 256> T{};
  for (const TWordEntry& E : DirectiveTable)
    if (E.Key != 0) T[E.Kind] = true;
  for (const TPascalToken K :
       {ptWhiteSpace, ptLineBreak, ptBraceComment, ptParenComment, ptSlashComment, ptDirective,
        ptUnknownDirective, ptSwitchDirective, ptDirElseC, ptDirCompileTimeString})
    T[K] = true;
  for (const TWordEntry& E : KeywordTable)
    if (E.Key != 0 && T[E.Kind]) throw "a keyword shares its kind with a directive";
  return T;
}();

}  // namespace

bool IsCodeToken(TPascalToken Kind) { return !NotCode[Kind]; }

bool RunTogether(char16_t Last, char16_t First) {
  const TByteRule& R = ByteRule(Last);
  const bool Follows = (R.Flags & cfJoinsWord && IsWordChar(First)) ||
                       (R.Flags & cfJoinsDigit && IsDigitChar(First)) ||
                       (R.Flags & cfJoinsHexDigit && IsHexDigitChar(First));
  return Follows || (First < 256 && (First == R.Next[0] || First == R.Next[1]));
}
