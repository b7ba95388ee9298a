/*
 * Checks text formatting, case folding, case-insensitive comparison and hashing, wildcard
 * matching, file names, and conversion between bytes and 16-bit units. A typical test runs a table
 * of rows through one function, and SCOPED_TRACE names the row that failed. Folding underlies much
 * of the rest: strings that compare equal must also hash equal, and the reference matcher folds
 * units with CharFoldW. The tests that look for files create them in a TTempDir, and the ones at
 * the end are compiled for one platform only.
 */
#include "utils/JXUtils.h"

#include "platform/JXPlatform.h"
#include "support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Lets a row give a unit by its number where the printed character would mislead: U+212A looks
// like a plain K.
std::u16string Units(std::initializer_list<char16_t> List) { return std::u16string(List); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Format

TEST(Format, FillsPlaceholdersInOrder) {
  // An argument that does not fit its placeholder is still used up: in "%d then %s" with "x" and
  // "y", %d stays as text and %s takes "y". Hexadecimal -1 comes out as eight digits, not sixteen,
  // while 0x123456789A keeps all ten of its digits.
  const struct {
    const char* Fmt;
    TFormatArgs Args;
    const char* Expected;
  } Cases[] = {
      {"Cannot open file %s", {std::string("a b.pas")}, "Cannot open file a b.pas"},
      {"%d lines in %d ms.", {std::int64_t(12), std::int64_t(-3)}, "12 lines in -3 ms."},
      {"'%s' ($%x)", {std::string("\x01"), std::int64_t(0xAB1F)}, "'\x01' ($AB1F)"},
      {"%x", {std::int64_t(-1)}, "FFFFFFFF"},
      {"%x %x", {std::int64_t(0), std::int64_t(0x123456789A)}, "0 123456789A"},
      {"%d", {std::int64_t(INT64_MIN)}, "-9223372036854775808"},
      {"100%% %s", {std::string("%d")}, "100% %d"},  // an argument's text is not a format
      // Bad message tables: missing or mismatched arguments leave the placeholder as it is,
      // and the arguments after it keep their placeholders.
      {"%s and %d", {}, "%s and %d"},
      {"%d then %s", {std::string("x"), std::string("y")}, "%d then y"},
      {"%s", {std::int64_t(5)}, "%s"},
      {"50% off, %q, trailing %", {}, "50% off, %q, trailing %"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Fmt);
    EXPECT_EQ(Format(Case.Fmt, Case.Args), Case.Expected);
  }
  // The message is built by the same placeholder rules. The temporary exception lives until the
  // comparison is done, so the pointer from what() is still valid.
  EXPECT_STREQ(Exception("Error %d", {std::int64_t(7)}).what(), "Error 7");
}

// ---------------------------------------------------------------------------------------------
// Case folding

TEST(CharFoldW, ChangesExactlyTheUnicode40SimpleFoldings) {
  int Changed = 0;
  // The counter is wider than 16 bits because a char16_t would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (std::uint32_t C = 0; C <= 0xFFFF; ++C) {
    const char16_t Folded = CharFoldW(char16_t(C));
    if (Folded != C) ++Changed;
    // A folded unit is its own folding: otherwise equal keys could fold apart.
    ASSERT_EQ(CharFoldW(Folded), Folded) << std::hex << C;
  }
  // The total catches a lost or an extra folding anywhere in the range, including units that
  // NamedUnits does not list.
  EXPECT_EQ(Changed, 726);
}

TEST(CharFoldW, NamedUnits) {
  // The count alone would miss one wrong target, so these rows pin exact results. U+00C0 folds to
  // U+00E0, 0x20 higher, but U+00D7 lies in the same range and must stay, being the multiplication
  // sign. Both U+03A3 and U+03C2 fold to U+03C3, which makes the two sigmas equal.
  const std::pair<char16_t, char16_t> Cases[] = {
      {u'A', u'a'},
      {u'z', u'z'},
      {0x00C0, 0x00E0},
      {0x00D7, 0x00D7},
      {0x00B5, 0x03BC},
      {0x0178, 0x00FF},
      {0x017F, u's'},
      {0x212A, u'k'},
      {0x212B, 0x00E5},
      {0x2126, 0x03C9},
      {0x03A3, 0x03C3},
      {0x03C2, 0x03C3},
      {0x0345, 0x03B9},
      {0x1FBE, 0x03B9},
      {0x1E9B, 0x1E61},
      {0x1F88, 0x1F80},
      {0x1FBC, 0x1FB3},
      {0x0531, 0x0561},
      {0x050E, 0x050F},
      {0x2160, 0x2170},
      {0x24B6, 0x24D0},
      {0xFF21, 0xFF41},
      {0xFF3A, 0xFF5A},
      // Turkic-only, several units, or added after Unicode 4.0: unchanged.
      {0x0130, 0x0130},
      {0x0131, 0x0131},
      {0x00DF, 0x00DF},
      {0x1E9E, 0x1E9E},
      {0x0241, 0x0241},
      {0x04C0, 0x04C0},
      {0x03FD, 0x03FD},
      {0x2132, 0x2132},
      {0x2183, 0x2183},
      {0x10A0, 0x10A0},
      {0x2C00, 0x2C00},
      {0x2C80, 0x2C80},
      {0xD800, 0xD800},
      {0xFFFF, 0xFFFF},
  };
  for (const auto& [Unit, Folded] : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << unsigned(Unit));
    // Compared as unsigned so that a failure prints numbers instead of characters.
    EXPECT_EQ(unsigned(CharFoldW(Unit)), unsigned(Folded));
  }
}

// ---------------------------------------------------------------------------------------------
// Comparison and hashing

TEST(SameTextW, ComparesUnitsAfterFolding) {
  // Folding replaces one unit by one unit, so a string never changes length: sharp s cannot equal
  // "SS", and "ab" cannot equal "abc".
  const struct {
    std::u16string S1, S2;
    bool Same;
  } Cases[] = {
      {u"", u"", true},
      {u"", u"a", false},
      {u"DEBUG", u"debug", true},
      {u"Stra\u00DFe", u"STRASSE", false},
      {u"Stra\u00DFe", u"STRA\u00DFE", true},
      {Units({0x212A}), u"k", true},
      {Units({0x00B5}), Units({0x03BC}), true},
      {Units({0x03C2}), Units({0x03A3}), true},
      {Units({0x0130}), u"i", false},
      {Units({0x0131}), u"I", false},
      {u"abc", u"abd", false},
      {u"ab", u"abc", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.S1) + " / " + testing::PrintToString(Case.S2));
    EXPECT_EQ(SameTextW(Case.S1, Case.S2), Case.Same);
    // The swapped call checks that the order of the arguments does not matter; the buffer form
    // below must give the same answer too.
    EXPECT_EQ(SameTextW(Case.S2, Case.S1), Case.Same);
    EXPECT_EQ(SameTextBufW(Case.S1.data(), std::uint32_t(Case.S1.size()), Case.S2), Case.Same);
    // Equal keys must hash equal, or a hash table would miss them.
    if (Case.Same) {
      // Only equal pairs are checked, since different strings may share a hash.
      EXPECT_EQ(HashStrCIW(Case.S1, 0), HashStrCIW(Case.S2, 0));
    }
  }
}

// The length decides what is compared, not the end of the string: with 2, "abc" counts as "ab"
// although 'c' follows in memory. Length 0 goes with a null pointer and equals only the empty
// text.
TEST(SameTextBufW, ComparesAPrefixBuffer) {
  const std::u16string Abc = u"abc";
  EXPECT_TRUE(SameTextBufW(nullptr, 0, u""));
  EXPECT_TRUE(SameTextBufW(Abc.data(), 2, u"AB"));
  EXPECT_FALSE(SameTextBufW(Abc.data(), 3, u"ab"));
  EXPECT_FALSE(SameTextBufW(Abc.data(), 0, u"ab"));
  EXPECT_FALSE(SameTextBufW(Abc.data(), 1, u""));
}

TEST(SameTextA, UsesTheWindows1252UpperCase) {
  // An offset of 0x20 would not do as the rule: it fits E9 and C9, but it would also join the
  // signs F7 and D7, and it would miss FF with 9F and 9A with 8A.
  const struct {
    std::string S1, S2;
    bool Same;
  } Cases[] = {
      {"", "", true},
      {"", "a", false},
      {"C:\\Src\\Unit.PAS", "c:\\src\\unit.pas", true},
      {"\xE9", "\xC9", true},  // e acute
      {"\xFF", "\x9F", true},  // y diaeresis
      {"\x9A\x9C\x9E", "\x8A\x8C\x8E", true},
      {"\xDF", "\xDF", true},  // sharp s matches only itself
      {"\xDF", "SS", false},
      {"\xDF", "\xFF", false},
      {"\xF7", "\xD7", false},  // division and multiplication signs
      {"a", "b", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.S1) + " / " + testing::PrintToString(Case.S2));
    EXPECT_EQ(SameTextA(Case.S1, Case.S2), Case.Same);
  }
  int Mapped = 0;
  for (int B = 0; B < 256; ++B)
    Mapped += UpperCaseTable1252[B] != B;
  // The 60 are a to z (26), E0 to FE without F7 (30), FF, and 9A, 9C and 9E.
  EXPECT_EQ(Mapped, 60);
}

// Fixed results keep the hash from changing unnoticed. They cover an empty name and lengths 1, 6
// and 7, and both spellings of "abcdef" must agree.
TEST(HashStrCIW, KnownValues) {
  EXPECT_EQ(HashStrCIW(u"", 0), 0xBD49D10Du);
  EXPECT_EQ(HashStrCIW(u"abcdef", 0), 0xDF5E0F26u);
  EXPECT_EQ(HashStrCIW(u"ABCDEF", 0), 0xDF5E0F26u);
  EXPECT_EQ(HashStrCIW(u"a", 0), 0x29EEC818u);
  EXPECT_EQ(HashStrCIW(u"abcdefg", 0), 0xE83B4766u);
  const std::u16string Long = u"Implementation_Section_12345";
  // Hashing 5 units of the longer buffer must ignore whatever follows them.
  EXPECT_EQ(HashBufCIW(Long.data(), 5, 0), HashStrCIW(Long.substr(0, 5), 0));
  EXPECT_NE(HashStrCIW(Long, 0), HashStrCIW(Long, 1));
}

TEST(HashStrCIW, EveryUnitCounts) {
  // Changing any one unit of names of every remainder length changes the hash.
  const std::u16string Base = u"abcdefghijklm";
  for (std::size_t Len = 1; Len <= Base.size(); ++Len) {
    const std::u16string Name = Base.substr(0, Len);
    for (std::size_t I = 0; I < Len; ++I) {
      std::u16string Other = Name;
      // 'z' does not occur in Base, so each replacement is a real change.
      Other[I] = u'z';
      EXPECT_NE(HashStrCIW(Name, 0), HashStrCIW(Other, 0)) << Len << " " << I;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Wildcards

namespace {

// The classic recursive definition, kept here as the reference.
bool MatchRecursive(const char16_t* T, const char16_t* TEnd, const char16_t* M,
                    const char16_t* MEnd) {
  if (M == MEnd) return T == TEnd;
  // A star either matches nothing and is dropped, or takes one unit and stays. For "ab" and "*b",
  // dropping it compares 'b' with 'a' and fails; taking 'a' leaves "b" and "*b", where dropping it
  // succeeds. This must come before the test for the end of the text, because a star also matches
  // empty text.
  if (*M == u'*')
    return MatchRecursive(T, TEnd, M + 1, MEnd) ||
           (T != TEnd && MatchRecursive(T + 1, TEnd, M, MEnd));
  if (T == TEnd) return false;
  if (*M != u'?' && CharFoldW(*M) != CharFoldW(*T)) return false;
  return MatchRecursive(T + 1, TEnd, M + 1, MEnd);
}

}  // namespace

TEST(MatchWildW, Table) {
  // "abab" with "*ab" needs a second try: the first "ab" fits but leaves text over, so the star
  // has to take more. "*?*?*" asks for at least two units, which "ab" has and "a" has not.
  const struct {
    std::u16string Text, Mask;
    bool Match;
  } Cases[] = {
      {u"", u"", true},
      {u"", u"*", true},
      {u"a", u"", false},
      {u"", u"?", false},
      {u"DEBUG", u"deb*", true},
      {u"debug", u"*BUG", true},
      {u"VER150", u"VER1??", true},
      {u"VER15", u"VER1??", false},
      {u"WIN32", u"*3*", true},
      {u"abcc", u"*c", true},
      {u"abcb", u"a*c", false},
      {u"aXbXc", u"a*b*c", true},
      {u"[a]", u"[a]", true},
      {u"a", u"[a]", false},
      {u"abab", u"*ab", true},
      {u"aaa", u"a**a", true},
      {u"ab", u"*?*?*", true},
      {u"a", u"*?*?*", false},
      {Units({0x212A, u'X'}), u"k*", true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.Text) + " / " + testing::PrintToString(Case.Mask));
    EXPECT_EQ(MatchWildW(Case.Text, Case.Mask, u'*', u'?'), Case.Match);
  }
  EXPECT_TRUE(MatchWildW(u"a*b", u"a%b", u'%', u'_'));  // the chosen characters, not '*'
  EXPECT_FALSE(MatchWildW(u"axb", u"a*b", u'%', u'_'));
}

TEST(MatchWildW, AgreesWithTheRecursiveDefinition) {
  // The fixed seed gives the same rounds on every run, so a failure can be repeated.
  std::mt19937 Random(20240601);
  const char16_t TextUnits[] = {u'a', u'b', u'A', u'B'};
  // The star is listed twice to be drawn in a third of the cases. With so few letters, and at most
  // 8 text and 6 mask units, matches stay frequent and the recursion stays cheap.
  const char16_t MaskUnits[] = {u'a', u'b', u'A', u'*', u'*', u'?'};
  for (int Round = 0; Round < 50000; ++Round) {
    std::u16string Text, Mask;
    for (auto N = Random() % 9; N > 0; --N)
      Text += TextUnits[Random() % 4];
    for (auto N = Random() % 7; N > 0; --N)
      Mask += MaskUnits[Random() % 6];
    const bool Expected = MatchRecursive(Text.data(), Text.data() + Text.size(), Mask.data(),
                                         Mask.data() + Mask.size());
    ASSERT_EQ(MatchWildW(Text, Mask, u'*', u'?'), Expected)
        << testing::PrintToString(Text) << " / " << testing::PrintToString(Mask);
  }
}

// ---------------------------------------------------------------------------------------------
// File names and paths

TEST(FileNames, ExtensionsStopAtSeparators) {
  // '/' ends the scan where it separates directories; elsewhere it is part of a name.
  const std::u16string SlashDir = Platform::SlashSeparates ? u"dir.x/unit1.pas" : u"dir.pas";
  // A colon ends the scan as well, so "C:.x" has the extension ".x". In the last row, where '/' is
  // part of a name, the extension is ".x/unit1" and all of it is replaced, giving "dir.pas"; where
  // it separates, ".pas" is appended.
  const struct {
    std::u16string Name, Changed, Ext;
  } Cases[] = {
      {u"", u".pas", u""},
      {u"unit1", u"unit1.pas", u""},
      {u"unit1.inc", u"unit1.pas", u".inc"},
      {u"a.b.c", u"a.b.pas", u".c"},
      {u"file.", u"file.pas", u"."},
      {u".pas", u".pas", u".pas"},
      {u"dir.x\\unit1", u"dir.x\\unit1.pas", u""},
      {u"C:unit", u"C:unit.pas", u""},
      {u"C:.x", u"C:.pas", u".x"},
      {u"dir.x/unit1", SlashDir, Platform::SlashSeparates ? u"" : u".x/unit1"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.Name));
    EXPECT_EQ(ChangeFileExtW(Case.Name, u".pas"), Case.Changed);
    EXPECT_EQ(ExtractFileExtW(Case.Name), Case.Ext);
  }
}

TEST(FileNames, IncludeTrailingBackslash) {
  const std::u16string Sep(1, Platform::PathDelimiter);
  const std::pair<std::u16string, std::u16string> Cases[] = {
      {u"", Sep},         {u"C:\\inc", u"C:\\inc" + Sep},           {u"C:\\inc\\", u"C:\\inc\\"},
      {u"inc/", u"inc/"}, {u"/usr/include", u"/usr/include" + Sep},
  };
  // The pair is copied because the call changes In in place and the table is const.
  for (auto [In, Out] : Cases) {
    SCOPED_TRACE(testing::PrintToString(In));
    IncludeTrailingBackslashW(In);
    EXPECT_EQ(In, Out);
  }
}

TEST(FileNames, FileExistsCountsFilesOnly) {
  TTempDir Dir;
  const std::string File = Dir.Write("sub/unit1.pas", "unit unit1;");
  const std::string Sub = Dir.Path("sub");
  EXPECT_TRUE(FileExistsA(File));
  EXPECT_TRUE(FileExistsW(AnsiToWide(File)));
  EXPECT_FALSE(FileExistsA(Sub));
  EXPECT_FALSE(FileExistsW(AnsiToWide(Sub)));
  EXPECT_FALSE(FileExistsA(Dir.Path("sub/missing.pas")));
  // The text before the zero byte names an existing file, so a name cut off there would be found
  // by mistake.
  EXPECT_FALSE(FileExistsA(std::string(File) + std::string(1, '\0') + "x"));
  // Backslashes separate directories on every system.
  std::string Backslashed = Dir.Path("sub\\unit1.pas");
  EXPECT_TRUE(FileExistsA(Backslashed));
}

#ifdef _WIN32
TEST(FileNames, WideNamesGoThroughTheWideInterface) {
  TTempDir Dir;
  const std::u16string Name = AnsiToWide(Dir.Path()) + u"\\\u4E2D.pas";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // checks.
  std::ofstream(std::filesystem::path(Name)).put('x');
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(Name)));
  EXPECT_TRUE(FileExistsW(Name));
  EXPECT_FALSE(FileExistsA(WideToAnsi(Name)));  // the code page has no such character
}
#endif

#ifndef _WIN32
TEST(FileNames, WideNamesWithoutBytesNameNoFile) {
  TTempDir Dir;
  // This file is a decoy: WideToAnsi turns U+4E2D into '?', so a lookup by the converted name
  // would find it. The first check proves that the decoy is there.
  Dir.Write("?.pas", "");
  EXPECT_TRUE(FileExistsW(AnsiToWide(Dir.Path("?.pas"))));
  EXPECT_FALSE(FileExistsW(AnsiToWide(Dir.Path("")) + u"/\u4E2D.pas"));
}

TEST(AnsiToWide, Iso88591RoundTrip) {
  std::string Bytes;
  for (int B = 0; B < 256; ++B)
    Bytes += char(B);
  const std::u16string Wide = AnsiToWide(Bytes);
  ASSERT_EQ(Wide.size(), 256u);
  for (int B = 0; B < 256; ++B)
    EXPECT_EQ(unsigned(Wide[std::size_t(B)]), unsigned(B));
  EXPECT_EQ(WideToAnsi(Wide), Bytes);
  // Units above 255 have no byte and become '?', one for one, so the length is kept.
  EXPECT_EQ(WideToAnsi(u"a\u0100\u20AC\uFFFFb"), "a???b");
  EXPECT_TRUE(IsWinNT);
}
#endif
