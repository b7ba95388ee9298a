#pragma once
// Runs the built program in a folder and compares what it printed and wrote.
//
// The program is PASMILL_EXE (compile definition, overridden by the environment variable of
// that name); PASMILL_RUNNER (for example "wine") is put in front of it when set. A Windows
// program (a name ending in ".exe") is held to the Windows rules: console lines end with
// "\r\n", and "\" joins an include folder and a name.

#include "support/TempDir.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

inline std::string EnvOr(const char* Name, const std::string& Default) {
  const char* Value = std::getenv(Name);
  return Value && *Value ? std::string(Value) : Default;
}
inline std::string ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}
inline std::string PasmillExe() { return EnvOr("PASMILL_EXE", PASMILL_EXE); }
inline std::string PasmillRunner() { return EnvOr("PASMILL_RUNNER", ""); }
inline bool WindowsProgram() {
  std::string Suffix = PasmillExe();
  Suffix.erase(0, Suffix.size() < 4 ? 0 : Suffix.size() - 4);
  for (char& C : Suffix)
    C = char(std::tolower(static_cast<unsigned char>(C)));
  return Suffix == ".exe";
}
inline std::string ConsoleLineEnd() { return WindowsProgram() ? "\r\n" : "\n"; }
inline std::string PathSeparator() { return WindowsProgram() ? "\\" : "/"; }

struct TRunResult {
  int ExitCode = -1;    // -1 when the program did not exit normally
  std::string Console;  // standard output, with the milliseconds figure replaced by "#"
};

// Runs the program with Args in the folder Dir, without a shell, so blanks and quotes in the
// arguments pass unchanged. Standard error is sent to the captured output too (the program
// writes nothing there), except under a runner, whose own chatter goes there.
inline TRunResult RunPasmill(const std::vector<std::string>& Args, const std::string& Dir) {
  std::vector<std::string> Command;
  const std::string Runner = PasmillRunner();
  if (!Runner.empty()) Command.push_back(Runner);
  Command.push_back(PasmillExe());
  Command.insert(Command.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  for (std::string& A : Command)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);

  TRunResult Result;
  int Pipe[2];
  if (pipe(Pipe) != 0) return Result;
  const pid_t Child = fork();
  if (Child == 0) {  // only async-signal-safe calls until exec
    const int Null = open("/dev/null", O_RDONLY);
    if (Null >= 0) dup2(Null, 0);
    dup2(Pipe[1], 1);
    if (Runner.empty()) dup2(Pipe[1], 2);
    close(Pipe[0]);
    close(Pipe[1]);
    if (chdir(Dir.c_str()) != 0) _exit(127);
    execvp(Argv[0], Argv.data());
    _exit(127);
  }
  close(Pipe[1]);
  // A run that hangs is killed, so that it fails its test instead of stopping the suite.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool TimedOut = false;
  char Buffer[4096];
  for (;;) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
        Deadline - std::chrono::steady_clock::now());
    pollfd Poll = {Pipe[0], POLLIN, 0};
    const int Ready = poll(&Poll, 1, int(std::max<std::int64_t>(Left.count(), 0)));
    if (Ready == 0) {
      TimedOut = true;
      break;
    }
    if (Ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const ssize_t N = read(Pipe[0], Buffer, sizeof Buffer);
    if (N > 0)
      Result.Console.append(Buffer, std::size_t(N));
    else if (N == 0 || errno != EINTR)
      break;
  }
  close(Pipe[0]);
  if (TimedOut && Child > 0) kill(Child, SIGKILL);
  int Status = 0;
  if (Child > 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && !TimedOut)
    Result.ExitCode = WEXITSTATUS(Status);
  if (TimedOut) Result.Console += "<killed after 60 s>";
  // The milliseconds figure differs from run to run.
  static const std::regex Millis(" lines in -?[0-9]+ ms\\.");
  Result.Console = std::regex_replace(Result.Console, Millis, " lines in # ms.");
  return Result;
}

inline const std::vector<std::string> BannerLines = {
    "The Quillwork Pascal Preprocessor Version 1.2",
    "Conditionals, directives, comments and include files of one Pascal source, in one pass.",
    "Free software, provided as is and without warranty of any kind.",
};

// The banner followed by Lines, each ended by the program's line end.
inline std::string ConsoleText(const std::vector<std::string>& Lines) {
  const std::string End = ConsoleLineEnd();
  std::string Text;
  for (const std::string& L : BannerLines)
    Text += L + End;
  for (const std::string& L : Lines)
    Text += L + End;
  return Text;
}

// The console of a run of in.pas to out.pas that completes after Lines lines.
inline std::vector<std::string> Completed(int Lines, std::vector<std::string> Before = {}) {
  std::vector<std::string> All = {"In:  in.pas", "Out: out.pas"};
  All.insert(All.end(), Before.begin(), Before.end());
  All.push_back("  Processed " + std::to_string(Lines) + " lines in # ms.");
  return All;
}

struct TFile {
  std::string Name;
  std::string Bytes;
};

// One run: files written into a fresh folder, the arguments, and what must come out.
struct TCase {
  TCase(const char* AName, std::vector<std::string> AArgs, std::vector<TFile> AFiles,
        std::vector<std::string> ALines, int AExitCode = 0,
        std::optional<std::string> AOutput = std::nullopt, std::string AOutName = "out.pas")
      : Name(AName), Args(std::move(AArgs)), Files(std::move(AFiles)), Lines(std::move(ALines)),
        ExitCode(AExitCode), Output(std::move(AOutput)), OutName(std::move(AOutName)) {}
  const char* Name;
  std::vector<std::string> Args;
  std::vector<TFile> Files;
  std::vector<std::string> Lines;  // the console after the banner
  int ExitCode;
  std::optional<std::string> Output;  // the bytes of OutName; none: OutName must not exist
  std::string OutName;
};

// Runs the case and checks the console, the exit code, the output file, and that every other
// file it was given is left exactly as it was.
inline void RunCase(const TCase& C) {
  SCOPED_TRACE(C.Name);
  TTempDir Dir;
  for (const TFile& F : C.Files)
    Dir.Write(F.Name, F.Bytes);
  const TRunResult Result = RunPasmill(C.Args, Dir.Path());
  EXPECT_EQ(Result.Console, ConsoleText(C.Lines));
  EXPECT_EQ(Result.ExitCode, C.ExitCode);
  if (C.Output) {
    EXPECT_TRUE(Dir.Exists(C.OutName));
    EXPECT_EQ(Dir.Read(C.OutName), *C.Output);
  } else {
    EXPECT_FALSE(Dir.Exists(C.OutName));
  }
  for (const TFile& F : C.Files) {
    if (F.Name != C.OutName) {
      EXPECT_EQ(Dir.Read(F.Name), F.Bytes) << F.Name;
    }
  }
}

inline void RunCases(const std::vector<TCase>& Cases) {
  for (const TCase& C : Cases)
    RunCase(C);
}
