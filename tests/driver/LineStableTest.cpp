// -l: every line of the input stays where it was, whatever the options remove.

#include "driver/PasmillRunner.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

struct TLineEnd {
  const char* Name;
  std::string Bytes;
};
const TLineEnd LineEndKinds[] = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}};

// Text with every LF replaced by End.
std::string WithEnds(const std::string& Text, const std::string& End) {
  std::string Result;
  for (char C : Text)
    Result += C == '\n' ? End : std::string(1, C);
  return Result;
}

// The CR and LF bytes of Text, in order.
std::string LineEndBytes(const std::string& Text) {
  std::string Ends;
  for (char C : Text)
    if (C == '\r' || C == '\n') Ends += C;
  return Ends;
}

// The lines of Text as the scanner counts them: CR LF, a lone CR and a lone LF each end one.
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines(1);
  for (std::size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\r' || Text[I] == '\n') {
      if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
      Lines.emplace_back();
    } else {
      Lines.back() += Text[I];
    }
  }
  return Lines;
}

// Every word "L<n>" of Text (a letter may follow the number) stands on line n. Returns how
// many there are.
int ExpectMarkersOnTheirLines(const std::string& Text) {
  static const std::regex Marker("\\bL([0-9]+)[a-z]?\\b");
  const std::vector<std::string> Lines = SplitLines(Text);
  int Count = 0;
  for (std::size_t I = 0; I < Lines.size(); ++I) {
    for (std::sregex_iterator M(Lines[I].begin(), Lines[I].end(), Marker), End; M != End; ++M) {
      EXPECT_EQ(std::stoul((*M)[1]), I + 1) << (*M)[0] << " in «" << Lines[I] << "»";
      ++Count;
    }
  }
  return Count;
}

// A run of in.pas with -l and Args: exit code 0, and the bytes of out.pas.
std::string RunKeepingLines(const std::vector<std::string>& Args, const std::vector<TFile>& Files) {
  TTempDir Dir;
  for (const TFile& F : Files)
    Dir.Write(F.Name, F.Bytes);
  std::vector<std::string> All = {"-l"};
  All.insert(All.end(), Args.begin(), Args.end());
  All.insert(All.end(), {"in.pas", "out.pas"});
  const TRunResult Result = RunPasmill(All, Dir.Path());
  EXPECT_EQ(Result.ExitCode, 0) << Result.Console;
  return Dir.Read("out.pas");
}

struct TRemoval {
  const char* Name;
  std::vector<std::string> Args;
  std::string Source;  // written with LF; each case runs with every kind of line end
  std::vector<TFile> Files;
  std::string Output;
};

}  // namespace

// Each removal with each kind of line end: the output has the input's line ends, byte for byte,
// and every token that stays stands on its input line.
TEST(LineStable, EveryRemovalKeepsTheLines) {
  const TRemoval Removals[] = {
      {"brace comments",
       {"-C"},
       "L1 {a\nb\n}L3\n  { x\n  }\n\n\nL8 {}\n",
       {},
       "L1 \n\nL3\n  \n\n\n\nL8 \n"},
      {"paren comments", {"-C"}, "L1(*\n\n*)L3; (* *)\n(*)\n*)L5\n", {}, "L1\n\nL3; \n\nL5\n"},
      {"slash comments", {"-C"}, "L1 // x\n// y\nL3//\n", {}, "L1 \n\nL3\n"},
      {"unknown directives",
       {"-$"},
       "L1{$Z+\n}L2 {$FOO\nbar}\nL4 (*$BAR\n*)\n",
       {},
       "L1\nL2 \n\nL4 \n\n"},
      {"conditional directives",
       {"-c", "-h"},
       "{$DEFINE A}{$IFDEF\nA}L2{$ENDIF}\nL3{$IFNDEF B\n}L4\n{$ENDIF}L5\n",
       {},
       "\nL2\nL3\nL4\nL5\n"},
      {"skipped branches",
       {"-c", "-h"},
       "L1{$IFDEF X}\ngone\n(*$IFDEF Y*)\n{$ENDIF}gone{$ELSE}L4{$ENDIF}\n"
       "{$IFNDEF X}L5{$ELSE}\ngone {\n}\n{$ENDIF}L8{$IFDEF\nX}\n\n{$ENDIF}L11\n",
       {},
       "L1\n\n\nL4\nL5\n\n\nL8\n\n\nL11\n"},
      {"evaluated conditions",
       {"-c", "-h", "-e"},
       "{$IF True}\nL2\n{$ELSE}\ngone\n{$IFEND}L5{$IF False}\ngone\n{$ELSEIF\nFoo}L8\n{$IFEND}L9\n",
       {},
       "\nL2\n\n\nL5\n\n{$IF\nFoo}L8\n{$IFEND}L9\n"},
      {"a rewritten $ELSEIF over three lines",
       {"-c", "-h", "-e"},
       "L1{$IF False}gone\n{$ELSEIF Defined(A)\n  or Foo\n}L4\n{$IFEND}L5\n",
       {},
       "L1\n{$IF Defined(A)\n  or Foo\n}L4\n{$IFEND}L5\n"},
      {"a rewritten $ELSEIF in parentheses",
       {"-c", "-h", "-e"},
       "L1(*$IF False*)\ngone(*$ELSEIF\nFoo*)L3\n(*$IFEND*)L4\n",
       {},
       "L1\n(*$IF\nFoo*)L3\n(*$IFEND*)L4\n"},
      {"silently read include files",
       {"-ri", "-c", "-h"},
       "L1{$I inc.inc}{$IFDEF A}\nL2{$ELSE}\ngone{$ENDIF}\nL4\n",
       {{"inc.inc", "{$DEFINE A}\n\nx\n"}},
       "L1{$I inc.inc}\nL2\n\nL4\n"},
      // The compiler reads the file again: the text after it keeps the conditional whole.
      {"a branch opened in a silently read file",
       {"-ri", "-c", "-h"},
       "L1{$I inc.inc}\nkept\n{$ENDIF}L3\n",
       {{"inc.inc", "{$IFDEF NONE}\n\nx\n"}},
       "L1{$I inc.inc}\nkept\n{$ENDIF}L3\n"},
      {"everything at once",
       {"-c", "-h", "-C", "-$"},
       "unit L1;\n{$IFDEF X}\n{ gone }\n{$ENDIF}\ninterface{ a\n}{$Z\n+}\n\nL9 end.\n",
       {},
       "unit L1;\n\n\n\ninterface\n\n\n\nL9 end.\n"},
  };
  for (const TRemoval& R : Removals) {
    for (const TLineEnd& E : LineEndKinds) {
      SCOPED_TRACE(std::string(R.Name) + ", " + E.Name);
      const std::string Source = WithEnds(R.Source, E.Bytes);
      std::vector<TFile> Files = {{"in.pas", Source}};
      for (const TFile& F : R.Files)
        Files.push_back({F.Name, WithEnds(F.Bytes, E.Bytes)});
      const std::string Output = RunKeepingLines(R.Args, Files);
      EXPECT_EQ(Output, WithEnds(R.Output, E.Bytes));
      EXPECT_EQ(LineEndBytes(Output), LineEndBytes(Source));
      EXPECT_GT(ExpectMarkersOnTheirLines(Output), 0);
    }
  }
}

// Line ends of every kind in one file keep their bytes and their order, also inside removals.
// A lone CR and an LF that a removal brings together are kept apart by a blank, so that they
// still end two lines.
TEST(LineStable, MixedLineEndsKeepTheirBytes) {
  const std::pair<std::string, std::string> Cases[] = {
      {"L1{\r\n\n\r}L4{$IFDEF X}\n\r\r\n{$ENDIF}L7\r{$Q\r\n}\rL10{x\r}L11\n",
       "L1\r\n\n\rL4\n\r\r\nL7\r\r\n\rL10\rL11\n"},
      {"L1{x\ry\n}L3", "L1\r \nL3"},
      {"L1{x\r}\nL3", "L1\r \nL3"},
      {"L1\r{x}\nL3", "L1\r \nL3"},
      {"L1{$IFDEF X\r}\n{$ENDIF}L3", "L1\r \nL3"},
  };
  for (const auto& [Source, Output] : Cases) {
    SCOPED_TRACE(Source);
    EXPECT_EQ(RunKeepingLines({"-c", "-h", "-C", "-$"}, {{"in.pas", Source}}), Output);
  }
}

// Removals that run over many read blocks, with line ends of every kind at every offset of a
// block: none is lost or doubled, and nothing after them moves.
TEST(LineStable, LongRemovals) {
  const std::string Ends[] = {"\n", "\r\n", "\r"};
  std::string Body;
  int Lines = 0;
  for (int I = 0; I < 60000; ++I) {
    Body += std::string(std::size_t(I % 13 + 1), 'x') + Ends[(I / 3 + I) % 3];
    ++Lines;
  }
  const std::string Source = "L1{" + Body + "}L" + std::to_string(Lines + 1) + "{$IFDEF X}" + Body +
                             "{$ENDIF}L" + std::to_string(2 * Lines + 1) + "\n";
  const std::string Output = RunKeepingLines({"-c", "-h", "-C"}, {{"in.pas", Source}});
  EXPECT_EQ(LineEndBytes(Output), LineEndBytes(Source));
  EXPECT_EQ(ExpectMarkersOnTheirLines(Output), 3);
  // A removed directive longer than any real one goes in pieces, each giving its line ends.
  const std::string Huge = "L1{$FOO " + Body + Body + Body + "}L" + std::to_string(3 * Lines + 1);
  const std::string HugeOutput = RunKeepingLines({"-$"}, {{"in.pas", Huge}});
  // Compared as a whole: a diff of a quarter million line ends would say nothing more.
  EXPECT_TRUE(LineEndBytes(HugeOutput) == LineEndBytes(Huge))
      << LineEndBytes(HugeOutput).size() << " line end bytes of " << LineEndBytes(Huge).size();
  EXPECT_EQ(ExpectMarkersOnTheirLines(HugeOutput), 2);
}

// Within a line the blank rules of every run hold; across lines nothing is filtered: runs of
// empty lines, empty lines at the start and lines that a removal left blank all stay.
TEST(LineStable, BlanksAndEmptyLines) {
  const std::pair<std::string, std::string> Cases[] = {
      {"a{x}b", "a b"},
      {"a {x} b", "a  b"},
      {"a{x}(b)", "a(b)"},
      {"a/{x}/b", "a/ /b"},
      {"a{\n}b", "a\nb"},
      {"\n\n\nb\n", "\n\n\nb\n"},
      {"a\n  {x}  \n\tb", "a\n    \n\tb"},
      {"a\n{x}\n\n{y}\nb", "a\n\n\n\nb"},
  };
  for (const auto& [Source, Output] : Cases) {
    SCOPED_TRACE(Source);
    EXPECT_EQ(RunKeepingLines({"-C"}, {{"in.pas", Source}}), Output);
  }
}

// An inserted file adds its own lines, every one of them; -n stops at implementation with the
// lines before it where they were.
TEST(LineStable, InsertedFilesAndInterfaceOnly) {
  EXPECT_EQ(RunKeepingLines({"-ai", "-C"},
                            {{"in.pas", "L1\n{$I inc.inc}\nL3\n"}, {"inc.inc", "a1\n{x\n}a3\n"}}),
            "L1\na1\n\na3\n\nL3\n");
  EXPECT_EQ(RunKeepingLines({"-n", "-C"}, {{"in.pas", "unit L1;\n{x\n}interface\n\n\n"
                                                      "L6 implementation\nend.\n"}}),
            "unit L1;\n\ninterface\n\n\nL6 implementation");
}

// An inserted file that ends in a lone CR, followed by the includer's LF: the CR ends the
// file's last line and the LF the includer's, so the lines after them stay where they were.
// Without -l the bytes go out as they always did.
TEST(LineStable, AnInsertedFileEndingInALoneCR) {
  const std::vector<TFile> Files = {{"in.pas", "L1;{$I cr.inc}\nL3\n"}, {"cr.inc", "x\r"}};
  EXPECT_EQ(RunKeepingLines({"-ai"}, Files), "L1;x\r \nL3\n");
  EXPECT_EQ(RunKeepingLines({"-ai", "-C"}, {{"in.pas", "L1;{$I cr.inc}{\n}\nL4\n"}, Files[1]}),
            "L1;x\r \n\nL4\n");
  EXPECT_EQ(RunKeepingLines({"-ai"}, {{"in.pas", "L1;{$I cr.inc}\r\nL3\n"}, Files[1]}),
            "L1;x\r\r\nL3\n");
  RunCase({"without -l", {"-ai", "in.pas", "out.pas"}, Files, Completed(3), 0, "L1;x\r\nL3\n"});
  // So too in a comment that -C1 leaves out, which runs on from the file into the includer;
  // a CR LF that stood together in the file stays one line end.
  const std::string Includer = "{first}L1;{$I open.inc}\n}L3\n";
  EXPECT_EQ(RunKeepingLines({"-ai", "-C1"}, {{"in.pas", Includer}, {"open.inc", "x{ a\r\nb\r"}}),
            "{first}L1;x\r\n\r \nL3\n");
  EXPECT_EQ(RunKeepingLines({"-ai", "-C1"}, {{"in.pas", "{first}L1;{$I open.inc}\n*)L3\n"},
                                             {"open.inc", "x(* a\r"}}),
            "{first}L1;x\r \nL3\n");
}
