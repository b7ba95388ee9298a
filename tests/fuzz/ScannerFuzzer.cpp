// The scanner driven to the end of arbitrary input under settings chosen by the input's first
// bytes, with include files served from a small folder made once.
//
// Input: byte 0 and byte 1 are settings (below), byte 2 the most bytes a read hands out (so
// block boundaries fall anywhere; 0: no limit), the rest is the source. With no setting that
// removes or includes anything, the delivered tokens must be the source, byte for byte; and
// read token by token in the keeping and in the silent variant, the source must give the same
// kinds, positions, directive names and parameters and switch states. With an odd byte 2 the
// line ends of removed text are handed out too, and with those of the delivered tokens they
// must be the source's.

#include "scanner/JXPascalScanner.h"
#include "support/MemoryStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Byte 0.
constexpr std::uint8_t ProcessBit = 0x01, RemoveCommentsBit = 0x02;
constexpr int ConditionalModeShift = 2, DirectiveModeShift = 4, IncludeModeShift = 6;
// Byte 1: bits 0-1 the error answer, then switches.
enum TAnswer : std::uint8_t { anRaise, anContinue, anDriver, anStop };
constexpr std::uint8_t PatternsBit = 0x04, IncludePatternBit = 0x08, IncludeDirsBit = 0x10,
                       PresetBit = 0x20, DefineBit = 0x40, IncludeOpenBit = 0x80;

std::filesystem::path Tree;

void MakeTree() {
  char Template[] = "/tmp/pasmill-fuzz-scanner-XXXXXX";
  if (!mkdtemp(Template)) std::abort();
  Tree = Template;
  const std::pair<const char*, const char*> Files[] = {
      {"a.pas", "{$DEFINE A}x{$I b.inc}y"},
      {"b.inc", "{$IFDEF A}b{$ELSE}c{$ENDIF}{$UNDEF A}"},
      {"self.pas", "s{$I self}"},
      {"f.pas", "{$I g}"},
      {"g.pas", "{$I ./f}"},
      {"e.inc", "'open\n{$ENDIF}(*$I d*)"},
      {"d.pas", ""},
      {"sub/c.pas", "{$I 'a.pas'}(*$INCLUDE d*)"},
      {"sub/h.inc", "asm \"x\" end{$I+}"},
      // Text that goes on, or stops, where the file ends.
      {"word.pas", "ab"},
      {"open.inc", "{ open"},
      {"mix.inc", "{$I word}"},
      {"cut.pas", "x{$I cut"},
  };
  for (const auto& [Name, Text] : Files) {
    std::filesystem::create_directories((Tree / Name).parent_path());
    std::ofstream(Tree / Name, std::ios::binary) << Text;
  }
  std::filesystem::create_directories(Tree / "dir.pas");
  if (chdir(Tree.c_str()) != 0) std::abort();
  std::atexit([] {
    std::error_code Ignored;
    std::filesystem::remove_all(Tree, Ignored);
  });
}

void ErrorHandler(void* Data, TJXPascalScanner& Sender, TScannerError Kind,
                  const TFormatArgs& Args, const std::u16string&, std::int32_t, std::int32_t,
                  TErrorAction& Action) {
  // The message must format whatever the arguments are.
  (void)Format(ScannerMessages[Kind], Args);
  switch (TAnswer(reinterpret_cast<std::uintptr_t>(Data))) {
  case anRaise: Action = eaRaise; break;
  case anContinue: Action = eaContinue; break;
  case anDriver:
    Action = Kind == seIllegalChar || Sender.ReportingWarning ? eaContinue : eaRaise;
    break;
  case anStop: Action = eaStop; break;
  }
}

void IncludeOpenHandler(void*, TJXPascalScanner&, const std::u16string& FileName,
                        TJXFileStream& Stream) {
  if (FileName.empty() || Stream.Handle < 0) __builtin_trap();
}

void Configure(TJXPascalScanner& Scanner, std::uint8_t A, std::uint8_t B) {
  Scanner.ProcessConditionals = A & ProcessBit;
  Scanner.RemoveComments = A & RemoveCommentsBit;
  Scanner.ConditionalMode = TRemoveMode((A >> ConditionalModeShift) & 3);
  Scanner.DirectiveMode = TRemoveMode((A >> DirectiveModeShift) & 3);
  Scanner.IncludeMode = TIncludeMode(std::min((A >> IncludeModeShift) & 3, int(imAdd)));
  const auto Answer = TAnswer(B & 3);
  if (Answer != anRaise)
    Scanner.OnError = MakeMethod(reinterpret_cast<void*>(std::uintptr_t(Answer)), &ErrorHandler);
  if (B & PatternsBit) {
    Scanner.ConditionalPatterns.AddString(u"A*");
    Scanner.ConditionalPatterns.AddString(u"?");
    Scanner.DirectivePatterns.AddString(u"*Z*");
  }
  if (B & IncludePatternBit) {
    Scanner.SetIncludeFileMode(u"*.inc", Scanner.IncludeMode == imAdd ? imRead : imAdd);
    Scanner.SetIncludeFileMode(u"SELF", imSkip);
  }
  if (B & IncludeDirsBit) {
    Scanner.IncludeDirs.AddString(u"missing");
    Scanner.IncludeDirs.AddString(u"sub\\");
  }
  if (B & PresetBit) Scanner.ImitateCompiler(pcDelphi7);
  if (B & DefineBit) Scanner.Define(u"a");
  if (B & IncludeOpenBit) Scanner.OnIncludeOpen = MakeMethod(nullptr, &IncludeOpenHandler);
}

// The line ends of Text appended to Ends.
void AppendLineEnds(std::u16string& Ends, const char16_t* Text, std::uint32_t Count) {
  for (std::uint32_t I = 0; I < Count; ++I)
    if (Text[I] == u'\r' || Text[I] == u'\n') Ends += Text[I];
}

void DroppedLineEndsHandler(void* Data, const char16_t* Ends, std::uint32_t Count) {
  if (Count == 0) __builtin_trap();
  for (std::uint32_t I = 0; I < Count; ++I)
    if (Ends[I] != u'\r' && Ends[I] != u'\n' && Ends[I] != u' ') __builtin_trap();
  AppendLineEnds(*static_cast<std::u16string*>(Data), Ends, Count);
}

// What one raw token leaves behind.
struct TRawToken {
  TPascalToken Kind;
  std::int32_t Line, Column;
  std::u16string Name, Param;
  bool operator==(const TRawToken&) const = default;
};

// The raw tokens of Source in the keeping or the silent variant, every error answered with
// go on; Switches receives the switch states at the end.
std::vector<TRawToken> RawTokens(const std::string& Source, std::int32_t Chunk, bool Keep,
                                 std::uint8_t (&Switches)[SwitchCount]) {
  std::vector<TRawToken> Tokens;
  TJXPascalScanner Scanner;
  Scanner.OnError = MakeMethod(reinterpret_cast<void*>(std::uintptr_t(anContinue)), &ErrorHandler);
  Scanner.SetStream(new TMemoryStream(Source, Chunk));
  while (Keep ? Scanner.ReadToken() : Scanner.SkipToken()) {
    Tokens.push_back({Scanner.TokenKind, Scanner.Line, Scanner.Column, Scanner.DirectiveName,
                      Scanner.DirectiveParam});
    if (Tokens.size() > Source.size()) __builtin_trap();  // a token that consumed nothing
  }
  // At the end of the input the keeping variant counts the read that found nothing, the
  // silent one does not: the last token's position is not compared.
  if (!Tokens.empty()) Tokens.back().Line = Tokens.back().Column = 0;
  std::copy(std::begin(Scanner.Switches), std::end(Scanner.Switches), Switches);
  delete std::exchange(Scanner.Stream, nullptr);
  return Tokens;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 3) return 0;
  const std::uint8_t A = Data[0], B = Data[1], Chunk = Data[2];
  const std::string Source(reinterpret_cast<const char*>(Data + 3), Size - 3);
  // Nothing removed, nothing included and every error let through: a lossless copy.
  const bool Plain = A == 0 && (B & (3 | IncludePatternBit)) == anContinue;

  // With an odd read size the line ends of what is removed are handed out as for -l: with
  // those of the delivered tokens they are the input's, when the scan runs to the end of an
  // input that enters no include file.
  const bool KeepLines = Chunk & 1;
  const bool WholeInput =
      (B & 3) == anContinue && ((A >> IncludeModeShift) & 3) == imSkip && !(B & IncludePatternBit);
  std::u16string Delivered, LineEnds;
  bool Raised = false;
  {
    TJXPascalScanner Scanner;
    Configure(Scanner, A, B);
    if (KeepLines) Scanner.OnDroppedLineEnds = MakeMethod(&LineEnds, &DroppedLineEndsHandler);
    Scanner.SetStream(new TMemoryStream(Source, Chunk ? Chunk : 1 << 30));
    try {
      while (Scanner.NextToken()) {
        if (Scanner.TextLength == 0) __builtin_trap();  // every token holds a character
        if (Plain) Delivered.append(Scanner.Text.get(), Scanner.TextLength);
        if (KeepLines) AppendLineEnds(LineEnds, Scanner.Text.get(), Scanner.TextLength);
      }
    } catch (const EJXPasScannerError& E) {
      if (Plain || E.Message.empty()) __builtin_trap();
      Raised = true;
    }
    // As the driver does: the current source is freed here, suspended ones by the scanner.
    delete std::exchange(Scanner.Stream, nullptr);
  }
  if (Plain && Delivered != AnsiToWide(Source)) __builtin_trap();
  if (KeepLines && WholeInput && !Raised) {
    std::u16string SourceEnds;
    const std::u16string Wide = AnsiToWide(Source);
    AppendLineEnds(SourceEnds, Wide.data(), std::uint32_t(Wide.size()));
    if (LineEnds != SourceEnds) __builtin_trap();
  }

  // The silent variant reads exactly the tokens of the keeping one.
  std::uint8_t KeptSwitches[SwitchCount], SkippedSwitches[SwitchCount];
  if (RawTokens(Source, Chunk ? Chunk : 1 << 30, true, KeptSwitches) !=
          RawTokens(Source, Chunk ? Chunk : 1 << 30, false, SkippedSwitches) ||
      !std::equal(std::begin(KeptSwitches), std::end(KeptSwitches), SkippedSwitches))
    __builtin_trap();
  return 0;
}
