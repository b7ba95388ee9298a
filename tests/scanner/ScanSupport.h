#pragma once
// What the scanner tests share: token lists compared as bytes, recorded error reports, and a
// scanner over an in-memory source.

#include "scanner/JXPascalScanner.h"
#include "support/MemoryStream.h"
#include "support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

inline void PrintTo(TPascalToken Kind, std::ostream* Os) { *Os << unsigned(Kind); }

// Token texts are compared as bytes: every character of these inputs is below 256.
using TTokens = std::vector<std::pair<TPascalToken, std::string>>;

inline std::string Narrow(const char16_t* P, std::size_t Len) {
  std::string S;
  for (std::size_t I = 0; I < Len; ++I)
    S += char(P[I] <= 255 ? P[I] : u'?');
  return S;
}
inline std::string Narrow(const std::u16string& S) { return Narrow(S.data(), S.size()); }

struct TReport {
  TScannerError Kind;
  std::string Message;
  std::string FileName;
  std::int32_t Line;
  std::int32_t Column;
  bool operator==(const TReport&) const = default;
};

inline void PrintTo(const TReport& R, std::ostream* Os) {
  *Os << "{" << unsigned(R.Kind) << ", \"" << R.Message << "\", \"" << R.FileName << "\", "
      << R.Line << ", " << R.Column << "}";
}

// A scanner reading Source from memory (handed out Chunk bytes per read), with OnError and
// OnIncludeOpen recorded. A scan that would enter files for ever ends at the nesting limit.
class TScan {
public:
  explicit TScan(std::string Source = {}, std::int32_t Chunk = 1 << 30) {
    Scanner.SetStream(new TMemoryStream(std::move(Source), Chunk));
    Scanner.OnIncludeOpen = MakeMethod(this, &IncludeOpened);
  }
  TScan(const TScan&) = delete;
  TScan& operator=(const TScan&) = delete;
  // The current stream is the main input, or the include file an error stopped in; the
  // suspended ones belong to the reader.
  ~TScan() { delete std::exchange(Scanner.Stream, nullptr); }

  // Installs the error handler, which records each report and gives Answer.
  void Answer(TErrorAction A) {
    Action = A;
    Scanner.OnError = MakeMethod(this, &ErrorReported);
  }

  TTokens Tokens() {
    TTokens Result;
    while (Scanner.NextToken())
      Result.emplace_back(Scanner.TokenKind, Narrow(Scanner.Text.get(), Scanner.TextLength));
    return Result;
  }
  // The delivered text, as the driver would write it.
  std::string Output() {
    std::string Result;
    for (const auto& Token : Tokens())
      Result += Token.second;
    return Result;
  }

  TJXPascalScanner Scanner;
  TErrorAction Action = eaContinue;
  std::vector<TReport> Reports;
  std::vector<std::string> Opened;

private:
  static void ErrorReported(void* Data, TJXPascalScanner&, TScannerError Kind,
                            const TFormatArgs& Args, const std::u16string& FileName,
                            std::int32_t Line, std::int32_t Column, TErrorAction& Action) {
    auto& Self = *static_cast<TScan*>(Data);
    Self.Reports.push_back(
        {Kind, Format(ScannerMessages[Kind], Args), Narrow(FileName), Line, Column});
    Action = Self.Action;
  }
  static void IncludeOpened(void* Data, TJXPascalScanner&, const std::u16string& FileName,
                            TJXFileStream&) {
    static_cast<TScan*>(Data)->Opened.push_back(Narrow(FileName));
  }
};

// Include names without a directory are relative to the current directory, so tests that
// include files run inside their own temporary folder.
class TScanInTempDir : public testing::Test {
protected:
  void SetUp() override {
    Saved = std::filesystem::current_path();
    std::filesystem::current_path(Dir.Root);
  }
  void TearDown() override { std::filesystem::current_path(Saved); }

  TTempDir Dir;
  std::filesystem::path Saved;
};
