#pragma once
// The token grammar: the token kinds, the table of byte classes that says what each byte of
// code starts or continues, and the two word recognizers. The scanner's own kinds, the keyword
// kinds and the directive kinds share one number space; the gaps are unused values.
//
// Every reader of code takes its rules from the byte table: the scanner's tokens, the span
// copy's plain bytes and events, the skipping of inactive branches, the blank that keeps two
// tokens apart, and the names in conditions.

#include <array>
#include <cstddef>
#include <cstdint>

enum TPascalToken : std::uint8_t {
  ptAbsolute = 1,
  ptAbstract = 2,  // also ASSEMBLER and AUTOMATED
  ptAt = 3,
  ptDirAlign = 4,
  ptAnd = 6,
  ptParenComment = 7,
  ptDirAppType = 8,
  ptArray = 9,
  ptAs = 10,
  ptAsm = 11,
  ptDirAssertions = 13,
  ptAssign = 14,
  ptStar = 15,
  ptAtKeyword = 16,
  ptBegin = 18,
  ptDirBoolEval = 19,
  ptBraceComment = 20,
  ptCase = 23,
  ptCdecl = 24,
  ptCharCode = 25,
  ptCaret = 26,
  ptClass = 27,
  ptColon = 31,
  ptComma = 32,
  ptDirective = 33,
  ptConst = 34,
  ptConstructor = 35,  // also CONTAINS
  ptDirDebugInfo = 38,
  ptDirDefine = 39,
  ptUnknownDirective = 42,
  ptDo = 46,
  ptDoubleAt = 48,
  ptDotDot = 49,
  ptDirElse = 53,
  ptDirElseIf = 54,
  ptEnd = 55,
  ptDirEndIf = 56,
  ptEqual = 57,
  ptDirExtendedSyntax = 63,
  ptDot = 71,
  ptGreaterEqual = 74,
  ptGreater = 75,
  ptMinus = 76,
  ptIdentifier = 77,
  ptIf = 78,
  ptDirIfDef = 79,
  ptDirIf = 80,
  ptDirIfEnd = 81,
  ptDirIfNDef = 82,
  ptDirIfOpt = 83,
  ptImplementation = 84,
  ptDirImportedData = 86,
  ptIn = 87,
  ptDirInclude = 88,  // INCLUDE and I
  ptInteger = 93,
  ptInterface = 94,
  ptDirIOChecks = 95,
  ptIs = 96,
  ptLeftParen = 98,
  ptLeftBracket = 99,
  ptLineBreak = 101,
  ptLess = 102,
  ptLessEqual = 103,
  ptDirLocalSymbols = 104,
  ptDirLongStrings = 105,
  ptNotEqual = 111,
  ptNull = 112,
  ptOf = 114,
  ptOn = 115,
  ptDirOpenStrings = 116,
  ptDirOptimization = 117,
  ptOr = 118,
  ptDirOverflowChecks = 121,
  ptPChar = 124,
  ptPackage = 125,
  ptPacked = 126,
  ptPascal = 127,
  ptPlatform = 128,
  ptPlus = 129,
  ptPrivate = 130,
  ptProcedure = 131,
  ptProgram = 132,
  ptProperty = 133,
  ptProtected = 134,
  ptPublic = 135,
  ptPublished = 136,
  ptAsmString = 137,
  ptDirRangeChecks = 139,
  ptFloat = 142,
  ptDirReferenceInfo = 144,
  ptDirResource = 149,  // RESOURCE and R
  ptRightParen = 151,
  ptRightBracket = 152,
  ptDirSafeDivide = 154,
  ptSemicolon = 155,
  ptSlash = 157,
  ptSlashComment = 158,
  ptWhiteSpace = 159,
  ptDirStackFrames = 160,
  ptString = 163,
  ptSwitchDirective = 165,
  ptTo = 169,
  ptType = 171,
  ptDirTypedAddress = 172,
  ptDirTypeInfo = 173,
  ptDirUndef = 174,
  ptUnit = 175,
  ptIllegalChar = 176,
  ptUntil = 177,
  ptUses = 178,
  ptDirVarStringChecks = 181,
  ptDirWritableConst = 185,
  // Free Pascal's mode directives and the conditionals of its mode macpas. ELSEC shares its
  // length and its first, second and last letters with ELIFC, which the recognizer tells
  // apart by those alone: the scanner finds ELSEC among the unknown names.
  ptDirMode = 186,
  ptDirModeSwitch = 187,
  ptDirIfC = 188,
  ptDirElIfC = 189,
  ptDirElseC = 190,
  ptDirEndC = 191,
  ptDirSetC = 192,
  // {$I %NAME%} where the compiler reads it as a string that it puts in (Free Pascal).
  ptDirCompileTimeString = 193,
};
static_assert(sizeof(TPascalToken) == 1 && ptIllegalChar == 176);

// The directive kind of a name (ASCII letters in either case), else ptUnknownDirective.
// Reads only Chars[0..Length); a null Chars or Length 0 gives the default.
std::uint8_t DirectiveKind(const char16_t* Chars, std::uint32_t Length);
// The same for a name held as bytes, each the character of its value.
std::uint8_t ByteDirectiveKind(const std::uint8_t* Bytes, std::uint32_t Length);
// The keyword kind of a word, else ptIdentifier; the same rules.
std::uint8_t KeywordKind(const char16_t* Chars, std::uint32_t Length);
// Whether a token of this kind is code: no blank, line break, comment or directive.
bool IsCodeToken(TPascalToken Kind);

// ---------------------------------------------------------------------------------------------
// The byte classes

// What the token that starts with a byte is.
enum TCharClass : std::uint8_t {
  ccIllegal,      // no token: an illegal character
  ccHigh,         // a byte from 0x80 on: illegal in code; a letter to the names in conditions
  ccNull,         // NUL, a token by itself
  ccLineFeed,     // LF, a line break
  ccReturn,       // CR, a line break together with an LF that follows it
  ccSpace,        // a blank (codes 1..32 but CR and LF); a run of them is one token
  ccLetter,       // a letter or '_': a word, a run of word characters
  ccDigit,        // a number: digits, dots and exponent letters
  ccQuote,        // a string, up to its closing quote; a doubled quote goes on
  ccDoubleQuote,  // a string in an asm block, an illegal character elsewhere (without an error)
  ccCharCode,     // '#': a character code, decimal digits or '$' and hexadecimal ones
  ccHex,          // '$': a hexadecimal number
  ccBrace,        // '{': a comment or, with '$', a directive, up to the first '}'
  ccParen,        // '(': "(*" opens a comment or a directive up to "*)"; else a symbol
  ccSlash,        // '/': "//" opens a comment up to the line end; else a symbol
  ccSingle,       // a symbol of one character that nothing continues
  ccSymbol,       // a symbol of one character, or of two with one of its followers
  ccPercent,      // '%': binary digits where the compiler reads them, else illegal
  ccAmpersand,    // '&': octal digits or an escaped word where the compiler reads them, else
                  // illegal
};

// The properties of a byte as a character inside a token.
enum : std::uint8_t {
  cfWord = 1,           // a word character: letters, digits and '_'
  cfHexDigit = 2,       // a hexadecimal digit
  cfNumber = 4,         // continues a number: digits, '.' and the exponent letters
  cfJoinsWord = 8,      // a word character after it continues its token
  cfJoinsDigit = 16,    // a decimal digit after it continues its token
  cfJoinsHexDigit = 32  // a hexadecimal digit after it continues its token
};

inline constexpr std::uint16_t NoByte = 0x100;  // matches no byte

struct TByteRule {
  TCharClass Class = ccIllegal;
  TPascalToken Kind = ptIllegalChar;  // the token of the byte by itself
  std::uint8_t Flags = 0;
  // The bytes that continue a token that ends with this one (NoByte where there are fewer).
  // Joined is the kind of the symbol of two characters they make, or 0 where they start a
  // longer token (a comment, a doubled quote, a hexadecimal character code, a number's dot).
  std::uint16_t Next[2] = {NoByte, NoByte};
  TPascalToken Joined[2] = {};
};

namespace JXGrammarDetail {

constexpr TByteRule Rule(TCharClass Class, TPascalToken Kind, std::uint8_t Flags = 0) {
  TByteRule R;
  R.Class = Class;
  R.Kind = Kind;
  R.Flags = Flags;
  return R;
}

constexpr TByteRule WithNext(TByteRule R, char C, TPascalToken Joined = TPascalToken(0)) {
  const int Slot = R.Next[0] == NoByte ? 0 : 1;
  R.Next[Slot] = static_cast<unsigned char>(C);
  R.Joined[Slot] = Joined;
  return R;
}

constexpr std::array<TByteRule, 256> MakeByteRules() {
  std::array<TByteRule, 256> T{};
  for (int B = 0x80; B < 256; ++B)
    T[B] = Rule(ccHigh, ptIllegalChar);
  T[0] = Rule(ccNull, ptNull);
  for (int B = 1; B <= 32; ++B)
    T[B] = Rule(ccSpace, ptWhiteSpace);
  T['\n'] = Rule(ccLineFeed, ptLineBreak);
  T['\r'] = Rule(ccReturn, ptLineBreak);
  for (int B = 0; B < 26; ++B) {
    const std::uint8_t Hex = B < 6 ? cfHexDigit : 0;
    const std::uint8_t Exponent = B == 'E' - 'A' ? cfNumber : 0;
    T['A' + B] = T['a' + B] = Rule(ccLetter, ptIdentifier, cfWord | cfJoinsWord | Hex | Exponent);
  }
  T['_'] = Rule(ccLetter, ptIdentifier, cfWord | cfJoinsWord);
  for (int B = '0'; B <= '9'; ++B)
    T[B] = WithNext(Rule(ccDigit, ptInteger, cfWord | cfJoinsWord | cfHexDigit | cfNumber), '.');
  T['\''] = WithNext(Rule(ccQuote, ptString), '\'');
  T['"'] = Rule(ccDoubleQuote, ptIllegalChar);
  T['#'] = WithNext(Rule(ccCharCode, ptCharCode, cfJoinsDigit), '$');
  T['$'] = Rule(ccHex, ptInteger, cfJoinsHexDigit);
  T['%'] = Rule(ccPercent, ptIllegalChar);
  T['&'] = Rule(ccAmpersand, ptIllegalChar);
  T['{'] = Rule(ccBrace, ptBraceComment);
  T['('] = WithNext(WithNext(Rule(ccParen, ptLeftParen), '*'), '.', ptLeftBracket);
  T['/'] = WithNext(Rule(ccSlash, ptSlash), '/');
  const std::pair<char, TPascalToken> Singles[] = {
      {')', ptRightParen},   {'*', ptStar},      {'+', ptPlus},  {',', ptComma},
      {'-', ptMinus},        {';', ptSemicolon}, {'=', ptEqual}, {'[', ptLeftBracket},
      {']', ptRightBracket}, {'^', ptCaret},
  };
  for (const auto& [C, Kind] : Singles)
    T[std::size_t(C)] = Rule(ccSingle, Kind);
  T[':'] = WithNext(Rule(ccSymbol, ptColon), '=', ptAssign);
  T['>'] = WithNext(Rule(ccSymbol, ptGreater), '=', ptGreaterEqual);
  T['<'] = WithNext(WithNext(Rule(ccSymbol, ptLess), '=', ptLessEqual), '>', ptNotEqual);
  T['@'] = WithNext(Rule(ccSymbol, ptAt), '@', ptDoubleAt);
  T['.'] = WithNext(WithNext(Rule(ccSymbol, ptDot, cfNumber), ')', ptRightBracket), '.', ptDotDot);
  return T;
}

}  // namespace JXGrammarDetail

// The rule of each byte; a character from 256 on has the rule of the bytes from 0x80 on.
inline constexpr std::array<TByteRule, 256> ByteRules = JXGrammarDetail::MakeByteRules();

constexpr const TByteRule& ByteRule(char16_t C) { return ByteRules[C < 256 ? C : 0xFF]; }

namespace JXGrammarDetail {
// A single has no follower; a symbol's followers make symbols of two characters.
constexpr bool FollowersFitClasses() {
  for (const TByteRule& R : ByteRules) {
    if (R.Class == ccSingle && R.Next[0] != NoByte) return false;
    if (R.Class == ccSymbol && (R.Joined[0] == 0 || (R.Next[1] != NoByte && R.Joined[1] == 0)))
      return false;
  }
  return true;
}
static_assert(FollowersFitClasses());
static_assert(ByteRules[0xFF].Class == ccHigh && ByteRules[0xFF].Next[0] == NoByte);
}  // namespace JXGrammarDetail

// The kind of the symbol that Second makes after First, 0 when the two are no such symbol.
constexpr TPascalToken JoinedKind(const TByteRule& First, std::uint16_t Second) {
  return Second == First.Next[0] ? First.Joined[0]
         : Second == First.Next[1] ? First.Joined[1]
                                   : TPascalToken(0);
}

// What the scanner reads as a token of its own or as part of one without anything to act on:
// everything but line ends, strings, comments, directives and illegal characters. '(' and '/'
// are plain unless a comment starts with them.
constexpr bool IsPlainClass(TCharClass Class) {
  return Class == ccNull || Class == ccSpace || Class == ccLetter || Class == ccDigit ||
         Class == ccCharCode || Class == ccHex || Class == ccSingle || Class == ccSymbol;
}
// The classes that start a comment, a string or a directive, inside which nothing counts.
constexpr bool StartsCommentOrString(TCharClass Class) {
  return Class == ccQuote || Class == ccBrace || Class == ccParen || Class == ccSlash;
}
// The byte that opens a comment after one of ccParen or ccSlash: its follower that starts a
// longer token.
constexpr std::uint16_t CommentOpener(const TByteRule& R) {
  return R.Joined[0] == 0 ? R.Next[0] : R.Joined[1] == 0 ? R.Next[1] : NoByte;
}

// A set of ASCII characters as two 64-bit masks, for a test without memory access or branch.
struct TAsciiSet {
  std::uint64_t Low = 0;
  std::uint64_t High = 0;
  constexpr bool Has(char16_t C) const {
    const std::uint64_t Bits = C < 64 ? Low : High;
    return (C < 128) & ((Bits >> (C & 63)) & 1);
  }
};

namespace JXGrammarDetail {
template <typename TTest> constexpr TAsciiSet AsciiSetOf(TTest Test) {
  TAsciiSet Set;
  for (unsigned B = 0; B < 128; ++B)
    if (Test(ByteRules[B])) (B < 64 ? Set.Low : Set.High) |= std::uint64_t(1) << (B & 63);
  return Set;
}
template <typename TTest> constexpr bool NoneFromHigh(TTest Test) {
  for (unsigned B = 128; B < 256; ++B)
    if (Test(ByteRules[B])) return false;
  return true;
}
constexpr bool HasWord(const TByteRule& R) { return R.Flags & cfWord; }
constexpr bool HasHexDigit(const TByteRule& R) { return R.Flags & cfHexDigit; }
constexpr bool HasNumber(const TByteRule& R) { return R.Flags & cfNumber; }
constexpr bool InLetter(const TByteRule& R) { return R.Class == ccLetter; }
constexpr bool InDigit(const TByteRule& R) { return R.Class == ccDigit; }
constexpr bool InSpace(const TByteRule& R) { return R.Class == ccSpace; }
static_assert(NoneFromHigh(HasWord) && NoneFromHigh(HasHexDigit) && NoneFromHigh(HasNumber) &&
              NoneFromHigh(InLetter) && NoneFromHigh(InDigit) && NoneFromHigh(InSpace));
}  // namespace JXGrammarDetail

inline constexpr TAsciiSet WordChars = JXGrammarDetail::AsciiSetOf(JXGrammarDetail::HasWord);
inline constexpr TAsciiSet LetterChars = JXGrammarDetail::AsciiSetOf(JXGrammarDetail::InLetter);
inline constexpr TAsciiSet DigitChars = JXGrammarDetail::AsciiSetOf(JXGrammarDetail::InDigit);
inline constexpr TAsciiSet HexDigitChars =
    JXGrammarDetail::AsciiSetOf(JXGrammarDetail::HasHexDigit);
inline constexpr TAsciiSet NumberChars = JXGrammarDetail::AsciiSetOf(JXGrammarDetail::HasNumber);
inline constexpr TAsciiSet SpaceChars = JXGrammarDetail::AsciiSetOf(JXGrammarDetail::InSpace);

// The word characters: ASCII letters, digits and '_'.
constexpr bool IsWordChar(char16_t C) { return WordChars.Has(C); }
// What starts a word: ASCII letters and '_'.
constexpr bool IsLetter(char16_t C) { return LetterChars.Has(C); }
constexpr bool IsDigitChar(char16_t C) { return DigitChars.Has(C); }
constexpr bool IsHexDigitChar(char16_t C) { return HexDigitChars.Has(C); }
// What continues a number once a digit started it: digits, dots and exponent letters.
constexpr bool IsNumberChar(char16_t C) { return NumberChars.Has(C); }
// The blanks of a blank run: codes 1..32 other than CR and LF.
constexpr bool IsSpaceChar(char16_t C) { return SpaceChars.Has(C); }

// Whether two characters, once side by side, would read as one token where two stood apart:
// two words, or a pair that opens a comment or forms a longer operator, string, character code
// or number («a/{x}/b» without its comment must not become the comment «//b»).
bool RunTogether(char16_t Last, char16_t First);

// What a compiler reads beyond the shared tokens that keeps two characters together.
struct TJoinRules {
  bool BinaryNumbers = false;       // '%' before a binary digit
  bool OctalNumbers = false;        // '&' before an octal digit
  bool EscapedIdentifiers = false;  // '&' before a letter or '_'
};
// RunTogether, with those rules too ("&" and "17" make the octal "&17" where it is read).
inline bool RunTogether(char16_t Last, char16_t First, const TJoinRules& Rules) {
  if (RunTogether(Last, First)) return true;
  if (Last == u'%') return Rules.BinaryNumbers && (First == u'0' || First == u'1');
  if (Last != u'&') return false;
  return (Rules.OctalNumbers && First >= u'0' && First <= u'7') ||
         (Rules.EscapedIdentifiers && IsLetter(First));
}
