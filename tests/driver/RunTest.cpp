// The preprocessing run: file checks, the output filter, the console and the exit codes.

#include "driver/PasmillRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

const std::vector<std::string> InOut = {"In:  in.pas", "Out: out.pas"};

std::vector<std::string> Then(std::vector<std::string> Lines, const std::string& Last) {
  Lines.push_back(Last);
  return Lines;
}

// One run of in.pas to out.pas with Args in front, expected to complete.
TCase Copy(const char* Name, std::vector<std::string> Args, const std::string& Source, int Lines,
           const std::string& Output) {
  Args.push_back("in.pas");
  Args.push_back("out.pas");
  return {Name, Args, {{"in.pas", Source}}, Completed(Lines), 0, Output};
}

}  // namespace

TEST(Pasmill, FileChecks) {
  const TFile In = {"in.pas", "unit U;\n"};
  const TFile OldOut = {"out.pas", "old output, longer than the new one\n"};
  const std::string SameFile = "  Error: <infile> and <outfile> must be different.";
  RunCases({
      {"same name", {"-o", "in.pas", "in.pas"}, {In}, {SameFile}, 2, In.Bytes, "in.pas"},
      {"same after resolving dots",
       {"-o", "in.pas", "sub/../in.pas"},
       {In},
       {SameFile},
       2,
       In.Bytes,
       "in.pas"},
      {"existing output kept",
       {"in.pas", "out.pas"},
       {In, OldOut},
       Then(InOut, "  Error: File already exists. Specify -o to overwrite."),
       2,
       OldOut.Bytes},
      {"-o overwrites and truncates",
       {"in.pas", "out.pas", "-o"},
       {In, OldOut},
       Completed(2),
       0,
       In.Bytes},
      {"missing input creates nothing",
       {"-o", "in.pas", "out.pas"},
       {},
       Then(InOut, "  Error: Cannot open file in.pas"),
       2},
      {"missing input leaves the output",
       {"-o", "in.pas", "out.pas"},
       {OldOut},
       Then(InOut, "  Error: Cannot open file in.pas"),
       2,
       OldOut.Bytes},
      {"output is a folder",
       {"-o", "in.pas", "out.pas"},
       {In, {"out.pas/x", ""}},
       Then(InOut, "  Error: Cannot create file out.pas"),
       2,
       std::string(),
       "out.pas/x"},
  });
  // Where the file system tells letter case apart, such a name is another file.
  if (WindowsProgram()) {
    RunCase({"same full path ignoring case",
             {"-o", "x.pas", ".\\X.PAS"},
             {{"x.pas", "x"}},
             {SameFile},
             2,
             std::nullopt,
             "X.PAS"});
  } else {
    RunCase({"full path differing in case",
             {"-o", "x.pas", ".\\X.PAS"},
             {{"x.pas", "x"}},
             {"In:  x.pas", "Out: .\\X.PAS", "  Processed 1 lines in # ms."},
             0,
             "x",
             "X.PAS"});
  }
}

TEST(Pasmill, LinkToTheInputIsTheSameFile) {
  for (const bool Hard : {true, false}) {
    SCOPED_TRACE(Hard ? "hard link" : "symbolic link");
    TTempDir Dir;
    Dir.Write("in.pas", "unit U;\n");
    const std::string Link = Dir.Path("link.pas");
    ASSERT_EQ(
        Hard ? link(Dir.Path("in.pas").c_str(), Link.c_str()) : symlink("in.pas", Link.c_str()), 0);
    const TRunResult R = RunPasmill({"-o", "in.pas", "link.pas"}, Dir.Path());
    EXPECT_EQ(R.Console, ConsoleText({"  Error: <infile> and <outfile> must be different."}));
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_EQ(Dir.Read("in.pas"), "unit U;\n");
  }
}

// Another holder of the output file makes the create fail before anything is emptied.
TEST(Pasmill, LockedOutputIsLeftAlone) {
  if (!PasmillRunner().empty()) GTEST_SKIP() << "the lock is a POSIX one";
  TTempDir Dir;
  Dir.Write("in.pas", "unit U;\n");
  Dir.Write("out.pas", "held by someone else\n");
  const int Held = open(Dir.Path("out.pas").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Held, 0);
  ASSERT_EQ(flock(Held, LOCK_EX), 0);
  const TRunResult R = RunPasmill({"-o", "in.pas", "out.pas"}, Dir.Path());
  close(Held);
  EXPECT_EQ(R.Console, ConsoleText(Then(InOut, "  Error: Cannot create file out.pas")));
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_EQ(Dir.Read("out.pas"), "held by someone else\n");
}

TEST(Pasmill, FullDiskIsAnError) {
  if (!PasmillRunner().empty() || access("/dev/full", W_OK) != 0) GTEST_SKIP();
  TTempDir Dir;
  Dir.Write("in.pas", "unit U;\n");
  const TRunResult R = RunPasmill({"-o", "in.pas", "/dev/full"}, Dir.Path());
  EXPECT_EQ(R.Console,
            ConsoleText({"In:  in.pas", "Out: /dev/full", "  Error: Stream write error"}));
  EXPECT_EQ(R.ExitCode, 2);
}

TEST(Pasmill, LinesAndBlankLines) {
  RunCases({
      Copy("empty input", {}, "", 1, ""),
      Copy("final line break counts", {}, "a\r\nb\r\nc\r\n", 4, "a\r\nb\r\nc\r\n"),
      Copy("no final line break", {}, "a\r\nb\r\nc", 3, "a\r\nb\r\nc"),
      Copy("empty lines collapse and none lead", {}, "\n\r\n\nunit U;\n\n\n\ninterface\n", 9,
           "unit U;\n\ninterface\n"),
      Copy("blank lines count as empty", {}, "a\n  \n\t\nb\n", 5, "a\n  b\n"),
      Copy("trailing blanks stay", {}, "a  \nb\t\n", 3, "a  \nb\t\n"),
      Copy("every byte survives", {}, "s := '\xE9\xFF\x01';\r", 2, "s := '\xE9\xFF\x01';\r"),
  });
}

TEST(Pasmill, RemovedCommentsAndTheWordBlank) {
  RunCases({
      Copy("words brought together", {"-C"}, "a{x}b", 1, "a b"),
      Copy("blanks around stay", {"-C"}, "a {x} b", 1, "a  b"),
      Copy("no blank before a symbol", {"-C"}, "a{x}(b)", 1, "a(b)"),
      Copy("every comment kind", {"-C"}, "a(*x*)b//c\nd{e}1", 2, "a b\nd 1"),
      Copy("blank line with a comment vanishes", {"-C"}, "a\n  {x}\n    b\n", 4, "a\n  b\n"),
      Copy("comment alone on a line leaves it empty", {"-C"}, "a\n{x}\nb\n", 4, "a\n\nb\n"),
      Copy("but not a second empty line", {"-C"}, "a\n\n{x}\nb\n", 5, "a\n\nb\n"),
      Copy("nor an empty first line", {"-C"}, "{x}\nb\n", 3, "b\n"),
      // A number takes "E", so the scanner splits «0..EVP_MAX» as «0..E» «VP_MAX»: adjacent
      // tokens must stay adjacent.
      Copy("ranges stay intact", {}, "a: array[0..EVP_MAX-1] of Byte;\nfor I := 1..Entries do\n", 3,
           "a: array[0..EVP_MAX-1] of Byte;\nfor I := 1..Entries do\n"),
      Copy("ranges stay intact with -C", {"-C"}, "b: array[1..Entries] of T;{c}\n", 2,
           "b: array[1..Entries] of T;\n"),
      Copy("-C1 keeps only the first comment", {"-C1"},
           "{first}\na{second}b (*third*) //fourth\n{$R+}\n", 4, "{first}\na b  \n{$R+}\n"),
      Copy("-C1 with the first comment after text", {"-C1"}, "x (*one*) {two}\n", 2,
           "x (*one*) \n"),
      // With -l a comment left out keeps its line ends, a CR and an LF that stood apart in it
      // kept apart; the pieces of a long one too.
      Copy("-C1 -l keeps the line ends of the comments left out", {"-C1", "-l"},
           "{first}\na{x\r\ny}b {\rz\n}c (*\n\r*)d\n", 8, "{first}\na\r\nb \r \nc \n\rd\n"),
      Copy("-C1 -l with a comment in pieces", {"-C1", "-l"},
           "{first}\na{" + std::string(70000, 'x') + "\r\n" + std::string(70000, 'y') + "}b", 3,
           "{first}\na\r\nb"),
  });
}

TEST(Pasmill, InterfaceOnly) {
  const std::string Unit = "unit U;\ninterface\n// implementation\nconst S = 'implementation';\n"
                           "{ implementation }\nIMPLEMENTATION\nbegin\nend.\n";
  RunCases({
      Copy("stops after the keyword", {"-n"}, Unit, 6,
           "unit U;\ninterface\n// implementation\nconst S = 'implementation';\n"
           "{ implementation }\nIMPLEMENTATION"),
      Copy("reads everything without -n", {}, Unit, 9, Unit),
      Copy("-n with no implementation", {"-N"}, "unit U;\ninterface\n", 3, "unit U;\ninterface\n"),
  });
}

TEST(Pasmill, ScannerMessages) {
  RunCases({
      {"illegal characters are warnings",
       {"a.pas", "out.pas"},
       {{"a.pas", "a\nb\nc;  !\nx := \xE9;\n"}},
       {"In:  a.pas", "Out: out.pas", "  Warning: Illegal character in input file: '!' ($21)",
        "    File: a.pas, Line 3, Col 5",
        "  Warning: Illegal character in input file: '\xE9' ($E9)",
        "    File: a.pas, Line 4, Col 6", "  Processed 5 lines in # ms."},
       0,
       "a\nb\nc;  !\nx := \xE9;\n"},
      // The error ends the run: no statistics, and the output holds what was written so far.
      {"unterminated string",
       {"in.pas", "out.pas"},
       {{"in.pas", "x;\ns := 'abc\ny;\n"}},
       Then(Then(InOut, "  Error: Unterminated string"), "    File: in.pas, Line 2, Col 10"),
       1,
       "x;\ns := "},
      {"name as given",
       {"sub/../in.pas", "out.pas"},
       {{"in.pas", "x"}, {"sub/keep", ""}},
       {"In:  sub/../in.pas", "Out: out.pas", "  Processed 1 lines in # ms."},
       0,
       "x"},
  });
}
