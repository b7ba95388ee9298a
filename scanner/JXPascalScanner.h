#pragma once
// The Pascal scanner: a character reader that hands out tokens with their exact source text,
// reads directives, evaluates conditional compilation, drops what its settings remove and
// follows include files.

#include "containers/JXContainers.h"
#include "containers/JXWideStringCardinalVector.h"
#include "containers/JXWideStringVector.h"
#include "platform/JXPlatform.h"
#include "scanner/JXConditionals.h"
#include "scanner/JXCompilerPresets.h"
#include "scanner/JXIncludeResolver.h"
#include "scanner/JXPascalExpression.h"
#include "scanner/JXPascalTokens.h"
#include "scanner/JXSpanCopy.h"
#include "streams/JXStreams.h"
#include "unicode/JXUnicode.h"
#include "utils/JXUtils.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum TRemoveMode : std::uint8_t { rmNone = 0, rmMatching = 1, rmNonMatching = 2, rmAll = 3 };
enum TIncludeMode : std::uint8_t { imSkip = 0, imRead = 1, imAdd = 2 };

enum TScannerError : std::uint8_t {
  seFileNotFound = 0,        // "File not found: '%s'"
  seIllegalChar = 1,         // "Illegal character in input file: '%s' ($%x)"
  seInvalidIfOpt = 2,        // "Invalid $IFOPT conditional directive"
  seRecursiveInclude = 3,    // "Recursive include file '%s'"
  seUnexpectedElse = 4,      // "Unexpected $ELSE conditional directive"
  seUnexpectedEndIf = 5,     // "Unexpected $ENDIF conditional directive"
  seUnterminatedString = 6,  // "Unterminated string"
  seIncludeTooDeep = 7,      // "Include files nested too deeply: '%s'"
  seMissingEndIf = 8,        // "Missing $ENDIF conditional directive"
  seUnexpectedIfEnd = 9,     // "Unexpected $IFEND conditional directive"
  seUnexpectedElseIf = 10,   // "Unexpected $ELSEIF conditional directive"
  // "Malformed conditional expression", a warning
  seMalformedExpression = 11,
  // "Symbol '%s' may differ for the compiler: a $DEFINE or $UNDEF of it was removed", a
  // warning: a kept test of a symbol that became unknown after a removed directive set it
  seDivergedSymbol = 12,
  // "Comment not closed before the end of its file", "Directive not closed before the end of
  // its file", "String not closed before the end of its file": warnings at the place where the
  // token opened, when the input or an include file ends inside it
  seCommentAtEnd = 13,
  seDirectiveAtEnd = 14,
  seStringAtEnd = 15,
  seDirectiveTooLong = 16,  // "Directive too long: '%s'", the directive's name
  seIncludeIsOutput = 17,  // "Include file is the output file: '%s'"
  // "Conditional opened outside this silently read file cannot be removed": a directive of a
  // silently read file goes on with a conditional whose opening directive was removed
  seRemovedAcrossFiles = 18,
};
extern const char* const ScannerMessages[];

enum TErrorAction : std::uint8_t { eaContinue = 0, eaStop = 1, eaRaise = 2 };

class EJXPasScannerError : public Exception {
public:
  EJXPasScannerError(std::string Msg, std::u16string AFileName, std::int32_t ALine,
                     std::int32_t AColumn)
      : Exception(std::move(Msg)), FileName(std::move(AFileName)), Line(ALine), Column(AColumn) {}
  std::u16string FileName;  // the include file being read; empty in the main input
  std::int32_t Line;
  std::int32_t Column;
};

class TJXPascalScanner;
using TScannerErrorEvent =
    TMethod<TJXPascalScanner&, TScannerError, const TFormatArgs&, const std::u16string&,
            std::int32_t, std::int32_t, TErrorAction&>;
using TIncludeOpenEvent = TMethod<TJXPascalScanner&, const std::u16string&, TJXFileStream&>;

// A named number for conditional expressions: a constant of -e or of a compiler preset, or the
// size of a basic type of the preset's target.
struct TNamedConstant {
  std::u16string Name;
  TConstValue Value;
  bool FromPreset = false;  // set by ImitateCompiler; another preset takes it away
};

inline constexpr int SwitchCount = 29;
static_assert(SwitchCount <= 32, "the slots are bits of a 32-bit mask as well");
// The most characters of a directive that are held while something may read it, far more than
// any real directive has: past them, a directive that nothing reads goes on in pieces like a
// comment, and one that an option reads is an error.
inline constexpr std::uint32_t DirectiveLimit = 1u << 20;

class TJXPascalScanner : public TJXUnicodeReader {
  // What the conditional engine sees of this scanner.
  class TEngineHost final : public TConditionalHost {
  public:
    explicit TEngineHost(TJXPascalScanner& AScanner) : Scanner(AScanner) {}
    bool RemoveConditional(const std::u16string& Symbol) const override;
    bool RemovesConditionals() const override;
    bool EvaluateExpressions() const override;
    bool KnownOnly() const override;
    bool IsDefined(const std::u16string& Symbol) const override;
    void Define(const std::u16string& Symbol) override;
    void Undefine(const std::u16string& Symbol) override;
    const TConstValue* FindConstant(std::u16string_view Name) const override;
    std::int64_t FindTypeSize(std::u16string_view TypeName) const override;
    void SetConstant(const std::u16string& Name, const TConstValue& Value) override;
    void RemoveConstant(std::u16string_view Name) override;
    bool MacConditionals() const override;
    TPascalToken DirectiveKind() const override;
    const std::u16string& DirectiveName() const override;
    const std::u16string& DirectiveParam() const override;
    bool DirectiveKept() const override;
    bool DirectiveInParen() const override;
    TConditionPlace ConditionPlace() const override;
    bool IfOptHolds() const override;
    int IfOptSlot() const override;
    std::u16string_view Text() const override;
    void TruncateText(std::uint32_t Length) override;
    void AppendText(std::u16string_view S) override;
    void RewrittenAsIf() override;
    bool DropHandedOut() const override;
    void CancelDrop() override;
    bool AtEnd() const override;
    bool ReadingSilently() const override;
    const std::u16string& FileName() const override;
    std::int32_t Line() const override;
    std::int32_t Column() const override;
    bool Error(TScannerError Kind, const TFormatArgs& Args) override;
    bool Report(TScannerError Kind, const TFormatArgs& Args, const std::u16string& File,
                std::int32_t ALine, std::int32_t AColumn) override;
    bool Warning(TScannerError Kind, const TFormatArgs& Args, const std::u16string& File,
                 std::int32_t ALine, std::int32_t AColumn) override;
    const TSavedSource* TokenSilentSource() const override;
    TSkipStop SkipToDirective(const TSavedSource*& Silent) override;
    void SkipDroppedBranch() override;

  private:
    TJXPascalScanner& Scanner;
  };
  // The conditional engine, first among the fields: Conditionals names its stack.
  TEngineHost EngineHost{*this};
  TJXConditionals ConditionalEngine{EngineHost};

public:
  TJXPascalScanner();
  ~TJXPascalScanner() override;

  // The next token to hand out: true with TokenKind and Text[0..TextLength) valid until the
  // next call; false at the end of the input or when an error answer said stop.
  [[nodiscard]] bool NextToken();

  // The plain text that a client may copy between two tokens, straight from the input
  // buffer: from the first byte of the current token to the end of the buffer, with what the
  // scanner knows of how to read it. The client copies the whole tokens of it that are plain
  // (CopySpans) and hands back where the copy stopped (SpanCopied) before the next NextToken,
  // which then reads the token there: a client that alternates the two writes what it would
  // write from NextToken's tokens alone.
  struct TSpanWindow {
    const std::uint8_t* Start = nullptr;
    const std::uint8_t* End = nullptr;
    // Everything but CopyComments, which is the client's.
    TSpanSettings Settings;
  };
  // False when nothing may be copied from here: no character is current, an asm block is
  // open, the first character of a source is current (a byte order mark may stand there), or
  // the text is read silently or a silently read source ended since the last token delivered.
  // The window hands the directives that options read to the scanner (TSpanSettings's
  // Directives), which takes those it can read from their bytes.
  bool PlainWindow(TSpanWindow& Window);
  // The copy from Window ended at Copied.Stop: the position, the current character and the
  // buffer position move there.
  void SpanCopied(const TSpanWindow& Window, const TSpanEnd& Copied);

  // RunTogether for the text of this run: also the numbers and escaped words that the
  // preset's compiler reads ("&" before "17" or "end" where it reads them).
  bool RunsTogether(char16_t Last, char16_t First) const {
    return RunTogether(Last, First, Joins());
  }
  TJoinRules Joins() const {
    return {Lex.BinaryNumbers, Lex.OctalNumbers, Lex.EscapedIdentifiers};
  }

  // Configuration (before the first token).
  void Define(const std::u16string& Symbol);
  void Undefine(const std::u16string& Symbol);
  bool IsDefined(const std::u16string& Symbol) const;
  void ImitateCompiler(TPascalCompiler Value);
  // The Free Pascal mode that the input starts in (fpc's -M): with the preset it decides the
  // lexing rules and the switch states, until a {$MODE} of the input changes them.
  void SetStartMode(TFpcMode Mode);
  void SetIncludeFileMode(const std::u16string& Pattern, TIncludeMode Mode);
  // Constants and type sizes for conditional expressions, by name ignoring case: Set replaces
  // a value of the same name, Find gives nullptr for a name that has none.
  void SetConstant(const std::u16string& Name, const TConstValue& Value, bool FromPreset = false);
  const TConstValue* FindConstant(std::u16string_view Name) const;
  void RemoveConstant(std::u16string_view Name);
  void SetTypeSize(const std::u16string& Name, std::int64_t Size, bool FromPreset = false);
  std::int64_t FindTypeSize(std::u16string_view Name) const;  // 0 when none is set

  // Reports an error by the error contract: true means go on, false stop; raises
  // EJXPasScannerError for eaRaise or when OnError is not assigned.
  [[nodiscard]] bool Error(TScannerError Kind, const TFormatArgs& Args);
  // Reports a warning at the position given: OnError is called with ReportingWarning set and
  // Action preset to eaContinue. True means go on, false that the handler said stop; eaRaise
  // raises as for an error. Without OnError a warning is not reported and the scan goes on.
  bool Warning(TScannerError Kind, const TFormatArgs& Args, const std::u16string& FileName,
               std::int32_t ALine, std::int32_t AColumn);

  // A conditional symbol as the text read so far leaves it: defined, undefined, or unknown
  // (changed by a $DEFINE or $UNDEF in a branch that is not known).
  TTruth SymbolState(std::u16string_view Name) const;

  // Removal decisions.
  bool RemoveConditional(const std::u16string& Symbol) const;
  bool RemoveDirective(const std::u16string& Name) const;

  // The include mode for a name as written in the directive.
  TIncludeMode IncludeModeFor(const std::u16string& Name) const;
  bool IsIncludeActive(const std::u16string& Path) const;

  TPascalToken TokenKind{};
  bool InAsm = false;
  // Symbol -> 0 for a symbol defined by hand, or for a preset symbol 1 + the index of its row
  // in CompilerDirectives(), whose Compilers is the set of presets that define it.
  TJXHash Defines;
  TJXWideStringVector IncludeDirs;
  std::vector<TNamedConstant> Constants;  // a few entries: found by a linear search
  std::vector<TNamedConstant> TypeSizes;  // SizeOf of type names, as integers
  std::u16string DirectiveName;
  std::u16string DirectiveParam;
  std::u16string SetCName;  // the name that a $SETC sets (DirectiveParam: the rest)
  bool SetCMacro = false;   // it was a $DEFINEC, whose rest is a macro's text
  std::uint8_t IfOptSwitch = 0;
  std::uint8_t IfOptValue = 0;
  std::uint8_t Switches[SwitchCount] = {};
  std::unique_ptr<TConditional>& Conditionals = ConditionalEngine.Stack;  // newest first
  bool RemoveComments = false;
  TRemoveMode ConditionalMode = rmNone;
  TRemoveMode DirectiveMode = rmNone;
  TIncludeMode IncludeMode = imSkip;
  TJXWideStringCardinalVector IncludeFiles;
  TJXWideStringVector ConditionalPatterns;
  TJXWideStringVector DirectivePatterns;
  TPascalCompiler Compiler = pcNone;
  TFpcMode StartMode = fmFpc;
  // What the preset's compiler reads beyond the shared tokens, in the mode of the text read.
  TLexRules Lex;
  bool ProcessConditionals = false;
  // $IF and $ELSEIF conditions are evaluated (with ProcessConditionals); otherwise each of
  // them is unknown and stays whole.
  bool EvaluateExpressions = false;
  // Every line of every file stays a line of its own: a CR that ends an include file and an
  // LF that follows it in the including file are two line breaks, not one.
  bool KeepLines = false;
  // Only the symbols that something set are known: an option (Define, Undefine), a preset
  // (every symbol of the presets' table, defined or not) or a $DEFINE or $UNDEF that took
  // effect. Tests of any other symbol are unknown, and their conditionals stay whole.
  bool KnownOnly = false;
  TScannerErrorEvent OnError;
  TIncludeOpenEvent OnIncludeOpen;
  // The main input's name as given: include files that it names are looked for in its folder
  // too.
  std::u16string InputFileName;
  // The identity of the output file, where it exists already: an include file that is that
  // file is refused (seIncludeIsOutput), since writing the output would destroy it.
  std::optional<Platform::TFileId> OutputFileId;
  // Set by NextToken when it discarded anything (a token, a directive, a skipped branch, an
  // include directive) between the previously delivered token and the one it delivers now, or
  // when a silently read file ended between the two; the driver separates two words with a
  // blank only then.
  bool DroppedBefore = false;
  // Whether the token being read follows something discarded: DroppedBefore as NextToken will
  // set it for this token, for a client that takes the token's first piece (OnTextPiece).
  bool DroppedBeforeToken() const {
    return DroppedBefore || TokenSilentSource != DeliveredSilentSource;
  }
  // Whether the character at Index of the current piece of the comment just read is the first
  // of another source than the CR before it, which a source that ended there ended with: the
  // two end two lines.
  bool SourceEndsBefore(std::uint32_t Index) const {
    return LoneCR.Entry != 0 && LoneCR.Entry == reinterpret_cast<std::uintptr_t>(OpenSource) &&
           LoneCR.Length == Index && LoneCR.Piece == PiecesHanded;
  }
  // Set while OnError is called for a warning, which never ends the run by itself: the
  // handler tells warnings from errors of the same kind by it.
  bool ReportingWarning = false;

  // The scanning steps below belong to NextToken; they are public so that tests can drive them.

  // One raw token, keeping its text (ReadToken) or silently (SkipToken; identifiers and
  // directive names are collected only to classify them). False: the input has ended, or an
  // error answer said stop.
  [[nodiscard]] bool ReadToken();
  [[nodiscard]] bool SkipToken();
  // One directive, with the cursor after "{$" or "(*$": sets TokenKind, DirectiveName,
  // DirectiveParam, Switches and the $IFOPT fields. ReadDirective adds every character it
  // consumes to Text; SkipDirective leaves Text as it found it. False: an error answer said stop.
  [[nodiscard]] bool ReadDirective();
  [[nodiscard]] bool SkipDirective();
  // A switch letter followed by '+' (1) or '-' (0), both added to Text. False when the current
  // character is no switch letter (nothing consumed) or no sign follows (the letter consumed).
  bool ReadSwitch(std::uint8_t& Slot, std::uint8_t& Value);

  void PushConditional(bool Remove, bool Active);
  // False when the stack is empty; otherwise Remove is the popped entry's.
  bool PopConditional(bool& Remove);
  void ClearConditionals();
  // Passes over the inactive branch of the newest conditional, up to its $ELSE (which then
  // toggles Active) or its $ENDIF (which pops it). Comments and strings in it are passed over
  // whole, so that a directive written inside them counts for nothing. When the input ends
  // first, seMissingEndIf is reported at the directive that opened the conditional, which is
  // then popped (with every other entry when the answer is stop).
  void SkipBranch();

  // Finds the file named by DirectiveParam and enters it. Entered tells whether it was entered;
  // the result is false when an error answer said stop.
  [[nodiscard]] bool OpenInclude(bool& Entered);

private:
  enum TOutcome : std::uint8_t { toDeliver, toDiscard, toStop };

  // Lets the token being read go out in pieces (when Keep, or dropped with tpDiscard) until
  // the end of the scope.
  struct TPieceScope {
    TPieceScope(TJXUnicodeReader& AReader, bool Keep)
        : TPieceScope(AReader, Keep ? tpHandOut : tpKeep) {}
    TPieceScope(TJXUnicodeReader& AReader, TTextPieces Mode) : Reader(AReader) {
      Reader.TextPieces = Mode;
    }
    TPieceScope(const TPieceScope&) = delete;
    TPieceScope& operator=(const TPieceScope&) = delete;
    ~TPieceScope() { Reader.TextPieces = tpKeep; }
    TJXUnicodeReader& Reader;
  };

  template <bool Keep> bool Take();
  bool ScanInBuffer();
  // Passes over the tokens of a silently read source that nothing acts on, as far as the
  // buffer holds them whole, and stops on the first one that may need acting on.
  void PassSilentText();
  template <bool Keep> bool ScanToken();
  template <bool Keep, char16_t Quote> bool ScanString(TPascalToken Kind, bool Report);
  template <bool Keep> bool ScanBrace();
  template <bool Keep> bool ScanParen();
  template <bool Keep> bool ScanDirective();
  // True when the "*)" was there, and in the file where the token opened (NoteOpening). Capped,
  // it may stop early, inside the directive, where Text reaches DirectiveCap.
  template <bool Keep, bool Capped = false> bool TakeThroughParenEnd(bool LeaveParen);
  // Notes where the comment, directive or string that starts at the current character opens.
  void NoteOpening();
  // The token noted by NoteOpening has ended: unless it was Closed in the file it opened in
  // (ClosesAtHome), the warning Kind names the place where it opened. False when the answer said
  // stop.
  bool CheckClosed(bool Closed, TScannerError Kind);
  // The current character closes the token noted by NoteOpening in the file where it opened.
  bool ClosesAtHome() const { return More() && SavedSources.get() == OpenSource; }
  // The text of a comment or a "{$" directive after its opening up to the '}' that closes it,
  // which stays current, or to the end of the input. Where Lex says so comments nest, and so do
  // "{$" directives, as their compiler reads them: Depth counts the levels open, so that a
  // Capped run that stopped early goes on where it stopped.
  template <bool Keep, bool Capped> void TakeToBraceEnd(std::uint64_t& Depth);
  // The rest of a comment after its "(*", through its "*)" (true when it was there, in the file
  // where the comment opened) or to the end of the input; nested where Lex says so, each kind
  // counting only itself.
  template <bool Keep> bool TakeParenCommentRest();
  // The rest of a number after '%' or '&' and of an escaped identifier; false when no digit
  // or word follows, the character being illegal then (reported at Line, Column).
  template <bool Keep> bool ScanPercentOrAmpersand(std::int32_t ALine, std::int32_t AColumn);
  // After the opening quote of a string: the quotes that follow it, and when they open a
  // multi-line string, its lines up to one that holds only blanks before as many quotes,
  // which close it. True when the string has been read so (GoOn: the error answer for a
  // string that the input ends in), false when the rest reads as a string of one line.
  template <bool Keep> bool TakeMultiLineString(bool Report, bool& GoOn);
  // The switch states and lexing rules of the preset in StartMode.
  void ApplyPresetMode();
  // {$MODE} and {$MODESWITCH}: the lexing rules, switch states and symbols of a mode (Removed:
  // the directive goes from the output).
  void EnterMode(TFpcMode NewMode, bool Removed);
  void ModeSwitch(std::u16string_view Name, std::u16string_view State, bool Removed);
  // The default string types (FpcAnsiStrings, FpcUnicodeStrings): the Unicode symbols, and $H
  // with SetsH.
  void SetModeStrings(std::uint8_t Strings, bool Removed, bool SetsH);
  // Defines (On) or removes the symbols of StartMode, as fpc's -M sets them.
  void SetStartModeSymbols(bool On);
  // fpc takes {$MODE} and {$MODESWITCH} up to the first token after a program's, library's or
  // package's heading, after a unit's "interface", or up to the first token of a file without
  // a heading. FollowHeading moves Heading on by the code token just read.
  enum : std::uint8_t { hsDone, hsStart, hsUnitHeading, hsProgramHeading, hsLast };
  void FollowHeading();
  // The runs; Capped ones stop early once Text holds DirectiveCap characters.
  template <bool Keep, bool LineEnds = true, bool Capped = false, typename TTest, typename TFind>
  void TakeRun(TTest Test, TFind Find);
  template <bool Keep, bool Capped = false, typename TTest> void TakeWhile(TTest Test);
  template <bool Keep> void TakeClass(bool (*Test)(char16_t), const bool (&Class)[256]);
  template <bool Keep, bool Capped = false> void TakeUntil(char16_t C);
  // The current character continues the token being read: there is one, and no silently read
  // file has ended since the token started. A token that reaches the end of an added file goes
  // on in the file that includes it, as a compiler reads the two; one that reaches the end of a
  // silently read file ends there, so that such a file never takes characters of the file
  // that includes it.
  bool More() const { return HasChar && SilentSource == TokenSilentSource; }
  // Collects a run into DirectiveParam. False when an error answer said stop.
  template <bool Keep, typename TTest> bool ReadParam(TTest Test);
  // What of a directive a run goes through, for LongDirective.
  enum TDirectivePart : std::uint8_t { dpName, dpParam, dpRest };
  // Runs Run (called with std::true_type for its capped form) within a directive; where the
  // directive's text reaches DirectiveCap, LongDirective decides how it goes on, and Run goes
  // on uncapped. False when an error answer said stop.
  template <typename TRun> bool DirectiveRun(TRun Run, TDirectivePart Part, bool Keep);
  // The directive being read is longer than DirectiveCap in Part: what follows goes in pieces,
  // handed out when the directive is delivered whatever it holds, dropped otherwise, and an
  // error is reported first when an option must read it. False when the answer said stop.
  bool LongDirective(TDirectivePart Part, bool Keep);
  // ReadSwitch within the token being read: it stops where More() ends the token.
  bool ScanSwitch(std::uint8_t& Slot, std::uint8_t& Value);
  // The parts of a directive that ScanDirective reads by its kind: the switches after the
  // first of a switch directive, the file name of an include or resource directive, the state
  // of a switch with a long name. False when an error answer said stop.
  template <bool Keep> bool ReadSwitches(std::uint8_t Slot, std::uint8_t Value);
  template <bool Keep> bool ReadFileName(bool& GoOn);
  template <bool Keep> bool ReadLongSwitch(std::uint8_t Long);

  // What becomes of the token just read (a conditional directive: what the engine says).
  TOutcome Act(bool Keep);
  // A directive that the span copy met in the window from SpanStart: read from its bytes and
  // acted on as the token loop would, where that needs no report, no file and no text but its
  // own (a branch left out after it the copy passes over); daStop otherwise, nothing changed.
  static TDirectiveAnswer CopiedDirective(void* Scanner, const TSpanDirective& Directive);
  TDirectiveAnswer TakeCopiedDirective(const TSpanDirective& Directive);
  TDirectiveAnswer TakeSkippedDirective(TPascalToken Kind, const std::uint8_t* P,
                                        const std::uint8_t* Limit);
  // Passes over text, comments and strings of a skipped branch up to the next directive and
  // reads it (TokenKind and the directive fields), unless the input ends first, or a silently
  // read file ends with kept text after it (Silent: the silently read source the branch was
  // passed over in, which text that is read silently too leaves updated).
  TSkipStop SkipToDirective(const TSavedSource*& Silent);
  // The error contract, with the position given.
  [[nodiscard]] bool Report(TScannerError Kind, const TFormatArgs& Args,
                            const std::u16string& FileName, std::int32_t ALine,
                            std::int32_t AColumn);
  template <bool Keep> bool ReadCondition();
  // SkipBranch, with the line ends of the directive just read (when it was read keeping its
  // text) and of the branch handed to OnDroppedLineEnds.
  void SkipDroppedBranch();
  TOutcome ActInclude(bool Keep);
  // At the first character of a file: takes a UTF-8 byte order mark that starts there, into
  // Text in the main input. False when there is none.
  bool TakeByteOrderMark();

  // SilentSource when the current token started. Only ever compared with the current one: no
  // include is entered inside a token, so a change means that a silently read file ended.
  const TSavedSource* TokenSilentSource = nullptr;
  // SilentSource when the token delivered last started: a token cut short where a silently
  // read file ended did not stand next to the token after it in any input, so the two count
  // as separated (DroppedBefore).
  const TSavedSource* DeliveredSilentSource = nullptr;
  // The newest include entry when the current brace or parenthesis token started, and for an
  // include directive the name of that file (empty in the main input). Only ever compared with
  // the current entry: a change means that the directive ran past the end of its file.
  const TSavedSource* DirectiveSource = nullptr;
  std::u16string DirectiveFile;
  // The include directive just read ran past the end of the file it started in.
  bool DirectiveRanOn() const {
    return SavedSources.get() != DirectiveSource && !DirectiveFile.empty();
  }
  // Finds, checks and opens the files that include directives name.
  TJXIncludeResolver Includes{IncludeDirs, OutputFileId};
  bool IfOptValid = false;  // the last $IFOPT named a switch and a sign
  // No character of the newest file has been read yet: the main input from the start, an
  // include file (FreshSource, its entry) from when it is entered.
  bool SourceFresh = true;
  const TSavedSource* FreshSource = nullptr;
  bool KeptToken = false;   // the token being acted on was read keeping its text
  // The directive being read opened with "(*$" (it ends at "*)") rather than "{$".
  bool DirectiveInParen = false;
  // The condition of the last $IF or $ELSEIF: where it starts in Text (keeping variant
  // only), and whether its closing characters followed it.
  std::uint32_t ConditionStart = 0;
  bool ConditionInText = false;
  bool ConditionClosed = false;
  // The span copy dropped a comment just before the current token: NextToken's DroppedBefore.
  bool DroppedInCopy = false;
  bool ParenEndPending = false;  // a condition consumed the '*' of the "*)" that is current
  // Where the comment, directive or string being read opened (NoteOpening).
  const TSavedSource* OpenSource = nullptr;
  std::u16string OpenFile;  // the include file it opened in; empty in the main input
  std::int32_t OpenLine = 0;
  std::int32_t OpenColumn = 0;
  bool DirectiveLong = false;  // the directive being read goes in pieces (LongDirective)
  // How much of the directive being read is held before LongDirective decides: DirectiveLimit,
  // or a piece's length where no option reads any directive.
  std::uint32_t DirectiveCap = DirectiveLimit;
  bool ModeSeen = false;         // a {$MODE} of the input has acted: later ones do not
  TFpcMode CurrentMode = fmFpc;  // the mode of the text read
  std::uint8_t ModeStrings = 0;  // its default string types (FpcModeStrings)
  bool StartSymbolsSet = false;  // the symbols of StartMode are set (SetStartModeSymbols)
  std::uint8_t Heading = hsDone;  // where the text read is in the file's heading
  // A $H directive came after the last code token of the heading (FollowHeading clears it).
  bool StringSwitchPending = false;
  bool SkippingDirective = false;  // SkipDirective reads a directive of a skipped branch
  const std::uint8_t* SpanStart = nullptr;  // the window the span copy takes directives from
  std::u16string CopiedWord;                // the name or parameter of a directive the copy met
  std::uint32_t IgnoredSwitches = 0;  // the switch slots that the preset's compiler ignores
  std::uint32_t PoppedSwitches = 0;   // the switch slots that {$POP} restores
  std::uint32_t HeadingSwitches = 0;  // the switch slots taken in the file's heading only
  // The heading ended in a branch that is not known: the compiler may still be in it.
  bool HeadingUnsure = false;
  // A switch directive in text that the compiler reads sets Slot to Value, as the engine says;
  // one of HeadingSwitches after the heading sets nothing, or leaves the switch unknown where
  // the heading may not have ended for the compiler.
  void TakeSwitch(std::uint8_t Slot, std::uint8_t Value);
  // An unknown directive of this name: Free Pascal's {$PUSH} and {$POP} save and restore the
  // switch states.
  void StackSwitches(const char16_t* Name, std::uint32_t Length);
};

// ---------------------------------------------------------------------------------------------
// Inline: the span copy's window, asked for once between two tokens.

inline bool TJXPascalScanner::PlainWindow(TSpanWindow& Window) {
  // The current character must be the byte before BufferPos, as the copy reads it.
  // While the heading is read, the token loop follows it token by token.
  if (!HasChar || InAsm || SourceFresh || Heading != hsDone ||
      SilentSource != DeliveredSilentSource ||
      (SavedSources && SavedSources->Silent) || BufferPos == 0 || BufferPos > BufferSize ||
      Buffer[BufferPos - 1] != CurrentChar)
    return false;
  const std::uint8_t* const Base = Buffer.get();
  Window.Start = Base + BufferPos - 1;
  Window.End = Base + BufferSize;
  TSpanSettings& Settings = Window.Settings;
  Settings.RemoveComments = RemoveComments;
  // Without conditionals to process, directive removal or include files to follow, nothing
  // reads a directive but for $IFOPT's check: the switches it sets decide nothing then.
  // -$ alone reads no name: the directives it removes are those of no kind (outside mode
  // macpas, whose conditionals the scanner names by mode), and the others stay as they are.
  const bool NothingReads =
      !ProcessConditionals && IncludeMode == imSkip && IncludeFiles.Count == 0;
  Settings.RemoveUnknownDirectives =
      NothingReads && DirectiveMode == rmAll && !Lex.MacConditionals;
  Settings.CopyDirectives =
      NothingReads && (DirectiveMode == rmNone || Settings.RemoveUnknownDirectives);
  Settings.NestedComments = Lex.NestedComments;
  Settings.ModeDirectives = Lex.ModeDirectives;
  Settings.Joins = Joins();
  // Mode macpas names its conditionals by the mode: the token loop reads every directive.
  if (!Settings.CopyDirectives && !Lex.MacConditionals) {
    Settings.Directives = &CopiedDirective;
    Settings.DirectiveClient = this;
    SpanStart = Window.Start;
  }
  Settings.BufferFill = BufferFill;
  return true;
}

inline void TJXPascalScanner::SpanCopied(const TSpanWindow& Window, const TSpanEnd& Copied) {
  const std::uint8_t* const X = Copied.Stop;
  if (X == Window.Start) return;
  if (Copied.AfterDroppedComment) DroppedInCopy = true;  // NextToken's DroppedBefore
  // The position: each line end passed starts a line, whose first byte has column 1.
  if (Copied.LineFrom && Copied.LineFrom <= X) {
    Line = std::int32_t(std::uint32_t(Line) + Copied.Lines);
    Column = std::int32_t(X - Copied.LineFrom + 1);
  } else {
    Column = std::int32_t(std::uint32_t(Column) + std::uint32_t(X - Window.Start));
  }
  PreviousChar = X[-1];
  CurrentChar = *X;
  BufferPos = std::uint32_t(X - Buffer.get()) + 1;
  TextLength = 0;
  PiecesHanded = 0;
}
