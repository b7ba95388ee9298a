#pragma once
// The conditional engine: what becomes of each conditional directive the scanner reads. It holds
// the stack of open conditionals, selects their branches, keeps the marks of symbols whose value
// this run no longer knows as the compiler will, passes over the branches that are left out, and
// writes the conditions that stay so that the compiler decides as the run did.
//
// The scanner reads a directive (its kind, name, parameter and, when its text is kept, the
// whole directive in its text) and hands it to Directive(), which answers whether it is
// delivered (possibly rewritten), discarded, or ends the scan. The engine reaches the scanner
// only through TConditionalHost: its settings and symbols, the directive, the position, the
// error contract, and the skipping step (SkipToDirective) through which passing over a branch
// reads on, counting the conditionals met on the way.

#include "scanner/JXPascalExpression.h"
#include "scanner/JXPascalTokens.h"
#include "containers/JXContainers.h"
#include "utils/JXUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What a directive kind does to the conditional stack. Every conditional directive kind is
// listed here and nowhere else.
enum TConditionalRole : std::uint8_t {
  crNone = 0,   // no conditional directive
  crDefine,     // $DEFINE, $UNDEF: sets a symbol
  crOpen,       // $IFDEF, $IFNDEF, $IFOPT, $IF: opens a conditional
  crElseIf,     // $ELSEIF: the next condition of a $IF chain
  crElse,       // $ELSE
  crClose,      // $ENDIF, $IFEND: closes the newest conditional
};

constexpr TConditionalRole ConditionalRole(TPascalToken Kind) {
  switch (Kind) {
  case ptDirDefine:
  case ptDirUndef: return crDefine;
  case ptDirIfDef:
  case ptDirIfNDef:
  case ptDirIfOpt:
  case ptDirIf: return crOpen;
  case ptDirElseIf: return crElseIf;
  case ptDirElse: return crElse;
  case ptDirEndIf:
  case ptDirIfEnd: return crClose;
  default: return crNone;
  }
}

// Whether a directive kind steers conditional compilation.
constexpr bool IsConditionalDirective(TPascalToken Kind) {
  return ConditionalRole(Kind) != crNone;
}

// One entry of the conditional stack, newest first.
struct TConditional {
  std::unique_ptr<TConditional> Next;
  bool Remove = false;  // its directives disappear and its inactive branch is passed over
  bool Active = false;  // the branch being read is the one the condition selects
  // Active is known: every condition of the conditional up to this branch was evaluated. An
  // unknown conditional stays whole, and its $DEFINE and $UNDEF make their symbols unknown.
  bool Known = true;
  bool EnclosedKnown = true;  // no enclosing branch is unknown
  bool IsIf = false;          // opened by $IF: $ELSEIF may follow until an $ELSE
  bool ElseSeen = false;      // no $ELSE or $ELSEIF may follow
  // Opened in a silently read file, where the compiler reads it again through the include
  // directive that stays: once the text after that file is kept, the conditional stays whole.
  bool OpenedSilently = false;
  bool Taken = false;  // a branch of the chain up to this one was selected
  // The text around the conditional is not known to be dead: no conditional was open, or the
  // newest one's branch was live or unknown, when this one was opened. A branch is live when it
  // is Known, Active, Enclosed and EnclosedKnown, and only then do its $DEFINE and $UNDEF take
  // effect.
  bool Enclosed = true;
  // The position just after the directive that opened it, where a missing $ENDIF is
  // reported: the include file it stood in (empty in the main input), line and column.
  std::u16string FileName;
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  // The branch being read as {$PUSH} and {$POP} see it: a number of its own for a branch that
  // is not known, read or not as one by the compiler, and the enclosing branch's otherwise.
  std::uint64_t SwitchContext = 0;
};

// Where the scanner's skipping step (SkipToDirective) stopped: at a directive, at the end of
// the input, or where a silently read file ended and kept text follows.
enum TSkipStop : std::uint8_t { ssDirective, ssEnd, ssSilentEnd };

// What becomes of a directive: it goes to the output (as it stands in Text, which the engine
// may have rewritten), it goes, or the scan ends (the input ended on the way, or an error's
// answer said stop).
enum TDirectiveFate : std::uint8_t { dfDeliver = 0, dfDiscard = 1, dfStop = 2 };

enum TScannerError : std::uint8_t;  // the scanner's errors and warnings
struct TSavedSource;                  // a suspended source of the reader

// What the engine needs of the scanner that reads the text: its settings and symbols, the
// directive it has just read (whose text the engine may rewrite), where reading stands, its
// error contract and its step that passes over text up to the next directive. Called per
// directive or per name in a condition, never per character.
class TConditionalHost {
public:
  // Settings and symbols.
  virtual bool RemoveConditional(const std::u16string& Symbol) const = 0;
  // Some conditionals may be removed: a removal mode is set.
  virtual bool RemovesConditionals() const = 0;
  virtual bool EvaluateExpressions() const = 0;
  // Only the symbols that something set are known.
  virtual bool KnownOnly() const = 0;
  virtual bool IsDefined(const std::u16string& Symbol) const = 0;
  virtual void Define(const std::u16string& Symbol) = 0;
  virtual void Undefine(const std::u16string& Symbol) = 0;
  virtual const TConstValue* FindConstant(std::u16string_view Name) const = 0;
  virtual std::int64_t FindTypeSize(std::u16string_view TypeName) const = 0;
  // The values that $SETC gives, read by later conditions.
  virtual void SetConstant(const std::u16string& Name, const TConstValue& Value) = 0;
  virtual void RemoveConstant(std::u16string_view Name) = 0;
  // The text is read in Free Pascal's mode macpas, whose $SETC names hold values.
  virtual bool MacConditionals() const = 0;

  // The directive just read: its kind, name and parameter; whether its text was kept in
  // Text() and opened with "(*$"; and for $IF and $ELSEIF where the condition starts in the
  // text, whether it is there, and whether the directive's closing characters followed it.
  virtual TPascalToken DirectiveKind() const = 0;
  virtual const std::u16string& DirectiveName() const = 0;
  virtual const std::u16string& DirectiveParam() const = 0;
  virtual bool DirectiveKept() const = 0;
  virtual bool DirectiveInParen() const = 0;
  struct TConditionPlace {
    std::uint32_t Start = 0;
    bool InText = false;
    bool Closed = false;
  };
  virtual TConditionPlace ConditionPlace() const = 0;
  // $IFOPT named a switch and a sign, and the switch has that state.
  virtual bool IfOptHolds() const = 0;
  // The slot (below 32) of the switch that a valid $IFOPT named; -1 for an invalid one.
  virtual int IfOptSlot() const = 0;
  // The directive's text, which the engine may cut and extend.
  virtual std::u16string_view Text() const = 0;
  virtual void TruncateText(std::uint32_t Length) = 0;
  virtual void AppendText(std::u16string_view S) = 0;
  // Text now holds a $IF made of an $ELSEIF met while passing over a branch: it is delivered
  // as that, after the text dropped before it.
  virtual void RewrittenAsIf() = 0;
  // The dropped text around a branch passed over: whether line ends of it have been handed
  // out, and ending the drop without handing out the rest.
  virtual bool DropHandedOut() const = 0;
  virtual void CancelDrop() = 0;

  // Where reading stands: the input has ended; the text is read silently; the include file
  // read (empty in the main input), line and column.
  virtual bool AtEnd() const = 0;
  virtual bool ReadingSilently() const = 0;
  virtual const std::u16string& FileName() const = 0;
  virtual std::int32_t Line() const = 0;
  virtual std::int32_t Column() const = 0;

  // The error contract: true means go on. Error reports at the position where reading stands,
  // Report at the one given; Warning reports a warning at the one given.
  virtual bool Error(TScannerError Kind, const TFormatArgs& Args) = 0;
  virtual bool Report(TScannerError Kind, const TFormatArgs& Args, const std::u16string& File,
                      std::int32_t ALine, std::int32_t AColumn) = 0;
  virtual bool Warning(TScannerError Kind, const TFormatArgs& Args, const std::u16string& File,
                       std::int32_t ALine, std::int32_t AColumn) = 0;

  // Passing over text: the silently read source the token being acted on started in, and the
  // step that passes over text, comments and strings to the next directive and reads it
  // (the directive fields above), updating Silent. SkipDroppedBranch is SkipBranch with the
  // line ends of the directive and the branch handed out as dropped text.
  virtual const TSavedSource* TokenSilentSource() const = 0;
  virtual TSkipStop SkipToDirective(const TSavedSource*& Silent) = 0;
  virtual void SkipDroppedBranch() = 0;

protected:
  ~TConditionalHost() = default;
};

class TJXConditionals {
public:
  // The engine of one scanner, whose settings (ProcessConditionals aside: the scanner asks
  // only when it is set), symbols, errors and text it uses.
  explicit TJXConditionals(TConditionalHost& AScanner);
  ~TJXConditionals() { Clear(); }
  TJXConditionals(const TJXConditionals&) = delete;
  TJXConditionals& operator=(const TJXConditionals&) = delete;

  // A conditional directive of this kind was just read, with its parameter (the symbol, or the
  // condition of $IF and $ELSEIF): what becomes of it. A branch left out is passed over here.
  [[nodiscard]] TDirectiveFate Directive(TPascalToken Kind, const std::u16string& Param);

  // What becomes of a directive of kept text that the span copy met ($DEFINE, $UNDEF, $IFDEF,
  // $IFNDEF, $ELSE, $ENDIF, $IFEND), where its fate needs no report: cfTokenLoop where it does,
  // and nothing has changed, so that the token loop reads it. With cfPassOver it goes with
  // the branch after it, which the copy passes over, handing each directive in it to
  // SkippedDirective; nothing changes until that answers cfDiscard.
  enum TCopiedFate : std::uint8_t { cfTokenLoop, cfDeliver, cfDiscard, cfPassOver };
  [[nodiscard]] TCopiedFate CopiedDirective(TPascalToken Kind, const std::u16string& Param);
  // A directive of that branch: cfPassOver, the branch goes on; cfDiscard, it ends with this
  // directive, as SkipBranch ends it; cfTokenLoop where SkipBranch would report something.
  [[nodiscard]] TCopiedFate SkippedDirective(TPascalToken Kind);

  // The input has ended: each conditional still open is reported as a warning, newest first,
  // and popped.
  void EndOfInput();

  // A conditional symbol as the text read so far leaves it: defined, undefined, or unknown
  // (changed by a $DEFINE or $UNDEF in a branch that is not known, or, with the scanner's
  // KnownOnly, set by nothing).
  TTruth SymbolState(std::u16string_view Name) const;
  // Symbol has been defined (Defined) or undefined by an option, a preset or a $DEFINE or
  // $UNDEF that took effect: with KnownOnly, the symbols that nothing set are unknown.
  void SetKnown(const std::u16string& Symbol, bool Defined);
  // Room for Count more symbols known to be undefined, before a preset's rows are set.
  void ReserveKnown(std::int32_t Count) { KnownUndefined.Reserve(KnownUndefined.Count + Count); }

  // A directive other than $DEFINE and $UNDEF defines or undefines Symbol (a mode's symbols):
  // it takes effect in a live branch and makes the symbol unknown in one that is not known.
  // Removed: the directive goes from the output, so the compiler keeps the value it had.
  void SetByDirective(bool Define, const std::u16string& Symbol, bool Removed);
  // The text being read is in a branch that is known not to be taken.
  bool DeadBranch() const { return BranchState() == trFalse; }
  // Mac Pascal's {$SETC Name := Expression} (or "= Expression") was read, Assignment holding
  // what follows the name (Readable: all of it, an expression): in a live branch Name is
  // defined and takes the expression's value where -e decides it, and one not Readable (a
  // $DEFINEC's macro text) has a value this run does not know; in a branch that is not known
  // both are unknown.
  // False when the answer to a warning said stop.
  [[nodiscard]] bool SetC(const std::u16string& Name, std::u16string_view Assignment,
                          bool Readable);
  // In mode macpas a name used as a value must have one: whether Name, without a constant's
  // value, is an error there (it is not when its value or the symbol is not known here).
  bool ValueRequired(std::u16string_view Name) const;

  // A switch directive (or a mode's, for H and V) in the text being read gives the switch in
  // Slot (below 32) the state Value, State being the scanner's record of it. In a live branch
  // it takes effect and the switch is known again; in a branch that is not known the compiler
  // may take it or not, so a switch it would change becomes unknown, and an $IFOPT of it stays
  // whole; in a dead branch nothing changes. Not Surely: the compiler may not take it even in
  // a live branch.
  void SetSwitch(std::uint8_t Slot, std::uint8_t Value, std::uint8_t& State, bool Surely = true);
  // The text being read is in a branch that is not known.
  bool UnknownBranch() const { return BranchState() == trUnknown; }
  // Free Pascal's {$PUSH} and {$POP} in the text being read, Switches being the scanner's
  // states by slot (Count of them, at most 32): {$PUSH} saves the states, and the {$POP} paired
  // with it restores those of the slots in Restored. In a dead branch they do nothing. A
  // {$POP} whose {$PUSH} stood in another branch, one of them not known, may restore another
  // entry for the compiler: the switches it restores become unknown, and so do those of each
  // later {$POP} of an entry saved before it.
  void PushSwitches(const std::uint8_t* Switches, int Count);
  void PopSwitches(std::uint8_t* Switches, int Count, std::uint32_t Restored);

  // The stack. Push records the position of the directive just read.
  void Push(bool Remove, bool Active);
  bool Pop(bool& Remove);  // false when the stack is empty; else Remove is the popped entry's
  void Clear();
  // Passes over the inactive branch of the newest conditional, up to its $ELSE (which then
  // toggles Active) or its $ENDIF (which pops it). Comments and strings in it are passed over
  // whole. When the input ends first, seMissingEndIf is reported at the directive that opened
  // the conditional, which is then popped (with every other entry when the answer is stop).
  void SkipBranch();
  // SkipBranch ended at an $ELSEIF from which the chain stays: it is in Text, written as a $IF,
  // to be delivered; with its own line ends, which a drop around SkipBranch left to it, when
  // KeptElseIfLineEnds.
  bool KeptElseIf() const { return ElseIfKept; }
  bool KeptElseIfLineEnds() const { return ElseIfLineEndsKept; }
  // Some conditional was opened in silently read text that is still open.
  bool AnySilentlyOpened() const { return SilentlyOpened != 0; }
  // The text read now is kept: the conditionals opened in the silently read text before it
  // stay whole from here on.
  void KeepSilentlyOpened();

  std::unique_ptr<TConditional> Stack;  // the newest entry first

private:
  TDirectiveFate Open(bool Remove, bool Active);
  TDirectiveFate OpenUnknown(bool IsIf);
  TDirectiveFate PassOverBranch();
  TDirectiveFate ActDefine(bool Define, const std::u16string& Param);
  // A $DEFINE or $UNDEF in a branch that is not known: the symbol becomes unknown.
  void MarkUnknown(const std::u16string& Symbol);
  // One that takes effect (Removed: it goes from the output).
  void TakeDefine(bool Define, const std::u16string& Symbol, bool Removed);
  // In mode macpas a $DEFINE, $UNDEF or $SETC takes the value a $SETC gave the symbol.
  void DropValue(const std::u16string& Symbol);
  TDirectiveFate ActIf(const std::u16string& Condition);
  TDirectiveFate ActElseIf(const std::u16string& Condition);
  TDirectiveFate ActElse();
  TDirectiveFate ActClose(TPascalToken Kind);
  // Whether the text being read takes effect: trTrue in a live branch, trFalse in a branch
  // known not to be taken, trUnknown otherwise.
  TTruth BranchState() const;
  // The condition just read parsed into Expression; Value is its value when Wanted and
  // expressions are evaluated, else trUnknown. False when the answer to a warning said stop.
  bool EvaluateCondition(const std::u16string& Condition, bool Wanted, TTruth& Value);
  // A known condition goes when the removal patterns would remove each name it mentions.
  bool RemoveByNames() const;
  // An $ELSEIF or $ELSE that SkipBranch met for the conditional it passes over: true when
  // passing over ends there.
  bool SkippedElseIf();
  bool SkippedElse();
  // The directive just read silently goes on with a conditional whose opening directive was
  // removed from the output: the output cannot hold the two.
  bool RemovedAcrossFiles() const;
  // The symbol marks (smUnknown, smRemoved, ...): symbols that are unknown or were last changed
  // by a directive that was removed.
  std::uint32_t MarksOf(const std::u16string& Symbol) const;
  void SetMarks(const std::u16string& Symbol, std::uint32_t Marks);
  // Appends Condition to the directive's text, with each Defined or Undefined test of a symbol
  // last changed by a removed directive written as its value, so that the compiler decides as
  // this run did.
  void AppendCondition(std::u16string_view Condition);
  // The same in the text of the $IF or $ELSEIF just read and kept. False when the answer to
  // a warning said stop.
  bool SubstituteCondition(const std::u16string& Condition);
  // Warns when a test that stays reads Symbol as the compiler may not: false when the answer
  // said stop.
  bool WarnDiverged(const std::u16string& Symbol);

  TConditionalHost& Scanner;
  // Popped entries kept for reuse, so that conditionals cost no allocation.
  std::unique_ptr<TConditional> Spare;
  int SpareCount = 0;
  // Symbols that are unknown or were last changed by a removed directive, with their marks;
  // a table of its own, so that the define table's items stay as they are.
  TJXHash SymbolMarks;
  bool AnyRemovedMark = false;       // some symbol got smRemoved: kept conditions are parsed
  // The symbols known to be undefined: a defined symbol is known by its entry in the define
  // table, so that no symbol is held in both.
  TJXHash KnownUndefined;
  // The names that a $SETC gave a value this run does not know.
  TJXHash ValuesUnknown;
  // The switches, by slot, that a switch directive in a branch that is not known changed.
  std::uint32_t UnknownSwitches = 0;
  // What {$PUSH} saved, the newest last, as deep as Free Pascal allows: the switches on and
  // unknown, and whether a {$PUSH} or {$POP} in a branch that is not known came after it.
  struct TSavedSwitches {
    std::uint32_t On = 0;
    std::uint32_t Unknown = 0;
    bool Unsure = false;
    std::uint64_t Context = 0;  // the SwitchContext of the {$PUSH}
  };
  static constexpr int MaxSavedSwitches = 21;
  TSavedSwitches SavedSwitches[MaxSavedSwitches];
  int SavedSwitchCount = 0;
  // Such a {$PUSH} or {$POP} came: the compiler may hold an entry where this run holds none.
  bool SwitchStackUnsure = false;
  void MarkSwitchStackUnsure();
  // The branches not known that have begun, which number their SwitchContext; the context of
  // the text being read (0: known text); and a new one for the newest conditional's branch.
  std::uint64_t UnknownBranches = 0;
  std::uint64_t SwitchContext() const { return Stack ? Stack->SwitchContext : 0; }
  void NewSwitchContext() { Stack->SwitchContext = ++UnknownBranches; }
  mutable std::u16string LookupKey;  // reused for lookups by a view
  TExpressionResult Expression;      // reused for every condition
  std::u16string RewriteScratch;
  // SkipBranch left an $ELSEIF, rewritten as a $IF, in Text to deliver.
  bool ElseIfKept = false;
  bool ElseIfLineEndsKept = false;
  int SilentlyOpened = 0;  // the entries of the stack with OpenedSilently
  // Of each conditional nested in the branch SkipBranch passes over, innermost last: bit 0 for
  // one opened by $IF, bit 1 once its $ELSE was met. Deeper levels are counted only.
  std::vector<std::uint8_t> SkippedLevels;
  // The branch that the span copy passes over: the levels open in it (the branch's own and
  // those in SkippedLevels), and whether it follows the $ELSE of the newest conditional, or
  // else the $IFDEF or $IFNDEF that opens its conditional at CopiedLine and CopiedColumn.
  std::uint64_t CopiedDepth = 0;
  bool CopiedAfterElse = false;
  std::int32_t CopiedLine = 0;
  std::int32_t CopiedColumn = 0;
  void PassOverCopied(bool AfterElse);
};
