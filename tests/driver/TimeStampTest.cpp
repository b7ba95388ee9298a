// -t and -ti: the output gets the input's times, or those folded with the include files opened.

#include "driver/PasmillRunner.h"

#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct TTimes {
  timespec Access;
  timespec Write;
};

bool operator==(const timespec& A, const timespec& B) {
  return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

// Whole 100-ns units, so that a conversion that loses the fraction shows.
timespec At(time_t Seconds) { return {Seconds, 123456700}; }

void SetTimes(const std::string& Path, const TTimes& T) {
  const timespec Both[2] = {T.Access, T.Write};
  ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Both, 0), 0) << Path;
}

TTimes GetTimes(const std::string& Path) {
  struct stat S {};
  EXPECT_EQ(stat(Path.c_str(), &S), 0) << Path;
  return {S.st_atim, S.st_mtim};
}

}  // namespace

TEST(Pasmill, TimeStamps) {
  // in.pas and the two include files each hold the latest of one time only; never.inc would
  // win both but stands in a skipped branch, so it is never opened.
  const TTimes In = {At(1000000000), At(1000000100)};
  const TTimes LateAccess = {At(1100000000), At(1000000050)};
  const TTimes LateWrite = {At(900000000), At(1200000000)};
  const TTimes Never = {At(1300000000), At(1300000000)};
  const TTimes Folded = {LateAccess.Access, LateWrite.Write};
  struct TRow {
    const char* Name;
    std::vector<std::string> Args;
    TTimes Expected;
  };
  const TRow Rows[] = {
      {"-t", {"-t"}, In},
      {"-t ignores includes", {"-t", "-ai"}, In},
      {"-tix is -t", {"-tix", "-ai"}, In},
      {"-ti without opened includes", {"-ti"}, In},
      {"-ti folds added includes", {"-ti", "-ai"}, Folded},
      {"-TI folds read includes", {"-TI", "-ri"}, Folded},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    TTempDir Dir;
    Dir.Write("in.pas", "{$I late_access.inc}\n{$IFDEF NEVER}{$I never.inc}{$ENDIF}\n"
                        "{$I late_write.inc}\n");
    Dir.Write("late_access.inc", "a;\n");
    Dir.Write("late_write.inc", "b;\n");
    Dir.Write("never.inc", "c;\n");
    SetTimes(Dir.Path("in.pas"), In);
    SetTimes(Dir.Path("late_access.inc"), LateAccess);
    SetTimes(Dir.Path("late_write.inc"), LateWrite);
    SetTimes(Dir.Path("never.inc"), Never);
    std::vector<std::string> Args = Row.Args;
    Args.insert(Args.end(), {"-c", "-h", "in.pas", "out.pas"});
    const TRunResult R = RunPasmill(Args, Dir.Path());
    EXPECT_EQ(R.Console, ConsoleText(Completed(4)));
    EXPECT_EQ(R.ExitCode, 0);
    const TTimes Out = GetTimes(Dir.Path("out.pas"));
    EXPECT_TRUE(Out.Access == Row.Expected.Access) << Out.Access.tv_sec;
    EXPECT_TRUE(Out.Write == Row.Expected.Write) << Out.Write.tv_sec;
  }
}

TEST(Pasmill, NoTimeStampLeavesTheOutputNew) {
  TTempDir Dir;
  Dir.Write("in.pas", "x\n");
  SetTimes(Dir.Path("in.pas"), {At(1000000000), At(1000000000)});
  const TRunResult R = RunPasmill({"in.pas", "out.pas"}, Dir.Path());
  EXPECT_EQ(R.ExitCode, 0);
  EXPECT_GT(GetTimes(Dir.Path("out.pas")).Write.tv_sec, 1000000000);
}
