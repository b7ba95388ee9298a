#pragma once
// Runs the program in this process with the fast copy of plain text on and off, for tests that
// hold the two ways of copying to the same output, console text and exit code.

#include "driver/PASMILL.h"
#include "scanner/JXPascalScanner.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// Option sets that cover the driver's ways of copying: comments kept, removed or all but the
// first, conditionals and directives kept or removed, compiler presets.
inline const std::vector<std::vector<std::string>> CopyOptionSets = {
    {},
    {"-C"},
    {"-C1"},
    {"-c"},
    {"-c", "-h", "-C", "-pD7"},
    {"-c", "-h", "-C", "-e", "-pFPC"},
    {"-$"},
    {"-c", "-h", "-dDEBUG;A"},
    {"-c", "-h+VER1*;WIN*", "-dDEBUG"},
    {"-c", "-$-RANGE*", "-h-FPC*"},
    {"-c", "-e", "-eCompilerVersion=36;RTLVersion=36.5", "-pD12"},
    {"-$+I;R", "-C"},
    {"-c", "-h", "-C", "-pD12W64"},
    {"-c", "-h", "-pK3", "-dLINUX"},
};

// Plain lines cut to Length bytes, to move what follows to a block boundary.
inline std::string CopyFiller(std::size_t Length) {
  static const std::string Line = "  Filler := Filler + 1;\r\n";
  std::string Text;
  while (Text.size() < Length)
    Text += Line;
  Text.resize(Length);
  return Text;
}

struct TCopyRun {
  int ExitCode = -1;
  std::string Console;   // with the milliseconds of " in N ms." replaced by "#"
  bool Written = false;  // whether the output file exists after the run
  std::string Output;
  bool operator==(const TCopyRun&) const = default;
};

// Text with every " in N ms." (N decimal, possibly negative) written " in # ms.".
inline std::string BlankMillis(const std::string& Text) {
  std::string Result;
  std::size_t From = 0;
  for (std::size_t At; (At = Text.find(" in ", From)) != std::string::npos;) {
    std::size_t End = At + 4;
    if (End < Text.size() && Text[End] == '-') ++End;
    const std::size_t Digits = End;
    while (End < Text.size() && Text[End] >= '0' && Text[End] <= '9')
      ++End;
    if (End == Digits || Text.compare(End, 4, " ms.") != 0) {
      Result.append(Text, From, At + 4 - From);
      From = At + 4;
      continue;
    }
    Result.append(Text, From, At - From).append(" in #");
    From = End;
  }
  return Result.append(Text, From, std::string::npos);
}

// One run of the program on Params with the fast copy on or off, the fast copy using vectors
// of at most VectorBytes bytes (32, 16, or 1 for one byte at a time); OutPath is where Params
// send the output, removed before the run so that a run that writes nothing is seen as such.
inline TCopyRun RunCopy(bool Fast, const std::vector<std::string>& Params,
                        const std::filesystem::path& OutPath, unsigned VectorBytes = 32) {
  std::error_code Ignored;
  std::filesystem::remove(OutPath, Ignored);
  SetFastCopy(Fast);
  SetPlainCopyVectors(VectorBytes);
  std::ostringstream Console;
  TCopyRun Run;
  Run.ExitCode = PasmillMain(Params, Console);
  SetFastCopy(true);
  SetPlainCopyVectors(32);
  Run.Console = BlankMillis(Console.str());
  std::ifstream In(OutPath, std::ios::binary);
  Run.Written = bool(In);
  if (In) Run.Output.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return Run;
}
