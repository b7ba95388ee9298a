// --depfile: the rule for make and ninja, its escaping, and what make and ninja make of it.

#include "driver/JXDepFile.h"
#include "driver/PasmillRunner.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

TEST(EscapeDepName, AsGccWritesNames) {
  const std::pair<std::string, std::string> Cases[] = {
      {"src/a.pas", "src/a.pas"},
      {"my units/a b.pas", "my\\ units/a\\ b.pas"},
      {"tab\there", "tab\\\there"},
      {"a\\ b", "a\\\\\\ b"},  // the backslash before the blank is doubled
      {"a\\\\ b", "a\\\\\\\\\\ b"},
      {"a\\b", "a\\b"},  // one that no blank follows stays
      {"cost$1.inc", "cost$$1.inc"},
      {"#1.inc", "\\#1.inc"},
      {"c:\\lib\\x.pas", "c:\\lib\\x.pas"},
  };
  for (const auto& [Name, Escaped] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(EscapeDepName(Name), Escaped);
  }
}

TEST(DepFileText, RulesThenOneEmptyRuleForEachInclude) {
  const std::string Long(40, 'x');
  EXPECT_EQ(DepFileText({{"out/a.pas", "src/a.pas", {"src/i.inc", "inc/j.inc"}},
                         {"out/b.pas", "src/b.pas", {}},
                         {"out/" + Long + ".pas", "src/" + Long + ".pas", {"src/i.inc"}}}),
            "out/a.pas: src/a.pas src/i.inc inc/j.inc\n"
            "out/b.pas: src/b.pas\n"
            "out/" +
                Long + ".pas: \\\n src/" + Long +
                ".pas src/i.inc\n"
                "\nsrc/i.inc:\n"
                "\ninc/j.inc:\n");
}

TEST(DepFile, SingleRunNamesWhatItOpened) {
  TTempDir Dir;
  Dir.Write("src/a b.pas", "unit A;\n{$I beside.inc}\n{$I $x.inc}\n{$I skipped.inc}\n"
                           "{$I beside.inc}\nend.\n");
  Dir.Write("src/beside.inc", "{ beside }\n");
  Dir.Write("inc/$x.inc", "{$DEFINE X}\n");
  Dir.Write("src/skipped.inc", "");
  const std::string Sep = PathSeparator();
  const TRunResult R = RunPasmill({"-ai", "-ri$x.inc", "-siskipped.inc", "-iinc",
                                   "--depfile=deps/a.d", "src/a b.pas", "out.pas"},
                                  Dir.Path());
  // Without its folder the dependency file cannot be made: the run has written the output.
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_NE(R.Console.find("  Error: Cannot create file deps/a.d"), std::string::npos);

  const TRunResult Made = RunPasmill({"-o", "-ai", "-ri$x.inc", "-siskipped.inc", "-iinc",
                                      "--depfile=a.d", "src/a b.pas", "out.pas"},
                                     Dir.Path());
  EXPECT_EQ(Made.ExitCode, 0);
  EXPECT_EQ(Dir.Read("a.d"), "out.pas: src/a\\ b.pas src/beside.inc inc" + Sep +
                                 "$$x.inc\n\nsrc/beside.inc:\n\ninc" + Sep + "$$x.inc:\n");

  // A run that fails writes none.
  Dir.Write("src/bad.pas", "'open\n");
  const TRunResult Failed =
      RunPasmill({"-o", "--depfile=bad.d", "src/bad.pas", "bad.out"}, Dir.Path());
  EXPECT_EQ(Failed.ExitCode, 1);
  EXPECT_FALSE(Dir.Exists("bad.d"));
}

// A dependency file named like a file of the run would take its place: the run refuses it and
// every file stays as it was.
TEST(DepFile, NeverReplacesAFileOfTheRun) {
  const std::string Source = "program p;\n{$I a.inc}\nbegin end.\n";
  const std::string Include = "{ a }\n";
  const std::string Output = "program p;\n{ a }\n\nbegin end.\n";
  struct TDepCase {
    const char* DepFile;
    std::vector<std::string> Tree;  // a tree run of src into out, or a run of src/p.pas
    const char* Kept;               // the file named, and what it holds after the run
    std::string Text;
  };
  const std::string Sep = PathSeparator();
  const std::vector<TDepCase> Cases = {
      {"src/a.inc", {}, "src/a.inc", Include},
      {"src/p.pas", {}, "src/p.pas", Source},
      {"out.pas", {}, "out.pas", Output},
      {"src/a.inc", {"src", "out"}, "src/a.inc", Include},
  };
  for (const TDepCase& C : Cases) {
    SCOPED_TRACE(std::string(C.DepFile) + (C.Tree.empty() ? "" : " (tree run)"));
    TTempDir Dir;
    Dir.Write("src/p.pas", Source);
    Dir.Write("src/a.inc", Include);
    std::vector<std::string> Params = {"-o", "-ai", std::string("--depfile=") + C.DepFile};
    if (C.Tree.empty()) {
      Params.insert(Params.end(), {"src/p.pas", "out.pas"});
    } else {
      Params.insert(Params.end(), C.Tree.begin(), C.Tree.end());
    }
    const TRunResult R = RunPasmill(Params, Dir.Path());
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(R.Console.find(std::string("  Error: The dependency file ") + C.DepFile +
                             " is a file of the run"),
              std::string::npos)
        << R.Console;
    EXPECT_EQ(Dir.Read(C.Kept), C.Text);
  }
}

TEST(DepFile, TreeRunHasARuleForEachOutput) {
  TTempDir Dir;
  Dir.Write("lib/A.pas", "unit A;\n{$I a.inc}\nend.\n");
  Dir.Write("lib/a.inc", "{ a }\n");
  Dir.Write("lib/sub/B.pas", "unit B;\n{$I ..\\a.inc}\n");
  Dir.Write("lib/Bad.pas", "{$I missing.inc}\n");
  Dir.Write("lib/notes.txt", "n\n");
  const TRunResult R = RunPasmill({"-ri", "--jobs=3", "--depfile=lib.d", "lib", "out"}, Dir.Path());
  EXPECT_EQ(R.ExitCode, 1);
  const std::string Sep = PathSeparator();
  const auto In = [&](const std::string& Rel) { return "lib" + Sep + Rel; };
  const auto Out = [&](const std::string& Rel) { return "out" + Sep + Rel; };
  EXPECT_EQ(Dir.Read("lib.d"), Out("A.pas") + ": " + In("A.pas") + " " + In("a.inc") + "\n" +
                                   Out("a.inc") + ": " + In("a.inc") + "\n" + Out("notes.txt") +
                                   ": " + In("notes.txt") + "\n" + Out("sub" + Sep + "B.pas") +
                                   ": " + In("sub" + Sep + "B.pas") + " " + In("sub" + Sep) +
                                   ".." + Sep + "a.inc\n" + "\n" + In("a.inc") + ":\n\n" +
                                   In("sub" + Sep) + ".." + Sep + "a.inc:\n");
}

namespace {

// Runs a build tool in Dir; what it printed, standard error included.
TStartedRun Build(std::vector<std::string> Command, const std::string& Dir) {
  return StartAndCollect(std::move(Command), Dir, true, std::chrono::seconds(120));
}

bool OnPath(const std::string& Program) {
  return StartAndCollect({"sh", "-c", "command -v " + Program}, "/", true, std::chrono::seconds(30))
             .ExitCode == 0;
}

// Sets a file's times to Seconds after the epoch: the order of times that make and ninja
// compare, whatever the resolution of the file system's clock.
void SetTime(const std::string& Path, time_t Seconds) {
  const timespec Both[2] = {{Seconds, 0}, {Seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Both, 0), 0) << Path;
}

// Two units, one of which includes a file from -i; what each step of a build must redo.
struct TBuildCase {
  const char* Tool;
  std::string Script;                // the Makefile or build.ninja
  std::vector<std::string> Command;  // the tool's command line
};

void CheckIncrementalBuild(const TBuildCase& Case) {
  SCOPED_TRACE(Case.Tool);
  TTempDir Dir;
  Dir.Write(std::string(Case.Tool) == "make" ? "Makefile" : "build.ninja", Case.Script);
  Dir.Write("src/A.pas", "unit A;\n{$I a.inc}\nend.\n");
  Dir.Write("src/B.pas", "unit B;\nend.\n");
  Dir.Write("inc/a.inc", "{ a }\n");
  for (const char* Name : {"src/A.pas", "src/B.pas", "inc/a.inc"})
    SetTime(Dir.Path(Name), 1000000000);
  const auto Made = [&](const std::string& Step) {
    const TStartedRun Run = Build(Case.Command, Dir.Path());
    EXPECT_EQ(Run.ExitCode, 0) << Step << ":\n" << Run.Output;
    std::vector<std::string> Units;
    for (const char* Unit : {"A", "B"})
      if (Run.Output.find(std::string("made out/") + Unit + ".pas") != std::string::npos)
        Units.push_back(Unit);
    return Units;
  };
  using TUnits = std::vector<std::string>;
  EXPECT_EQ(Made("first build"), (TUnits{"A", "B"}));
  EXPECT_EQ(Made("untouched"), TUnits{});
  // What was made stays in the past, and the change comes after it.
  for (const char* Name : {"out/A.pas", "out/B.pas"})
    SetTime(Dir.Path(Name), 1000000100);
  SetTime(Dir.Path("inc/a.inc"), 1000000200);
  EXPECT_EQ(Made("include touched"), TUnits{"A"});
  EXPECT_EQ(Made("untouched again"), TUnits{});
  // The include file goes, and so does its directive: the build goes on without it.
  ASSERT_TRUE(std::filesystem::remove(Dir.Path("inc/a.inc")));
  Dir.Write("src/A.pas", "unit A;\nend.\n");
  SetTime(Dir.Path("out/A.pas"), 1000000300);
  SetTime(Dir.Path("src/A.pas"), 1000000400);
  EXPECT_EQ(Made("include deleted"), TUnits{"A"});
  EXPECT_EQ(Made("untouched at last"), TUnits{});
  EXPECT_EQ(Dir.Read("out/A.pas"), "unit A;\nend.\n");
}

}  // namespace

// Each unit with a dependency file of its own, as a C compiler's -MD writes them.
TEST(DepFile, MakeAndNinjaRemakeWhatAnIncludeChanged) {
  if (WindowsProgram()) GTEST_SKIP() << "the include names would hold backslashes";
  std::string Program = PasmillExe();
  if (!PasmillRunner().empty()) Program = PasmillRunner() + " " + Program;
  const std::string Run = Program + " -o -ai -iinc --depfile=";
  const std::string Makefile = "all: out/A.pas out/B.pas\n"
                               "out/%.pas: src/%.pas\n"
                               "\t@mkdir -p $(@D)\n"
                               "\t@echo made $@\n"
                               "\t@" +
                               Run +
                               "$@.d $< $@ >/dev/null\n"
                               "-include out/A.pas.d out/B.pas.d\n";
  const std::string Ninja = "rule pasmill\n"
                            "  command = " +
                            Run +
                            "$out.d $in $out >/dev/null\n"
                            "  depfile = $out.d\n"
                            "  deps = gcc\n"
                            "  description = made $out\n"
                            "build out/A.pas: pasmill src/A.pas\n"
                            "build out/B.pas: pasmill src/B.pas\n";
  if (OnPath("make"))
    CheckIncrementalBuild({"make", Makefile, {"make", "--no-print-directory"}});
  else
    std::printf("make is not installed: the make part is skipped\n");
  if (OnPath("ninja"))
    CheckIncrementalBuild({"ninja", Ninja, {"ninja"}});
  else
    std::printf("ninja is not installed (tools/ensure-packages.sh ninja-build): the ninja part is "
                "skipped\n");
}
