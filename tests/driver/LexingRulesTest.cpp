// What each compiler's scanner reads beyond the shared tokens, followed where a preset names the
// compiler: Free Pascal's binary and octal numbers, escaped identifiers and nested comments by
// mode ({$MODE}, {$MODESWITCH} and -m), its compile-time strings and Mac Pascal conditionals,
// its switch states, and Delphi's numbers, escapes and multi-line strings by release. Each case
// runs with the span copy on and off; the same inputs without a preset keep the output and the
// warnings they had before these rules. Where Free Pascal is installed, it compiles each unit
// and the output of the run to the same object code.

#include "support/CopyCompare.h"
#include "support/FpcRun.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TLexCase {
  std::string Name;
  std::vector<std::string> Options;
  std::string Input;
  std::string Output;
  // The console's warning and error lines with the line that places each ("'%' ($25) 1:11"
  // stands for an illegal '%' at line 1, column 11; anything else is a whole message).
  std::vector<std::string> Messages;
  int ExitCode = 0;
};

// "'%' ($25) 1:11" -> the two console lines of that illegal-character warning.
std::vector<std::string> ConsoleLines(const std::vector<std::string>& Messages) {
  std::vector<std::string> Lines;
  for (const std::string& M : Messages) {
    const std::size_t Place = M.rfind(' ');
    const std::string What = M.substr(0, Place);
    const std::string Where = M.substr(Place + 1);
    const std::size_t Colon = Where.find(':');
    const bool Illegal = What.starts_with("'");
    const bool Error = What.starts_with("Error ");
    Lines.push_back(Illegal   ? "  Warning: Illegal character in input file: " + What
                    : Error   ? "  Error: " + What.substr(6)
                              : "  Warning: " + What);
    Lines.push_back("    File: in.pas, Line " + Where.substr(0, Colon) + ", Col " +
                    Where.substr(Colon + 1));
  }
  return Lines;
}

// The warning, error and file lines of a console text.
std::vector<std::string> MessageLines(const std::string& Console) {
  std::vector<std::string> Lines;
  std::size_t From = 0;
  while (From < Console.size()) {
    std::size_t End = Console.find('\n', From);
    if (End == std::string::npos) End = Console.size();
    std::string Line = Console.substr(From, End - From);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.starts_with("  Warning: ") || Line.starts_with("  Error: ") ||
        Line.starts_with("    File: "))
      Lines.push_back(Line);
    From = End + 1;
  }
  return Lines;
}

// Runs each case in a folder that holds Files (name, text) beside in.pas.
void Check(const std::vector<TLexCase>& Cases,
           const std::vector<std::pair<std::string, std::string>>& Files = {}) {
  TTempDir Dir;
  const std::string In = Dir.Path("in.pas"), Out = Dir.Path("out.pas");
  std::filesystem::current_path(Dir.Path());
  for (const auto& [Name, Text] : Files)
    Dir.Write(Name, Text);
  for (const TLexCase& C : Cases) {
    std::string Shown;
    for (const std::string& O : C.Options)
      Shown += " " + O;
    SCOPED_TRACE(C.Name + ", options:" + Shown);
    Dir.Write("in.pas", C.Input);
    std::vector<std::string> Params = C.Options;
    Params.insert(Params.end(), {"-o", "in.pas", "out.pas"});
    for (const bool Fast : {false, true}) {
      SCOPED_TRACE(Fast ? "span copy" : "token loop");
      const TCopyRun R = RunCopy(Fast, Params, Out);
      EXPECT_EQ(R.ExitCode, C.ExitCode) << R.Console;
      EXPECT_EQ(R.Output, C.Output);
      EXPECT_EQ(MessageLines(R.Console), ConsoleLines(C.Messages)) << R.Console;
    }
  }
}

const std::string Numbers =
    "const A = %1010; B = &17; var &end, &Array: Integer; X := System.&Array;\n";
// Where each '%' and '&' of Numbers stands.
const std::string Percent = "'%' ($25) 1:11", Octal = "'&' ($26) 1:22";
const std::vector<std::string> Escapes = {"'&' ($26) 1:31", "'&' ($26) 1:37",
                                          "'&' ($26) 1:66"};

std::vector<std::string> Join(std::vector<std::string> A, const std::vector<std::string>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

}  // namespace

TEST(LexingRules, NumbersAndEscapes) {
  const std::vector<std::string> All = Join({Percent, Octal}, Escapes);
  Check({
      {"no preset", {}, Numbers, Numbers, All},
      {"a mode alone changes nothing", {"-mobjfpc"}, Numbers, Numbers, All},
      {"Delphi 7", {"-pD7"}, Numbers, Numbers, All},
      {"fpc mode", {"-pFPC"}, Numbers, Numbers, {}},
      {"objfpc mode", {"-pFPC", "-mObjFpc"}, Numbers, Numbers, {}},
      {"delphi mode", {"-pFPC", "-mdelphi"}, Numbers, Numbers, {Percent}},
      {"delphi mode by directive",
       {"-pFPC"},
       "{$MODE DELPHI}" + Numbers,
       "{$MODE DELPHI}" + Numbers,
       {"'%' ($25) 1:25"}},
      {"the first mode directive counts",
       {"-pFPC"},
       "{$MODE DELPHI}{$MODE FPC}const A = %1;",
       "{$MODE DELPHI}{$MODE FPC}const A = %1;",
       {"'%' ($25) 1:36"}},
      {"tp mode", {"-pFPC", "-mtp"}, Numbers, Numbers, All},
      {"macpas mode", {"-pFPC", "-mmacpas"}, Numbers, Numbers, All},
      {"Delphi 10.4: escapes", {"-pD10.4"}, Numbers, Numbers, {Percent, Octal}},
      {"Delphi 11: binary numbers", {"-pD11W64"}, Numbers, Numbers, {Octal}},
      {"Delphi 2005: escapes", {"-pD2005"}, Numbers, Numbers, {Percent, Octal}},
      {"a number ends where its digits do",
       {"-pFPC"},
       "x := %12 + &18 + &1_0 + %;\n",
       "x := %12 + &18 + &1_0 + %;\n",
       {"'%' ($25) 1:25"}},
      {"no escape without a word", {"-pFPC"}, "x := & y;", "x := & y;", {"'&' ($26) 1:6"}},
      // A removed comment between '&' or '%' and what the compiler would read with it.
      {"kept apart", {"-C", "-pFPC"}, "x := &{c}17 + %{c}1 + &{c}end;",
       "x := & 17 + % 1 + & end;", {"'&' ($26) 1:6", "'%' ($25) 1:15", "'&' ($26) 1:23"}},
      {"no preset: brought together", {"-C"}, "x := &{c}17 + %{c}1 + &{c}end;",
       "x := &17 + %1 + &end;", {"'&' ($26) 1:6", "'%' ($25) 1:15", "'&' ($26) 1:23"}},
      {"digit separators in Delphi 11", {"-pD11"}, "x := 1_000 + $FF_FF;", "x := 1_000 + $FF_FF;", {}},
  });
}

TEST(LexingRules, EscapedReservedWordsAreIdentifiers) {
  const std::string Unit =
      "unit U; interface var &implementation: Integer; implementation end.\n";
  const std::string Asm = "var &asm: Integer;\nbegin &asm := 1; s := \"{c}\"; end.\n";
  Check({
      {"no preset: -n stops at it", {"-n"}, Unit, "unit U; interface var &implementation",
       {"'&' ($26) 1:23"}},
      {"-n goes on past it",
       {"-n", "-pFPC"},
       Unit,
       "unit U; interface var &implementation: Integer; implementation",
       {}},
      {"-n in Delphi", {"-n", "-pD12"}, Unit,
       "unit U; interface var &implementation: Integer; implementation", {}},
      // An asm block reads "{c}" as a string; outside one '"' is a character of its own.
      {"no preset: asm opens a block", {"-C"}, Asm, Asm, {"'&' ($26) 1:5", "'&' ($26) 2:7"}},
      // In Free Pascal's assembler "%rax" is a register.
      {"asm registers", {"-pFPC"}, "asm movq %rax, %rdi end;", "asm movq %rax, %rdi end;", {}},
      {"no preset: asm registers", {}, "asm movq %rax, %rdi end;", "asm movq %rax, %rdi end;",
       {"'%' ($25) 1:10", "'%' ($25) 1:16"}},
      {"no asm block",
       {"-C", "-pFPC"},
       Asm,
       "var &asm: Integer;\nbegin &asm := 1; s := \"\"; end.\n",
       {}},
  });
}

TEST(LexingRules, NestedCommentsByMode) {
  const std::string Kept = "{ a { b } {$DEFINE A} }{$IFDEF A}a{$ELSE}b{$ENDIF}";
  const std::string Flat = "{ a { b }  }a";  // the comment ends at the first '}'
  const std::string Stray = "'}' ($7D) 1:23";
  const std::vector<std::string> CH = {"-c", "-h", "-pFPC"};
  auto With = [&](std::vector<std::string> More) { return Join(CH, More); };
  Check({
      {"kept text, no preset", {"-c", "-h"}, Kept, Flat, {Stray}},
      {"kept text, fpc mode", CH, Kept, "{ a { b } {$DEFINE A} }b", {}},
      {"kept text, objfpc mode", With({"-mobjfpc"}), Kept, "{ a { b } {$DEFINE A} }b", {}},
      {"kept text, delphi mode", With({"-mdelphi"}), Kept, Flat, {Stray}},
      {"kept text, Delphi 12", {"-c", "-h", "-pD12"}, Kept, Flat, {Stray}},
      {"switched off",
       CH,
       "{$MODESWITCH NESTEDCOMMENTS-}" + Kept,
       "{$MODESWITCH NESTEDCOMMENTS-}" + Flat,
       {"'}' ($7D) 1:52"}},
      {"switched on in delphi mode",
       With({"-mdelphi"}),
       "{$MODESWITCH NestedComments ON}" + Kept,
       "{$MODESWITCH NestedComments ON}{ a { b } {$DEFINE A} }b",
       {}},
      {"a mode directive resets the switch",
       CH,
       "{$MODESWITCH NESTEDCOMMENTS-}{$MODE OBJFPC}" + Kept,
       "{$MODESWITCH NESTEDCOMMENTS-}{$MODE OBJFPC}{ a { b } {$DEFINE A} }b",
       {}},
      {"removed, fpc mode", {"-C", "-pFPC"}, "x{ a { b } c }y", "x y", {}},
      {"removed, tp mode", {"-C", "-pFPC", "-mtp"}, "x{ a { b } c }y", "x c }y",
       {"'}' ($7D) 1:14"}},
      {"parentheses, fpc mode", {"-C", "-pFPC"}, "x(* a (* b *) c *)y;", "x y;", {}},
      {"parentheses, delphi mode", {"-C", "-pFPC", "-mdelphi"}, "x(* a (* b *) c *)y;",
       "x c *)y;", {}},
      {"each kind counts itself", {"-C", "-pFPC"}, "x{ (* }y(* { *)z", "x y z", {}},
      {"(*) inside closes", {"-C", "-pFPC"}, "x(* a (*)y;", "x y;", {}},
      {"(*) opens", {"-C", "-pFPC"}, "x(*) a *)y;", "x y;", {}},
      {"(**) inside opens and closes", {"-C", "-pFPC"}, "x(* a (**) b *)y;", "x y;", {}},
      {"kept first comment", {"-C1", "-pFPC"}, "{ a { b } c }x{ d { e } }y", "{ a { b } c }x y",
       {}},
      {"quotes and // mean nothing inside",
       {"-C", "-pFPC"},
       "x{ ' { // } }y",
       "x y",
       {}},
  });
}

TEST(LexingRules, NestedCommentsInSkippedBranches) {
  const std::string Brace = "{$IFDEF NEVER}{ a { b } {$ENDIF} }{$ENDIF}z";
  const std::string Paren = "{$IFDEF NEVER}(* a (* b *) {$ENDIF} *){$ENDIF}z";
  Check({
      {"brace, fpc mode", {"-c", "-h", "-pFPC"}, Brace, "z", {}},
      {"parentheses, fpc mode", {"-c", "-h", "-pFPC"}, Paren, "z", {}},
      {"brace, delphi mode",
       {"-c", "-h", "-pFPC", "-mdelphi"},
       Brace,
       " }",
       {"'}' ($7D) 1:34", "Error Unexpected $ENDIF conditional directive 1:43"},
       1},
      {"brace, no preset",
       {"-c", "-h"},
       Brace,
       " }",
       {"'}' ($7D) 1:34", "Error Unexpected $ENDIF conditional directive 1:43"},
       1},
  });
}

TEST(LexingRules, CompileTimeStrings) {
  const std::string Input =
      "const D = {$I %DATE%}; L = {$INCLUDE %LINE%}; V = {$I '%FPCVERSION%'}; "
      "H = {$I %HOME};\n";
  Check({
      {"added", {"-ai", "-pFPC"}, Input, Input, {}},
      {"read", {"-ri", "-pFPC"}, Input, Input, {}},
      {"no preset", {"-ai"}, Input, "const D = ",
       {"Error File not found: '%DATE%' 1:21"}, 1},
  });
}

// In mode macpas $INCLUDE is no directive, only $I: the file it names is neither added nor
// read.
TEST(LexingRules, MacPascalIncludes) {
  const std::string Input =
      "{$INCLUDE x.inc}{$IFDEF FROMINC}y{$ENDIF};{$I x.inc}{$IFDEF FROMINC}z{$ENDIF}.";
  const std::vector<std::string> Mac = {"-c", "-h", "-pFPC", "-mmacpas"};
  Check(
      {
          {"added", Join(Mac, {"-ai"}), Input, "{$INCLUDE x.inc};i z.", {}},
          {"read", Join(Mac, {"-ri"}), Input, "{$INCLUDE x.inc};{$I x.inc}z.", {}},
          {"by {$MODE MACPAS}", {"-c", "-h", "-pFPC", "-ri"}, "{$MODE MACPAS}" + Input,
           "{$MODE MACPAS}{$INCLUDE x.inc};{$I x.inc}z.", {}},
          {"mode fpc", {"-c", "-h", "-pFPC", "-ri"}, Input, "{$INCLUDE x.inc}y;{$I x.inc}z.", {}},
          {"no preset", {"-c", "-h", "-mmacpas", "-ai"}, Input, "i y;i z.", {}},
      },
      {{"x.inc", "{$DEFINE FROMINC}i"}});
}

// -ti takes the times of the include files read: a file that happens to carry the name of a
// compile-time string, or that a directive of no include names, is none of them.
TEST(LexingRules, IncludesThatAreNoneHaveNoTimes) {
  namespace fs = std::filesystem;
  struct TCase {
    std::string Name;
    std::vector<std::string> Options;
    std::string Input, File, Output;  // File: the one that Input might name
    bool Included;
  } const Cases[] = {
      {"no preset", {}, "const D = {$I %DATE%};\n", "%DATE%.pas", "const D = 'x';\n", true},
      {"compile-time string", {"-pFPC"}, "const D = {$I %DATE%};\n", "%DATE%.pas",
       "const D = {$I %DATE%};\n", false},
      {"$INCLUDE in mode macpas", {"-pFPC", "-mmacpas"}, "const D = {$INCLUDE x.inc};\n", "x.inc",
       "const D = {$INCLUDE x.inc};\n", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    Dir.Write("in.pas", C.Input);
    Dir.Write(C.File, "'x'");
    const auto Old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(Dir.Path("in.pas"), Old);
    fs::last_write_time(Dir.Path(C.File), Old + std::chrono::hours(24 * 100));
    std::vector<std::string> Params = C.Options;
    Params.insert(Params.end(), {"-o", "-ti", "-ai", Dir.Path("in.pas"), Dir.Path("out.pas")});
    const TCopyRun R = RunCopy(true, Params, Dir.Path("out.pas"));
    ASSERT_EQ(R.ExitCode, 0) << R.Console;
    EXPECT_EQ(R.Output, C.Output);
    // The two candidates are 100 days apart; the output's time may be rounded.
    const auto Gap = fs::last_write_time(Dir.Path("out.pas")) -
                     fs::last_write_time(Dir.Path(C.Included ? C.File : "in.pas"));
    EXPECT_LT(std::chrono::abs(Gap), std::chrono::seconds(1));
  }
}

TEST(LexingRules, MacPascalConditionals) {
  const std::vector<std::string> Mac = {"-c", "-h", "-e", "-pFPC", "-mmacpas"};
  Check({
      {"$IFC and $ELSEC", Mac, "{$IFC FALSE}a{$ELSEC}b{$ENDC}", "b", {}},
      {"$ELIFC", Mac, "{$IFC FALSE}a{$ELIFC TRUE}b{$ELSEC}c{$ENDC}", "b", {}},
      {"$IFOPT is no directive there", Mac, "{$IFOPT I+}a{$ELSEC}b{$ENDC}",
       "{$IFOPT I+}a", {"Error Unexpected $ELSE conditional directive 1:21"}, 1},
      {"$ENDIF closes $IFC", Mac, "{$IFC FALSE}a{$ENDIF}b", "b", {}},
      {"$ELSEC after $IFDEF", Mac, "{$IFDEF NEVER}a{$ELSEC}b{$ENDC}", "b", {}},
      {"unknown stays whole",
       Join(Mac, {"-k"}),
       "{$IFC Y}a{$ELSEC}b{$ENDC}",
       "{$IFC Y}a{$ELSEC}b{$ENDC}",
       {}},
      {"other modes: no conditionals",
       {"-c", "-h", "-e", "-pFPC"},
       "{$IFC FALSE}a{$ENDC}",
       "{$IFC FALSE}a{$ENDC}",
       {}},
      {"macpas by directive",
       {"-c", "-h", "-e", "-pFPC"},
       "{$MODE MACPAS}{$IFC FALSE}a{$ENDC}",
       "{$MODE MACPAS}",
       {}},
  });
}

// Mac Pascal's $SETC gives its name a value that -e decides conditions with, as fpc does; the
// directive stays. A name without a value in a condition is an error for fpc: the conditional
// stays whole, with a warning.
TEST(LexingRules, MacPascalSetC) {
  const std::vector<std::string> Mac = {"-c", "-h", "-e", "-pFPC", "-mmacpas"};
  const std::string Malformed = "Malformed conditional expression ";
  Check({
      {"an integer", Mac, "{$SETC X := 3}{$IFC X = 3}a{$ELSEC}c{$ENDC}", "{$SETC X := 3}a", {}},
      {"Booleans, with =", Mac,
       "{$SETC A = TRUE}{$SETC B := A and (2 > 3)}{$IFC A}a;{$ENDC}{$IFC B}b{$ELSEC}c{$ENDC}",
       "{$SETC A = TRUE}{$SETC B := A and (2 > 3)}a;c", {}},
      {"it stays with -$", Join(Mac, {"-$"}), "{$SETC X := 3}{$FOO}{$IFC X = 3}a{$ENDC}",
       "{$SETC X := 3}a", {}},
      {"$IF reads it too", Mac, "{$SETC X := 3}{$IF X > 1}a{$ENDIF}", "{$SETC X := 3}a", {}},
      {"the name is defined", Mac, "{$SETC X := 0}{$IFDEF X}a{$ENDC}{$IFC Defined X}b{$ENDC}",
       "{$SETC X := 0}a b", {}},
      {"set again", Mac, "{$SETC X := 1}{$SETC X := X + 1}{$IFC X = 2}a{$ENDC}",
       "{$SETC X := 1}{$SETC X := X + 1}{$IFC X = 2}a{$ENDC}", {Malformed + "1:33"}},
      {"in a branch not taken", Mac, "{$IFC FALSE}{$SETC X := 1}{$ENDC}{$IFC X = 1}a{$ENDC}",
       "{$IFC X = 1}a{$ENDC}", {Malformed + "1:46"}},
      {"in a branch not known", Join(Mac, {"-k"}),
       "{$IFDEF Y}{$SETC X := 1}{$ENDC}{$IFC X = 1}a{$ENDC}",
       "{$IFDEF Y}{$SETC X := 1}{$ENDC}{$IFC X = 1}a{$ENDC}", {}},
      {"an undefined name", Mac, "{$IFC NONE}a{$ELSEC}b{$ENDC}", "{$IFC NONE}a{$ELSEC}b{$ENDC}",
       {Malformed + "1:12"}},
      {"a symbol without a value", Mac, "{$IFC FPC}a{$ENDC}", "{$IFC FPC}a{$ENDC}",
       {Malformed + "1:11"}},
      {"$UNDEF takes the value", Mac, "{$SETC X := 3}{$UNDEF X}{$IFC X = 3}a{$ENDC}",
       "{$SETC X := 3}{$IFC X = 3}a{$ENDC}", {Malformed + "1:37"}},
      {"no Boolean or integer", Mac, "{$SETC X := 1.5}{$SETC Y 2}",
       "{$SETC X := 1.5}{$SETC Y 2}", {Malformed + "1:17", Malformed + "1:28"}},
      // $DEFINEC defines a macro, whose text is no value here; $UNDEFC is $UNDEF.
      {"$DEFINEC", Mac, "{$DEFINEC X 1}{$IFDEF X}a{$ENDC}{$IFC X = 1}b{$ENDC}",
       "{$DEFINEC X 1}a{$IFC X = 1}b{$ENDC}", {}},
      {"$UNDEFC", Mac, "{$UNDEFC FPC}{$IFDEF FPC}a{$ELSEC}b{$ENDC}", "b", {}},
      {"no $DEFINEC in mode fpc", {"-c", "-h", "-e", "-pFPC"}, "{$DEFINEC X 1}{$IFDEF X}a{$ENDIF}",
       "{$DEFINEC X 1}", {}},
      {"without -e", {"-c", "-h", "-pFPC", "-mmacpas"}, "{$SETC X := 3}{$IFC X = 3}a{$ENDC}",
       "{$SETC X := 3}{$IFC X = 3}a{$ENDC}", {}},
      {"mode fpc", {"-c", "-h", "-e", "-pFPC"}, "{$SETC X := 3}{$IF X = 3}a{$ENDIF}",
       "{$SETC X := 3}{$IF X = 3}a{$ENDIF}", {}},
  });
}

TEST(LexingRules, MultiLineStrings) {
  const std::string Text = "s := '''\n  a { b\n  (* c // {$ENDIF}\n  ''';\nx{c}y";
  const std::string Skipped = "{$IFDEF NEVER}s := '''\n{$ENDIF}\n''';{$ENDIF}z";
  Check({
      {"Delphi 12", {"-C", "-pD12"}, Text, "s := '''\n  a { b\n  (* c // {$ENDIF}\n  ''';\nx y",
       {}},
      {"Delphi 13 Win64", {"-C", "-pD13W64"}, Text,
       "s := '''\n  a { b\n  (* c // {$ENDIF}\n  ''';\nx y", {}},
      {"skipped, Delphi 12", {"-c", "-h", "-pD12"}, Skipped, "z", {}},
      {"more quotes", {"-C", "-pD12"}, "s := '''''\n'''\n''''';x{c}y",
       "s := '''''\n'''\n''''';x y", {}},
      {"Delphi 11", {"-C", "-pD11"}, Text, "s := ", {"Error Unterminated string 1:9"}, 1},
      {"no preset", {"-C"}, Text, "s := ", {"Error Unterminated string 1:9"}, 1},
  });
}

TEST(LexingRules, FreePascalSwitchStates) {
  // $IFOPT stays with -h; the $DEFINE in its branch goes, and says which branch was taken.
  auto Probe = [](const std::string& Switch) {
    return "{$IFOPT " + Switch + "}{$DEFINE ON}{$ENDIF}{$IFDEF ON}on{$ELSE}off{$ENDIF}";
  };
  auto Kept = [](const std::string& Switch, const std::string& Branch) {
    return "{$IFOPT " + Switch + "}{$ENDIF}" + Branch;
  };
  const std::vector<std::string> CH = {"-c", "-h", "-pFPC"};
  Check({
      {"I+ from the start",
       CH,
       "{$IFOPT I+}{$DEFINE A}{$ELSE}{$DEFINE B}{$ENDIF}{$IFDEF A}a{$ENDIF}{$IFDEF B}b{$ENDIF}",
       "{$IFOPT I+}{$ELSE}{$ENDIF}a",
       {}},
      {"I- without a preset", {"-c", "-h"}, Probe("I+"), Kept("I+", "off"), {}},
      {"G J X on", CH, Probe("G+") + Probe("J+") + Probe("X+"),
       Kept("G+", "on") + Kept("J+", "on") + Kept("X+", "on"), {}},
      {"H- in mode fpc", CH, Probe("H+"), Kept("H+", "off"), {}},
      {"H+ in mode delphi", Join(CH, {"-mdelphi"}), Probe("H+"), Kept("H+", "on"), {}},
      {"V+ in mode tp", Join(CH, {"-mtp"}), Probe("V+"), Kept("V+", "on"), {}},
      {"H+ after {$MODE DELPHI}", CH, "{$MODE DELPHI}" + Probe("H+"),
       "{$MODE DELPHI}" + Kept("H+", "on"), {}},
      // The compiler may take the mode or not: $H is unknown, and the probe stays whole.
      {"{$MODE DELPHI} in an undecided $IF", CH, "{$IF Defined(A)}{$MODE DELPHI}{$IFEND}" +
       Probe("H+"), "{$IF Defined(A)}{$MODE DELPHI}{$IFEND}" + Probe("H+"), {}},
      {"L set is ignored", CH, "{$L+}{$LOCALSYMBOLS ON}" + Probe("L+"),
       "{$L+}{$LOCALSYMBOLS ON}" + Kept("L+", "off"), {}},
      {"L set in Delphi 7", {"-c", "-h", "-pD7"}, "{$L-}{$L+}" + Probe("L+"),
       "{$L-}{$L+}" + Kept("L+", "on"), {}},
      {"A off in Free Pascal, on in Delphi 7", CH, Probe("A-"), Kept("A-", "on"), {}},
      // D, P and X hold for the whole unit: fpc takes them where it takes {$MODE}.
      {"X in the heading", CH, "program p; {$X-}" + Probe("X+"),
       "program p; {$X-}" + Kept("X+", "off"), {}},
      {"X after the heading", CH, "program p; const a = 1; {$X-}" + Probe("X+"),
       "program p; const a = 1; {$X-}" + Kept("X+", "on"), {}},
      {"D after interface", CH, "unit u; interface {$DEBUGINFO ON}" + Probe("D+"),
       "unit u; interface {$DEBUGINFO ON}" + Kept("D+", "on"), {}},
      {"D after a declaration", CH, "unit u; interface const a = 1; {$D+}" + Probe("D+"),
       "unit u; interface const a = 1; {$D+}" + Kept("D+", "off"), {}},
      {"a declaration in a branch not taken", CH,
       "program p; {$IFOPT R+}const a = 1;{$ENDIF} {$X-}" + Probe("X+"),
       "program p; {$IFOPT R+}const a = 1;{$ENDIF} {$X-}" + Kept("X+", "off"), {}},
      {"the heading may end in an undecided $IF", CH,
       "program p; {$IF Defined(A)}const a = 1;{$IFEND} {$X-}" + Probe("X+"),
       "program p; {$IF Defined(A)}const a = 1;{$IFEND} {$X-}" + Probe("X+"), {}},
  });
}

// Free Pascal's mode symbols follow -m, {$MODE} and the string mode switches as fpc's do
// (measured with fpc 3.2.2): the mode left loses its symbol, and a mode with Unicode strings
// adds UNICODE and FPC_UNICODESTRINGS, which only a mode without a default string type removes.
TEST(LexingRules, ModeSymbols) {
  // The symbols defined, and H+ by the $DEFINE that its $IFOPT branch holds.
  const std::string Probe =
      "{$IFDEF FPC_DELPHI}D;{$ENDIF}{$IFDEF FPC_OBJFPC}O;{$ENDIF}{$IFDEF FPC_TP}T;{$ENDIF}"
      "{$IFDEF FPC_MACPAS}M;{$ENDIF}{$IFDEF UNICODE}U;{$ENDIF}{$IFDEF FPC_UNICODESTRINGS}S;{$ENDIF}"
      "{$IFOPT H+}{$DEFINE HON}{$ENDIF}{$IFDEF HON}H;{$ENDIF}.";
  const std::string Kept = "{$IFOPT H+}{$ENDIF}";
  const std::vector<std::string> CH = {"-c", "-h", "-pFPC"};
  auto With = [&](std::vector<std::string> More) { return Join(CH, More); };
  Check({
      {"mode fpc: none", CH, Probe, Kept + ".", {}},
      {"-mdelphi", With({"-mdelphi"}), Probe, "D;" + Kept + "H;.", {}},
      {"-mtp", With({"-mtp"}), Probe, "T;" + Kept + ".", {}},
      {"-mdelphiunicode", With({"-mdelphiunicode"}), Probe, "D;U;S;" + Kept + "H;.", {}},
      {"the last -m", With({"-mobjfpc", "-mdelphi"}), Probe, "D;" + Kept + "H;.", {}},
      {"{$MODE DELPHI}", CH, "{$MODE DELPHI}" + Probe, "{$MODE DELPHI}D;" + Kept + "H;.", {}},
      {"the mode left loses its symbol", With({"-mobjfpc"}), "{$MODE TP}" + Probe,
       "{$MODE TP}T;" + Kept + ".", {}},
      {"a second {$MODE} is ignored", CH, "{$MODE OBJFPC}{$MODE TP}" + Probe,
       "{$MODE OBJFPC}{$MODE TP}O;" + Kept + ".", {}},
      {"delphi keeps the Unicode symbols", With({"-mdelphiunicode"}), "{$MODE DELPHI}" + Probe,
       "{$MODE DELPHI}D;U;S;" + Kept + "H;.", {}},
      {"objfpc drops them", With({"-mdelphiunicode"}), "{$MODE OBJFPC}" + Probe,
       "{$MODE OBJFPC}O;" + Kept + ".", {}},
      {"UNICODESTRINGS", CH, "{$MODESWITCH UNICODESTRINGS}" + Probe,
       "{$MODESWITCH UNICODESTRINGS}U;S;" + Kept + "H;.", {}},
      {"UNICODESTRINGS off again", CH,
       "{$MODESWITCH UNICODESTRINGS}{$MODESWITCH UNICODESTRINGS OFF}" + Probe,
       "{$MODESWITCH UNICODESTRINGS}{$MODESWITCH UNICODESTRINGS OFF}" + Kept + ".", {}},
      {"off where ANSISTRINGS stays", With({"-mdelphiunicode"}),
       "{$MODESWITCH UNICODESTRINGS-}" + Probe,
       "{$MODESWITCH UNICODESTRINGS-}D;U;S;" + Kept + "H;.", {}},
      {"ANSISTRINGS off in delphi", With({"-mdelphi"}), "{$MODESWITCH ANSISTRINGS-}" + Probe,
       "{$MODESWITCH ANSISTRINGS-}D;" + Kept + ".", {}},
      // fpc sets a $H at the next token, after a mode switch that stands before it.
      {"$H before the mode switch", CH, "{$H+}{$MODESWITCH UNICODESTRINGS-}" + Probe,
       "{$H+}{$MODESWITCH UNICODESTRINGS-}" + Kept + "H;.", {}},
      {"$H a token before", CH, "{$H+}program p;{$MODESWITCH UNICODESTRINGS-}" + Probe,
       "{$H+}program p;{$MODESWITCH UNICODESTRINGS-}" + Kept + ".", {}},
      // Command-line order: -u after -m removes the symbol, before it does not.
      {"-u after -m", With({"-mdelphi", "-uFPC_DELPHI"}), Probe, Kept + "H;.", {}},
      {"-u before -m", {"-c", "-h", "-uFPC_DELPHI", "-pFPC", "-mdelphi"}, Probe,
       "D;" + Kept + "H;.", {}},
      {"-d stays through {$MODE}", With({"-dFPC_DELPHI"}), "{$MODE OBJFPC}" + Probe,
       "{$MODE OBJFPC}D;O;" + Kept + ".", {}},
      {"a branch not taken", {"-c", "-h+NEVER", "-pFPC"},
       "{$IFDEF NEVER}{$MODE DELPHI}{$ENDIF}{$IFDEF FPC_DELPHI}D;{$ENDIF}.",
       "{$IFDEF NEVER}{$MODE DELPHI}{$ENDIF}.", {}},
      {"no preset: no symbols", {"-c", "-h"}, "{$MODE DELPHI}" + Probe,
       "{$MODE DELPHI}" + Kept + ".", {}},
      // With -k the mode symbols are known; a {$MODE} in a branch not known makes them unknown.
      {"-k: known", {"-k", "-c", "-h", "-pFPC", "-mobjfpc"},
       "{$IFDEF FPC_OBJFPC}O;{$ENDIF}{$IFDEF FPC_DELPHI}D;{$ENDIF}.", "O;.", {}},
      {"-k: unknown after an unknown {$MODE}", {"-k", "-c", "-h", "-pFPC"},
       "{$IFDEF X}{$MODE DELPHI}{$ENDIF}{$IFDEF FPC_DELPHI}D;{$ENDIF}{$IFDEF FPC_TP}T;{$ENDIF}.",
       "{$IFDEF X}{$MODE DELPHI}{$ENDIF}{$IFDEF FPC_DELPHI}D;{$ENDIF}.", {}},
  });
}

// fpc takes {$MODE} and {$MODESWITCH} only up to the first token after the heading of a
// program or library, after a unit's "interface", or before the first token of a file without
// a heading (measured with fpc 3.2.2, which ignores a later one: "Misplaced global compiler
// switch"). '@' marks where the directive stands.
TEST(LexingRules, ModeTakenInTheHeadingOnly) {
  const std::string Probe = "{$IFDEF FPC_DELPHI}D;{$ENDIF}{$IFDEF UNICODE}U;{$ENDIF}";
  struct TPlace {
    std::string Name, Text;
    bool Taken;
  } const Places[] = {
      {"before the unit", "@unit u; interface\n#", true},
      {"between unit and interface", "unit u; @interface\n#", true},
      {"just after interface", "unit u; interface@\n#", true},
      {"after uses", "unit u; interface uses a;@\n#", false},
      {"inside uses", "unit u; interface uses@ a;\n#", false},
      {"after the program heading", "program p(input);@\n#", true},
      {"after a library heading", "library l;@\n#", true},
      {"after a dotted program name", "program a.b;@\n#", true},
      {"after uses in a program", "program p; uses a;@\n#", false},
      {"after a declaration", "program p; const a = 1;@\n#", false},
      {"first in a file", "@const a = 1;\n#", true},
      {"after the first token", "const@ a = 1;\n#", false},
      {"after a removed branch", "program p; {$IFDEF NEVER}const a = 1;{$ENDIF}@\n#", true},
      {"after a kept branch not taken", "program p; {$IFOPT R+}const a = 1;{$ENDIF}@\n#", true},
  };
  const auto Replace = [](std::string S, char Mark, const std::string& By) {
    S.replace(S.find(Mark), 1, By);
    return S;
  };
  std::vector<TLexCase> Cases;
  const std::pair<std::string, std::string> Directives[] = {
      {"{$MODE DELPHI}", "D;"}, {"{$MODESWITCH UNICODESTRINGS}", "U;"}};
  for (const auto& [Directive, Symbol] : Directives) {
    for (const TPlace& P : Places) {
      const std::string In = Replace(Replace(P.Text, '@', Directive), '#', Probe);
      // The conditional directives go; what the probe kept is the symbol fpc has.
      std::string Out = Replace(Replace(P.Text, '@', Directive), '#', P.Taken ? Symbol : "");
      const std::size_t Never = Out.find("{$IFDEF NEVER}");
      if (Never != std::string::npos) Out.erase(Never, Out.find("{$ENDIF}") + 8 - Never);
      Cases.push_back({P.Name + ", " + Directive, {"-c", "-h", "-pFPC"}, In, Out, {}});
    }
  }
  // In mode macpas fpc takes no {$MODE} after "unit".
  Cases.push_back({"macpas unit", {"-c", "-h", "-pFPC", "-mmacpas"},
                   "unit u; {$MODE DELPHI}interface\n" + Probe,
                   "unit u; {$MODE DELPHI}interface\n", {}});
  // A silently read file's declarations end the heading too.
  Cases.push_back({"after a declaration in a read file", {"-c", "-h", "-pFPC", "-ri"},
                   "unit u; interface {$I d.inc}\n" + Probe, "unit u; interface {$I d.inc}\n",
                   {}});
  Check(Cases, {{"d.inc", "{$DEFINE X}\nconst a = 1;\n{$MODESWITCH UNICODESTRINGS}"}});
}

// fpc is the judge: each unit and the output of "-c -h -C -e -pFPC" with -ri and with -ai
// compile to the same object code in the modes given.
TEST(LexingRules, FpcCompilesTheOutputToTheSameCode) {
  if (!FpcAvailable()) GTEST_SKIP() << "fpc is not installed";
  // Which of the mode symbols are defined, and $H.
  std::string ModeProbe;
  for (const char* Symbol :
       {"FPC_DELPHI", "FPC_OBJFPC", "FPC_TP", "UNICODE", "FPC_UNICODESTRINGS"})
    ModeProbe += std::string("{$IFDEF ") + Symbol + "}const " + Symbol + ": Byte = 1;{$ENDIF}\n";
  ModeProbe += "{$IFOPT H+}const H: Byte = 1;{$ELSE}const H: Byte = 2;{$ENDIF}";
  struct TUnit {
    std::string Name;
    std::string Body;  // between "interface" and "implementation"
    std::vector<std::string> Modes;
  } const Units[] = {
      {"numbers", "const A: Integer = %1010; B: Integer = &17; C: Integer = %1 + &7;",
       {"fpc", "objfpc"}},
      {"octal and escapes", "const B: Integer = &17; var &end, &Array: Integer; &begin: Byte;",
       {"fpc", "objfpc", "delphi"}},
      {"nested comments",
       "{ a { b } {$DEFINE A} }(* c (* {$DEFINE B} *) *)\n"
       "{$IFDEF A}const A: Integer = 1;{$ELSE}const A: Integer = 2;{$ENDIF}\n"
       "{$IFDEF B}const B: Integer = 1;{$ELSE}const B: Integer = 2;{$ENDIF}",
       {"fpc", "objfpc"}},
      {"flat comments",
       "{ a { b }{$DEFINE A}(* c (* d *){$DEFINE B}\n"
       "{$IFDEF A}const A: Integer = 1;{$ELSE}const A: Integer = 2;{$ENDIF}\n"
       "{$IFDEF B}const B: Integer = 1;{$ELSE}const B: Integer = 2;{$ENDIF}",
       {"delphi"}},
      {"nesting switched",
       "{$MODESWITCH NESTEDCOMMENTS-}{ a { b }{$DEFINE A}\n"
       "{$MODESWITCH NESTEDCOMMENTS+}{ c { d } {$DEFINE B} }\n"
       "{$IFDEF A}const A: Integer = 1;{$ELSE}const A: Integer = 2;{$ENDIF}\n"
       "{$IFDEF B}const B: Integer = 1;{$ELSE}const B: Integer = 2;{$ENDIF}",
       {"fpc", "objfpc", "delphi"}},
      {"skipped nested comments",
       "{$IFDEF NEVER}{ a { b } {$ENDIF} }(* (* {$ELSE} *) *){$ELSE}const A: Integer = 1;"
       "{$ENDIF}",
       {"fpc", "objfpc"}},
      {"nested directives", "{$INFO a { b } c}{$DEFINE A { } }{$IFDEF A}const A: Byte = 1;{$ENDIF}",
       {"fpc", "objfpc"}},
      {"compile-time strings",
       "const V: string[9] = {$I %FPCVERSION%}; T: string[9] = {$INCLUDE %FPCTARGETOS%};\n"
       "C: string[9] = {$I '%FPCTARGETCPU%'};",
       {"fpc", "objfpc", "delphi"}},
      {"switch states",
       "{$IFOPT I+}const I: Byte = 1;{$ELSE}const I: Byte = 2;{$ENDIF}\n"
       "{$IFOPT H+}const H: Byte = 1;{$ELSE}const H: Byte = 2;{$ENDIF}\n"
       "{$IFOPT V+}const V: Byte = 1;{$ELSE}const V: Byte = 2;{$ENDIF}\n"
       "{$L+}{$IFOPT L+}const L: Byte = 1;{$ELSE}const L: Byte = 2;{$ENDIF}",
       {"fpc", "objfpc", "delphi"}},
      // fpc takes {$X-} just after interface, and neither {$X+} nor {$D+} after a declaration.
      {"switches of the whole unit",
       "{$X-}{$IFOPT X-}{$DEFINE XOFF}{$ENDIF}\nconst A: Byte = 1;\n"
       "{$X+}{$D+}{$IFOPT X-}{$DEFINE XOFF2}{$ENDIF}{$IFOPT D+}{$DEFINE DON}{$ENDIF}\n"
       "{$IFDEF XOFF}const X: Byte = 1;{$ELSE}const X: Byte = 2;{$ENDIF}\n"
       "{$IFDEF XOFF2}const X2: Byte = 1;{$ELSE}const X2: Byte = 2;{$ENDIF}\n"
       "{$IFDEF DON}const D: Byte = 1;{$ELSE}const D: Byte = 2;{$ENDIF}",
       {"fpc", "objfpc"}},
      {"mode symbols", ModeProbe, {"fpc", "objfpc", "delphi", "delphiunicode", "tp"}},
      {"mode directive", "{$MODE OBJFPC}" + ModeProbe, {"fpc", "delphi", "delphiunicode"}},
      {"string mode switches", "{$MODESWITCH UNICODESTRINGS}" + ModeProbe, {"fpc", "objfpc"}},
      {"string mode switch off", "{$MODESWITCH ANSISTRINGS-}" + ModeProbe,
       {"delphi", "delphiunicode"}},
      {"macpas $SETC",
       "{$SETC A := 3}{$SETC B = A > 2}\n"
       "{$IFC B}const X: Byte = 1;{$ELSEC}const X: Byte = 2;{$ENDC}\n"
       "{$IF A = 3}const Y: Byte = 1;{$ENDIF}{$IFC DEFINED A}const Z: Byte = 1;{$ENDC}",
       {"macpas"}},
      // fpc ignores both directives, with a warning.
      {"misplaced mode directives",
       "const Early: Byte = 1;\n{$MODE DELPHI}{$MODESWITCH UNICODESTRINGS}\n" + ModeProbe,
       {"fpc", "objfpc"}},
      // fpc warns of the $INCLUDE and reads on.
      {"macpas includes",
       "{$INCLUDE x.inc}{$IFDEF FROMINC}const A: Byte = 1;{$ELSE}const A: Byte = 2;{$ENDIF}\n"
       "{$I x.inc}{$IFDEF FROMINC}const B: Byte = 1;{$ELSE}const B: Byte = 2;{$ENDIF}",
       {"macpas"}},
  };
  TTempDir Dir;
  for (const char* Folder : {"orig", "outp"})
    Dir.Write(std::string(Folder) + "/x.inc", "{$DEFINE FROMINC}");
  for (const TUnit& U : Units) {
    for (const std::string& Mode : U.Modes) {
      for (const bool Add : {false, true}) {
        SCOPED_TRACE(U.Name + ", mode " + Mode + (Add ? ", -ai" : ", -ri"));
        // The variable gives every unit an object file.
        const std::string Source = "unit probe;\ninterface\n" + U.Body +
                                   "\nvar Probed: Int64;\nimplementation\nend.\n";
        Dir.Write("orig/probe.pas", Source);
        std::filesystem::create_directories(Dir.Path("outp"));
        std::vector<std::string> Params = {"-o", "-c", "-h", "-C", "-e", "-pFPC", "-m" + Mode};
        Params.push_back(Add ? "-ai" : "-ri");
        Params.insert(Params.end(), {Dir.Path("orig/probe.pas"), Dir.Path("outp/probe.pas")});
        const TCopyRun Run = RunCopy(true, Params, Dir.Path("outp/probe.pas"));
        ASSERT_EQ(Run.ExitCode, 0) << Run.Console;
        const std::string Options = "-M" + Mode;
        const TFpcObject Before = FpcCompileUnit(Dir.Path("orig/probe.pas"), Options);
        const TFpcObject After = FpcCompileUnit(Dir.Path("outp/probe.pas"), Options);
        ASSERT_TRUE(Before.Compiled) << Before.Messages;
        ASSERT_TRUE(After.Compiled) << After.Messages << "\n" << Run.Output;
        EXPECT_TRUE(Before.Object == After.Object) << Run.Output;
      }
    }
  }
}
