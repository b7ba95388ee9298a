// Conditionals, directive removal and include files through the whole program.

#include "driver/PasmillRunner.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> WithIn(std::vector<std::string> Args) {
  Args.push_back("in.pas");
  Args.push_back("out.pas");
  return Args;
}

// A completed run of in.pas (Source) with the extra files, giving Output.
TCase Completes(const char* Name, std::vector<std::string> Args, const std::string& Source,
                std::vector<TFile> Files, int Lines, const std::string& Output,
                std::vector<std::string> Messages = {}) {
  Files.insert(Files.begin(), {"in.pas", Source});
  return {Name, WithIn(std::move(Args)), Files, Completed(Lines, std::move(Messages)), 0, Output};
}

// A run that a scanner error ends: the error and file lines, exit code 1, partial output.
TCase Fails(const char* Name, std::vector<std::string> Args, const std::string& Source,
            std::vector<TFile> Files, const std::string& Error, const std::string& FileLine,
            const std::string& Output) {
  Files.insert(Files.begin(), {"in.pas", Source});
  return {Name,  WithIn(std::move(Args)),
          Files, {"In:  in.pas", "Out: out.pas", "  Error: " + Error, "    File: " + FileLine},
          1,     Output};
}

}  // namespace

TEST(Pasmill, Conditionals) {
  const std::string Branches = "A{$IFDEF X}B{$ELSE}C{$ENDIF}D";
  const std::string Presets = "{$IFDEF VER110}d3{$ENDIF}{$IFDEF VER100}c3{$ENDIF}"
                              "{$IFDEF CPU386}cpu{$ENDIF}{$IFDEF LINUX}linux{$ENDIF}"
                              "{$IFDEF VER150}d7{$ENDIF}";
  const std::string Debug = "{$IFDEF X}x{$ENDIF}{$IFDEF debug_on}d{$ENDIF}";
  RunCases({
      Completes("the words of two branches kept apart", {"-c", "-h"}, Branches, {}, 1, "A C D"),
      Completes("the defined branch", {"-c", "-h", "-dX"}, Branches, {}, 1, "A B D"),
      Completes("kept conditionals stay whole", {"-c"}, Branches, {}, 1, Branches),
      Completes("nothing without -c", {"-h"}, Branches, {}, 1, Branches),
      Completes("a define in the file", {"-c", "-h"}, "{$DEFINE Y}{$IFDEF Y}y{$ENDIF}", {}, 1, "y"),
      Completes("an undefine in the file", {"-c", "-h", "-dY"}, "{$UNDEF Y}{$IFNDEF Y}n{$ENDIF}",
                {}, 1, "n"),
      Completes("-pD3", {"-c", "-h", "-pD3"}, Presets, {}, 1, "d3 cpu"),
      Completes("-pC3", {"-c", "-h", "-pC3"}, Presets, {}, 1, "c3 cpu"),
      Completes("-pK", {"-c", "-h", "-pK"}, Presets, {}, 1, "linux"),
      Completes("-pd7", {"-c", "-h", "-pd7"}, Presets, {}, 1, "cpu d7"),
      Completes("a preset removes an earlier define", {"-c", "-h", "-dCPU386", "-pK"}, Presets, {},
                1, "linux"),
      Completes("a define adds to a preset", {"-c", "-h", "-pK", "-dCPU386"}, Presets, {}, 1,
                "cpu linux"),
      Completes("-h- removes the matching", {"-c", "-h-DEBUG*"}, Debug, {}, 1,
                "{$IFDEF X}x{$ENDIF}"),
      Completes("-h- with the symbol defined", {"-c", "-h-DEBUG*", "-ddebug_on"}, Debug, {}, 1,
                "{$IFDEF X}x{$ENDIF}d"),
      Completes("-h+ keeps the matching", {"-c", "-h+DEBUG*"}, Debug, {}, 1,
                "{$IFDEF debug_on}d{$ENDIF}"),
      Completes("-$ removes only unrecognised directives", {"-$"},
                "{$Z+}{$R+}{$APPTYPE CONSOLE}{$IFDEF X}{$ENDIF}a{$FOO}b", {}, 1,
                "{$R+}{$APPTYPE CONSOLE}{$IFDEF X}{$ENDIF}a b"),
      Completes("an unexpected $ENDIF without -c", {}, "a\n{$ENDIF}\n", {}, 3, "a\n{$ENDIF}\n"),
      Fails("an unexpected $ENDIF", {"-c"}, "a\n{$ENDIF}\n", {},
            "Unexpected $ENDIF conditional directive", "in.pas, Line 2, Col 9", "a\n"),
      Fails("an unexpected $ELSE", {"-c"}, "{$ELSE}\n", {},
            "Unexpected $ELSE conditional directive", "in.pas, Line 1, Col 8", ""),
  });
}

TEST(Pasmill, IncludeFiles) {
  const TFile Defs = {"defs.inc", "{$DEFINE FOO}\nsilent;\n"};
  const std::string UsesDefs = "{$I defs.inc}\n{$IFDEF FOO}foo{$ELSE}bar{$ENDIF}\n";
  const std::vector<TFile> Dirs = {
      {"inc1/x.inc", "one;"}, {"inc2/x.inc", "two;"}, {"inc2/y.inc", "why;"}};
  const std::vector<TFile> Mixed = {{"a.inc", "A;"}, {"b.inc", "{$DEFINE B}B;"}, {"c.pas", "C;"}};
  const std::string UsesMixed = "{$I a.inc}{$I b.inc}{$I c}{$IFDEF B}yes{$ENDIF}";
  RunCases({
      Completes("skipped by default, even when missing", {"-c"}, "{$I missing}{$I defs.inc}",
                {Defs}, 1, "{$I missing}{$I defs.inc}"),
      Completes("\".pas\" by default", {"-ai"}, "a;{$I defs}\nb;", {{"defs.pas", "d;"}}, 2,
                "a;d;\nb;"),
      Completes("a quoted name", {"-ai"}, "{$I 'my file.inc'}", {{"my file.inc", "m;"}}, 1, "m;"),
      Completes("the current folder first", {"-ai", "-iinc1;inc2"}, "{$I x.inc}",
                {{"x.inc", "here;"}, Dirs[0]}, 1, "here;"),
      Completes("folders in order", {"-ai", "-iinc1;inc2/"}, "{$I x.inc}{$I y.inc}", Dirs, 1,
                "one;why;"),
      Completes("folders in order, trailing slash", {"-ai", "-iinc2/", "-iinc1"}, "{$I x.inc}",
                Dirs, 1, "two;"),
      Completes("read: defines take effect, tokens stay out", {"-c", "-h", "-ri"}, UsesDefs, {Defs},
                3, "{$I defs.inc}\nfoo\n"),
      Completes("add: the text goes in", {"-c", "-h", "-ai"}, UsesDefs, {Defs}, 3,
                "silent;\n\nfoo\n"),
      Completes("modes by pattern, first match wins", {"-c", "-h", "-rib*", "-ai*.inc"}, UsesMixed,
                Mixed, 1, "A;{$I b.inc}{$I c}yes"),
      Completes("a pattern given again changes its mode", {"-c", "-h", "-ai*.inc", "-ri*.INC"},
                UsesMixed, Mixed, 1, "{$I a.inc}{$I b.inc}{$I c}yes"),
      Completes("lists leave the default alone", {"-c", "-h", "-rib.inc"}, UsesMixed, Mixed, 1,
                "{$I a.inc}{$I b.inc}{$I c}yes"),
      Completes("-ai alone sets the default", {"-c", "-h", "-rib.inc", "-ai"}, UsesMixed, Mixed, 1,
                "A;{$I b.inc}C;yes"),
      Completes("not acted on in a skipped branch", {"-c", "-h", "-ai"},
                "{$IFDEF X}{$I missing}{$ENDIF}ok", {}, 1, "ok"),
      Completes("{$I+} is a switch", {"-ai"}, "{$I+}{$I-}ok", {}, 1, "{$I+}{$I-}ok"),
      Completes("lines go on after an include", {"-ai"}, "a;\n{$I three.inc}\nb; !\n",
                {{"three.inc", "1;\n2;\n3;\n"}}, 4, "a;\n1;\n2;\n3;\n\nb; !\n",
                {"  Warning: Illegal character in input file: '!' ($21)",
                 "    File: in.pas, Line 3, Col 4"}),
      Completes("a warning in an include names it", {"-ai", "-iinc/"}, "{$I w.inc}",
                {{"inc/w.inc", "\n ?"}}, 1, " ?",
                {"  Warning: Illegal character in input file: '?' ($3F)",
                 "    File: inc/w.inc, Line 2, Col 2"}),
      // The folder and the name are joined with the system's separator.
      Completes("the name of an include found in a folder", {"-ai", "-iinc"}, "{$I w.inc}",
                {{"inc/w.inc", "?"}}, 1, "?",
                {"  Warning: Illegal character in input file: '?' ($3F)",
                 "    File: inc" + PathSeparator() + "w.inc, Line 1, Col 1"}),
      Fails("a missing file", {"-ai"}, "x;\n{$I missing}\n", {}, "File not found: 'missing'",
            "in.pas, Line 2, Col 12", "x;\n"),
      Fails("a missing file in read mode", {"-ri"}, "{$I missing.inc}\n", {},
            "File not found: 'missing.inc'", "in.pas, Line 1, Col 16", ""),
      Fails("a file that includes itself", {"-ai"}, "{$I self.inc}",
            {{"self.inc", "s;{$I self.inc}"}}, "Recursive include file 'self.inc'",
            "self.inc, Line 1, Col 15", "s;"),
      Fails("an error inside an include names it", {"-ai", "-iinc/"}, "a;{$I bad.inc}",
            {{"inc/bad.inc", "x := 'oops\n"}}, "Unterminated string", "inc/bad.inc, Line 1, Col 11",
            "a;x := "),
  });
}

// The README's example run, from the source folder.
TEST(Pasmill, ExampleRuns) {
  TTempDir Dir;
  const std::string Out = Dir.Path("Example.out.pas");
  const TRunResult R =
      RunPasmill({"-o", "-c", "-h", "-C", "-pD7", "-ai", "-iexamples", "examples/Example.pas", Out},
                 PASMILL_SOURCE_DIR);
  ASSERT_EQ(R.ExitCode, 0) << R.Console;
  EXPECT_EQ(Dir.Read("Example.out.pas"),
            ReadBytes(std::string(PASMILL_SOURCE_DIR) + "/tests/driver/Example.expected.pas"));
}
