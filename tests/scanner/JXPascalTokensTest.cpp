#include "scanner/JXPascalTokens.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct TKinds {
  unsigned Keyword;
  unsigned Directive;
  bool operator==(const TKinds&) const = default;
};

std::ostream& operator<<(std::ostream& Os, const TKinds& K) {
  return Os << "{keyword " << K.Keyword << ", directive " << K.Directive << "}";
}

// Both recognizers on an exact-size heap copy of the word, so that a sanitizer build reports
// any read past Length.
TKinds Classify(std::u16string_view Word) {
  std::unique_ptr<char16_t[]> Copy(new char16_t[Word.size() + (Word.empty() ? 1 : 0)]);
  Word.copy(Copy.get(), Word.size());
  const auto Length = static_cast<std::uint32_t>(Word.size());
  return {KeywordKind(Copy.get(), Length), DirectiveKind(Copy.get(), Length)};
}

std::u16string Wide(std::string_view Ascii) { return {Ascii.begin(), Ascii.end()}; }

std::string Narrow(std::u16string_view Word) {
  std::string Result;
  for (char16_t C : Word)
    Result += C >= 32 && C < 127 ? std::string(1, char(C)) : "\\x" + std::to_string(unsigned(C));
  return Result;
}

constexpr unsigned Id = ptIdentifier;
constexpr unsigned Unknown = ptUnknownDirective;

// Every word of both tables with both of its kinds; a word in one table gets the other's default.
const std::map<std::string, TKinds>& TableWords() {
  static const std::map<std::string, TKinds> Words = {
      {"ABSOLUTE", {ptAbsolute, Unknown}},
      {"ABSTRACT", {ptAbstract, Unknown}},
      {"ASSEMBLER", {ptAbstract, Unknown}},
      {"AUTOMATED", {ptAbstract, Unknown}},
      {"AND", {ptAnd, Unknown}},
      {"ARRAY", {ptArray, Unknown}},
      {"AS", {ptAs, Unknown}},
      {"ASM", {ptAsm, Unknown}},
      {"AT", {ptAtKeyword, Unknown}},
      {"BEGIN", {ptBegin, Unknown}},
      {"CASE", {ptCase, Unknown}},
      {"CDECL", {ptCdecl, Unknown}},
      {"CLASS", {ptClass, Unknown}},
      {"CONST", {ptConst, Unknown}},
      {"CONSTRUCTOR", {ptConstructor, Unknown}},
      {"CONTAINS", {ptConstructor, Unknown}},
      {"DO", {ptDo, Unknown}},
      {"END", {ptEnd, Unknown}},
      {"IF", {ptIf, ptDirIf}},
      {"IMPLEMENTATION", {ptImplementation, Unknown}},
      {"IN", {ptIn, Unknown}},
      {"INTERFACE", {ptInterface, Unknown}},
      {"IS", {ptIs, Unknown}},
      {"OF", {ptOf, Unknown}},
      {"ON", {ptOn, Unknown}},
      {"OR", {ptOr, Unknown}},
      {"PCHAR", {ptPChar, Unknown}},
      {"PACKAGE", {ptPackage, Unknown}},
      {"PACKED", {ptPacked, Unknown}},
      {"PASCAL", {ptPascal, Unknown}},
      {"PLATFORM", {ptPlatform, Unknown}},
      {"PRIVATE", {ptPrivate, Unknown}},
      {"PROCEDURE", {ptProcedure, Unknown}},
      {"PROGRAM", {ptProgram, Unknown}},
      {"PROPERTY", {ptProperty, Unknown}},
      {"PROTECTED", {ptProtected, Unknown}},
      {"PUBLIC", {ptPublic, Unknown}},
      {"PUBLISHED", {ptPublished, Unknown}},
      {"TO", {ptTo, Unknown}},
      {"TYPE", {ptType, Unknown}},
      {"UNIT", {ptUnit, Unknown}},
      {"UNTIL", {ptUntil, Unknown}},
      {"USES", {ptUses, Unknown}},
      {"ALIGN", {Id, ptDirAlign}},
      {"APPTYPE", {Id, ptDirAppType}},
      {"ASSERTIONS", {Id, ptDirAssertions}},
      {"BOOLEVAL", {Id, ptDirBoolEval}},
      {"DEBUGINFO", {Id, ptDirDebugInfo}},
      {"DEFINE", {Id, ptDirDefine}},
      {"ELSE", {Id, ptDirElse}},
      {"ELSEIF", {Id, ptDirElseIf}},
      {"ENDIF", {Id, ptDirEndIf}},
      {"EXTENDEDSYNTAX", {Id, ptDirExtendedSyntax}},
      {"IFDEF", {Id, ptDirIfDef}},
      {"IFEND", {Id, ptDirIfEnd}},
      {"IFNDEF", {Id, ptDirIfNDef}},
      {"IFOPT", {Id, ptDirIfOpt}},
      {"IMPORTEDDATA", {Id, ptDirImportedData}},
      {"INCLUDE", {Id, ptDirInclude}},
      {"I", {Id, ptDirInclude}},
      {"IOCHECKS", {Id, ptDirIOChecks}},
      {"LOCALSYMBOLS", {Id, ptDirLocalSymbols}},
      {"LONGSTRINGS", {Id, ptDirLongStrings}},
      {"OPENSTRINGS", {Id, ptDirOpenStrings}},
      {"OPTIMIZATION", {Id, ptDirOptimization}},
      {"OVERFLOWCHECKS", {Id, ptDirOverflowChecks}},
      {"RANGECHECKS", {Id, ptDirRangeChecks}},
      {"REFERENCEINFO", {Id, ptDirReferenceInfo}},
      {"RESOURCE", {Id, ptDirResource}},
      {"R", {Id, ptDirResource}},
      {"SAFEDIVIDE", {Id, ptDirSafeDivide}},
      {"STACKFRAMES", {Id, ptDirStackFrames}},
      {"TYPEDADDRESS", {Id, ptDirTypedAddress}},
      {"TYPEINFO", {Id, ptDirTypeInfo}},
      {"UNDEF", {Id, ptDirUndef}},
      {"VARSTRINGCHECKS", {Id, ptDirVarStringChecks}},
      {"WRITABLECONST", {Id, ptDirWritableConst}},
  };
  return Words;
}

// The expected kinds of any upper-case ASCII word.
TKinds Expected(const std::string& Upper) {
  auto It = TableWords().find(Upper);
  return It == TableWords().end() ? TKinds{Id, Unknown} : It->second;
}

TEST(JXPascalTokens, TableWordsMatchInEveryMixtureOfCase) {
  ASSERT_EQ(TableWords().size(), 77u);  // 43 keywords and 35 directive names, IF in both
  for (const auto& [Upper, Kinds] : TableWords()) {
    SCOPED_TRACE(Upper);
    const std::u16string Base = Wide(Upper);
    std::u16string Word = Base;
    // Bit I of Mask makes letter I lower-case: all 2^Length spellings, IMPLEMENTATION to
    // iMpLeMeNtAtIoN to implementation.
    for (std::uint32_t Mask = 0; Mask < (1u << Base.size()); ++Mask) {
      for (std::size_t I = 0; I < Base.size(); ++I)
        Word[I] = Mask >> I & 1 ? char16_t(Base[I] | 0x20) : Base[I];
      const TKinds Got = Classify(Word);
      if (Got != Kinds) {
        ADD_FAILURE() << Narrow(Word) << " gives " << Got << ", expected " << Kinds;
        break;
      }
    }
  }
}

TEST(JXPascalTokens, OtherWordsGetTheDefault) {
  const std::pair<const char*, TKinds> Cases[] = {
      {"WRITEABLECONST", {Id, Unknown}},
      {"WRITABLECONSTS", {Id, Unknown}},
      {"D", {Id, Unknown}},
      {"O", {Id, Unknown}},
      {"A", {Id, Unknown}},
      {"II", {Id, Unknown}},
      {"RR", {Id, Unknown}},
      {"BEGINS", {Id, Unknown}},
      {"UNITS", {Id, Unknown}},
      {"ASMX", {Id, Unknown}},
      {"CONSTR", {Id, Unknown}},
      {"CONSTRUCTORS", {Id, Unknown}},
      {"CONTAINSXY", {Id, Unknown}},
      {"IMPLEMENTATIONS", {Id, Unknown}},
      {"FOR", {Id, Unknown}},
      {"FUNCTION", {Id, Unknown}},
      {"RECORD", {Id, Unknown}},
      {"STRING", {Id, Unknown}},
      {"VAR", {Id, Unknown}},
      {"WHILE", {Id, Unknown}},
      {"THEN", {Id, Unknown}},
      {"ELSIF", {Id, Unknown}},
      {"PROTECTEDX", {Id, Unknown}},
      {"PUBLISHER", {Id, Unknown}},
      {"PRBLISHED", {Id, Unknown}},
      {"PUOTECTED", {Id, Unknown}},
      {"BEGIN1", {Id, Unknown}},
      {"_END", {Id, Unknown}},
      {"END_", {Id, Unknown}},
      {"I_", {Id, Unknown}},
      {"R2", {Id, Unknown}},
      {"VARSTRINGCHECKSX", {Id, Unknown}},
  };
  for (const auto& [Word, Kinds] : Cases)
    EXPECT_EQ(Classify(Wide(Word)), Kinds) << Word;
}

TEST(JXPascalTokens, PrefixesAndExtensionsOfTableWords) {
  for (const auto& [Upper, Kinds] : TableWords()) {
    for (std::size_t Length = 1; Length < Upper.size(); ++Length) {
      const std::string Prefix = Upper.substr(0, Length);
      EXPECT_EQ(Classify(Wide(Prefix)), Expected(Prefix)) << Prefix;
    }
    for (const char* Tail : {"S", "X", "E", "A", "XY"}) {
      const std::string Longer = Upper + Tail;
      EXPECT_EQ(Classify(Wide(Longer)), Expected(Longer)) << Longer;
      const std::string Earlier = Tail + Upper;
      EXPECT_EQ(Classify(Wide(Earlier)), Expected(Earlier)) << Earlier;
    }
  }
}

// Codes next to the letter ranges, and codes whose low byte or low seven bits are a letter,
// must not pass for a letter at any position.
TEST(JXPascalTokens, NonLettersAtLetterPositions) {
  for (const auto& [Upper, Kinds] : TableWords()) {
    const std::u16string Base = Wide(Upper);
    for (std::size_t I = 0; I < Base.size(); ++I) {
      const char16_t Letter = Base[I];
      const char16_t Lower = Letter | 0x20;
      for (const char16_t Other :
           {char16_t(0), char16_t('@'), char16_t('['), char16_t('`'), char16_t('{'), char16_t('_'),
            char16_t('0' + Letter % 10), char16_t(Letter + 0x100), char16_t(Lower + 0x100),
            char16_t(Letter | 0x80), char16_t(Lower | 0x80), char16_t(Lower | 0xFF00),
            char16_t(Letter & 0x1F)}) {
        std::u16string Word = Base;
        Word[I] = Other;
        EXPECT_EQ(Classify(Word), (TKinds{Id, Unknown})) << Narrow(Word);
      }
    }
  }
}

TEST(JXPascalTokens, NullPointerAndEmptyWordGetTheDefault) {
  EXPECT_EQ(KeywordKind(nullptr, 0), ptIdentifier);
  EXPECT_EQ(DirectiveKind(nullptr, 0), ptUnknownDirective);
  EXPECT_EQ(KeywordKind(nullptr, 5), ptIdentifier);
  EXPECT_EQ(DirectiveKind(nullptr, 1), ptUnknownDirective);
  EXPECT_EQ(Classify(u""), (TKinds{Id, Unknown}));
  const std::u16string Begin = u"BEGIN";
  EXPECT_EQ(KeywordKind(Begin.data(), 0), ptIdentifier);
  EXPECT_EQ(DirectiveKind(u"I", 0), ptUnknownDirective);
}

// The scanner passes a pointer into its token buffer, which goes on after the word.
TEST(JXPascalTokens, OnlyTheFirstLengthCharactersCount) {
  const std::u16string Buffer = u"IMPLEMENTATIONSBEGINSIFDEFINEINCLUDERESOURCE";
  const auto At = [&](std::size_t Start, std::uint32_t Length) {
    return TKinds{KeywordKind(Buffer.data() + Start, Length),
                  DirectiveKind(Buffer.data() + Start, Length)};
  };
  EXPECT_EQ(At(0, 14), (TKinds{ptImplementation, Unknown}));
  EXPECT_EQ(At(0, 15), (TKinds{Id, Unknown}));
  EXPECT_EQ(At(0, 1), (TKinds{Id, ptDirInclude}));
  EXPECT_EQ(At(0, 2), (TKinds{Id, Unknown}));  // IM
  EXPECT_EQ(At(15, 5), (TKinds{ptBegin, Unknown}));
  EXPECT_EQ(At(21, 2), (TKinds{ptIf, ptDirIf}));
  EXPECT_EQ(At(21, 5), (TKinds{Id, ptDirIfDef}));
  EXPECT_EQ(At(23, 3), (TKinds{Id, Unknown}));  // DEF
  EXPECT_EQ(At(23, 6), (TKinds{Id, ptDirDefine}));
  EXPECT_EQ(At(29, 1), (TKinds{Id, ptDirInclude}));
  EXPECT_EQ(At(29, 2), (TKinds{ptIn, Unknown}));
  EXPECT_EQ(At(29, 7), (TKinds{Id, ptDirInclude}));
  EXPECT_EQ(At(36, 1), (TKinds{Id, ptDirResource}));
  EXPECT_EQ(At(36, 8), (TKinds{Id, ptDirResource}));
}

}  // namespace
