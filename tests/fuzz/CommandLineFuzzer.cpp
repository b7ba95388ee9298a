// The whole program on arbitrary parameter lists, in a folder of a few files that is laid anew
// before every run. The input is split at line breaks into parameters. Parameters that could
// name anything outside the folder ('/', '\', ".." or "-") are not run, so the program only ever
// writes inside it. After each run every file of the folder but the output it was given must
// be as it was, and nothing else may have appeared, but for a dependency file that --depfile
// names: that one may appear or change, only never as a file that its own rules name (a file
// of the run that it would have replaced).

#include "driver/PASMILL.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::filesystem::path Folder;

constexpr std::pair<const char*, const char*> Files[] = {
    {"in.pas",
     "unit U;\r\n{ first }\r\ninterface\r\n{$IFDEF VER150}uses A;{$ELSE}uses B;{$ENDIF}\r\n"
     "{$I a.inc}{$INCLUDE b}(*$I missing*){$R+,Q-}{$Z+}\r\n\r\n\r\n"
     "const S = 'x''y'#13#$0A; // tail\r\nimplementation\r\nasm \"s\" end;\r\nend.\r\n"},
    {"a.inc", "{$DEFINE A}{$IFOPT R+}r{$ENDIF}"},
    {"b.pas", "{$IFNDEF A}b{$ENDIF}{$I a.inc}"},
    {"bad.pas", "x := 'open\r\n{$ENDIF}"},
    {"out.pas", "an older output\n"},
};

void LayFolder() {
  std::error_code Ignored;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Ignored))
    std::filesystem::remove_all(Entry.path(), Ignored);
  for (const auto& [Name, Text] : Files)
    std::ofstream(Folder / Name, std::ios::binary) << Text;
}

// "-" alone is standard input or output, which are the fuzzer's own.
bool StaysInFolder(const std::string& P) {
  return P.find('/') == std::string::npos && P.find('\\') == std::string::npos &&
         P.find("..") == std::string::npos && P != "-";
}

// Whether a dependency file's text names Name: as a target, an input or an include file.
bool NamesFile(const std::string& Text, const std::string& Name) {
  std::size_t At = 0;
  while (At < Text.size()) {
    const std::size_t End = std::min(Text.find_first_of(" \n", At), Text.size());
    std::string Word = Text.substr(At, End - At);
    if (!Word.empty() && Word.back() == ':') Word.pop_back();
    if (Word == Name) return true;
    At = End + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char Template[] = "/tmp/pasmill-fuzz-commandline-XXXXXX";
  if (!mkdtemp(Template)) std::abort();
  Folder = Template;
  if (chdir(Folder.c_str()) != 0) std::abort();
  std::atexit([] {
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::vector<std::string> Params;
  const std::string Input(reinterpret_cast<const char*>(Data), Size);
  for (std::size_t Start = 0; Start <= Input.size() && Params.size() < 16;) {
    std::size_t End = Input.find('\n', Start);
    if (End == std::string::npos) End = Input.size();
    Params.push_back(Input.substr(Start, End - Start));
    if (!StaysInFolder(Params.back())) return 0;
    Start = End + 1;
  }
  LayFolder();
  std::ostream Null(nullptr);  // every line is dropped
  const int Code = PasmillMain(Params, Null);
  if (Code < 0 || Code > 2) __builtin_trap();

  // Only the output (the second name that is no option) and the dependency file may change or
  // appear.
  std::string OutName;
  std::string DepName;
  int Names = 0;
  for (const std::string& P : Params) {
    if (!P.empty() && P[0] != '-' && ++Names == 2) OutName = P;
    if (P.starts_with("--depfile=")) DepName = P.substr(10);
  }
  for (const auto& [Name, Text] : Files) {
    if (Name == OutName) continue;
    std::ifstream In(Folder / Name, std::ios::binary);
    const std::string Now{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    if (Now != Text && (Name != DepName || NamesFile(Now, Name))) __builtin_trap();
  }
  std::error_code Ignored;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Ignored)) {
    const std::string Name = Entry.path().filename().string();
    if (Name == OutName || Name == DepName) continue;
    bool Known = false;
    for (const auto& File : Files)
      Known = Known || Name == File.first;
    if (!Known) __builtin_trap();
  }
  return 0;
}
