// Removed branches read as the compilers read them: a directive written inside a comment or a
// string of a removed branch is text, and a branch or a conditional that the input never closes
// is reported. Where Free Pascal is installed, every case that is a program is compiled before
// and after the run, and both programs must print the same.

#include "driver/PasmillRunner.h"
#include "support/FpcRun.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

struct TSkipCase {
  std::string Name;
  std::vector<std::string> Options;  // before the two file names
  std::string Source;                // in.pas
  std::vector<TFile> Files;          // include files
  std::vector<std::string> Lines;    // the console after the banner
  int ExitCode;
  std::string Output;
  bool Program;  // a program that fpc compiles, before the run and after it
  // fpc's options for each way that the conditions the run leaves undecided can go (-dA and
  // none, say), each compiled before and after the run; none: the run's own -d options only.
  std::vector<std::string> Ways = {};
};

// The console of a run that a scanner error ends.
std::vector<std::string> Failed(const std::string& Error, const std::string& FileLine) {
  return {"In:  in.pas", "Out: out.pas", "  Error: " + Error, "    File: " + FileLine};
}

const std::string MissingEndIf = "Missing $ENDIF conditional directive";

std::vector<std::string> Warnings(const std::vector<std::string>& FileLines) {
  std::vector<std::string> Lines;
  for (const std::string& F : FileLines) {
    Lines.push_back("  Warning: " + MissingEndIf);
    Lines.push_back("    File: " + F);
  }
  return Lines;
}

// Runs the case in a folder of its own; with Compile, also compiles the input and the output.
void Check(const TSkipCase& C, bool Compile) {
  SCOPED_TRACE(C.Name);
  TTempDir Dir;
  Dir.Write("in.pas", C.Source);
  for (const TFile& F : C.Files)
    Dir.Write(F.Name, F.Bytes);
  std::vector<std::string> Args = C.Options;
  Args.insert(Args.end(), {"in.pas", "out.pas"});
  const TRunResult R = RunPasmill(Args, Dir.Path());
  EXPECT_EQ(R.Console, ConsoleText(C.Lines));
  EXPECT_EQ(R.ExitCode, C.ExitCode);
  EXPECT_EQ(Dir.Read("out.pas"), C.Output);
  if (!Compile || !C.Program) return;
  std::string FpcOptions = "-Mdelphi";
  for (const std::string& O : C.Options)
    if (O.starts_with("-d")) FpcOptions += " " + O;
  const std::vector<std::string> Ways = C.Ways.empty() ? std::vector<std::string>{""} : C.Ways;
  for (const std::string& Way : Ways) {
    SCOPED_TRACE("fpc " + FpcOptions + " " + Way);
    const TFpcResult Before = FpcCompileAndRun(Dir.Path("in.pas"), FpcOptions + " " + Way);
    const TFpcResult After = FpcCompileAndRun(Dir.Path("out.pas"), FpcOptions + " " + Way);
    ASSERT_TRUE(Before.Compiled) << Before.Messages;
    ASSERT_TRUE(After.Compiled) << After.Messages;
    EXPECT_EQ(After.Output, Before.Output);
  }
}

// Each directive that moves a removed branch on, hidden in each kind of comment and in a
// string, at the branch's own level and one level down: none of them counts.
std::vector<TSkipCase> HiddenDirectives() {
  const char* const Directives[] = {"{$ENDIF}", "{$ELSE}", "{$IFDEF B}"};
  std::vector<TSkipCase> Cases;
  for (const std::string Directive : Directives) {
    // A "{ }" comment holds the "(*$ *)" form, so that its own "}" does not end it.
    std::string Paren = Directive;
    Paren.replace(0, 2, "(*$");
    Paren.replace(Paren.size() - 1, 1, "*)");
    const std::string Holders[] = {
        "  s := 'x'; // " + Directive,
        "  { " + Paren + " } s := 'x';",
        "  (* " + Directive + " *) s := 'x';",
        "  s := '" + Directive + "';",
    };
    for (const std::string& Holder : Holders) {
      for (const bool Nested : {false, true}) {
        if (Nested && Directive == "{$ELSE}") continue;  // it counts only at the branch's level
        const std::string Inner = Nested ? "{$IFDEF B}\n" + Holder + "\n{$ENDIF}" : Holder;
        Cases.push_back(
            {Holder + (Nested ? ", nested" : ""),
             {"-c", "-h"},
             "program p;\nvar s: string;\nbegin\n  s := '';\n{$IFDEF A}\n" + Inner +
                 "\n  writeln('a');\n{$ELSE}\n  writeln('not a');\n{$ENDIF}\n"
                 "  writeln('end', s);\nend.\n",
             {},
             Completed(13 + (Nested ? 2 : 0)),
             0,
             "program p;\nvar s: string;\nbegin\n  s := '';\n\n  writeln('not a');\n\n"
             "  writeln('end', s);\nend.\n",
             true});
      }
    }
  }
  return Cases;
}

std::vector<TSkipCase> TextCases() {
  return {
      {"the five lines: \"{$IF\" in a // comment hides nothing",
       {"-c", "-h"},
       "program p;\nbegin\n{$IFDEF A}\n// use {$IF X here\n{$IFNDEF B}\nwriteln('x');\n{$ENDIF}\n"
       "{$ENDIF}\nwriteln('y');\nend.\n",
       {},
       Completed(11),
       0,
       "program p;\nbegin\n\nwriteln('y');\nend.\n",
       true},
      {"an apostrophe opens a string to the end of the line",
       {"-c", "-h"},
       "program p;\nbegin\n{$IFDEF A}\n  don't {$ENDIF}\n  writeln('a');\n{$ENDIF}\n"
       "  writeln('end');\nend.\n",
       {},
       Completed(9),
       0,
       "program p;\nbegin\n\n  writeln('end');\nend.\n",
       true},
      {"a doubled quote, and a comment that does not close itself",
       {"-c", "-h"},
       "program p;\nbegin\n{$IFDEF A}\n  writeln('it''s {$ENDIF}'); (*) {$ELSE} *)\n"
       "  { (* } writeln('a');\n{$ELSE}\n  writeln('not a');\n{$ENDIF}\nend.\n",
       {},
       Completed(10),
       0,
       "program p;\nbegin\n\n  writeln('not a');\n\nend.\n",
       true},
      {"comments and strings of kept text hold directives",
       {"-c", "-h"},
       "program p;\nbegin\n{$IFNDEF A}\n  writeln('{$ENDIF}'); // {$ENDIF}\n"
       "  (* {$ELSE} *) writeln('kept');\n{$ENDIF}\n  (* {$IFDEF A} *) writeln('end');\nend.\n",
       {},
       Completed(9),
       0,
       "program p;\nbegin\n\n  writeln('{$ENDIF}'); // {$ENDIF}\n"
       "  (* {$ELSE} *) writeln('kept');\n\n  (* {$IFDEF A} *) writeln('end');\nend.\n",
       true},
      // The state of a switch shows through a symbol that a kept $IFOPT defines.
      {"a switch in a comment of a removed branch",
       {"-c", "-h"},
       "program p;\nbegin\n{$IFDEF A}\n  // {$R+}\n  writeln('a');\n{$ENDIF}\n"
       "{$IFOPT R+}{$DEFINE RR}{$ENDIF}\n{$IFDEF RR}\n  writeln('r+');\n{$ENDIF}\nend.\n",
       {},
       Completed(12),
       0,
       "program p;\nbegin\n\n{$IFOPT R+}{$ENDIF}\n\nend.\n",
       true},
      // The compilers take no switch from text they skip.
      {"a switch directive of a removed branch",
       {"-c", "-h"},
       "program p;\nbegin\n{$IFDEF A}\n  {$R+} {$RANGECHECKS ON}\n  writeln('a');\n{$ENDIF}\n"
       "{$IFOPT R+}{$DEFINE RR}{$ENDIF}\n{$IFDEF RR}\n  writeln('r+');\n{$ENDIF}\nend.\n",
       {},
       Completed(12),
       0,
       "program p;\nbegin\n\n{$IFOPT R+}{$ENDIF}\n\nend.\n",
       true},
      {"a removed branch opened in an include file closes in the includer",
       {"-c", "-h", "-ai"},
       "program p;\nbegin\n{$I open.inc}\n  writeln('a'); // {$ENDIF}\n{$ENDIF}\n"
       "  writeln('end');\nend.\n",
       {{"open.inc", "{$IFDEF A}\n  writeln('inc'); { {$ENDIF} }\n"}},
       Completed(8),
       0,
       "program p;\nbegin\n\n  writeln('end');\nend.\n",
       true},
      {"without -c nothing changes",
       {"-h"},
       "program p;\nbegin\n{$IFDEF A}\n  writeln('a'); // {$ENDIF}\n{$ENDIF}\nend.\n",
       {},
       Completed(7),
       0,
       "program p;\nbegin\n{$IFDEF A}\n  writeln('a'); // {$ENDIF}\n{$ENDIF}\nend.\n",
       true},
  };
}

std::vector<TSkipCase> UnclosedCases() {
  const std::string Kept = "program p;\nbegin\n{$IFOPT R-}\n  writeln('r-');\nend.\n";
  return {
      {"the input ends in a removed branch",
       {"-c", "-h"},
       "program p;\nbegin\n  {$IFDEF A} writeln('a');\nend.\n",
       {},
       Failed(MissingEndIf, "in.pas, Line 3, Col 13"),
       1,
       "program p;\nbegin\n  ",
       false},
      // Where the input ends, the position stays on its last character, as for every error
      // there.
      {"the input ends in the opening directive",
       {"-c", "-h"},
       "x;\n{$IFDEF A",
       {},
       {"In:  in.pas", "Out: out.pas", "  Warning: Directive not closed before the end of its file",
        "    File: in.pas, Line 2, Col 1", "  Error: " + MissingEndIf,
        "    File: in.pas, Line 2, Col 9"},
       1,
       "x;\n",
       false},
      {"the $ENDIF stands in a comment",
       {"-c", "-h"},
       "x;\n{$IFDEF A}\n// {$ENDIF}\ny;\n",
       {},
       Failed(MissingEndIf, "in.pas, Line 2, Col 11"),
       1,
       "x;\n",
       false},
      {"the input ends in the removed $ELSE branch",
       {"-c", "-h"},
       "x;\n{$IFNDEF A}\ny;\n{$ELSE}\nz;\n",
       {},
       Failed(MissingEndIf, "in.pas, Line 2, Col 12"),
       1,
       "x;\n\ny;\n",
       false},
      {"a removed branch opened in an include file runs to the end",
       {"-c", "-h", "-ai"},
       "x;\n{$I open.inc}\ny;\n",
       {{"open.inc", "\n {$IFDEF A}\n"}},
       Failed(MissingEndIf, "open.inc, Line 2, Col 12"),
       1,
       "x;\n\n ",
       false},
      {"kept conditionals, newest first, one of them in an include file",
       {"-c", "-h", "-ai"},
       "program p;\n{$I open.inc}\nbegin\n{$IFOPT R-}\n  writeln('r-');\nend.\n",
       {{"open.inc", "{$IFNDEF A}\n"}},
       Completed(7, Warnings({"in.pas, Line 4, Col 12", "open.inc, Line 1, Col 12"})),
       0,
       "program p;\n\nbegin\n{$IFOPT R-}\n  writeln('r-');\nend.\n",
       false},
      {"conditionals that stay in the output",
       {"-c"},
       "x;\n{$IFDEF A}\n{$ELSE}\n(*$IFNDEF B*)y;",
       {},
       Completed(4, Warnings({"in.pas, Line 4, Col 14", "in.pas, Line 2, Col 11"})),
       0,
       "x;\n{$IFDEF A}\n{$ELSE}\n(*$IFNDEF B*)y;",
       false},
      {"-n stops before the end", {"-c", "-h", "-n"}, "unit u;\ninterface\n{$IFNDEF A}\n"
       "implementation\nend.\n", {}, Completed(4), 0, "unit u;\ninterface\n\nimplementation",
       false},
      {"-n without implementation reaches the end",
       {"-c", "-n"},
       Kept,
       {},
       Completed(6, Warnings({"in.pas, Line 3, Col 12"})),
       0,
       Kept,
       false},
      {"without -c", {}, Kept, {}, Completed(6), 0, Kept, false},
  };
}

// A switch directive takes effect only in text that is known to be compiled. In a branch that
// the run keeps because it cannot decide it, the compiler may take the switch or not: the
// switch is unknown until a switch directive of known text sets it again, and an $IFOPT of it
// stays whole with the $DEFINE in it, as a conditional of an unknown symbol does. In a branch
// known not to be taken it sets nothing. {$PUSH} and {$POP} save and restore the switches as
// Free Pascal's do. The $DEFINE in the $IFOPT shows which way it went.
std::vector<TSkipCase> SwitchCases() {
  const std::string Head = "program p;\nbegin\n";
  const std::string Probe = "{$IFOPT R+}{$DEFINE RR}{$ENDIF}\n{$IFDEF RR}\n  writeln('r+');\n"
                            "{$ELSE}\n  writeln('r-');\n{$ENDIF}\n";
  // The probe decided: R- and R+.
  const std::string Off = "{$IFOPT R+}{$ENDIF}\n\n  writeln('r-');\n\n";
  const std::string On = "{$IFOPT R+}{$ENDIF}\n\n  writeln('r+');\n\n";
  const std::string End = "end.\n";
  const std::string UnknownA = "{$IFDEF A}\n  {$Q+,R+}\n{$ENDIF}\n";
  const std::string UndecidedIf = "{$IF Defined(A)}\n  {$RANGECHECKS ON}\n{$IFEND}\n";
  const std::string ElseProbe = "{$IFDEF A}\n  {$R+}\n{$ELSE}\n" + Probe + "{$ENDIF}\n";
  const std::string Dead = "{$IFDEF NEVER}\n  {$R+} {$RANGECHECKS ON}\n{$ENDIF}\n";
  const std::string NotTaken = "{$IFOPT Q+}\n  {$R+}\n{$ENDIF}\n";
  // With -k, RR is known to be undefined, and A is unknown.
  const std::vector<std::string> K = {"-k", "-c", "-h", "-uRR"}, H = {"-c", "-h"};
  const std::vector<std::string> EachWay = {"", "-dA"};
  const auto Case = [&](std::string Name, std::vector<std::string> Options, std::string Middle,
                        std::string Output, std::vector<std::string> Ways) {
    const std::string Source = Head + Middle + End;
    const int Lines = int(std::count(Source.begin(), Source.end(), '\n')) + 1;
    return TSkipCase{std::move(Name), std::move(Options), Source, {}, Completed(Lines), 0,
                     Head + Output + End, true, std::move(Ways)};
  };
  return {
      Case("after a branch of an unknown symbol", K, UnknownA + Probe, UnknownA + Probe, EachWay),
      Case("after an undecided $IF, the long form", H, UndecidedIf + Probe, UndecidedIf + Probe,
           EachWay),
      Case("in the $ELSE of the unknown branch", K, ElseProbe, ElseProbe, EachWay),
      Case("after a switch of known text that follows", K, UnknownA + "{$R-}\n" + Probe,
           UnknownA + "{$R-}\n" + Off, EachWay),
      Case("the long form sets it again", H, UndecidedIf + "{$RANGECHECKS ON}\n" + Probe,
           UndecidedIf + "{$RANGECHECKS ON}\n" + On, EachWay),
      Case("a switch set to the state it has stays known", K, "{$IFDEF A}\n  {$R-}\n{$ENDIF}\n" +
           Probe, "{$IFDEF A}\n  {$R-}\n{$ENDIF}\n" + Off, EachWay),
      // -h-RR keeps the $IFDEF NEVER that -c knows to be false, and decides RR.
      Case("in a kept branch known not to be taken", {"-c", "-h-RR"}, Dead + Probe, Dead + Off, {}),
      Case("in the branch of an $IFOPT not taken", H, NotTaken + Probe, NotTaken + Off, {}),
      // {$POP} restores what the {$PUSH} paired with it saved.
      Case("$POP restores the switch", {"-c", "-h", "-pFPC"}, "{$R+}\n{$PUSH}{$R-}{$POP}\n" + Probe,
           "{$R+}\n{$PUSH}{$R-}{$POP}\n" + On, {}),
      Case("nested $PUSH and $POP", H, "{$PUSH}{$R+}{$PUSH}{$RANGECHECKS OFF}{$POP}\n" + Probe,
           "{$PUSH}{$R+}{$PUSH}{$RANGECHECKS OFF}{$POP}\n" + On, {}),
      // The compiler may push or pop there or not: the switch is unknown after the next $POP.
      Case("$PUSH in an undecided branch", K,
           "{$R+}{$PUSH}{$R-}\n{$IFDEF A}{$PUSH}{$ENDIF}\n{$POP}\n" + Probe,
           "{$R+}{$PUSH}{$R-}\n{$IFDEF A}{$PUSH}{$ENDIF}\n{$POP}\n" + Probe, EachWay),
      Case("$POP in an undecided branch", K, "{$PUSH}{$R+}\n{$IFDEF A}{$POP}{$ENDIF}\n" + Probe,
           "{$PUSH}{$R+}\n{$IFDEF A}{$POP}{$ENDIF}\n" + Probe, EachWay),
      // A pair in one branch is read both or neither: what it restores is known.
      Case("a pair inside an undecided branch", K,
           "{$R+}\n{$IFDEF A}{$PUSH}{$R-}{$POP}{$ENDIF}\n" + Probe,
           "{$R+}\n{$IFDEF A}{$PUSH}{$R-}{$POP}{$ENDIF}\n" + On, EachWay),
      Case("a pair around an undecided branch", K,
           "{$R+}{$PUSH}\n{$IFDEF A}{$R-}{$ENDIF}\n{$POP}\n" + Probe,
           "{$R+}{$PUSH}\n{$IFDEF A}{$R-}{$ENDIF}\n{$POP}\n" + On, EachWay),
      Case("a pair after the undecided $PUSH", K,
           "{$IFDEF A}{$PUSH}{$ENDIF}\n{$R+}{$PUSH}{$R-}{$POP}\n" + Probe,
           "{$IFDEF A}{$PUSH}{$ENDIF}\n{$R+}{$PUSH}{$R-}{$POP}\n" + On, EachWay),
      Case("$POP in a kept branch known not to be taken", {"-c", "-h-RR"},
           "{$R+}{$PUSH}{$R-}\n{$IFDEF NEVER}{$POP}{$ENDIF}\n" + Probe,
           "{$R+}{$PUSH}{$R-}\n{$IFDEF NEVER}{$POP}{$ENDIF}\n" + Off, {}),
      // X is a switch of the whole program, which {$POP} leaves as it is (and which fpc takes
      // only before the declarations).
      {"$POP leaves X", H,
       "program p;\n{$X+}{$PUSH}{$X-}{$POP}\n{$IFOPT X+}{$DEFINE XX}{$ENDIF}\nbegin\n{$IFDEF XX}\n"
       "  writeln('x+');\n{$ELSE}\n  writeln('x-');\n{$ENDIF}\nend.\n",
       {}, Completed(11), 0,
       "program p;\n{$X+}{$PUSH}{$X-}{$POP}\n{$IFOPT X+}{$ENDIF}\nbegin\n\n"
       "  writeln('x-');\n\nend.\n",
       true},
  };
}

// A second $ELSE, or an $ELSEIF after $ELSE or after $IFDEF, is an error in kept text and in
// removed text alike, at any level (the compilers reject both).
std::vector<TSkipCase> MisplacedElseCases() {
  const std::string Else = "Unexpected $ELSE conditional directive";
  const std::string ElseIf = "Unexpected $ELSEIF conditional directive";
  return {
      {"a second $ELSE nested in a removed branch",
       {"-c", "-h"},
       "x;\n{$IFDEF A}\n{$IFDEF B}b{$ELSE}c{$ELSE}d{$ENDIF}\n{$ENDIF}\ny;\n",
       {},
       Failed(Else, "in.pas, Line 3, Col 27"),
       1,
       "x;\n",
       false},
      {"$ELSEIF after $ELSE nested in a removed branch",
       {"-c", "-h", "-e"},
       "x;\n{$IFDEF A}\n{$IF B}b{$ELSE}c{$ELSEIF C}d{$IFEND}\n{$ENDIF}\ny;\n",
       {},
       Failed(ElseIf, "in.pas, Line 3, Col 28"),
       1,
       "x;\n",
       false},
      {"$ELSEIF after $IFDEF nested in a removed branch",
       {"-c", "-h"},
       "x;\n{$IFDEF A}\n{$IFDEF B}b{$ELSEIF C}c{$ENDIF}\n{$ENDIF}\ny;\n",
       {},
       Failed(ElseIf, "in.pas, Line 3, Col 23"),
       1,
       "x;\n",
       false},
      {"a second $ELSE that ends a removed branch",
       {"-c", "-h", "-dA"},
       "x;\n{$IFDEF A}a{$ELSE}b{$ELSE}c{$ENDIF}\ny;\n",
       {},
       Failed(Else, "in.pas, Line 2, Col 27"),
       1,
       "x;\na",
       false},
      {"a second $ELSE after a removed branch",
       {"-c", "-h"},
       "x;\n{$IFDEF A}a{$ELSE}b{$ELSE}c{$ENDIF}\ny;\n",
       {},
       Failed(Else, "in.pas, Line 2, Col 27"),
       1,
       "x;\nb",
       false},
      {"a second $ELSE of an $IF",
       {"-c", "-h", "-e"},
       "{$IF False}a{$ELSE}b{$ELSE}c{$IFEND}",
       {},
       Failed(Else, "in.pas, Line 1, Col 28"),
       1,
       "b",
       false},
      {"a second $ELSE in kept text",
       {"-c"},
       "x;\n{$IFDEF A}a{$ELSE}b{$ELSE}c{$ENDIF}\n",
       {},
       Failed(Else, "in.pas, Line 2, Col 27"),
       1,
       "x;\n{$IFDEF A}a{$ELSE}b",
       false},
      {"$ELSEIF after $ELSE that ends a removed branch",
       {"-c", "-h", "-e", "-dA"},
       "{$IF Defined(A)}a{$ELSE}b{$ELSEIF C}c{$IFEND}",
       {},
       Failed(ElseIf, "in.pas, Line 1, Col 37"),
       1,
       "a",
       false},
      {"one $ELSE at each level of a removed branch",
       {"-c", "-h"},
       "program p;\nbegin\n{$IFDEF A}\n{$IFDEF B}\n  writeln('b');\n{$ELSE}\n"
       "  writeln('c');\n{$ENDIF}\n{$ELSE}\n  writeln('d');\n{$ENDIF}\nend.\n",
       {},
       Completed(13),
       0,
       "program p;\nbegin\n\n  writeln('d');\n\nend.\n",
       true},
  };
}

// A conditional whose directives stand in two files, one of them read silently: the compiler
// reads the file again where its directive stays in the output, so a conditional opened there
// stays whole in the text that follows, and one that such a file closes cannot be removed.
std::vector<TSkipCase> AcrossFilesCases() {
  const std::string Removed = "Conditional opened outside this silently read file cannot be removed";
  const std::string Opened = "program p;\nbegin\n{$I open.inc}\n  writeln('a');\n{$ELSE}\n"
                             "  writeln('not a');\n{$ENDIF}\n  writeln('end');\nend.\n";
  const std::string Nested = "program p;\nbegin\n{$I open.inc}\n  writeln('ab');\n{$ENDIF}\n"
                             "  writeln('a');\n{$ELSE}\n  writeln('not a');\n{$ENDIF}\n"
                             "  writeln('end');\nend.\n";
  const std::string Chain = "program p;\nbegin\n{$I open.inc}\n  writeln('a');\n"
                            "{$ELSEIF Defined(B)}\n  writeln('b');\n{$ELSE}\n  writeln('none');\n"
                            "{$IFEND}\nend.\n";
  const std::string Closed = "program p;\nbegin\n{$IFNDEF A}\n  writeln('x');\n{$I close.inc}\n"
                             "  writeln('end');\nend.\n";
  return {
      {"opened in a file read silently, passed over, closed in the includer",
       {"-c", "-h", "-ri"},
       Opened,
       {{"open.inc", "{$IFDEF A}\n"}},
       Completed(10),
       0,
       Opened,
       true},
      {"opened in a file read silently, taken, closed in the includer",
       {"-c", "-h", "-ri", "-dA"},
       Opened,
       {{"open.inc", "{$IFDEF A}\n"}},
       Completed(10),
       0,
       Opened,
       true},
      {"two levels open where the file read silently ends",
       {"-c", "-h", "-ri", "-dB"},
       Nested,
       {{"open.inc", "{$IFDEF A}\n{$IFDEF B}\n"}},
       Completed(12),
       0,
       Nested,
       true},
      {"a chain that goes on in the includer",
       {"-c", "-h", "-e", "-ri", "-dB"},
       Chain,
       {{"open.inc", "{$IF Defined(A)}\n"}},
       Completed(11),
       0,
       Chain,
       true},
      {"a removed conditional of the includer closed in a file read silently",
       {"-c", "-h", "-ri"},
       Closed,
       {{"close.inc", "{$ENDIF}\n"}},
       Failed(Removed, "close.inc, Line 1, Col 9"),
       1,
       "program p;\nbegin\n\n  writeln('x');\n{$I close.inc}",
       false},
      {"a removed conditional of the includer turned by a file read silently",
       {"-c", "-h", "-ri"},
       Closed,
       {{"close.inc", "{$ELSE}\n  writeln('y');\n{$ENDIF}\n"}},
       Failed(Removed, "close.inc, Line 1, Col 8"),
       1,
       "program p;\nbegin\n\n  writeln('x');\n{$I close.inc}",
       false},
      {"a kept conditional of the includer closed in a file read silently",
       {"-c", "-ri"},
       Closed,
       {{"close.inc", "{$ELSE}\n  writeln('y');\n{$ENDIF}\n"}},
       Completed(8),
       0,
       Closed,
       true},
  };
}

void CheckAll(const std::vector<TSkipCase>& Cases, bool Compile) {
  for (const TSkipCase& C : Cases)
    Check(C, Compile);
}

}  // namespace

TEST(SkippedBranch, DirectivesInCommentsAndStringsAreText) {
  CheckAll(HiddenDirectives(), false);
  CheckAll(TextCases(), false);
}

TEST(SkippedBranch, UnclosedConditionals) { CheckAll(UnclosedCases(), false); }

TEST(SkippedBranch, FreePascalCompilesTheSameProgram) {
  if (!FpcAvailable()) GTEST_SKIP() << "fpc is not installed: the outputs are not compiled";
  CheckAll(HiddenDirectives(), true);
  CheckAll(TextCases(), true);
}

TEST(SkippedBranch, MisplacedElseIsReportedAtEveryLevel) { CheckAll(MisplacedElseCases(), false); }

TEST(SkippedBranch, ConditionalsAcrossASilentlyReadFile) { CheckAll(AcrossFilesCases(), false); }

TEST(SkippedBranch, SwitchesOfUndecidedText) {
  CheckAll(SwitchCases(), false);
  // The Borland compilers know no {$PUSH} and {$POP}.
  const std::string Source =
      "{$R+}{$PUSH}{$R-}{$POP}{$IFOPT R+}{$DEFINE RR}{$ENDIF}{$IFDEF RR}r{$ENDIF}";
  Check({"$POP under Delphi 7", {"-c", "-h", "-pD7"}, Source, {}, Completed(1), 0,
         "{$R+}{$PUSH}{$R-}{$POP}{$IFOPT R+}{$ENDIF}", false},
        false);
}

TEST(SkippedBranch, FreePascalCompilesTheSameProgramEachWay) {
  if (!FpcAvailable()) GTEST_SKIP() << "fpc is not installed: the outputs are not compiled";
  CheckAll(SwitchCases(), true);
}

TEST(SkippedBranch, FreePascalCompilesTheSameProgramAcrossFiles) {
  if (!FpcAvailable()) GTEST_SKIP() << "fpc is not installed: the outputs are not compiled";
  CheckAll(MisplacedElseCases(), true);
  CheckAll(AcrossFilesCases(), true);
}
