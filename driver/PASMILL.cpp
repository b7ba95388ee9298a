#include "driver/PASMILL.h"

#include "driver/JXConsole.h"
#include "driver/JXDepFile.h"
#include "driver/JXOutputFile.h"
#include "driver/JXOutputRule.h"
#include "driver/JXResponseFile.h"
#include "driver/JXTreeRun.h"
#include "platform/JXPlatform.h"
#include "scanner/JXCompilerPresets.h"
#include "scanner/JXPascalScanner.h"
#include "scanner/JXPascalTokens.h"
#include "streams/JXStreams.h"
#include "unicode/JXUnicode.h"
#include "utils/JXUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

bool ExtractTokenA(const std::string& S, std::string_view Delims, std::int32_t& Pos,
                   std::string& Field) {
  if (S.empty() || Pos < 1 || std::size_t(Pos) - 1 > S.size()) {
    Pos = -1;
    return false;
  }
  const std::size_t Start = std::size_t(Pos) - 1;
  const std::size_t Delim = S.find_first_of(Delims, Start);
  if (Delim == std::string::npos) {
    Field.assign(S, Start);
    Pos = 0;
  } else {
    Field.assign(S, Start, Delim - Start);
    Pos = std::int32_t(Delim + 2);  // 1-based position just after the delimiter
  }
  return true;
}

bool IsBlankA(std::string_view S) {
  return std::all_of(S.begin(), S.end(),
                     [](char C) { return static_cast<unsigned char>(C) <= 32; });
}

namespace {
bool FastCopy = true;
}  // namespace

void SetFastCopy(bool Enabled) { FastCopy = Enabled; }

namespace {

enum TTimeStampMode : std::uint8_t { tsNone = 0, tsInFile = 1, tsLatestInclude = 2 };

enum TDriverMessage : std::uint8_t {
  dmUnknownOption,
  dmNoDirective,
  dmInvalidAfterDirective,
  dmNoConditional,
  dmInvalidAfterConditional,
  dmUnknownCompiler,
  dmUnknownMode,
  dmUnknownParameter,
  dmNoConstantValue,
  dmNoConstantName,
  dmInvalidConstantName,
  dmInvalidConstantValue,
  dmNoInFile,
  dmNoOutFile,
  dmSameFile,
  dmFileExists,
  dmCannotStamp,
  dmUnknownMessageFormat,
  dmStampNeedsFiles,
  dmOutOfMemory,
  dmUnknownError,
  dmNoDepFile,
};
constexpr const char* DriverMessages[] = {
    "Unknown command line option \"%s\".",
    "No Directive specified after %s option.",
    "Invalid character \"%s\" after -$ option.",
    "No conditional specified after %s option.",
    "Invalid character \"%s\" after -H option.",
    "Unknown Pascal compiler \"%s\"",
    "Unknown Free Pascal mode \"%s\" after -m option: give FPC, OBJFPC, DELPHI, "
    "DELPHIUNICODE, TP, MACPAS, ISO or EXTENDEDPASCAL.",
    "Unknown command line parameter \"%s\".",
    "No value given for \"%s\" after -e option: write <name>=<value>.",
    "No constant name given before \"=\" in \"%s\" after -e option.",
    "Invalid constant name \"%s\" after -e option.",
    "Invalid value \"%s\" for %s after -e option: give an integer or a decimal number.",
    "No INFILE specified",
    "No OUTFILE specified",
    "<infile> and <outfile> must be different.",
    "File already exists. Specify -o to overwrite.",
    "Cannot set the times of file %s",
    "Unknown message format \"%s\": write --message-format=gnu.",
    "-t and -ti need an input and an output file, not \"-\".",
    "Out of memory",
    "Unknown error",
    "No file specified after --depfile option.",
};

constexpr const char* Banner[] = {
    "The Quillwork Pascal Preprocessor Version 1.2",
    "Conditionals, directives, comments and include files of one Pascal source, in one pass.",
    "Free software, provided as is and without warranty of any kind.",
};

constexpr const char* Usage[] = {
    "",
    "Syntax: PASMILL.exe [options] <infile> <outfile>",
    "",
    " -$[<+|-><sym>[;<sym>]]  Remove directives / keep/remove by wildcards",
    " -ai[<file>[;<file>]]    Add / insert Include files [specific files]",
    " -C[1]                   Remove comments [but keep 1st comment]",
    " -c                      Process Conditionals",
    " -d<sym>[;<sym>]         Define conditionals",
    " -e[<name>=<val>[;...]]  Evaluate $IF/$ELSEIF expressions [set constants]",
    " -h[<+|-><sym>[;<sym>]]  Remove conditionals / keep/remove by wildcards",
    " -i<path>[;<path>]       Include directories",
    " -k                      Known symbols only: a symbol no option, preset or $DEFINE sets is",
    "                           unknown, and its conditionals stay",
    " -l                      Keep line numbers (every line break stays)",
    " -m<mode>                Free Pascal mode to start in, with -pFPC (default FPC):",
    "                           FPC, OBJFPC, DELPHI, DELPHIUNICODE, TP, MACPAS, ISO,",
    "                           EXTENDEDPASCAL",
    " -n                      Interface only (up to implementation identifier)",
    " -o                      Overwrite existing file",
    " -p<Pascal compiler>     Imitate Pascal compiler conditional defines:",
    "                           Delphi:     D, D32, D1-7",
    "                           Kylix:      K, K1-3",
    "                           C++Builder: C, C32, C1, C3-6",
    "                           Delphi:     D2005-7, D2009, D2010, DXE, DXE2-8, D10, D10.1-4, "
    "D11-13",
    "                           C++Builder: C2006-7, C2009, C2010, CXE, CXE2-8, C10, C10.1-4, "
    "C11-13",
    "                           Win64:      DXE2-D13 and CXE3-C13 with W64 added (D12W64)",
    "                           Free Pascal: FPC (3.2.2 for Linux x86-64)",
    " -ri[<file>[;<file>]]    Read Include files [specific files]",
    " -si[<file>[;<file>]]    Skip Include files [specific files]",
    " -t[i]                   Time stamp outfile to infile [or latest include]",
    " -u<sym>[;<sym>]         Undefine conditionals (also a preset's)",
    " <infile> a folder:      every source below it into the folder <outfile>, the",
    "                         other files copied (a tree run)",
    " --sources=<pat>[;<pat>] Tree run: the sources [*.pas;*.pp;*.p;*.inc;*.dpr;*.dpk;*.lpr]",
    " --sources-only          Tree run: leave out the files that are no source",
    " --jobs=<n>              Tree run: number of workers [one per core]",
    " --depfile=<file>        Write a rule for make and ninja: outfile, infile, includes",
    " --quiet                 Print only warnings and errors",
    " --message-format=gnu    Warnings and errors as file:line:col: error: text on stderr",
    " - as <infile>/<outfile> Standard input / output (the console then on stderr)",
    " @<file>                 Parameters read from a response file",
};

// As <infile> standard input, as <outfile> standard output.
constexpr std::string_view StandardStreamName = "-";

// The size of the blocks in which the input is read and the output written.
constexpr std::uint32_t IoBlockSize = 65536;

// The driver's own state for one run.
struct TRunState {
  explicit TRunState(TJXConsole& AConsole) : Console(AConsole) {}
  TJXConsole& Console;
  std::string InFileName;  // as given on the command line
  std::string OutFileName;
  bool Overwrite = false;
  bool InterfaceOnly = false;
  bool KeepFirstComment = false;
  bool KeepLines = false;  // every line break of the input is written, also of removed text
  TTimeStampMode TimeStampMode = tsNone;
  Platform::TFileTimes StampTimes;
  std::string DepFileName;  // --depfile: where the rule for make goes
  TTreeOptions Tree;        // what only a run over a folder tree uses
  // A file of a tree run: the names are given, and those of the command line are passed over.
  bool NamesGiven = false;
  bool WantIncludes = false;          // record the include files opened in Includes
  std::vector<std::string> Includes;  // as found, each once
  bool Warned = false;
  bool IncludeIsOutput = false;  // the scanner refused an include file that is the output
};

// The name of the file a scanner message is about; an empty name stands for the main input.
std::string MessageFileName(const TRunState& State, const std::u16string& FileName) {
  return FileName.empty() ? State.InFileName : WideToAnsi(FileName);
}

// The output is complete and in place, but its times could not be set: make would take it for
// newer than its sources.
class EStampError : public Exception {
public:
  using Exception::Exception;
};

[[noreturn]] void Fail(TDriverMessage Message, const TFormatArgs& Args = {}) {
  throw Exception(DriverMessages[Message], Args);
}

// Calls Use for every non-blank field of the ';'-separated List, in order, unchanged.
template <typename TUse> void ForEachField(const std::string& List, TUse Use) {
  std::string Field;
  std::int32_t Pos = 1;
  while (Pos > 0) {
    if (!ExtractTokenA(List, ";", Pos, Field)) break;
    if (!IsBlankA(Field)) Use(Field);
  }
}

// -$ and -h: alone everything goes; "+list" keeps only the matching, "-list" removes them.
void ParseRemoveOption(const std::string& P, TRemoveMode& Mode, TJXWideStringVector& Patterns,
                       TDriverMessage NoList, TDriverMessage InvalidSign) {
  if (P.size() == 2) {
    Mode = rmAll;
    return;
  }
  const char Sign = P[2];
  if (Sign != '+' && Sign != '-') Fail(InvalidSign, {std::string(1, Sign)});
  if (P.size() == 3) Fail(NoList, {P});
  Mode = Sign == '+' ? rmNonMatching : rmMatching;
  ForEachField(P.substr(3), [&](const std::string& F) { Patterns.AddString(AnsiToWide(F)); });
}

// -ai, -ri, -si: alone they set the default mode, with a list the mode of those patterns.
// Without the "i" the option is ignored.
void ParseIncludeOption(const std::string& P, TJXPascalScanner& Scanner, TIncludeMode Mode) {
  if (P.size() < 3 || (P[2] != 'i' && P[2] != 'I')) return;
  if (P.size() == 3) {
    Scanner.IncludeMode = Mode;
    return;
  }
  ForEachField(P.substr(3),
               [&](const std::string& F) { Scanner.SetIncludeFileMode(AnsiToWide(F), Mode); });
}

void ParseCompilerOption(const std::string& Name, TJXPascalScanner& Scanner) {
  if (Name.empty()) return;
  const TPascalCompiler Compiler = FindCompiler(Name);
  if (Compiler == pcNone) Fail(dmUnknownCompiler, {Name});
  Scanner.ImitateCompiler(Compiler);
}

// -m<mode>: the Free Pascal mode that the input starts in, as fpc's -M sets it.
void ParseModeOption(const std::string& Name, TJXPascalScanner& Scanner) {
  TFpcMode Mode = fmFpc;
  if (!FindFpcMode(Name, Mode)) Fail(dmUnknownMode, {Name});
  Scanner.SetStartMode(Mode);
}

// The value of a -e constant: a decimal integer, "$" and hexadecimal digits, or a decimal
// number with a "." and optionally an exponent; a sign may lead. False for anything else,
// and for an integer that does not fit 64 bits.
bool ParseConstantValue(const std::string& Text, TConstValue& Value) {
  std::size_t I = 0;
  bool Negative = false;
  if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) Negative = Text[I++] == '-';
  const auto Digits = [&](auto IsDigit) {
    const std::size_t From = I;
    while (I < Text.size() && IsDigit(static_cast<unsigned char>(Text[I])))
      ++I;
    return I - From;
  };
  const auto Decimal = [](unsigned char C) { return C >= '0' && C <= '9'; };
  const auto Hex = [](unsigned char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
  };
  const std::size_t NumberStart = I;
  if (I < Text.size() && Text[I] == '$') {
    ++I;
    const std::size_t HexStart = I;
    if (Digits(Hex) == 0 || I != Text.size() || I - HexStart > 16) return false;
    std::uint64_t Bits = 0;
    for (std::size_t J = HexStart; J < I; ++J) {
      const auto C = static_cast<unsigned char>(Text[J]);
      Bits = Bits * 16 + std::uint64_t(Decimal(C) ? C - '0' : (C | 0x20) - 'a' + 10);
    }
    Value = {};
    Value.Int = Negative ? std::int64_t(0 - Bits) : std::int64_t(Bits);
    return true;
  }
  if (Digits(Decimal) == 0) return false;
  bool Real = false;
  if (I < Text.size() && Text[I] == '.') {
    ++I;
    if (Digits(Decimal) == 0) return false;
    Real = true;
  }
  if (Real && I < Text.size() && (Text[I] == 'e' || Text[I] == 'E')) {
    ++I;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) ++I;
    if (Digits(Decimal) == 0) return false;
  }
  if (I != Text.size()) return false;
  Value = {};
  const std::string Number = Text.substr(NumberStart);
  if (Real) {
    Value.IsReal = true;
    Value.Real = std::strtod(Number.c_str(), nullptr);
    if (Negative) Value.Real = -Value.Real;
    return std::isfinite(Value.Real);
  }
  std::uint64_t Magnitude = 0;
  for (const char C : Number) {
    const auto D = std::uint64_t(C - '0');
    if (Magnitude > (std::uint64_t(INT64_MAX) + 1 - D) / 10) return false;
    Magnitude = Magnitude * 10 + D;
  }
  if (!Negative && Magnitude > std::uint64_t(INT64_MAX)) return false;
  Value.Int = Negative ? std::int64_t(0 - Magnitude) : std::int64_t(Magnitude);
  return true;
}

// -e alone evaluates conditions; with a list it also sets the constants they can use.
void ParseEvaluateOption(const std::string& P, TJXPascalScanner& Scanner) {
  Scanner.EvaluateExpressions = true;
  ForEachField(P.substr(2), [&](const std::string& F) {
    const std::size_t Equal = F.find('=');
    if (Equal == std::string::npos) Fail(dmNoConstantValue, {F});
    const std::string Name = F.substr(0, Equal);
    if (Name.empty()) Fail(dmNoConstantName, {F});
    const auto IsNameChar = [](char C) {
      return IsWordChar(char16_t(static_cast<unsigned char>(C)));
    };
    if ((Name[0] >= '0' && Name[0] <= '9') || !std::all_of(Name.begin(), Name.end(), IsNameChar))
      Fail(dmInvalidConstantName, {Name});
    TConstValue Value;
    if (!ParseConstantValue(F.substr(Equal + 1), Value))
      Fail(dmInvalidConstantValue, {F.substr(Equal + 1), Name});
    Scanner.SetConstant(AnsiToWide(Name), Value);
  });
}

// The long options of the console, tree runs and dependency files; false for any other
// parameter. The console's were taken before anything was printed: here they are checked.
bool ParseLongOption(const std::string& P, TRunState& State) {
  constexpr std::string_view MessageFormat = "--message-format=";
  if (P == "--quiet") return true;
  if (P.starts_with(MessageFormat)) {
    TMessageFormat Format;
    if (!ParseMessageFormat(std::string_view(P).substr(MessageFormat.size()), Format))
      Fail(dmUnknownMessageFormat, {P.substr(MessageFormat.size())});
    return true;
  }
  if (P.starts_with("--depfile=") || P == "--depfile") {
    State.DepFileName = P.substr(std::min<std::size_t>(P.size(), 10));
    if (State.DepFileName.empty()) Fail(dmNoDepFile);
    return true;
  }
  return ParseTreeOption(P, State.Tree);
}

void ParseParameter(const std::string& P, TRunState& State, TJXPascalScanner& Scanner) {
  if (P.size() > 2 && P[1] == '-' && P[0] == '-' && ParseLongOption(P, State)) return;
  if (P[0] != '-' || P == StandardStreamName) {
    if (State.NamesGiven) {
      // A file of a tree run: the folders that the command line named are known already.
    } else if (State.InFileName.empty())
      State.InFileName = P;
    else if (State.OutFileName.empty())
      State.OutFileName = P;
    else
      Fail(dmUnknownParameter, {P});
    return;
  }
  const char Letter = P[1];
  switch (Letter) {
  case '$':
    ParseRemoveOption(P, Scanner.DirectiveMode, Scanner.DirectivePatterns, dmNoDirective,
                      dmInvalidAfterDirective);
    break;
  case 'h':
  case 'H':
    ParseRemoveOption(P, Scanner.ConditionalMode, Scanner.ConditionalPatterns, dmNoConditional,
                      dmInvalidAfterConditional);
    break;
  case 'a':
  case 'A': ParseIncludeOption(P, Scanner, imAdd); break;
  case 'r':
  case 'R': ParseIncludeOption(P, Scanner, imRead); break;
  case 's':
  case 'S': ParseIncludeOption(P, Scanner, imSkip); break;
  case 'C':  // upper case only: -c is another option
    if (P == "-C1") {
      State.KeepFirstComment = true;  // the output rule leaves out every comment after one
    } else {
      State.KeepFirstComment = false;
      Scanner.RemoveComments = true;
    }
    break;
  case 'c': Scanner.ProcessConditionals = true; break;
  case 'd':
  case 'D':
    ForEachField(P.substr(2), [&](const std::string& F) { Scanner.Define(AnsiToWide(F)); });
    break;
  case 'e':
  case 'E': ParseEvaluateOption(P, Scanner); break;
  case 'i':
  case 'I':
    ForEachField(P.substr(2),
                 [&](const std::string& F) { Scanner.IncludeDirs.AddString(AnsiToWide(F)); });
    break;
  case 'k':
  case 'K': Scanner.KnownOnly = true; break;
  case 'l':
  case 'L':
    State.KeepLines = true;
    Scanner.KeepLines = true;
    break;
  case 'm':
  case 'M': ParseModeOption(P.substr(2), Scanner); break;
  case 'n':
  case 'N': State.InterfaceOnly = true; break;
  case 'o':
  case 'O': State.Overwrite = true; break;
  case 'p':
  case 'P': ParseCompilerOption(P.substr(2), Scanner); break;
  case 't':
  case 'T':
    State.TimeStampMode =
        P.size() == 3 && (P[2] == 'i' || P[2] == 'I') ? tsLatestInclude : tsInFile;
    break;
  case 'u':
  case 'U':
    ForEachField(P.substr(2), [&](const std::string& F) { Scanner.Undefine(AnsiToWide(F)); });
    break;
  default: Fail(dmUnknownOption, {std::string(1, Letter)});
  }
}

void ScannerErrorHandler(void* Data, TJXPascalScanner& Sender, TScannerError Kind,
                         const TFormatArgs& Args, const std::u16string& FileName, std::int32_t Line,
                         std::int32_t Column, TErrorAction& Action) {
  // An illegal character is copied like any other token; the scanner's warnings (a
  // conditional left open at the end, a malformed condition left to the compiler) are printed
  // the same way.
  auto& State = *static_cast<TRunState*>(Data);
  if (Kind != seIllegalChar && !Sender.ReportingWarning) {
    if (Kind == seIncludeIsOutput) State.IncludeIsOutput = true;
    Action = eaRaise;  // the scanner raises; the top level reports it once the run is released
    return;
  }
  State.Warned = true;
  // The input's name as it is; only an include file's is converted.
  const std::string Included = FileName.empty() ? std::string() : WideToAnsi(FileName);
  State.Console.Warning(Format(ScannerMessages[Kind], Args),
                        FileName.empty() ? std::string_view(State.InFileName) : Included, Line,
                        Column);
  Action = eaContinue;
}

// Folds the times of an include file that was opened into the stamp: the earliest creation,
// the latest access and the latest write. Records its name for the dependency file.
void IncludeOpenHandler(void* Data, TJXPascalScanner& /*Sender*/, const std::u16string& FileName,
                        TJXFileStream& Stream) {
  auto& State = *static_cast<TRunState*>(Data);
  if (State.WantIncludes) {
    std::string Name = WideToAnsi(FileName);
    // A file read again (two directives, or one in a loop) is one prerequisite.
    if (std::find(State.Includes.begin(), State.Includes.end(), Name) == State.Includes.end())
      State.Includes.push_back(std::move(Name));
  }
  if (State.TimeStampMode != tsLatestInclude) return;
  auto& Stamp = State.StampTimes;
  Platform::TFileTimes Times;
  if (!Platform::GetFileTimes(Stream.Handle, Times)) return;
  Stamp.Creation = std::min(Stamp.Creation, Times.Creation);
  Stamp.LastAccess = std::max(Stamp.LastAccess, Times.LastAccess);
  Stamp.LastWrite = std::max(Stamp.LastWrite, Times.LastWrite);
}

// Frees whichever stream is the scanner's current source at the end: the input after a
// complete run, or the include file an error stopped in (the scanner frees the sources it set
// aside itself).
struct TCurrentSourceRelease {
  explicit TCurrentSourceRelease(TJXUnicodeReader& AReader) : Reader(AReader) {}
  TCurrentSourceRelease(const TCurrentSourceRelease&) = delete;
  TCurrentSourceRelease& operator=(const TCurrentSourceRelease&) = delete;
  ~TCurrentSourceRelease() { delete std::exchange(Reader.Stream, nullptr); }
  TJXUnicodeReader& Reader;
};

// Copies the scanner's tokens to the writer by the output rule. One loop serves every option:
// the scanner's token step is inlined into its only caller. Between two tokens of its own the
// loop lets the span copy write the plain text that follows straight from the scanner's input
// buffer; with -n the copy stops before the keyword implementation, which the loop then reads.
void CopyTokens(TRunState& State, TJXPascalScanner& Scanner, TJXUnicodeWriter& Writer) {
  TOutputRule Rule(Scanner, Writer, State.KeepLines, State.KeepFirstComment);
  Rule.StopAtImplementation = State.InterfaceOnly;
  const bool Fast = FastCopy;
  try {
    for (;;) {
      if (Fast) Rule.CopyPlainText();
      if (!Scanner.NextToken()) break;
      if (Rule.TakeToken() && Scanner.TokenKind == ptImplementation && State.InterfaceOnly) break;
    }
  } catch (...) {
    Rule.TakeBackPieces();
    throw;
  }
}

void Preprocess(TRunState& State, TJXPascalScanner& Scanner) {
  // Two names of one file would let writing the output lose the input. Names are compared as
  // the file system compares them; links and other spellings by the files' identities.
  // Standard input and output are no files of the folder.
  const bool FromStdin = State.InFileName == StandardStreamName;
  const bool ToStdout = State.OutFileName == StandardStreamName;
  const std::string InPath = Platform::ExpandFileName(State.InFileName);
  const std::string OutPath = Platform::ExpandFileName(State.OutFileName);
  if (!FromStdin && !ToStdout &&
      ((Platform::CaseSensitiveNames ? InPath == OutPath : SameTextA(InPath, OutPath)) ||
       Platform::IsSameFile(State.InFileName, State.OutFileName)))
    Fail(dmSameFile);
  State.Console.Report("In:  " + State.InFileName);
  State.Console.Report("Out: " + State.OutFileName);
  if (!State.Overwrite && !ToStdout && FileExistsA(State.OutFileName)) Fail(dmFileExists);

  // The input is opened before the output is created, so a missing input leaves the output
  // alone; the caller's TCurrentSourceRelease frees the input stream.
  TJXHandleStream* InStream = FromStdin ? new TJXHandleStream(Platform::StandardInput())
                                        : new TJXFileStream(State.InFileName, 0x20);
  // Large blocks: a system call per 4096 bytes would cost as much as the work on them.
  Scanner.OuterBlockSize = IoBlockSize;
  Scanner.SetStream(InStream);
  Scanner.InputFileName = AnsiToWide(State.InFileName);
  bool Stamp = false;
  if (State.TimeStampMode != tsNone) {
    // Taken before the first read, which may move the access time.
    Stamp = Platform::GetFileTimes(InStream->Handle, State.StampTimes);
  }
  if (!State.DepFileName.empty()) State.WantIncludes = true;
  // The file that the output replaces may be one of the include files: the scanner refuses it
  // (for standard output, the file it was sent to).
  if (Platform::TFileId Id; ToStdout ? Platform::GetFileId(Platform::StandardOutput(), Id)
                                     : Platform::GetFileIdByName(State.OutFileName, Id))
    Scanner.OutputFileId = Id;

  TJXOutputFile Output(State.OutFileName);  // declared first so that it outlives Writer
  auto Writer = std::make_unique<TJXUnicodeWriter>();
  Writer->OutBlockSize = IoBlockSize;
  Scanner.OnError = MakeMethod(&State, &ScannerErrorHandler);
  if (!Stamp && State.TimeStampMode == tsLatestInclude) State.TimeStampMode = tsNone;
  if (State.TimeStampMode == tsLatestInclude || State.WantIncludes)
    Scanner.OnIncludeOpen = MakeMethod(&State, &IncludeOpenHandler);
  Writer->SetStream(&Output.Stream);

  const std::uint32_t StartTime = Platform::TickCount();
  try {
    CopyTokens(State, Scanner, *Writer);
  } catch (const EJXPasScannerError&) {
    // What was written before a scanner error is the run's output; any other failure leaves
    // the previous output in place, and so does an include file that is the output.
    Writer->SetStream(nullptr);
    if (!State.IncludeIsOutput) Output.Commit();
    throw;
  }

  Writer->SetStream(nullptr);  // every byte reaches the file before its times are set
  // Only a regular file has times of its own to give: a device's belong to the system.
  const bool Stamped = !Stamp || !Output.File.Regular ||
                       Platform::SetFileTimes(Output.File.Handle, State.StampTimes);
  Output.Commit();
  if (!Stamped) throw EStampError(DriverMessages[dmCannotStamp], {State.OutFileName});
  const auto Elapsed = std::int32_t(Platform::TickCount() - StartTime);
  State.Console.Report(Format("  Processed %d lines in %d ms.",
                              {std::int64_t(Scanner.Line), std::int64_t(Elapsed)}));
}

// Runs Body, which returns the exit code of a run that ended without an error, and reports an
// error that ends it once every object of the run is released.
template <typename TBody> int ReportErrors(TRunState& State, TBody Body) {
  TJXConsole& Console = State.Console;
  try {
    return Body();
  } catch (const EJXPasScannerError& E) {  // every object is released by now: report last
    Console.Error(E.Message, MessageFileName(State, E.FileName), E.Line, E.Column);
    return 1;
  } catch (const EStampError& E) {
    Console.Error(E.Message);
    return 1;
  } catch (const std::bad_alloc&) {
    Console.Error(DriverMessages[dmOutOfMemory]);
  } catch (const std::exception& E) {
    Console.Error(E.what());
  } catch (...) {
    Console.Error(DriverMessages[dmUnknownError]);
  }
  return 2;
}

// The run of one file once the options are read: the output, then its dependency file.
void RunFile(TRunState& State, TJXPascalScanner& Scanner) {
  Preprocess(State, Scanner);
  if (!State.DepFileName.empty())
    WriteDepFile(State.DepFileName, {{State.OutFileName, State.InFileName, State.Includes}});
}

}  // namespace

int PasmillMain(const std::vector<std::string>& Params, std::ostream& Out) {
  return PasmillMain(Params, Out, Out);
}

int PasmillMain(const std::vector<std::string>& Given, std::ostream& Out, std::ostream& Err) {
  // Response files are read first, so that what they hold counts as if it stood on the
  // command line; an error in them is reported once the banner is out.
  std::vector<std::string> Params;
  std::string ResponseError;
  try {
    Params = ExpandResponseFiles(Given);
  } catch (const Exception& E) {
    Params = Given;
    ResponseError = E.Message;
  }
  TJXConsole Console(ReadConsoleSettings(Params), Out, Err);
  TRunState State(Console);
  return ReportErrors(State, [&] {
    DetectWinNT();
    // --help and --version answer whatever else the command line holds, and touch no file;
    // the first of them counts. The version line is the banner's first, on its own.
    const auto Query = std::find_if(Params.begin(), Params.end(), [](const std::string& P) {
      return P == "--help" || P == "--version";
    });
    if (Query != Params.end() && *Query == "--version") {
      Console.Answer(Banner[0]);
      return 0;
    }
    if (Query != Params.end()) {
      for (const char* Line : Banner)
        Console.Answer(Line);
      for (const char* Line : Usage)
        Console.Answer(Line);
      return 0;
    }
    for (const char* Line : Banner)
      Console.Report(Line);
    if (!ResponseError.empty()) throw Exception(ResponseError);
    // Empty parameters count as absent, here and while the options are read.
    if (std::all_of(Params.begin(), Params.end(), [](const std::string& P) { return P.empty(); })) {
      for (const char* Line : Usage)
        Console.Report(Line);
      return 2;
    }
    TJXPascalScanner Scanner;                     // released last
    TCurrentSourceRelease CloseCurrent{Scanner};  // then whichever stream is current
    for (const std::string& P : Params) {
      if (!P.empty()) ParseParameter(P, State, Scanner);
    }
    if (State.InFileName.empty()) Fail(dmNoInFile);
    if (State.OutFileName.empty()) Fail(dmNoOutFile);
    if (State.TimeStampMode != tsNone &&
        (State.InFileName == StandardStreamName || State.OutFileName == StandardStreamName))
      Fail(dmStampNeedsFiles);
    if (State.InFileName != StandardStreamName && IsTreeInput(State.InFileName)) {
      // Each file gets a scanner of its own, configured by the same options.
      return RunTree({Params, State.InFileName, State.OutFileName, State.Overwrite,
                      State.DepFileName, State.Tree},
                     Console);
    }
    RunFile(State, Scanner);
    return 0;
  });
}

int PasmillRunFile(const std::vector<std::string>& Params, const std::string& InFile,
                   const std::string& OutFile, bool WantIncludes, std::ostream& Out,
                   std::ostream& Err, TFileRunReport& Report) {
  // The file's messages stay in its block of lines, in whichever form the options ask for.
  TJXConsole Console(ReadConsoleSettings(Params), Out, Err);
  Console.Subject = InFile;  // "File already exists" and the like say which file they are about
  TRunState State(Console);
  State.NamesGiven = true;
  State.InFileName = InFile;
  State.OutFileName = OutFile;
  State.WantIncludes = WantIncludes;
  // The tree's own dependency file holds every output's rule: no file writes one of its own.
  const int Code = ReportErrors(State, [&] {
    TJXPascalScanner Scanner;
    TCurrentSourceRelease CloseCurrent{Scanner};
    for (const std::string& P : Params) {
      if (!P.empty()) ParseParameter(P, State, Scanner);
    }
    State.DepFileName.clear();
    Preprocess(State, Scanner);
    return 0;
  });
  Report.Warned = State.Warned;
  Report.Includes = std::move(State.Includes);
  return Code;
}
