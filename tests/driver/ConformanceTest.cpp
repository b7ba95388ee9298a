// Corners of the run that the other driver tests leave open: words at the end of an added
// include file, what -n leaves unread, the line count after includes, the order of messages
// and the upper-case option letters.

#include "driver/PasmillRunner.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> WithNames(std::vector<std::string> Args) {
  Args.push_back("in.pas");
  Args.push_back("out.pas");
  return Args;
}

// A completed run of in.pas (Source) next to Files, giving Output.
TCase Runs(const char* Name, std::vector<std::string> Args, const std::string& Source,
           std::vector<TFile> Files, int Lines, const std::string& Output,
           std::vector<std::string> Messages = {}) {
  Files.insert(Files.begin(), {"in.pas", Source});
  return {Name,  WithNames(std::move(Args)), Files, Completed(Lines, std::move(Messages)), 0,
          Output};
}

}  // namespace

// A word that ends an added include file goes on in the text after its directive, as the
// compiler reads the two; the directive itself stands between the word before it and the
// included text, so those two stay apart.
TEST(Pasmill, WordsAroundTheEndOfAnAddedInclude) {
  RunCases({
      Runs("the include ends with a word", {"-ai"}, "{$I y.inc}end", {{"y.inc", "begin"}}, 1,
           "beginend"),
      Runs("a word on both sides", {"-ai"}, "a{$I x.inc}b", {{"x.inc", "c"}}, 1, "a cb"),
      Runs("two files end at once", {"-ai"}, "{$I o.inc}z",
           {{"o.inc", "{$I i.inc}"}, {"i.inc", "w"}}, 1, "wz"),
      Runs("no blank after a symbol", {"-ai"}, "a{$I x.inc}b", {{"x.inc", "c;"}}, 1, "a c;b"),
  });
}

// What a removed comment leaves behind must not turn into a comment, an operator, a longer
// string or number; pairs that cannot join stay together.
TEST(Pasmill, RemovalNeverFusesTokens) {
  RunCases({
      Runs("slashes", {"-C"}, "a/{x}/b", {}, 1, "a/ /b"),
      Runs("parenthesis and star", {"-C"}, "({x}*b)", {}, 1, "( *b)"),
      Runs("parenthesis and dot", {"-C"}, "a({x}.b)", {}, 1, "a( .b)"),
      Runs("dots", {"-C"}, "a.{x}.b", {}, 1, "a. .b"),
      Runs("colon and equals", {"-C"}, "a:{x}=b", {}, 1, "a: =b"),
      Runs("less and greater", {"-C"}, "a<{x}>b", {}, 1, "a< >b"),
      Runs("two strings", {"-C"}, "'a'{x}'b'", {}, 1, "'a' 'b'"),
      Runs("a number and a dot", {"-C"}, "1{x}.5", {}, 1, "1 .5"),
      Runs("a char code and digits", {"-C"}, "#{x}13", {}, 1, "# 13"),
      Runs("pairs that cannot join", {"-C"}, "a{x}(b{x}*c{x});", {}, 1, "a(b*c);"),
      Runs("a removed directive", {"-c", "-h"}, "x:{$DEFINE A}=1", {}, 1, "x: =1"),
  });
}

TEST(Pasmill, EndsOfTheRun) {
  RunCases({
      // The input after the keyword is never read: its faults go unreported.
      Runs("-n reads nothing after implementation", {"-n"},
           "interface\nimplementation!\ns := 'abc\n", {}, 2, "interface\nimplementation"),
      // The count is the input file's line, not the lines read from the include files.
      Runs("lines of the input only", {"-ai"}, "{$I three.inc}\n", {{"three.inc", "a\nb\nc\n"}}, 2,
           "a\nb\nc\n\n"),
      {"the error comes after the warnings",
       WithNames({}),
       {{"in.pas", "a!\ns := 'x\n"}},
       {"In:  in.pas", "Out: out.pas", "  Warning: Illegal character in input file: '!' ($21)",
        "    File: in.pas, Line 1, Col 2", "  Error: Unterminated string",
        "    File: in.pas, Line 2, Col 8"},
       1,
       "a!\ns := "},
  });
}

// Every option letter but C is read in either case; empty parameters are passed over.
TEST(Pasmill, UpperCaseOptionLetters) {
  RunCase({"-O -AI -I -P -H -C",
           {"-O", "", "-AIx.inc", "-Iinc", "-PD7", "-c", "-H", "-C", "in.pas", "", "out.pas"},
           {{"in.pas", "{c}{$I x.inc}{$IFDEF VER150}7{$ENDIF}"},
            {"inc/x.inc", "v;"},
            {"out.pas", "an older output"}},
           Completed(1),
           0,
           "v;7"});
}
