#pragma once
// The console of a run: which lines it prints, in which form and on which stream. The report
// lines (banner, usage, the file names, the statistics) go to Out, or nowhere when quiet;
// warnings and errors go to Out in two lines ("  Warning: ..." and "    File: ...") or, in the
// gnu form, to Err as one line that editors read ("file:line:col: error: text"). When standard
// output carries the output file, everything goes to Err. A console holds no global state, so
// runs on several threads each print to their own (a string stream, printed as one piece).

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

enum TMessageFormat : std::uint8_t {
  mfTwoLines = 0,  // "  Error: text" and "    File: name, Line n, Col n"
  mfGnu = 1,       // "name:n:n: error: text" on the error stream
};

struct TConsoleSettings {
  bool Quiet = false;  // no report lines: only warnings and errors
  TMessageFormat MessageFormat = mfTwoLines;
  bool OutputOnStdout = false;  // standard output carries the output file
};

// The settings that the parameters ask for: --quiet, --message-format=gnu and "-" as the
// output file. They are read before anything is printed, wherever they stand; a malformed one
// is left for the parameters' own reading to report.
TConsoleSettings ReadConsoleSettings(const std::vector<std::string>& Params);

// The value of a --message-format= parameter; false when it names no format.
bool ParseMessageFormat(std::string_view Value, TMessageFormat& Format);

class TJXConsole {
public:
  TJXConsole(const TConsoleSettings& ASettings, std::ostream& AOut, std::ostream& AErr);
  TJXConsole(const TJXConsole&) = delete;
  TJXConsole& operator=(const TJXConsole&) = delete;

  // A report line, left out when quiet.
  void Report(std::string_view Line);
  // A line that is printed even when quiet (the answer to --help or --version).
  void Answer(std::string_view Line);
  // A scanner warning or error at a place of a file.
  void Warning(std::string_view Text, std::string_view FileName, std::int32_t Line,
               std::int32_t Column);
  void Error(std::string_view Text, std::string_view FileName, std::int32_t Line,
             std::int32_t Column);
  // An error without a place: the command line, a file that cannot be opened, ...
  void Error(std::string_view Text);

  TConsoleSettings Settings;
  std::ostream& Out;  // report lines and two-line messages
  std::ostream& Err;  // gnu messages
  // What stands before a message without a place in the gnu form: the program, or in a tree
  // run the file that the message is about.
  std::string Subject = "pasmill";

private:
  std::string MessageText;  // the text of the message being printed, kept for the next
  void Message(std::string_view Kind, std::string_view Text, std::string_view FileName,
               std::int32_t Line, std::int32_t Column);
};
