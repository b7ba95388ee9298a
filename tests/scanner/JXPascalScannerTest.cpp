#include "scanner/JXPascalScanner.h"

#include "platform/JXPlatform.h"
#include "scanner/ScanSupport.h"
#include "support/MemoryStream.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Joins N copies of S, with zero copies giving an empty string. The whole size is reserved first,
// so the million-level test fills its sources without growing the buffer again and again: a
// million copies of "{$ENDIF}" take 8,000,000 bytes in one allocation.
std::string Repeat(const std::string& S, std::size_t N) {
  std::string Result;
  Result.reserve(S.size() * N);
  for (std::size_t I = 0; I < N; ++I)
    Result += S;
  return Result;
}

// ---------------------------------------------------------------------------------------------
// Tokens

const std::pair<std::string, TTokens> TokenCases[] = {
    {"a:=b", {{ptIdentifier, "a"}, {ptAssign, ":="}, {ptIdentifier, "b"}}},
    {"a : = b",
     {{ptIdentifier, "a"},
      {ptWhiteSpace, " "},
      {ptColon, ":"},
      {ptWhiteSpace, " "},
      {ptEqual, "="},
      {ptWhiteSpace, " "},
      {ptIdentifier, "b"}}},
    {"x\r\ny\n\rz",
     {{ptIdentifier, "x"},
      {ptLineBreak, "\r\n"},
      {ptIdentifier, "y"},
      {ptLineBreak, "\n"},
      {ptLineBreak, "\r"},
      {ptIdentifier, "z"}}},
    {"'It''s'", {{ptString, "'It''s'"}}},
    {"1..5 1.5e3 1E-5",
     {{ptFloat, "1..5"},
      {ptWhiteSpace, " "},
      {ptFloat, "1.5e3"},
      {ptWhiteSpace, " "},
      {ptInteger, "1E"},
      {ptMinus, "-"},
      {ptInteger, "5"}}},
    {"$FF $ #13#10#$0D#",
     {{ptInteger, "$FF"},
      {ptWhiteSpace, " "},
      {ptInteger, "$"},
      {ptWhiteSpace, " "},
      {ptCharCode, "#13"},
      {ptCharCode, "#10"},
      {ptCharCode, "#$0D"},
      {ptCharCode, "#"}}},
    {"(*)*)(.).)...",
     {{ptParenComment, "(*)*)"},
      {ptLeftBracket, "(."},
      {ptRightParen, ")"},
      {ptRightBracket, ".)"},
      {ptDotDot, ".."},
      {ptDot, "."}}},
    {"{ a { b }", {{ptBraceComment, "{ a { b }"}}},
    {"//x\r\n", {{ptSlashComment, "//x"}, {ptLineBreak, "\r\n"}}},
    {"x := 5",
     {{ptIdentifier, "x"},
      {ptWhiteSpace, " "},
      {ptAssign, ":="},
      {ptWhiteSpace, " "},
      {ptInteger, "5"}}},
    {"/<<=<>>>=@@@^[];,+-*=)",
     {{ptSlash, "/"},
      {ptLess, "<"},
      {ptLessEqual, "<="},
      {ptNotEqual, "<>"},
      {ptGreater, ">"},
      {ptGreaterEqual, ">="},
      {ptDoubleAt, "@@"},
      {ptAt, "@"},
      {ptCaret, "^"},
      {ptLeftBracket, "["},
      {ptRightBracket, "]"},
      {ptSemicolon, ";"},
      {ptComma, ","},
      {ptPlus, "+"},
      {ptMinus, "-"},
      {ptStar, "*"},
      {ptEqual, "="},
      {ptRightParen, ")"}}},
    // Tokens cut short by the end of the input.
    {"(", {{ptLeftParen, "("}}},
    {"/", {{ptSlash, "/"}}},
    {"<", {{ptLess, "<"}}},
    {":", {{ptColon, ":"}}},
    {".", {{ptDot, "."}}},
    {"{$", {{ptDirective, "{$"}}},
    {"(*$", {{ptDirective, "(*$"}}},
    {"(*", {{ptParenComment, "(*"}}},
    {"{", {{ptBraceComment, "{"}}},
    {"'abc", {{ptString, "'abc"}}},
    {"{ abc", {{ptBraceComment, "{ abc"}}},
    {"(* abc*", {{ptParenComment, "(* abc*"}}},
    {"{$DEFINE X", {{ptDirDefine, "{$DEFINE X"}}},
    {"{$I x", {{ptDirInclude, "{$I x"}}},
    {std::string("\0\t \x01z", 5),
     {{ptNull, std::string(1, '\0')}, {ptWhiteSpace, "\t \x01"}, {ptIdentifier, "z"}}},
    {"begin End ASM _x1 iMpLeMeNtAtIoN",
     {{ptBegin, "begin"},
      {ptWhiteSpace, " "},
      {ptEnd, "End"},
      {ptWhiteSpace, " "},
      {ptAsm, "ASM"},
      {ptWhiteSpace, " "},
      {ptIdentifier, "_x1"},
      {ptWhiteSpace, " "},
      {ptImplementation, "iMpLeMeNtAtIoN"}}},
    // Directives keep their whole text, closing characters included.
    {"{$R+ , Q-}{$DEFINE X}(*$IFDEF X*){$Z+}{$I+}",
     {{ptSwitchDirective, "{$R+ , Q-}"},
      {ptDirDefine, "{$DEFINE X}"},
      {ptDirIfDef, "(*$IFDEF X*)"},
      {ptUnknownDirective, "{$Z+}"},
      {ptSwitchDirective, "{$I+}"}}},
    {"{$R my.res}{$I inc}(*$I inc*){$I 'my file.inc'}(*$I a**)",
     {{ptDirResource, "{$R my.res}"},
      {ptDirInclude, "{$I inc}"},
      {ptDirInclude, "(*$I inc*)"},
      {ptDirInclude, "{$I 'my file.inc'}"},
      {ptDirInclude, "(*$I a**)"}}},
    // Double quotes are strings only inside asm blocks, and never report an error.
    {"\"a\"", {{ptIllegalChar, "\""}, {ptIdentifier, "a"}, {ptIllegalChar, "\""}}},
    {"asm \"x\"\"y\" end \"",
     {{ptAsm, "asm"},
      {ptWhiteSpace, " "},
      {ptAsmString, "\"x\"\"y\""},
      {ptWhiteSpace, " "},
      {ptEnd, "end"},
      {ptWhiteSpace, " "},
      {ptIllegalChar, "\""}}},
    {"asm \"ab\r\n",
     {{ptAsm, "asm"}, {ptWhiteSpace, " "}, {ptAsmString, "\"ab"}, {ptLineBreak, "\r\n"}}},
    {"}\xE9~", {{ptIllegalChar, "}"}, {ptIllegalChar, "\xE9"}, {ptIllegalChar, "~"}}},
};

// Reads each row through NextToken and compares kind and text together, so a token that loses or
// gains one character fails even when its kind is right. The texts of a row joined together give
// back its source, as nothing is set to be removed.
TEST(TJXPascalScanner, KeepsExactTokenText) {
  for (const auto& [Source, Tokens] : TokenCases) {
    // The sources hold line ends, control characters and in one row a NUL byte, so the trace
    // prints them escaped. That row also gives its length of 5 explicitly, because a plain literal
    // would end at the NUL.
    SCOPED_TRACE(testing::PrintToString(Source));
    TScan Scan(Source);
    // Some rows hold illegal characters on purpose. Without a handler that answers eaContinue the
    // first of them would raise, and the tokens after it would not be compared.
    Scan.Answer(eaContinue);
    EXPECT_EQ(Scan.Tokens(), Tokens);
    EXPECT_FALSE(Scan.Scanner.NextToken());  // the end stays the end
  }
}

// No handler is set, so this also shows that an empty input is not an error: reporting one would
// raise an exception instead of returning false.
TEST(TJXPascalScanner, EmptyInputHasNoToken) {
  TScan Scan("");
  EXPECT_FALSE(Scan.Scanner.NextToken());
}

// Both variants must see the same tokens, or a silently read include file would drift out of
// step (a directive inside a string taken for a real one, say).
TEST(TJXPascalScanner, SkipTokenReadsTheSameKinds) {
  // Runs one variant over a source and returns the kinds it saw, with the number of reports in
  // Errors. It calls ReadToken or SkipToken directly and not NextToken, so removal, conditionals
  // and include files play no part in the comparison.
  auto RawKinds = [](const std::string& Source, bool Keep, std::size_t& Errors) {
    TScan Scan(Source);
    Scan.Answer(eaContinue);
    std::vector<TPascalToken> Kinds;
    auto& S = Scan.Scanner;
    while (Keep ? S.ReadToken() : S.SkipToken()) {
      Kinds.push_back(S.TokenKind);
      // A double quote starts a string only between asm and end. This loop works below NextToken,
      // so it keeps InAsm in step itself: in 'asm "x""y" end "' the first quoted run is one
      // string, and the last quote is an illegal character again.
      if (S.TokenKind == ptAsm) S.InAsm = true;
      if (S.TokenKind == ptEnd) S.InAsm = false;
      // Skipping must find the same token borders without collecting text. A length above zero
      // would mean that text of a passed-over token could leak into the next one delivered.
      if (!Keep) {
        EXPECT_EQ(S.TextLength, 0u);
      }
    }
    Errors = Scan.Reports.size();
    return Kinds;
  };
  for (const auto& Row : TokenCases) {
    const std::string& Source = Row.first;
    SCOPED_TRACE(testing::PrintToString(Source));
    // Each run has its own counter because the two calls are arguments of one comparison, and C++
    // does not fix which is evaluated first. Both counters are filled by the time they are
    // compared in the next statement.
    std::size_t KeptErrors = 0;
    std::size_t SkippedErrors = 0;
    EXPECT_EQ(RawKinds(Source, false, SkippedErrors), RawKinds(Source, true, KeptErrors));
    EXPECT_EQ(SkippedErrors, KeptErrors);
  }
}

// Directives open with the same characters as comments, "{" and "(*", and must survive. The slash
// comment ends before its line break, so "//e" goes and "\r\n" stays; removing the break too would
// join two source lines.
TEST(TJXPascalScanner, RemoveCommentsDropsAllThreeKinds) {
  TScan Scan("a{c}(*d*)//e\r\n{$R+}(*$R-*)b");
  Scan.Scanner.RemoveComments = true;
  EXPECT_EQ(Scan.Tokens(), (TTokens{{ptIdentifier, "a"},
                                    {ptLineBreak, "\r\n"},
                                    {ptSwitchDirective, "{$R+}"},
                                    {ptSwitchDirective, "(*$R-*)"},
                                    {ptIdentifier, "b"}}));
}

// ---------------------------------------------------------------------------------------------
// Directives and switches

TEST(TJXPascalScanner, SwitchLettersAndLongNamesShareSlots) {
  // Each row ties a switch letter and a long directive name to one index in Switches. The numbers
  // are part of what is tested, since other tests address the slots directly, such as 18 for R and
  // 16 for Q.
  const struct {
    char Letter;
    const char* LongName;
    int Slot;
  } Rows[] = {
      {'A', "ALIGN", 0},          {'C', "ASSERTIONS", 1},     {'B', "BOOLEVAL", 2},
      {'D', "DEBUGINFO", 3},      {'X', "EXTENDEDSYNTAX", 7}, {'G', "IMPORTEDDATA", 10},
      {'I', "IOCHECKS", 11},      {'L', "LOCALSYMBOLS", 12},  {'H', "LONGSTRINGS", 13},
      {'P', "OPENSTRINGS", 14},   {'O', "OPTIMIZATION", 15},  {'Q', "OVERFLOWCHECKS", 16},
      {'U', "SAFEDIVIDE", 17},    {'R', "RANGECHECKS", 18},   {'M', "TYPEINFO", 21},
      {'Y', "REFERENCEINFO", 22}, {'T', "TYPEDADDRESS", 23},  {'V', "VARSTRINGCHECKS", 24},
      {'W', "STACKFRAMES", 27},   {'J', "WRITABLECONST", 28},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.LongName);
    // Upper and lower case ASCII letters lie a fixed distance apart, so 'R' becomes 'r'. The
    // second directive uses this form to show that the case of a switch letter does not matter.
    const std::string Lower(1, char(Row.Letter + ('a' - 'A')));
    const std::string Long = Row.LongName;
    TScan Scan("{$" + std::string(1, Row.Letter) + "+}{$" + Lower + "-}{$" + Long + " on}{$" +
               Long + " Maybe}{$" + Long + "  OFF}");
    auto& S = Scan.Scanner;
    // The slot's value after each of the five directives. For R these are {$R+}, {$r-},
    // {$RANGECHECKS on}, {$RANGECHECKS Maybe} and {$RANGECHECKS  OFF}. "Maybe" stands after "on"
    // deliberately: the value 1 that remains shows that an unknown word leaves the switch as it
    // was, which a slot still at 0 could not tell from switching off.
    const int Expected[] = {1, 0, 1, 1, 0};
    for (int State : Expected) {
      ASSERT_TRUE(S.NextToken());
      EXPECT_EQ(int(S.Switches[Row.Slot]), State) << Narrow(S.Text.get(), S.TextLength);
      // The scanner starts with its switches at 0, so a 1 in another slot means that a letter or
      // long name reached the wrong one. Checking after each directive also catches a wrong slot
      // that a later directive would have set back.
      for (int Slot = 0; Slot < SwitchCount; ++Slot)
        if (Slot != Row.Slot) {
          EXPECT_EQ(S.Switches[Slot], 0) << "slot " << Slot;
        }
    }
  }
}

TEST(TJXPascalScanner, DirectiveNameAndParameter) {
  // The parameter ends by rules that depend on the kind. A file name stops at "*" even in the
  // brace form, so {$i a*b} gives "a", and an unclosed quote gives what follows it. The $IF family
  // keeps its text raw, leading blank included, up to the directive's own close: "}" is ordinary
  // text in the "(*$" form and "*)" is in the "{$" form.
  const struct {
    const char* Source;
    TPascalToken Kind;
    const char* Name;
    const char* Param;
  } Rows[] = {
      {"{$R myres.res}", ptDirResource, "R", "myres.res"},
      {"{$RESOURCE 'a b.res'}", ptDirResource, "RESOURCE", "a b.res"},
      {"{$I inc}", ptDirInclude, "I", "inc"},
      {"{$INCLUDE ..\\inc\\d.inc}", ptDirInclude, "INCLUDE", "..\\inc\\d.inc"},
      {"(*$I a.inc*)", ptDirInclude, "I", "a.inc"},
      {"{$i a*b}", ptDirInclude, "i", "a"},
      {"{$I 'x}", ptDirInclude, "I", "x"},
      {"{$DEFINE  Foo_1 }", ptDirDefine, "DEFINE", "Foo_1"},
      {"{$undef x.y}", ptDirUndef, "undef", "x"},
      {"{$IFNDEF}", ptDirIfNDef, "IFNDEF", ""},
      {"{$APPTYPE CONSOLE}", ptDirAppType, "APPTYPE", "CONSOLE"},
      {"{$ELSE junk}", ptDirElse, "ELSE", ""},
      {"{$Z+}", ptUnknownDirective, "Z", ""},
      {"{$E+}", ptUnknownDirective, "E", ""},
      {"{$}", ptUnknownDirective, "", ""},
      {"{$RANGECHECKS Maybe}", ptDirRangeChecks, "RANGECHECKS", "Maybe"},
      {"{$WRITEABLECONST ON}", ptUnknownDirective, "WRITEABLECONST", ""},
      {"{$IF Defined(X)}", ptDirIf, "IF", " Defined(X)"},
      {"(*$elseif A*(B) } *)", ptDirElseIf, "elseif", " A*(B) } "},
      {"{$IF A*)}", ptDirIf, "IF", " A*)"},
      {"(*$IF*)", ptDirIf, "IF", ""},
      {"(*$IF X*", ptDirIf, "IF", " X*"},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Source);
    TScan Scan(Row.Source);
    auto& S = Scan.Scanner;
    // Rows without a parameter expect an empty one. Starting from a fresh scanner would hide a
    // directive that forgets to clear the field, so it is filled beforehand and must be
    // overwritten or emptied.
    S.DirectiveParam = u"stale";
    ASSERT_TRUE(S.NextToken());
    EXPECT_EQ(S.TokenKind, Row.Kind);
    EXPECT_EQ(Narrow(S.Text.get(), S.TextLength), Row.Source);
    EXPECT_EQ(Narrow(S.DirectiveName), Row.Name);
    EXPECT_EQ(Narrow(S.DirectiveParam), Row.Param);
    // The rows come close to switches without setting one: {$R myres.res} is a resource, {$Z+} is
    // unknown in spite of its sign, {$RANGECHECKS Maybe} has no usable value, and WRITEABLECONST
    // differs by one letter from the known WRITABLECONST.
    for (int Slot = 0; Slot < SwitchCount; ++Slot)
      EXPECT_EQ(S.Switches[Slot], 0) << "slot " << Slot;
  }
}

// The letter is translated to the same slot numbers that switch directives use, and the sign
// becomes 1 for "+" and 0 for "-". So "r+" gives slot 18 with value 1, and "Q-" gives slot 16 with
// value 0, across two blanks. The second directive replaces the fields of the first, so they must
// be read before the next token.
TEST(TJXPascalScanner, IfOptReadsSwitchAndSign) {
  TScan Scan("{$IFOPT r+}{$IFOPT  Q-}");
  auto& S = Scan.Scanner;
  ASSERT_TRUE(S.NextToken());
  EXPECT_EQ(S.TokenKind, ptDirIfOpt);
  EXPECT_EQ(S.IfOptSwitch, 18);
  EXPECT_EQ(S.IfOptValue, 1);
  EXPECT_EQ(S.Switches[18], 0);  // a test, not a setting
  ASSERT_TRUE(S.NextToken());
  EXPECT_EQ(S.IfOptSwitch, 16);
  EXPECT_EQ(S.IfOptValue, 0);
}

// ---------------------------------------------------------------------------------------------
// The error contract

TEST(TJXPascalScanner, ErrorAnswersContinueOrStop) {
  // The message shows the character itself and its code in Pascal's hexadecimal notation, here $E9
  // for the byte \xE9.
  const std::string Illegal = "Illegal character in input file: '\xE9' ($E9)";
  const struct {
    std::string Source;
    TErrorAction Answer;
    TTokens Tokens;
    std::vector<TReport> Reports;
  } Rows[] = {
      {"a\xE9"
       "b",
       eaContinue,
       {{ptIdentifier, "a"}, {ptIllegalChar, "\xE9"}, {ptIdentifier, "b"}},
       {{seIllegalChar, Illegal, "", 1, 2}}},
      {"a\xE9"
       "b",
       eaStop,
       {{ptIdentifier, "a"}},
       {{seIllegalChar, Illegal, "", 1, 2}}},
      {"x\n'abc\r\ny",
       eaContinue,
       {{ptIdentifier, "x"},
        {ptLineBreak, "\n"},
        {ptString, "'abc"},
        {ptLineBreak, "\r\n"},
        {ptIdentifier, "y"}},
       {{seUnterminatedString, "Unterminated string", "", 2, 5}}},
      {"x\n'abc\r\ny",
       eaStop,
       {{ptIdentifier, "x"}, {ptLineBreak, "\n"}},
       {{seUnterminatedString, "Unterminated string", "", 2, 5}}},
      {"{$IFOPT R}{$IFOPT Z+}",
       eaContinue,
       {{ptDirIfOpt, "{$IFOPT R}"}, {ptDirIfOpt, "{$IFOPT Z+}"}},
       {{seInvalidIfOpt, "Invalid $IFOPT conditional directive", "", 1, 10},
        {seInvalidIfOpt, "Invalid $IFOPT conditional directive", "", 1, 19}}},
      {"{$IFOPT R}x",
       eaStop,
       {},
       {{seInvalidIfOpt, "Invalid $IFOPT conditional directive", "", 1, 10}}},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(testing::PrintToString(Row.Source) + " answer " + std::to_string(Row.Answer));
    TScan Scan(Row.Source);
    Scan.Answer(Row.Answer);
    EXPECT_EQ(Scan.Tokens(), Row.Tokens);
    EXPECT_EQ(Scan.Reports, Row.Reports);
  }
}

// Both ways of raising must carry the same message and position. They differ in the reports alone:
// with eaRaise the handler has run once before the exception, and without a handler nothing is
// recorded.
TEST(TJXPascalScanner, ErrorRaisesWithoutHandlerOrOnRaise) {
  for (bool Handler : {false, true}) {
    SCOPED_TRACE(Handler ? "eaRaise" : "no OnError");
    TScan Scan("ab\r\n  }");
    if (Handler) Scan.Answer(eaRaise);
    try {
      Scan.Tokens();
      FAIL() << "no exception";
    } catch (const EJXPasScannerError& E) {
      EXPECT_EQ(E.Message, "Illegal character in input file: '}' ($7D)");
      // The input comes from the test itself and not from an include file, so there is no name to
      // give.
      EXPECT_TRUE(E.FileName.empty());
      EXPECT_EQ(E.Line, 2);
      EXPECT_EQ(E.Column, 3);
    }
    EXPECT_EQ(Scan.Reports.size(), Handler ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(TJXPascalScanner, PresetsDefineTheirSymbolSets) {
  // The symbols to ask each preset about, the union of those in the rows below. A preset is
  // checked for the symbols it must not define as well as for those it must.
  const std::vector<std::string> Names = {"CPU386", "MSWINDOWS", "WIN32",  "LINUX",  "BCB",
                                          "VER80",  "VER90",     "VER93",  "VER100", "VER110",
                                          "VER120", "VER125",    "VER130", "VER140", "VER150"};
  const std::pair<TPascalCompiler, std::set<std::string>> Rows[] = {
      {pcDelphi, {"CPU386"}},
      {pcDelphi32, {"CPU386", "WIN32"}},
      {pcDelphi1, {"CPU386", "VER80"}},
      {pcDelphi2, {"CPU386", "WIN32", "VER90"}},
      {pcDelphi3, {"CPU386", "WIN32", "VER110"}},
      {pcDelphi4, {"CPU386", "WIN32", "VER120"}},
      {pcDelphi5, {"CPU386", "WIN32", "VER130"}},
      {pcDelphi6, {"CPU386", "MSWINDOWS", "WIN32", "VER140"}},
      {pcDelphi7, {"CPU386", "MSWINDOWS", "WIN32", "VER150"}},
      {pcCppBuilder, {"CPU386", "BCB"}},
      {pcCppBuilder32, {"CPU386", "WIN32", "BCB"}},
      {pcCppBuilder1, {"CPU386", "BCB", "VER93"}},
      {pcCppBuilder3, {"CPU386", "WIN32", "BCB", "VER100"}},
      {pcCppBuilder4, {"CPU386", "WIN32", "BCB", "VER125"}},
      {pcCppBuilder5, {"CPU386", "WIN32", "BCB", "VER130"}},
      {pcCppBuilder6, {"CPU386", "WIN32", "BCB", "VER140"}},
      {pcKylix, {"LINUX"}},
      {pcKylix1, {"CPU386", "LINUX", "VER130"}},
      {pcKylix2, {"CPU386", "LINUX", "VER140"}},
      {pcKylix3, {"CPU386", "LINUX", "VER150"}},
  };
  // The slots that the presets below turn on, the same for each of them. Range checks (18) and
  // overflow checks (16) are not among them, which other tests rely on when they turn these on by
  // directive.
  const std::uint8_t On[] = {0, 1, 3, 7, 10, 11, 12, 13, 14, 15, 24};
  for (const auto& [Preset, Symbols] : Rows) {
    SCOPED_TRACE("preset " + std::to_string(Preset));
    // A new scanner for each row keeps symbols and switches of one preset from reaching the next;
    // replacing one preset by another has its own test.
    TJXPascalScanner S;
    S.ImitateCompiler(Preset);
    std::set<std::string> Defined;
    for (const std::string& Name : Names)
      if (S.IsDefined(std::u16string(Name.begin(), Name.end()))) Defined.insert(Name);
    EXPECT_EQ(Defined, Symbols);
    // The set comparison can find only symbols listed in Names. The count catches a preset that
    // defines one more under a name nobody asked for.
    EXPECT_EQ(S.Defines.Count, std::int32_t(Symbols.size()));
    EXPECT_EQ(S.Compiler, Preset);
    std::uint8_t Expected[SwitchCount] = {};
    for (std::uint8_t Slot : On)
      Expected[Slot] = 1;
    // Comparing whole arrays checks the slots that must be 0 together with those that must be 1,
    // and a failure prints them all side by side.
    EXPECT_EQ(std::vector<std::uint8_t>(S.Switches, S.Switches + SwitchCount),
              std::vector<std::uint8_t>(Expected, Expected + SwitchCount));
  }
}

// pcDelphi6 brings CPU386, MSWINDOWS, WIN32 and VER140, none of which belongs to pcKylix. The
// count of 1 therefore shows that the old set went away and that LINUX was not just added to it.
TEST(TJXPascalScanner, PresetsReplaceEachOther) {
  TJXPascalScanner S;
  S.ImitateCompiler(pcDelphi6);
  S.ImitateCompiler(pcKylix);
  EXPECT_EQ(S.Defines.Count, 1);
  EXPECT_TRUE(S.IsDefined(u"LINUX"));

  S.Define(u"WIN32");  // a preset removes a symbol outside its set, whoever defined it
  S.ImitateCompiler(pcDelphi1);
  EXPECT_FALSE(S.IsDefined(u"WIN32"));
  EXPECT_TRUE(S.IsDefined(u"VER80"));
}

// The preset leaves slot 18 at 0 and {$R+} sets it to 1. Asking again for the preset already in
// force must do nothing; applying it afresh would put the slot back to 0 and lose what the source
// had set.
TEST(TJXPascalScanner, SamePresetTwiceKeepsDirectiveChanges) {
  TScan Scan("{$R+}");
  auto& S = Scan.Scanner;
  S.ImitateCompiler(pcDelphi7);
  ASSERT_TRUE(S.NextToken());
  S.ImitateCompiler(pcDelphi7);
  EXPECT_EQ(S.Switches[18], 1);
}

// Compiler names the preset only while the symbols it added itself are intact. CPU386 was there
// before the preset, so undefining it leaves pcDelphi7 in force. VER150 came from the preset, so
// undefining it, in whatever case, resets Compiler to pcNone.
TEST(TJXPascalScanner, UndefiningPresetSymbolForgetsPreset) {
  TJXPascalScanner S;
  S.Define(u"CPU386");  // defined by hand first: stays a hand-made symbol
  S.ImitateCompiler(pcDelphi7);
  S.Undefine(u"CPU386");
  EXPECT_EQ(S.Compiler, pcDelphi7);
  S.Undefine(u"ver150");
  EXPECT_EQ(S.Compiler, pcNone);
  EXPECT_FALSE(S.IsDefined(u"VER150"));
  // With the preset forgotten this call is no longer a repeat, so it applies in full and brings
  // back both symbols, including the CPU386 that was once defined by hand.
  S.ImitateCompiler(pcDelphi7);
  EXPECT_TRUE(S.IsDefined(u"VER150"));
  EXPECT_TRUE(S.IsDefined(u"CPU386"));
}

// Symbols compare without regard to case, so "debug" adds nothing to "DEBUG" and the count stays
// 1. An empty symbol is not stored, is not reported as defined, and can be undefined without
// effect, as can a symbol that is not in the list.
TEST(TJXPascalScanner, DefineIgnoresCaseAndEmptySymbols) {
  TJXPascalScanner S;
  S.Define(u"DEBUG");
  S.Define(u"debug");
  S.Define(u"");
  EXPECT_EQ(S.Defines.Count, 1);
  EXPECT_TRUE(S.IsDefined(u"Debug"));
  EXPECT_FALSE(S.IsDefined(u""));
  S.Undefine(u"");
  S.Undefine(u"other");
  EXPECT_EQ(S.Defines.Count, 1);
  S.Undefine(u"dEbUg");
  EXPECT_FALSE(S.IsDefined(u"DEBUG"));
}

// Patterns are tried in the order in which they were first set, and IncludeMode answers for names
// that none matches. "X.Inc" fits both "*.inc" and "x*" and takes the mode of the first; "xy" fits
// only the second.
TEST(TJXPascalScanner, IncludeFileModeByFirstMatchingPattern) {
  TJXPascalScanner S;
  S.IncludeMode = imRead;
  S.SetIncludeFileMode(u"*.inc", imAdd);
  S.SetIncludeFileMode(u"x*", imSkip);
  S.SetIncludeFileMode(u"*.INC", imRead);  // same pattern: keeps its place, takes the new mode
  ASSERT_EQ(S.IncludeFiles.Count, 2);
  // The third call wrote "*.INC", but the entry keeps the spelling it was made with. Only its
  // value changes, so setting a mode again cannot alter which pattern is tried first.
  EXPECT_EQ(S.IncludeFiles.StringAt(0), u"*.inc");
  EXPECT_EQ(S.IncludeFiles.ValueAt(0), std::uint32_t(imRead));
  S.SetIncludeFileMode(u"*.inc", imAdd);
  EXPECT_EQ(S.IncludeModeFor(u"X.Inc"), imAdd);  // the first match wins, ignoring case
  EXPECT_EQ(S.IncludeModeFor(u"xy"), imSkip);
  // The star also spans a directory part, so a pattern written for file names applies to names
  // with a path in front.
  EXPECT_EQ(S.IncludeModeFor(u"dir\\a.inc"), imAdd);
  EXPECT_EQ(S.IncludeModeFor(u"a.inc.bak"), imRead);  // whole names only
  EXPECT_EQ(S.IncludeModeFor(u"a"), imRead);          // matched as written, before ".pas" is added
}

// ---------------------------------------------------------------------------------------------
// Conditional compilation and directive removal

struct TConditionalCase {
  // Shown in the failure trace, as several rows share one source and could not be told apart by
  // it.
  const char* Name;
  std::string Source;
  // The text of the delivered tokens joined together, so what was removed shows as a gap and what
  // was kept stands as written.
  std::string Output;
  // Symbols defined by hand before the scan. Case is ignored here too: the row that defines "x"
  // makes {$IFDEF X} true.
  std::vector<std::u16string> Defined = {};
  // Defaults to removing conditionals, so that rows name a mode only when they test another one.
  TRemoveMode ConditionalMode = rmAll;
  // Wildcard patterns for the conditional's symbol, which matter under rmMatching and
  // rmNonMatching.
  std::vector<std::u16string> Patterns = {};
};

TEST(TJXPascalScanner, ConditionalsSelectAndRemove) {
  // Where a conditional is kept, both its branches are delivered: with DEBUG* and rmMatching,
  // {$IFDEF X}x{$ENDIF} stays whole although X is undefined, while the branch of debug_on is
  // evaluated and dropped. The nested $IFOPT row yields "d" because $IFOPT opens a level and the
  // first $ENDIF closes that one; if the level were not counted, "c" would come out as well.
  const TConditionalCase Cases[] = {
      {"removed, X undefined", "A{$IFDEF X}B{$ELSE}C{$ENDIF}D", "ACD"},
      {"removed, X defined", "A{$IFDEF X}B{$ELSE}C{$ENDIF}D", "ABD", {u"x"}},
      {"removed $IFNDEF", "A{$IFNDEF X}B{$ELSE}C{$ENDIF}D", "ABD"},
      {"kept whole", "A{$IFDEF X}B{$ELSE}C{$ENDIF}D", "A{$IFDEF X}B{$ELSE}C{$ENDIF}D", {}, rmNone},
      {"nested $IFOPT opens a level, a switch does not",
       "{$IFDEF X}a{$IFOPT R+}b{$R+}{$ENDIF}c{$ENDIF}d", "d"},
      {"$ELSE of a nested level is not ours",
       "{$IFDEF X}a{$IFNDEF Y}b{$ELSE}c{$ENDIF}{$ELSE}e{$ENDIF}", "e"},
      {"the (*$ form while skipping", "{$IFDEF X}(*x*)(*$IFDEF Y*)(*$ENDIF*)a(*$ENDIF*)b", "b"},
      {"$ENDIF inside a skipped comment is text", "{$IFDEF X}// {$ENDIF}\ny{$ENDIF}z", "z"},
      {"$ENDIF inside a skipped string is text", "{$IFDEF X}s:='{$ENDIF}';{$ENDIF}z", "z"},
      {"pattern matches regardless of case",
       "{$IFDEF X}x{$ENDIF}{$IFDEF debug_on}y{$ENDIF}",
       "{$IFDEF X}x{$ENDIF}",
       {},
       rmMatching,
       {u"DEBUG*"}},
      {"non-matching symbols removed",
       "{$IFDEF X}x{$ENDIF}{$IFDEF debug_on}y{$ENDIF}",
       "{$IFDEF debug_on}y{$ENDIF}",
       {},
       rmNonMatching,
       {u"DEBUG*"}},
      {"$IFOPT is never removed", "{$IFOPT R-}a{$ELSE}b{$ENDIF}", "{$IFOPT R-}a{$ELSE}b{$ENDIF}"},
      {"$IF family is not evaluated", "{$IF X}a{$ELSEIF Y}b{$IFEND}",
       "{$IF X}a{$ELSEIF Y}b{$IFEND}"},
      {"unclosed conditional keeps its branch", "{$IFDEF X}{$ELSE}b", "b"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TScan Scan(Case.Source);
    auto& S = Scan.Scanner;
    // Has to be on for removal to happen at all; without it conditionals pass through as plain
    // directives, whatever ConditionalMode says.
    S.ProcessConditionals = true;
    S.ConditionalMode = Case.ConditionalMode;
    for (const auto& Pattern : Case.Patterns)
      S.ConditionalPatterns.AddString(Pattern);
    for (const auto& Symbol : Case.Defined)
      S.Define(Symbol);
    EXPECT_EQ(Scan.Output(), Case.Output);
    // No handler is set, so an error would raise and fail the row by itself. In particular, a
    // conditional that the input leaves open in a live branch does not raise.
    EXPECT_TRUE(Scan.Reports.empty());
  }
}

TEST(TJXPascalScanner, DefineTakesEffectOnlyInLiveBranches) {
  // Liveness depends on all the enclosing levels, not on the innermost alone. In the fifth row the
  // inner $ELSE flips only the $IFNDEF Z level inside the dead $IFDEF X; the outer $ELSE then
  // opens a live branch, where $IFNDEF Z holds and Y is defined. The last row shows the reverse
  // case: $UNDEF in a dead branch leaves Y alone.
  const struct {
    const char* Source;
    bool YDefined;
  } Rows[] = {
      {"{$IFDEF X}{$DEFINE Y}{$ENDIF}", false},
      {"{$IFDEF X}{$ELSE}{$DEFINE Y}{$ENDIF}", true},
      // An active inner branch inside an inactive outer one is still dead code.
      {"{$IFDEF X}{$IFNDEF Z}{$DEFINE Y}{$ENDIF}{$ENDIF}", false},
      {"{$IFDEF X}{$ELSE}{$IFNDEF Z}{$DEFINE Y}{$ENDIF}{$ENDIF}", true},
      {"{$IFDEF X}{$IFNDEF Z}{$ELSE}{$ENDIF}{$ELSE}{$IFNDEF Z}{$DEFINE Y}{$ENDIF}{$ENDIF}", true},
      {"{$DEFINE Y}{$IFDEF X}{$UNDEF Y}{$ENDIF}", true},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Source);
    TScan Scan(Row.Source);
    auto& S = Scan.Scanner;
    S.ProcessConditionals = true;
    // ConditionalMode is left as it is, so dead branches are delivered too and their directives
    // pass through NextToken like live ones. The symbol can be checked only after this line, since
    // draining is what carries out the directives.
    EXPECT_EQ(Scan.Output(), Row.Source);  // nothing removed
    EXPECT_EQ(S.IsDefined(u"Y"), Row.YDefined);
  }
}

TEST(TJXPascalScanner, SkippedTextChangesNeitherSymbolsNorSwitches) {
  TScan Scan("{$IFDEF X}{$DEFINE Y}{$I missing}{$Q+}{$IFOPT Z+}{$ENDIF}{$ENDIF}z");
  Scan.Answer(eaStop);  // skipping goes on whatever the answer to the invalid $IFOPT
  auto& S = Scan.Scanner;
  S.ProcessConditionals = true;
  S.ConditionalMode = rmAll;
  S.IncludeMode = imAdd;
  EXPECT_EQ(Scan.Output(), "z");
  EXPECT_FALSE(S.IsDefined(u"Y"));
  EXPECT_EQ(S.Switches[16], 0);  // the compilers take no switch from skipped text
  EXPECT_EQ(
      Scan.Reports,
      (std::vector<TReport>{{seInvalidIfOpt, "Invalid $IFOPT conditional directive", "", 1, 47}}));
}

TEST(TJXPascalScanner, UnexpectedElseAndEndIf) {
  for (TErrorAction Answer : {eaContinue, eaStop}) {
    SCOPED_TRACE(Answer == eaContinue ? "continue" : "stop");
    TScan Scan("a{$ELSE}b\n{$ENDIF}c");
    Scan.Answer(Answer);
    Scan.Scanner.ProcessConditionals = true;
    EXPECT_EQ(Scan.Output(), Answer == eaContinue ? "ab\nc" : "a");
    std::vector<TReport> Expected = {
        {seUnexpectedElse, "Unexpected $ELSE conditional directive", "", 1, 9},
        {seUnexpectedEndIf, "Unexpected $ENDIF conditional directive", "", 2, 9}};
    if (Answer == eaStop) Expected.pop_back();
    EXPECT_EQ(Scan.Reports, Expected);
  }
  // Without ProcessConditionals they are plain directives.
  TScan Plain("{$ENDIF}{$ELSE}");
  EXPECT_EQ(Plain.Output(), "{$ENDIF}{$ELSE}");
}

TEST(TJXPascalScanner, UnknownDirectivesRemovedByPattern) {
  // DirectiveMode touches only directives the scanner does not know, here {$Z+} and {$Foo}; {$R+},
  // $APPTYPE and $IFDEF stay in each mode. The pattern "f?O" matches the name Foo, with "?" for
  // one character and case ignored, so rmMatching removes {$Foo} and rmNonMatching removes {$Z+}.
  const struct {
    TRemoveMode Mode;
    const char* Output;
  } Rows[] = {
      {rmNone, "{$Z+}{$Foo}{$R+}{$APPTYPE CONSOLE}{$IFDEF X}"},
      {rmAll, "{$R+}{$APPTYPE CONSOLE}{$IFDEF X}"},
      {rmMatching, "{$Z+}{$R+}{$APPTYPE CONSOLE}{$IFDEF X}"},
      {rmNonMatching, "{$Foo}{$R+}{$APPTYPE CONSOLE}{$IFDEF X}"},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(std::to_string(Row.Mode));
    TScan Scan("{$Z+}{$Foo}{$R+}{$APPTYPE CONSOLE}{$IFDEF X}");
    Scan.Scanner.DirectiveMode = Row.Mode;
    Scan.Scanner.DirectivePatterns.AddString(u"f?O");
    EXPECT_EQ(Scan.Output(), Row.Output);
  }
}

TEST(TJXPascalScanner, DroppedBeforeTellsWhatWasDiscarded) {
  // The flag tells a caller that two tokens which now follow each other were apart in the source.
  // A blank that is delivered is a token of its own and sets nothing. Several removals in a row,
  // such as {$Z} and {$IFNDEF X}, still give one flag on the next delivered token.
  const struct {
    const char* Source;
    std::vector<std::pair<std::string, bool>> Tokens;
  } Rows[] = {
      {"a b", {{"a", false}, {" ", false}, {"b", false}}},
      {"a{c}b", {{"a", false}, {"b", true}}},
      {"a{$IFDEF X}b{$ENDIF}c", {{"a", false}, {"c", true}}},
      {"a{$Z}{$IFNDEF X}b", {{"a", false}, {"b", true}}},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Source);
    TScan Scan(Row.Source);
    auto& S = Scan.Scanner;
    S.RemoveComments = true;
    S.ProcessConditionals = true;
    S.ConditionalMode = rmAll;
    S.DirectiveMode = rmAll;
    std::vector<std::pair<std::string, bool>> Tokens;
    // The flag belongs to the current token, so it is taken together with the text before the next
    // call replaces both.
    while (S.NextToken())
      Tokens.emplace_back(Narrow(S.Text.get(), S.TextLength), S.DroppedBefore);
    EXPECT_EQ(Tokens, Row.Tokens);
  }
}

// A million levels must not recurse: each level costs the same, whatever the depth (the time
// is for the benchmarks to show, not for a test on a shared machine).
TEST(TJXPascalScanner, MillionNestedConditionals) {
  constexpr std::size_t N = 1000000;
  {
    SCOPED_TRACE("skipped");
    TScan Scan(Repeat("{$IFDEF X}", N) + "a" + Repeat("{$ENDIF}", N) + "z");
    Scan.Scanner.ProcessConditionals = true;
    Scan.Scanner.ConditionalMode = rmAll;
    EXPECT_EQ(Scan.Output(), "z");
    EXPECT_FALSE(Scan.Scanner.Conditionals);
  }
  {
    SCOPED_TRACE("open, and left open at destruction");
    TScan Scan(Repeat("{$IFNDEF X}", N) + "a");
    Scan.Scanner.ProcessConditionals = true;
    Scan.Scanner.ConditionalMode = rmAll;
    EXPECT_EQ(Scan.Output(), "a");
  }
  {
    SCOPED_TRACE("unmatched $ENDIFs");
    TScan Scan(Repeat("{$ENDIF}", N) + "z");
    Scan.Answer(eaContinue);
    Scan.Scanner.ProcessConditionals = true;
    EXPECT_EQ(Scan.Output(), "z");
    EXPECT_EQ(Scan.Reports.size(), N);
  }
}

// ---------------------------------------------------------------------------------------------
// Include files

class TJXPascalScannerInclude : public TScanInTempDir {};

TEST_F(TJXPascalScannerInclude, FindsFileByNameAsWritten) {
  Dir.Write("defs.pas", "P");
  Dir.Write("defs.inc", "I");
  Dir.Write("my file.inc", "Q");
  Dir.Write("sub/x.inc", "S");
  // The last directive is cut short by the end of the input, and still names its file.
  TScan Scan("{$I defs}{$INCLUDE defs.inc}{$I 'my file.inc'}(*$I sub\\x.inc*){$I defs");
  Scan.Scanner.IncludeMode = imAdd;
  EXPECT_EQ(Scan.Output(), "PIQSP");
  // Named as opened: on POSIX the system takes '\\' as '/'.
  const std::string Sub = Platform::PathDelimiter == u'/' ? "sub/x.inc" : "sub\\x.inc";
  EXPECT_EQ(Scan.Opened,
            (std::vector<std::string>{"defs.pas", "defs.inc", "my file.inc", Sub, "defs.pas"}));
}

TEST_F(TJXPascalScannerInclude, SearchesDirectoriesInOrder) {
  Dir.Write("lib/x.inc", "x");
  Dir.Write("lib/y.inc", "-");
  Dir.Write("src/y.inc", "y");
  TScan Scan("{$I x.inc}{$I y.inc}{$I bad.inc}");
  Scan.Answer(eaContinue);
  auto& S = Scan.Scanner;
  S.IncludeMode = imAdd;
  const std::string Src = Dir.Path("src");
  const std::string Lib = Dir.Path("lib") + "/";
  S.IncludeDirs.AddString(AnsiToWide(Src));
  S.IncludeDirs.AddString(AnsiToWide(Lib));
  Dir.Write("lib/bad.inc", "\x01\xE9");
  EXPECT_EQ(Scan.Output(), "xy\x01\xE9");
  EXPECT_EQ(Scan.Opened,
            (std::vector<std::string>{Lib + "x.inc", Src + char(Platform::PathDelimiter) + "y.inc",
                                      Lib + "bad.inc"}));
  // Errors inside an include file carry the path it was found under.
  EXPECT_EQ(Scan.Reports,
            (std::vector<TReport>{{seIllegalChar, "Illegal character in input file: '\xE9' ($E9)",
                                   Lib + "bad.inc", 1, 2}}));
}

#ifndef _WIN32
TEST_F(TJXPascalScannerInclude, BackslashSeparatesDirectories) {
  Dir.Write("lib/x.inc", "x");
  TScan Scan("{$I x.inc}");
  Scan.Scanner.IncludeMode = imAdd;
  Scan.Scanner.IncludeDirs.AddString(AnsiToWide(Dir.Path() + "\\lib"));
  EXPECT_EQ(Scan.Output(), "x");
  EXPECT_EQ(Scan.Opened, (std::vector<std::string>{Dir.Path() + "/lib/x.inc"}));
}
#endif

TEST_F(TJXPascalScannerInclude, ModesKeepOrReplaceTheDirective) {
  Dir.Write("a.inc", "AAA");
  Dir.Write("b.pas", "{$DEFINE Y}BBB");
  TScan Scan("{$I a.inc} (*$I b.pas*){$IFDEF Y}y{$ENDIF}");
  auto& S = Scan.Scanner;
  S.IncludeMode = imRead;
  // A pattern takes precedence over IncludeMode, so a.inc is added while b.pas falls back to the
  // general mode and is read silently.
  S.SetIncludeFileMode(u"*.inc", imAdd);
  S.ProcessConditionals = true;
  S.ConditionalMode = rmAll;
  EXPECT_EQ(Scan.Tokens(), (TTokens{{ptIdentifier, "AAA"},
                                    {ptWhiteSpace, " "},
                                    {ptDirInclude, "(*$I b.pas*)"},
                                    {ptIdentifier, "y"}}));
  EXPECT_TRUE(S.IsDefined(u"Y"));
}

// IncludeMode is left at its initial value, under which directives are only delivered. No handler
// is set either, so trying to find the file would raise instead of passing unnoticed.
TEST_F(TJXPascalScannerInclude, SkipModeLeavesFileAlone) {
  TScan Scan("{$I missing}(*$I missing*)");
  EXPECT_EQ(Scan.Tokens(),
            (TTokens{{ptDirInclude, "{$I missing}"}, {ptDirInclude, "(*$I missing*)"}}));
  EXPECT_TRUE(Scan.Opened.empty());
}

// Read and add modes nest in each other; only the newest file decides what is kept.
TEST_F(TJXPascalScannerInclude, NestedModes) {
  Dir.Write("b.pas", "hidden{$I c.inc}hidden{$I d.pas}asm");
  Dir.Write("c.inc", "CCC{$I e.pas}");
  Dir.Write("d.pas", "{$DEFINE Z}hidden");
  Dir.Write("e.pas", "{$DEFINE E}hidden");
  TScan Scan("{$I b.pas}\"s\"");
  auto& S = Scan.Scanner;
  S.IncludeMode = imRead;
  S.SetIncludeFileMode(u"c.inc", imAdd);
  S.ProcessConditionals = true;
  EXPECT_EQ(Scan.Tokens(), (TTokens{{ptDirInclude, "{$I b.pas}"},
                                    {ptIdentifier, "CCC"},
                                    {ptDirInclude, "{$I e.pas}"},
                                    {ptAsmString, "\"s\""}}));  // asm began in b.pas
  EXPECT_TRUE(S.IsDefined(u"Z"));
  EXPECT_TRUE(S.IsDefined(u"E"));
}

// A token that reaches the end of an added file goes on in the including file, as a compiler
// reads the two; one that reaches the end of a silently read file ends there, so that file
// cannot swallow the text after its directive. Each token is kept or not by the file it
// starts in.
TEST_F(TJXPascalScannerInclude, TokensRunOnAfterAddedFilesAndEndWithReadOnes) {
  Dir.Write("word.inc", "ab");
  Dir.Write("open.inc", "x'str");
  Dir.Write("comment.inc", "{ open");
  Dir.Write("empty.inc", "");
  Dir.Write("cut.inc", "{$I never.inc");
  const struct {
    const char* Source;
    TTokens Add;
    std::size_t AddReports;
    std::string Read;
    std::size_t Unclosed;  // warned about in both modes: a token that its file's end cuts
  } Rows[] = {
      {"{$I word.inc}cd", {{ptIdentifier, "abcd"}}, 0, "{$I word.inc}cd", 0},
      {"{$I open.inc}y;", {{ptIdentifier, "x"}, {ptString, "'stry;"}}, 0, "{$I open.inc}y;", 1},
      {"{$I comment.inc}z}", {{ptBraceComment, "{ openz}"}}, 0, "{$I comment.inc}z}", 1},
      {"{$I empty.inc}e", {{ptIdentifier, "e"}}, 0, "{$I empty.inc}e", 0},
      // A directive that its file cuts short is acted on where it is added (never.inc is
      // missing), and not acted on where it is read.
      {"{$I cut.inc}}", {{ptDirInclude, "{$I never.inc}"}}, 1, "{$I cut.inc}}", 1},
  };
  for (const auto& Row : Rows) {
    for (TIncludeMode Mode : {imAdd, imRead}) {
      SCOPED_TRACE(Row.Source + std::string(Mode == imAdd ? " add" : " read"));
      TScan Scan(Row.Source);
      Scan.Answer(eaContinue);
      Scan.Scanner.IncludeMode = Mode;
      if (Mode == imAdd) {
        EXPECT_EQ(Scan.Tokens(), Row.Add);
        EXPECT_EQ(Scan.Reports.size(), Row.AddReports + Row.Unclosed);
      } else {
        EXPECT_EQ(Scan.Output(), Row.Read);
        // The '}' after a read file is a character of its own.
        EXPECT_EQ(Scan.Reports.size(),
                  (std::string(Row.Source).back() == '}' ? 1u : 0u) + Row.Unclosed);
      }
      EXPECT_EQ(Scan.Opened.size(), 1u);
    }
  }
}

// The end of a file is passed by the mode of that file: an added file inside a read one lets
// its token run on into the read file, and the read file's end then ends it; a read file
// inside an added one ends its token, though the added file would not.
TEST_F(TJXPascalScannerInclude, MixedNestingDecidesByTheFileThatEnds) {
  Dir.Write("r.pas", "{$I a.inc}");  // read
  Dir.Write("a.inc", "ab");           // added
  Dir.Write("s.pas", "{$DEFINE");     // read, inside the added t.inc
  Dir.Write("t.inc", "{$I s.pas}x");
  Dir.Write("u.pas", "p{$I w.inc}q");  // read, holding an added file that ends in a word
  Dir.Write("w.inc", "vw");
  const struct {
    const char* Source;
    TTokens Tokens;
  } Rows[] = {
      // "ab" runs on into r.pas, which ends there: "cd" is a token of its own.
      {"{$I r.pas}cd", {{ptDirInclude, "{$I r.pas}"}, {ptIdentifier, "ab"}, {ptIdentifier, "cd"}}},
      // The read file's directive ends with it: " Y}" is text of the added file.
      {"{$I t.inc}", {{ptDirInclude, "{$I s.pas}"}, {ptIdentifier, "x"}}},
      {"{$I t.inc} Y}", {{ptDirInclude, "{$I s.pas}"}, {ptIdentifier, "x"}, {ptWhiteSpace, " "},
                         {ptIdentifier, "Y"}, {ptIllegalChar, "}"}}},
      // "vw" runs on into u.pas, whose "q" is read silently with it.
      {"{$I u.pas}z", {{ptDirInclude, "{$I u.pas}"}, {ptIdentifier, "vwq"}, {ptIdentifier, "z"}}},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Source);
    TScan Scan(Row.Source);
    Scan.Answer(eaContinue);
    auto& S = Scan.Scanner;
    S.IncludeMode = imRead;
    // The extension picks the mode for this test: ".inc" files are added, others such as ".pas"
    // are read.
    S.SetIncludeFileMode(u"*.inc", imAdd);
    S.ProcessConditionals = true;
    EXPECT_EQ(Scan.Tokens(), Row.Tokens);
    // s.pas ends in an unfinished {$DEFINE, and one row goes on with " Y}". If the directive ran
    // on past the end of its file, it would define Y, since conditionals are processed here.
    EXPECT_FALSE(S.IsDefined(u"Y"));
  }
}

TEST_F(TJXPascalScannerInclude, MissingFile) {
  for (TIncludeMode Mode : {imRead, imAdd}) {
    for (TErrorAction Answer : {eaContinue, eaStop}) {
      SCOPED_TRACE("mode " + std::to_string(Mode) + " answer " + std::to_string(Answer));
      TScan Scan("{$I missing}(*$I missing*)z");
      Scan.Answer(Answer);
      Scan.Scanner.IncludeMode = Mode;
      // A search directory without the file must change neither the outcome nor the message, which
      // keeps the name as written, without a directory or the ".pas" that is tried.
      Scan.Scanner.IncludeDirs.AddString(AnsiToWide(Dir.Path()));
      // Going on delivers the directive as if it had been left alone.
      EXPECT_EQ(Scan.Output(), Answer == eaContinue ? "{$I missing}(*$I missing*)z" : "");
      std::vector<TReport> Expected = {{seFileNotFound, "File not found: 'missing'", "", 1, 12},
                                       {seFileNotFound, "File not found: 'missing'", "", 1, 26}};
      if (Answer == eaStop) Expected.pop_back();
      EXPECT_EQ(Scan.Reports, Expected);
      // No outer source may be left saved after a failed include; otherwise the scanner would
      // count itself as still inside a file it had not entered.
      EXPECT_FALSE(Scan.Scanner.SavedSources);
    }
  }
}

#ifndef _WIN32
// A name that exists as written but cannot be opened is not looked for in the directories.
TEST_F(TJXPascalScannerInclude, ExistingNameThatWillNotOpen) {
  Dir.Write("a.inc", "");
  // A readable file of the same name in a search directory. If the search went on after the failed
  // open, "lib" would replace the directive in the output.
  Dir.Write("lib/a.inc", "lib");
  // Holder is declared before the scanner and so outlives it, which keeps the file locked for the
  // whole scan.
  TJXFileStream Holder(Dir.Path("a.inc"), 0xFFFF);  // held exclusively: readers are refused
  TScan Scan("{$I a.inc}");
  Scan.Answer(eaContinue);
  Scan.Scanner.IncludeMode = imAdd;
  Scan.Scanner.IncludeDirs.AddString(AnsiToWide(Dir.Path("lib")));
  EXPECT_EQ(Scan.Output(), "{$I a.inc}");
  ASSERT_EQ(Scan.Reports.size(), 1u);
  EXPECT_EQ(Scan.Reports[0].Message, "File not found: 'a.inc'");
}
#endif

TEST_F(TJXPascalScannerInclude, SelfIncludeIsRecursive) {
  Dir.Write("a.inc", "x{$I a.inc}y");
  for (TIncludeMode Mode : {imRead, imAdd}) {
    SCOPED_TRACE("mode " + std::to_string(Mode));
    TScan Scan("m{$I a.inc}n");
    Scan.Answer(eaContinue);
    Scan.Scanner.IncludeMode = Mode;
    EXPECT_EQ(Scan.Output(), Mode == imAdd ? "mx{$I a.inc}yn" : "m{$I a.inc}n");
    EXPECT_EQ(Scan.Reports,
              (std::vector<TReport>{
                  {seRecursiveInclude, "Recursive include file 'a.inc'", "a.inc", 1, 11}}));
  }
}

// A chain of include files one level longer than the limit: the depth limit ends it with the
// name as written.
TEST_F(TJXPascalScannerInclude, DepthLimitEndsLongChains) {
  auto Level = [](int K) { return "f" + std::to_string(K) + ".inc"; };
  // Each file does nothing but name the next. The last one written is one level beyond the limit
  // and exists, so refusing it is due to the depth and not to a file that cannot be found.
  for (int K = 1; K <= MaxIncludeDepth + 1; ++K)
    Dir.Write(Level(K), "{$I " + Level(K + 1) + "}");
  for (TErrorAction Answer : {eaContinue, eaStop}) {
    SCOPED_TRACE(Answer == eaContinue ? "continue" : "stop");
    TScan Scan("{$I f1.inc}");
    Scan.Answer(Answer);
    Scan.Scanner.IncludeMode = imAdd;
    // The file that is refused. The files before it are open at that moment, so MaxIncludeDepth
    // files were opened, and the report comes from the deepest of them, which holds the directive.
    const std::string Last = Level(MaxIncludeDepth + 1);
    EXPECT_EQ(Scan.Output(), Answer == eaContinue ? "{$I " + Last + "}" : "");
    ASSERT_EQ(Scan.Reports.size(), 1u);
    EXPECT_EQ(Scan.Reports[0].Kind, seIncludeTooDeep);
    EXPECT_EQ(Scan.Reports[0].Message, "Include files nested too deeply: '" + Last + "'");
    EXPECT_EQ(Scan.Reports[0].FileName, Level(MaxIncludeDepth));
    EXPECT_EQ(Scan.Opened.size(), std::size_t(MaxIncludeDepth));
  }
}

// The same file under another spelling is the same file: recursive at once, with the new
// spelling.
TEST_F(TJXPascalScannerInclude, RecursionThroughAnotherSpelling) {
  // The name differs as text from "a.inc" but leads to the same file, so comparing spellings would
  // not find the recursion. The file is opened once, which shows that the second inclusion is
  // refused before it is entered.
  Dir.Write("a.inc", "{$I .//a.inc}");
  TScan Scan("{$I a.inc}");
  Scan.Answer(eaContinue);
  Scan.Scanner.IncludeMode = imAdd;
  EXPECT_EQ(Scan.Output(), "{$I .//a.inc}");
  EXPECT_EQ(Scan.Reports, (std::vector<TReport>{{seRecursiveInclude,
                                                 "Recursive include file './/a.inc'", "a.inc",
                                                 1, 13}}));
  EXPECT_EQ(Scan.Opened, (std::vector<std::string>{"a.inc"}));
}

TEST_F(TJXPascalScannerInclude, PositionsAcrossIncludeFiles) {
  Dir.Write("a.inc", "1\n \xE9\n");
  TScan Scan("{$I a.inc}\xE9\n\xE9");
  Scan.Answer(eaContinue);
  Scan.Scanner.IncludeMode = imAdd;
  Scan.Tokens();
  const std::string Illegal = "Illegal character in input file: '\xE9' ($E9)";
  EXPECT_EQ(Scan.Reports, (std::vector<TReport>{{seIllegalChar, Illegal, "a.inc", 2, 2},
                                                {seIllegalChar, Illegal, "", 1, 11},
                                                {seIllegalChar, Illegal, "", 2, 1}}));
}

// The outer file's block is used up exactly when the include file is entered.
TEST_F(TJXPascalScannerInclude, IncludeEndingOnBlockBoundary) {
  Dir.Write("a.inc", "<inc>");
  const std::string Directive = "{$I a.inc}";
  // One "p" and BlockSize - 1 - 10 blanks make BlockSize - 10 characters, and the ten of the
  // directive fill the block exactly. "after" therefore begins the second block, which has to be
  // fetched after the include file has come and gone.
  const std::string Prefix =
      std::string("p").append(TJXUnicodeReader::BlockSize - 1 - Directive.size(), ' ');
  for (TIncludeMode Mode : {imRead, imAdd}) {
    SCOPED_TRACE("mode " + std::to_string(Mode));
    TScan Scan(Prefix + Directive + "after", std::int32_t(TJXUnicodeReader::BlockSize));
    Scan.Scanner.IncludeMode = Mode;
    EXPECT_EQ(Scan.Output(), Prefix + (Mode == imAdd ? "<inc>" : Directive) + "after");
  }
}

// The end of an added file separates nothing; the end of a read file does, also after a token
// of an added file that it cut short.
TEST_F(TJXPascalScannerInclude, DroppedBeforeAroundIncludes) {
  Dir.Write("x.inc", "y;");
  Dir.Write("s.pas", "hidden");
  Dir.Write("r.pas", "{$I w.inc}");
  Dir.Write("w.inc", "w");
  using TFlags = std::vector<std::pair<std::string, bool>>;
  // "y" is flagged because the directive before it was replaced by its file, and "b" is not, as
  // nothing lies between it and ";". The directive of s.pas is delivered, so the flag on "c"
  // stands for the hidden text. In the second row "w" is flagged for the dropped directive inside
  // r.pas, and "d" for the end of r.pas.
  const std::pair<const char*, TFlags> Rows[] = {
      {"a{$I x.inc}b{$I s.pas}c",
       {{"a", false}, {"y", true}, {";", false}, {"b", false}, {"{$I s.pas}", false}, {"c", true}}},
      {"{$I r.pas}d", {{"{$I r.pas}", false}, {"w", true}, {"d", true}}},
  };
  for (const auto& [Source, Expected] : Rows) {
    SCOPED_TRACE(Source);
    TScan Scan(Source);
    Scan.Scanner.IncludeMode = imAdd;
    // The pattern makes ".pas" files silent while the rest are added, so one row can pass through
    // both kinds of file end.
    Scan.Scanner.SetIncludeFileMode(u"*.pas", imRead);
    TFlags Tokens;
    while (Scan.Scanner.NextToken())
      Tokens.emplace_back(Narrow(Scan.Scanner.Text.get(), Scan.Scanner.TextLength),
                          Scan.Scanner.DroppedBefore);
    EXPECT_EQ(Tokens, Expected);
  }
}

TEST_F(TJXPascalScannerInclude, ErrorRaisedInsideIncludeCarriesItsName) {
  Dir.Write("a.inc", "\n\n  }");
  TScan Scan("x{$I a.inc}");
  Scan.Scanner.IncludeMode = imAdd;
  try {
    Scan.Tokens();
    FAIL() << "no exception";
  } catch (const EJXPasScannerError& E) {
    EXPECT_EQ(Narrow(E.FileName), "a.inc");
    EXPECT_EQ(E.Line, 3);
    EXPECT_EQ(E.Column, 3);
  }
}

}  // namespace

// The blank that keeps two tokens apart is needed where the scanner would read the two
// characters as one token or as the start of a longer one, and only there or between two word
// characters (the last character of a token does not tell a number from a word): for every
// character that is a whole token by itself, and every character after it. A blank run or a
// line break that grows stays what it was; a lone quote or brace opens a token that the input
// ends.
TEST(TJXPascalScanner, RunTogetherWhereTheScannerJoins) {
  for (int A = 1; A < 256; ++A) {
    TScan Alone(std::string(1, char(A)));
    Alone.Answer(eaContinue);
    const TTokens Single = Alone.Tokens();
    if (Single.size() != 1 || Single[0].second.size() != 1 || !Alone.Reports.empty()) continue;
    const TPascalToken Kind = Single[0].first;
    if (Kind == ptWhiteSpace || Kind == ptLineBreak || Kind == ptString || Kind == ptBraceComment)
      continue;
    for (int B = 1; B < 256; ++B) {
      TScan Pair(std::string{char(A), char(B)});
      Pair.Answer(eaContinue);
      const TTokens Tokens = Pair.Tokens();
      const bool Joined = Tokens.empty() || Tokens[0].second.size() != 1;
      const bool Words = IsWordChar(char16_t(A)) && IsWordChar(char16_t(B));
      EXPECT_EQ(RunTogether(char16_t(A), char16_t(B)), Joined || Words) << A << " " << B;
    }
  }
}

// Silently read text is passed over a stretch at a time up to what may need acting on: what it
// defines, the asm blocks it opens (where a string may hold a brace) and the places of the
// messages after it are those of reading it a token at a time, also where a token stands
// across the end of a block.
TEST_F(TJXPascalScannerInclude, SilentTextIsPassedOverAsItIsRead) {
  const struct {
    std::string Text;
    bool Defined;  // whether the {$DEFINE X} after Text takes effect
  } Rows[] = {
      {"asm mov \"{\"; end; ", true},  // the brace is in an asm string
      {"1easm \"{\" end ", true},      // the number 1e, then the word asm
      {"x1easm \"{\" end ", false},    // one word: the brace opens a comment up to the '}'
      {"ASM \"{\" END ", true},
      {"f(x) / 2 (.a.) #$1F#9 $FF 1.5e3 ", true},
      {"(*{*) //{\n", true},
      {"'{' '''{' ", true},
      {"s := \"{\" ", false},  // outside asm a double quote is a character of its own
      {"plasma \"{\" ", false},
      {"#9asm \"{\" end ", true},  // a character code, then the word asm
      {"$1Fasm \"{\" ", false},    // the number $1Fa, then the word sm
  };
  // Before the text: nothing, or so much that it stands at the end of the first block, after
  // blanks or after plain text without a blank.
  std::vector<std::string> Pads = {""};
  for (const std::uint32_t Length : {TJXUnicodeReader::BlockSize - 8,
                                     TJXUnicodeReader::BlockSize - 3, TJXUnicodeReader::BlockSize - 1}) {
    Pads.push_back(std::string(Length, ' '));
    std::string Plain;
    while (Plain.size() < Length)
      Plain += "z1+z2*(z3);";
    Pads.push_back(Plain.substr(Plain.size() - Length));
  }
  for (const auto& Row : Rows)
    for (const std::string& Pad : Pads) {
      SCOPED_TRACE(Row.Text + " after " + Pad.substr(0, 12) + "... of " + std::to_string(Pad.size()));
      Dir.Write("s.inc", Pad + Row.Text + "{$DEFINE X}");
      TScan Scan("{$I s.inc}{$IFDEF X}yes{$ELSE}no{$ENDIF}");
      Scan.Scanner.IncludeMode = imRead;
      Scan.Scanner.ProcessConditionals = true;
      Scan.Scanner.ConditionalMode = rmAll;
      EXPECT_EQ(Scan.Output(), std::string("{$I s.inc}") + (Row.Defined ? "yes" : "no"));
    }
  // The place of a message in the silent file after lines passed over.
  Dir.Write("m.inc", "a b\r\nc := 1;\r\r\n  x\n  {$IFOPT Q}{$ENDIF}");
  TScan Scan("{$I m.inc}");
  Scan.Answer(eaContinue);
  Scan.Scanner.IncludeMode = imRead;
  Scan.Scanner.ProcessConditionals = true;
  Scan.Tokens();
  EXPECT_EQ(Scan.Reports, (std::vector<TReport>{{seInvalidIfOpt,
                                                 "Invalid $IFOPT conditional directive",
                                                 "m.inc", 5, 12}}));
}
