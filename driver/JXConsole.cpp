#include "driver/JXConsole.h"

#include "platform/JXPlatform.h"

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

constexpr std::string_view MessageFormatOption = "--message-format=";

void WriteLine(std::ostream& Out, std::string_view Line) { Out << Line << Platform::LineEnd; }

// S becomes the parts one after the other, sized once.
void Join(std::string& S, std::initializer_list<std::string_view> Parts) {
  std::size_t Size = 0;
  for (const std::string_view Part : Parts)
    Size += Part.size();
  S.resize(Size);
  char* To = S.data();
  for (const std::string_view Part : Parts) {
    std::memcpy(To, Part.data(), Part.size());
    To += Part.size();
  }
}

}  // namespace

bool ParseMessageFormat(std::string_view Value, TMessageFormat& Format) {
  if (Value != "gnu") return false;
  Format = mfGnu;
  return true;
}

TConsoleSettings ReadConsoleSettings(const std::vector<std::string>& Params) {
  TConsoleSettings Settings;
  int FileNames = 0;
  for (const std::string& P : Params) {
    if (P == "--quiet") {
      Settings.Quiet = true;
    } else if (P.starts_with(MessageFormatOption)) {
      (void)ParseMessageFormat(std::string_view(P).substr(MessageFormatOption.size()),
                               Settings.MessageFormat);
    } else if (!P.empty() && (P[0] != '-' || P == "-")) {
      // The second file name is the output.
      if (++FileNames == 2) Settings.OutputOnStdout = P == "-";
    }
  }
  return Settings;
}

TJXConsole::TJXConsole(const TConsoleSettings& ASettings, std::ostream& AOut, std::ostream& AErr)
    : Settings(ASettings), Out(ASettings.OutputOnStdout ? AErr : AOut), Err(AErr) {}

void TJXConsole::Report(std::string_view Line) {
  if (!Settings.Quiet) WriteLine(Out, Line);
}

void TJXConsole::Answer(std::string_view Line) { WriteLine(Out, Line); }

void TJXConsole::Warning(std::string_view Text, std::string_view FileName, std::int32_t Line,
                         std::int32_t Column) {
  Message("Warning", Text, FileName, Line, Column);
}

void TJXConsole::Error(std::string_view Text, std::string_view FileName, std::int32_t Line,
                       std::int32_t Column) {
  Message("Error", Text, FileName, Line, Column);
}

void TJXConsole::Error(std::string_view Text) {
  if (Settings.MessageFormat == mfGnu) {
    WriteLine(Err, Subject + ": error: " + std::string(Text));
  } else {
    WriteLine(Out, "  Error: " + std::string(Text));
  }
}

void TJXConsole::Message(std::string_view Kind, std::string_view Text, std::string_view FileName,
                         std::int32_t Line, std::int32_t Column) {
  // The message goes out in one write: a file may warn on every line.
  char Numbers[2][16];
  const auto Decimal = [](char* To, std::int32_t N) {
    return std::string_view(To, std::size_t(std::to_chars(To, To + 16, N).ptr - To));
  };
  const std::string_view Place = Decimal(Numbers[0], Line);
  const std::string_view Col = Decimal(Numbers[1], Column);
  const std::string_view End = Platform::LineEnd;
  std::string& S = MessageText;
  if (Settings.MessageFormat == mfGnu) {
    // "error" and "warning" in lower case, as the compilers write them.
    const std::string_view Lower = Kind == "Error" ? "error" : "warning";
    Join(S, {FileName, ":", Place, ":", Col, ": ", Lower, ": ", Text, End});
    Err.write(S.data(), std::streamsize(S.size()));
    return;
  }
  Join(S, {"  ", Kind, ": ", Text, End, "    File: ", FileName, ", Line ", Place, ", Col ", Col,
           End});
  Out.write(S.data(), std::streamsize(S.size()));
}
