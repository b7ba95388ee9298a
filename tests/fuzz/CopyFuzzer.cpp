// The whole program run twice on the same source, with the fast copy of plain text on and then
// off: output file, console text (less the milliseconds) and exit code must be the same.
//
// Input: byte 0 picks an option set (CopyOptionSets), byte 1 adds options (the bits below), byte 2
// puts text in front of the source so that it starts that many bytes (the low 7 bits) before a
// 4096-byte boundary, or with the high bit a 65536-byte one (0: no text in front), and byte 3
// says what that text is (Fillers, the low 3 bits: plain lines, or one long token that the
// source goes on with) and, in bits 4-5, the widest vectors of the fast copy (VectorBytes); the
// rest is the source. It runs in a folder of a few include files made once.

#include "support/CopyCompare.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Byte 1.
constexpr std::uint8_t KeepLinesBit = 0x01, InterfaceOnlyBit = 0x02, IncludeDirBit = 0x10,
                       DefineBit = 0x20, DirectivesBit = 0x40, FirstCommentBit = 0x80;
constexpr int IncludeModeShift = 2;  // 0 as set, 1 -ai, 2 -ri, 3 -ai but -ri for a*

// The output's name: a source that names it is not run, since an include file that is the
// output being written would read whatever the writer had flushed so far.
constexpr const char* OutName = "outzq.pas";
constexpr const char* OutStem = "zq";

std::filesystem::path Tree;

void MakeTree() {
  char Template[] = "/tmp/pasmill-fuzz-copy-XXXXXX";
  if (!mkdtemp(Template)) std::abort();
  Tree = Template;
  const std::pair<const char*, const char*> Files[] = {
      {"a.inc", "{$DEFINE A}\r\n  x := 1; (* c *)\r\n"},
      {"b.pas", "{$IFDEF A}b{$ELSE}c{$ENDIF}{$I a.inc}"},
      {"lines.inc", "\r\n\r\n   \r\n\t\r\nword"},
      {"open.inc", "{ runs on"},
      {"str.inc", "s := 'open\r\n"},
      {"cr.inc", "x\r"},
      {"impl.inc", "implementation\r\n"},
      {"self.inc", "s{$I self.inc}"},
      {"sub/asm.inc", "asm mov \"s\", 1 end; // end\n"},
      {"sub/sw.pas", "{$R+}{$IFOPT R+}r{$ENDIF}{$I a.inc}"},
  };
  for (const auto& [Name, Text] : Files) {
    std::filesystem::create_directories((Tree / Name).parent_path());
    std::ofstream(Tree / Name, std::ios::binary) << Text;
  }
  if (chdir(Tree.c_str()) != 0) std::abort();
  std::atexit([] {
    std::error_code Ignored;
    std::filesystem::remove_all(Tree, Ignored);
  });
}

// What goes in front of the source: plain lines, or the start of one token that runs to the
// source (a word, blanks, a comment of each form, a string).
constexpr unsigned VectorBytes[] = {32, 16, 1, 32};
constexpr const char* Fillers[] = {"", "x", " ", "{", "(*", "//", "'"};

std::string Filler(std::uint8_t Kind, std::size_t Length) {
  const std::string Start = Fillers[(Kind & 7) % std::size(Fillers)];
  if (Start.empty()) return CopyFiller(Length);
  const char Fill = Start == " " ? ' ' : 'x';
  return Start + std::string(Length - Start.size(), Fill);
}

bool NamesOutput(const std::string& Source) {
  std::string Folded = Source;
  std::transform(Folded.begin(), Folded.end(), Folded.begin(),
                 [](unsigned char C) { return char(std::tolower(C)); });
  return Folded.find(OutStem) != std::string::npos;
}

// Says on standard error how the two runs differ, so that a finding can be read off its log.
void ReportDifference(const TCopyRun& Fast, const TCopyRun& Slow) {
  if (Fast.ExitCode != Slow.ExitCode)
    std::fprintf(stderr, "exit code: fast %d, token loop %d\n", Fast.ExitCode, Slow.ExitCode);
  if (Fast.Console != Slow.Console)
    std::fprintf(stderr, "console, fast:\n%s\nconsole, token loop:\n%s\n", Fast.Console.c_str(),
                 Slow.Console.c_str());
  if (Fast.Written != Slow.Written)
    std::fprintf(stderr, "output written: fast %d, token loop %d\n", Fast.Written, Slow.Written);
  if (Fast.Output != Slow.Output) {
    const auto Mismatch = std::mismatch(Fast.Output.begin(), Fast.Output.end(), Slow.Output.begin(),
                                        Slow.Output.end());
    std::fprintf(stderr, "output: fast %zu bytes, token loop %zu bytes, first difference at %zu\n",
                 Fast.Output.size(), Slow.Output.size(),
                 std::size_t(Mismatch.first - Fast.Output.begin()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const auto Byte = [&](std::size_t I) { return I < Size ? Data[I] : std::uint8_t(0); };
  const std::uint8_t Set = Byte(0), Extra = Byte(1), Shift = Byte(2), Kind = Byte(3);
  std::string Source(reinterpret_cast<const char*>(Data) + std::min<std::size_t>(Size, 4),
                     reinterpret_cast<const char*>(Data) + Size);
  if (NamesOutput(Source)) return 0;
  if (Shift != 0) Source.insert(0, Filler(Kind, (Shift & 0x80 ? 65536 : 4096) - (Shift & 0x7F)));
  std::ofstream(Tree / "in.pas", std::ios::binary | std::ios::trunc) << Source;

  std::vector<std::string> Params = CopyOptionSets[Set % CopyOptionSets.size()];
  if (Extra & KeepLinesBit) Params.push_back("-l");
  if (Extra & InterfaceOnlyBit) Params.push_back("-n");
  switch ((Extra >> IncludeModeShift) & 3) {
  case 1: Params.push_back("-ai"); break;
  case 2: Params.push_back("-ri"); break;
  case 3:
    Params.push_back("-ai");
    Params.push_back("-ria*");
    break;
  default: break;
  }
  if (Extra & IncludeDirBit) Params.push_back("-isub");
  if (Extra & DefineBit) Params.push_back("-dA;LINUX");
  if (Extra & DirectivesBit) Params.push_back("-$");
  if (Extra & FirstCommentBit) Params.push_back("-C1");
  Params.insert(Params.end(), {"-o", "in.pas", OutName});

  const TCopyRun Fast = RunCopy(true, Params, Tree / OutName, VectorBytes[(Kind >> 4) & 3]);
  const TCopyRun Slow = RunCopy(false, Params, Tree / OutName);
  if (!(Fast == Slow)) {
    ReportDifference(Fast, Slow);
    __builtin_trap();
  }
  return 0;
}
