#include "scanner/JXConditionals.h"

#include "containers/JXCardinalItemHandler.h"
#include "containers/JXWideStringCIKeyHandler.h"
#include "scanner/JXPascalScanner.h"

#include <cstring>

namespace {

// Most entries ever kept for reuse; deeper nesting allocates.
constexpr int MaxSpareConditionals = 64;
// The levels below the branch SkipBranch passes over that it tells apart; deeper ones are only
// counted.
constexpr std::size_t MaxSkippedLevels = 65536;

// The marks of SymbolMarks.
constexpr std::uint32_t smUnknown = 1;
constexpr std::uint32_t smRemoved = 2;
// Unknown after a removed directive had set it to another value than the compiler, which
// never saw that directive, has: a later test of it may decide otherwise there.
constexpr std::uint32_t smDiverged = 4;
// With smRemoved: the value the compiler has, defined or not known.
constexpr std::uint32_t smCompilerDefined = 8;
constexpr std::uint32_t smCompilerUnknown = 16;

// What a condition may ask about names, answered from the scanner's settings and the symbols
// as the text read so far leaves them.
class TScannerFacts final : public TExpressionFacts {
public:
  TScannerFacts(const TConditionalHost& AScanner, const TJXConditionals& AEngine)
      : Scanner(AScanner), Engine(AEngine) {}
  TTruth SymbolState(std::u16string_view Name) const override { return Engine.SymbolState(Name); }
  const TConstValue* Constant(std::u16string_view Name) const override {
    return Scanner.FindConstant(Name);
  }
  std::int64_t SizeOf(std::u16string_view TypeName) const override {
    return Scanner.FindTypeSize(TypeName);
  }
  bool ValueRequired(std::u16string_view Name) const override {
    return Engine.ValueRequired(Name);
  }

private:
  const TConditionalHost& Scanner;
  const TJXConditionals& Engine;
};

}  // namespace

TJXConditionals::TJXConditionals(TConditionalHost& AScanner)
    : Scanner(AScanner),
      SymbolMarks(CardinalItemHandler(), WideStringCIKeyHandler()),
      KnownUndefined(CardinalItemHandler(), WideStringCIKeyHandler()),
      ValuesUnknown(CardinalItemHandler(), WideStringCIKeyHandler()) {}

// ---------------------------------------------------------------------------------------------
// Directives

TDirectiveFate TJXConditionals::Directive(TPascalToken Kind, const std::u16string& Param) {
  switch (Kind) {
  case ptDirDefine: return ActDefine(true, Param);
  case ptDirUndef: return ActDefine(false, Param);
  case ptDirIfDef:
  case ptDirIfNDef: {
    const TTruth State = SymbolState(Param);
    if (State == trUnknown) return WarnDiverged(Param) ? OpenUnknown(false) : dfStop;
    const bool Defined = State == trTrue;
    return Open(Scanner.RemoveConditional(Param), Kind == ptDirIfDef ? Defined : !Defined);
  }
  case ptDirIfOpt: {
    // An invalid $IFOPT that the error answer let pass selects nothing.
    const int Slot = Scanner.IfOptSlot();
    if (Slot >= 0 && (UnknownSwitches >> Slot & 1) != 0) return OpenUnknown(false);
    return Open(false, Scanner.IfOptHolds());
  }
  case ptDirIf: return ActIf(Param);
  case ptDirElseIf: return ActElseIf(Param);
  case ptDirElse: return ActElse();
  case ptDirEndIf:
  case ptDirIfEnd: return ActClose(Kind);
  default: return dfDeliver;
  }
}

TJXConditionals::TCopiedFate TJXConditionals::CopiedDirective(TPascalToken Kind,
                                                              const std::u16string& Param) {
  // Text read silently before may have left conditionals that the next kept token changes.
  if (SilentlyOpened != 0) return cfTokenLoop;
  const auto Fate = [](TDirectiveFate F) { return F == dfDeliver ? cfDeliver : cfDiscard; };
  switch (Kind) {
  case ptDirDefine:
  case ptDirUndef: return Fate(ActDefine(Kind == ptDirDefine, Param));
  case ptDirIfDef:
  case ptDirIfNDef: {
    const TTruth State = SymbolState(Param);
    if (State == trUnknown) {
      if (MarksOf(Param) & smDiverged) return cfTokenLoop;  // a warning
      return Fate(OpenUnknown(false));
    }
    const bool Defined = State == trTrue;
    const bool Remove = Scanner.RemoveConditional(Param);
    const bool Active = Kind == ptDirIfDef ? Defined : !Defined;
    if (!Remove || Active) return Fate(Open(Remove, Active));
    PassOverCopied(false);
    return cfPassOver;
  }
  case ptDirElse:
    // Without a conditional or after its $ELSE: an error.
    if (!Stack || Stack->ElseSeen) return cfTokenLoop;
    if (!Stack->Remove) return Fate(ActElse());
    PassOverCopied(true);
    return cfPassOver;
  case ptDirEndIf:
  case ptDirIfEnd: return Stack ? Fate(ActClose(Kind)) : cfTokenLoop;
  default: return cfTokenLoop;
  }
}

void TJXConditionals::PassOverCopied(bool AfterElse) {
  CopiedDepth = 1;
  CopiedAfterElse = AfterElse;
  CopiedLine = Scanner.Line();
  CopiedColumn = Scanner.Column();
  SkippedLevels.clear();
}

// SkipBranch's steps, where none reports anything; the conditional changes only at the end.
TJXConditionals::TCopiedFate TJXConditionals::SkippedDirective(TPascalToken Kind) {
  std::uint8_t* const Level = CopiedDepth - 2 < SkippedLevels.size()
                                  ? &SkippedLevels[std::size_t(CopiedDepth - 2)]
                                  : nullptr;
  switch (ConditionalRole(Kind)) {
  case crOpen:
    ++CopiedDepth;
    if (SkippedLevels.size() < MaxSkippedLevels && CopiedDepth - 2 == SkippedLevels.size())
      SkippedLevels.push_back(Kind == ptDirIf ? 1 : 0);
    return cfPassOver;
  case crClose:
    if (--CopiedDepth == 0) {
      bool Remove = false;
      // After the $ELSE the conditional ends here; the one its $IFDEF would open is gone too.
      if (CopiedAfterElse) (void)Pop(Remove);
      return cfDiscard;
    }
    if (CopiedDepth - 1 < SkippedLevels.size()) SkippedLevels.pop_back();
    return cfPassOver;
  case crElse:
    if (CopiedDepth == 1) {
      if (CopiedAfterElse) return cfTokenLoop;  // a second $ELSE
      // The $IFDEF's conditional, opened where it stands, takes the branch after its $ELSE.
      Push(true, false);
      Stack->Line = CopiedLine;
      Stack->Column = CopiedColumn;
      Stack->ElseSeen = true;
      Stack->Active = true;
      return cfDiscard;
    }
    if (Level) {
      if (*Level & 2) return cfTokenLoop;
      *Level |= 2;
    }
    return cfPassOver;
  case crElseIf:
    // At the branch's own level it follows an $IFDEF or an $ELSE: an error.
    if (CopiedDepth == 1 || (Level && ((*Level & 1) == 0 || (*Level & 2) != 0))) return cfTokenLoop;
    return cfPassOver;
  case crDefine:
  case crNone: break;
  }
  return cfPassOver;
}

TDirectiveFate TJXConditionals::ActDefine(bool Define, const std::u16string& Param) {
  const TTruth Live = BranchState();
  if (Live == trUnknown) {
    // Whether it takes effect is the compiler's to decide: it stays, and from here on the
    // symbol is unknown.
    MarkUnknown(Param);
    return dfDeliver;
  }
  const bool Remove = Scanner.RemoveConditional(Param);
  if (Live == trTrue) TakeDefine(Define, Param, Remove);
  return Remove ? dfDiscard : dfDeliver;
}

void TJXConditionals::SetByDirective(bool Define, const std::u16string& Symbol, bool Removed) {
  const TTruth Live = BranchState();
  if (Live == trUnknown)
    MarkUnknown(Symbol);
  else if (Live == trTrue)
    TakeDefine(Define, Symbol, Removed);
}

void TJXConditionals::MarkUnknown(const std::u16string& Symbol) {
  DropValue(Symbol);
  const std::uint32_t Old = MarksOf(Symbol);
  bool Diverged = (Old & smDiverged) != 0;
  if (Old & smRemoved)
    Diverged = Diverged || (Old & smCompilerUnknown) != 0 ||
               ((Old & smCompilerDefined) != 0) != Scanner.IsDefined(Symbol);
  SetMarks(Symbol, smUnknown | (Diverged ? smDiverged : 0));
}

void TJXConditionals::TakeDefine(bool Define, const std::u16string& Symbol, bool Removed) {
  const std::uint32_t Old = MarksOf(Symbol);
  // The state before matters only to the first removed directive of a run of them: each
  // lookup of the symbol costs a hash of its name.
  const TTruth Before = Removed && !(Old & smRemoved) ? SymbolState(Symbol) : trFalse;
  DropValue(Symbol);
  if (Define)
    Scanner.Define(Symbol);
  else
    Scanner.Undefine(Symbol);
  // A directive that stays puts the compiler in step again; one that goes leaves it with the
  // value it had before the first of them.
  std::uint32_t Marks = 0;
  if (Removed) {
    if (Old & smRemoved)
      Marks = Old & (smCompilerDefined | smCompilerUnknown);
    else if (Before == trUnknown)
      Marks = smCompilerUnknown;
    else
      Marks = Before == trTrue ? smCompilerDefined : 0;
    Marks |= smRemoved;
  }
  if (Marks != Old) SetMarks(Symbol, Marks);
}

void TJXConditionals::DropValue(const std::u16string& Symbol) {
  if (!Scanner.MacConditionals()) return;
  Scanner.RemoveConstant(Symbol);
  if (ValuesUnknown.Count != 0) ValuesUnknown.Delete(&Symbol);
}

bool TJXConditionals::SetC(const std::u16string& Name, std::u16string_view Assignment,
                           bool Readable) {
  const TTruth Live = BranchState();
  if (Live == trFalse || Name.empty()) return true;
  if (Live == trUnknown) {
    MarkUnknown(Name);
    return true;
  }
  // As fpc does: the name is defined and loses its old value before the expression is read,
  // so that an expression naming it is an error. The directive stays, so the compiler sets
  // the same value.
  TakeDefine(true, Name, false);
  std::size_t From = 0;
  while (From < Assignment.size() && Assignment[From] <= u' ')
    ++From;
  if (From < Assignment.size() && Assignment[From] == u':') ++From;
  const bool Assigned = From < Assignment.size() && Assignment[From] == u'=';
  TConstValue Value;
  if (Readable && Assigned && Scanner.EvaluateExpressions()) {
    const TScannerFacts Facts(Scanner, *this);
    if (EvaluateConstant(Assignment.substr(From + 1), Facts, Expression, Value)) {
      Scanner.SetConstant(Name, Value);
      return true;
    }
  }
  if (void* Item = ValuesUnknown.Insert(&Name)) {
    const std::uint32_t Zero = 0;
    std::memcpy(Item, &Zero, sizeof Zero);
  }
  // fpc rejects a $SETC without "=" or with an expression of no Boolean or integer value.
  if (!Readable || !Scanner.EvaluateExpressions() || (Assigned && !Expression.Malformed))
    return true;
  return Scanner.Warning(seMalformedExpression, {}, Scanner.FileName(), Scanner.Line(),
                         Scanner.Column());
}

bool TJXConditionals::ValueRequired(std::u16string_view Name) const {
  if (!Scanner.MacConditionals()) return false;
  LookupKey.assign(Name);
  if (ValuesUnknown.Count != 0 && ValuesUnknown.Exists(&LookupKey)) return false;
  return SymbolState(Name) != trUnknown;
}

void TJXConditionals::SetSwitch(std::uint8_t Slot, std::uint8_t Value, std::uint8_t& State,
                                bool Surely) {
  const std::uint32_t Bit = std::uint32_t(1) << Slot;
  switch (BranchState()) {
  case trTrue:
    if (Surely) {
      State = Value;
      UnknownSwitches &= ~Bit;
      break;
    }
    [[fallthrough]];
  case trUnknown:
    // Setting the state it has changes nothing, whether the compiler reads the branch or not.
    if (State != Value) UnknownSwitches |= Bit;
    break;
  case trFalse: break;
  }
}

void TJXConditionals::MarkSwitchStackUnsure() {
  SwitchStackUnsure = true;
  for (int I = 0; I < SavedSwitchCount; ++I)
    SavedSwitches[I].Unsure = true;
}

// A {$PUSH} and a {$POP} in the same branch are read by the compiler both or neither, and
// where it reads neither, the switches stay as they were throughout the branch: the pair
// restores what this run saved, with its unknown switches. One whose {$PUSH} stood in another
// branch may restore another entry for the compiler.
void TJXConditionals::PushSwitches(const std::uint8_t* Switches, int Count) {
  if (BranchState() == trFalse) return;
  // The compiler rejects a deeper one: what follows it is no program.
  if (SavedSwitchCount == MaxSavedSwitches) {
    MarkSwitchStackUnsure();
    return;
  }
  TSavedSwitches& Saved = SavedSwitches[SavedSwitchCount++];
  Saved.On = 0;
  for (int Slot = 0; Slot < Count; ++Slot)
    if (Switches[Slot] != 0) Saved.On |= std::uint32_t(1) << Slot;
  Saved.Unknown = UnknownSwitches;
  Saved.Unsure = false;
  Saved.Context = SwitchContext();
}

void TJXConditionals::PopSwitches(std::uint8_t* Switches, int Count, std::uint32_t Restored) {
  if (BranchState() == trFalse) return;
  // With nothing saved the compiler rejects it, unless text that is not known pushed.
  if (SavedSwitchCount == 0) {
    if (SwitchStackUnsure) UnknownSwitches |= Restored;
    return;
  }
  const TSavedSwitches& Saved = SavedSwitches[--SavedSwitchCount];
  if (Saved.Unsure || Saved.Context != SwitchContext()) {
    UnknownSwitches |= Restored;
    MarkSwitchStackUnsure();
    return;
  }
  for (int Slot = 0; Slot < Count; ++Slot)
    if (Restored >> Slot & 1) Switches[Slot] = std::uint8_t(Saved.On >> Slot & 1);
  UnknownSwitches = (UnknownSwitches & ~Restored) | (Saved.Unknown & Restored);
}

TDirectiveFate TJXConditionals::Open(bool Remove, bool Active) {
  Push(Remove, Active);
  if (!Remove) return dfDeliver;
  if (Active) return dfDiscard;
  return PassOverBranch();
}

// A conditional whose branch is not known stays whole, in every mode.
TDirectiveFate TJXConditionals::OpenUnknown(bool IsIf) {
  Push(false, false);
  Stack->Known = false;
  Stack->IsIf = IsIf;
  NewSwitchContext();
  return dfDeliver;
}

TDirectiveFate TJXConditionals::PassOverBranch() {
  Scanner.SkipDroppedBranch();
  if (ElseIfKept) {
    // The chain stays from an $ELSEIF on, which is in Text, written as a $IF.
    ElseIfKept = false;
    return dfDeliver;
  }
  if (!Scanner.AtEnd()) return dfDiscard;
  // The input ended with the branch or inside it (then SkipBranch reported it): the
  // conditionals still open, whose branches were kept, have no $ENDIF either.
  EndOfInput();
  return dfStop;
}

TDirectiveFate TJXConditionals::ActIf(const std::u16string& Condition) {
  TTruth Value = trUnknown;
  if (!EvaluateCondition(Condition, true, Value)) return dfStop;
  if (Value == trUnknown) return SubstituteCondition(Condition) ? OpenUnknown(true) : dfStop;
  const bool Remove = RemoveByNames();
  Push(Remove, Value == trTrue);
  Stack->IsIf = true;
  if (!Remove) return SubstituteCondition(Condition) ? dfDeliver : dfStop;
  if (Value == trTrue) return dfDiscard;
  return PassOverBranch();
}

TDirectiveFate TJXConditionals::ActElseIf(const std::u16string& Condition) {
  if (!Stack || !Stack->IsIf || Stack->ElseSeen)
    return Scanner.Error(seUnexpectedElseIf, {}) ? dfDiscard : dfStop;
  if (RemovedAcrossFiles()) return Scanner.Error(seRemovedAcrossFiles, {}) ? dfDiscard : dfStop;
  if (Stack->Remove) {
    // The branch just read was the one taken: the rest of the chain goes, unread.
    Stack->Active = false;
    return PassOverBranch();
  }
  // A chain that stays: only Active is tracked. A condition after a taken branch is not
  // evaluated, and from the first unknown one on the chain is unknown.
  TTruth Value = trUnknown;
  if (!EvaluateCondition(Condition, Stack->Known && !Stack->Taken, Value)) return dfStop;
  TConditional& C = *Stack;
  if (C.Known) {
    if (C.Taken) {
      C.Active = false;
    } else if (Value == trUnknown) {
      C.Known = false;
    } else {
      C.Active = Value == trTrue;
      C.Taken = C.Active;
    }
  }
  if (!C.Known) NewSwitchContext();
  return SubstituteCondition(Condition) ? dfDeliver : dfStop;
}

TDirectiveFate TJXConditionals::ActElse() {
  if (!Stack || Stack->ElseSeen) return Scanner.Error(seUnexpectedElse, {}) ? dfDiscard : dfStop;
  if (RemovedAcrossFiles()) return Scanner.Error(seRemovedAcrossFiles, {}) ? dfDiscard : dfStop;
  TConditional& C = *Stack;
  C.ElseSeen = true;
  if (C.IsIf) {
    // The branch after $ELSE is the one that no condition of the chain took.
    C.Active = !C.Taken && !C.Remove;
    C.Taken = true;
  }
  if (C.Remove) {
    // The branch just read was the one taken (a conditional whose directives go has its
    // other branches passed over): the rest goes.
    return PassOverBranch();
  }
  if (!C.IsIf) C.Active = !C.Active;
  if (!C.Known) NewSwitchContext();
  return dfDeliver;
}

TDirectiveFate TJXConditionals::ActClose(TPascalToken Kind) {
  if (RemovedAcrossFiles()) return Scanner.Error(seRemovedAcrossFiles, {}) ? dfDiscard : dfStop;
  bool Remove = false;
  if (!Pop(Remove))
    return Scanner.Error(Kind == ptDirEndIf ? seUnexpectedEndIf : seUnexpectedIfEnd, {})
               ? dfDiscard
               : dfStop;
  return Remove ? dfDiscard : dfDeliver;
}

void TJXConditionals::EndOfInput() {
  bool GoOn = true;
  bool Remove = false;
  while (Stack) {
    if (GoOn) GoOn = Scanner.Warning(seMissingEndIf, {}, Stack->FileName, Stack->Line, Stack->Column);
    (void)Pop(Remove);
  }
}

// ---------------------------------------------------------------------------------------------
// Branches and symbols

TTruth TJXConditionals::BranchState() const {
  if (!Stack) return trTrue;
  const TConditional& C = *Stack;
  if (!C.Enclosed || (C.Known && !C.Active)) return trFalse;
  return C.Known && C.EnclosedKnown ? trTrue : trUnknown;
}

TTruth TJXConditionals::SymbolState(std::u16string_view Name) const {
  if (Name.empty()) return trFalse;
  LookupKey.assign(Name);
  if (SymbolMarks.Count != 0 && (MarksOf(LookupKey) & smUnknown) != 0) return trUnknown;
  if (Scanner.IsDefined(LookupKey)) return trTrue;
  return !Scanner.KnownOnly() || KnownUndefined.Exists(&LookupKey) ? trFalse : trUnknown;
}

void TJXConditionals::SetKnown(const std::u16string& Symbol, bool Defined) {
  if (Defined) {
    if (KnownUndefined.Count != 0) KnownUndefined.Delete(&Symbol);
    return;
  }
  if (void* Item = KnownUndefined.Insert(&Symbol)) {
    const std::uint32_t Zero = 0;
    std::memcpy(Item, &Zero, sizeof Zero);
  }
}

std::uint32_t TJXConditionals::MarksOf(const std::u16string& Symbol) const {
  const void* Item = SymbolMarks.Count != 0 ? SymbolMarks.Find(&Symbol) : nullptr;
  std::uint32_t Marks = 0;
  if (Item) std::memcpy(&Marks, Item, sizeof Marks);
  return Marks;
}

void TJXConditionals::SetMarks(const std::u16string& Symbol, std::uint32_t Marks) {
  if (Symbol.empty()) return;
  if (Marks == 0) {
    if (SymbolMarks.Count != 0) SymbolMarks.Delete(&Symbol);
    return;
  }
  void* Item = SymbolMarks.Find(&Symbol);
  if (!Item) Item = SymbolMarks.Insert(&Symbol);
  std::memcpy(Item, &Marks, sizeof Marks);
  if (Marks & smRemoved) AnyRemovedMark = true;
}

// ---------------------------------------------------------------------------------------------
// Conditions

bool TJXConditionals::EvaluateCondition(const std::u16string& Condition, bool Wanted,
                                        TTruth& Value) {
  Value = trUnknown;
  const bool Evaluate = Wanted && Scanner.EvaluateExpressions();
  if (!Evaluate && !AnyRemovedMark) {
    // Nothing to decide and nothing to write differently: not even parsed.
    Expression.DefinedCalls.clear();
    Expression.Names.clear();
    return true;
  }
  const TScannerFacts Facts(Scanner, *this);
  EvaluateExpression(Condition, Facts, Expression);
  if (!Evaluate) return true;
  if (Expression.Malformed) {
    if (!Scanner.Warning(seMalformedExpression, {}, Scanner.FileName(), Scanner.Line(),
                         Scanner.Column()))
      return false;
  }
  Value = Expression.Value;
  return true;
}

bool TJXConditionals::RemoveByNames() const {
  if (!Scanner.RemovesConditionals()) return false;
  for (const std::u16string& Name : Expression.Names)
    if (!Scanner.RemoveConditional(Name)) return false;
  return true;
}

void TJXConditionals::AppendCondition(std::u16string_view Condition) {
  std::size_t Done = 0;
  for (const TDefinedCall& Call : Expression.DefinedCalls) {
    if (Call.Start < Done || Call.Start + std::size_t(Call.Length) > Condition.size()) continue;
    if ((MarksOf(Call.Symbol) & smRemoved) == 0) continue;
    Scanner.AppendText(Condition.substr(Done, Call.Start - Done));
    Scanner.AppendText(Scanner.IsDefined(Call.Symbol) != Call.Negated ? u"True" : u"False");
    // The line breaks of the test stay, so that the lines after it keep their numbers.
    for (const char16_t C : Condition.substr(Call.Start, Call.Length))
      if (C == u'\r' || C == u'\n') Scanner.AppendText(std::u16string_view(&C, 1));
    Done = Call.Start + std::size_t(Call.Length);
    // «Defined(A)and B» must not become the one word «Trueand».
    if (Done < Condition.size() && IsWordChar(Condition[Done]) && IsWordChar(Scanner.Text().back()))
      Scanner.AppendText(u" ");
  }
  Scanner.AppendText(Condition.substr(Done));
}

bool TJXConditionals::WarnDiverged(const std::u16string& Symbol) {
  if ((MarksOf(Symbol) & smDiverged) == 0) return true;
  return Scanner.Warning(seDivergedSymbol, {WideToAnsi(Symbol)}, Scanner.FileName(),
                         Scanner.Line(), Scanner.Column());
}

bool TJXConditionals::SubstituteCondition(const std::u16string& Condition) {
  const TConditionalHost::TConditionPlace Place = Scanner.ConditionPlace();
  if (!Place.InText || !AnyRemovedMark || Expression.DefinedCalls.empty()) return true;
  for (const TDefinedCall& Call : Expression.DefinedCalls)
    if (!WarnDiverged(Call.Symbol)) return false;
  const std::size_t Length = Condition.size();
  const std::uint32_t Start = Place.Start;
  if (std::size_t(Start) + Length > Scanner.Text().size()) return true;
  RewriteScratch.assign(Scanner.Text());
  const std::u16string_view Whole = RewriteScratch;
  Scanner.TruncateText(Start);
  AppendCondition(Whole.substr(Start, Length));
  Scanner.AppendText(Whole.substr(Start + Length));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Passing over a branch

bool TJXConditionals::RemovedAcrossFiles() const {
  return !Scanner.DirectiveKept() && Stack && Stack->Remove && !Stack->OpenedSilently;
}

void TJXConditionals::KeepSilentlyOpened() {
  for (TConditional* C = Stack.get(); C; C = C->Next.get()) {
    if (!C->OpenedSilently) continue;
    C->OpenedSilently = false;
    C->Remove = false;
  }
  SilentlyOpened = 0;
}

bool TJXConditionals::SkippedElse() {
  TConditional* C = Stack.get();
  if (!C) return true;
  if (C->ElseSeen) {
    (void)Scanner.Error(seUnexpectedElse, {});  // skipping goes on whatever the answer
    return false;
  }
  C->ElseSeen = true;
  if (!C->IsIf) {
    C->Active = !C->Active;
    return true;
  }
  if (C->Taken) return false;  // a branch before was taken: passing over goes on to the end
  C->Active = C->Taken = true;
  return true;
}

bool TJXConditionals::SkippedElseIf() {
  TConditional* C = Stack.get();
  if (!C) return true;
  if (!C->IsIf || C->ElseSeen) {
    // Skipping goes on whatever the answer.
    (void)Scanner.Error(seUnexpectedElseIf, {});
    return false;
  }
  if (C->Taken) return false;
  const std::u16string& Condition = Scanner.DirectiveParam();
  TTruth Value = trUnknown;
  (void)EvaluateCondition(Condition, true, Value);
  if (Value != trUnknown && RemoveByNames()) {
    if (Value == trFalse) return false;
    C->Active = C->Taken = true;
    return true;
  }
  // From here the chain stays as it stands, opened anew by this $ELSEIF written as a $IF
  // (its name without the letters ELSE, as written).
  C->Remove = false;
  C->Known = Value != trUnknown;
  C->Active = C->Taken = Value == trTrue;
  if (!C->Known) NewSwitchContext();
  for (const TDefinedCall& Call : Expression.DefinedCalls)
    (void)WarnDiverged(Call.Symbol);  // passing over goes on whatever the answer
  const bool InParen = Scanner.DirectiveInParen();
  // Its line ends stay in it, where the drop has not handed them out yet.
  ElseIfLineEndsKept = !Scanner.DropHandedOut();
  if (ElseIfLineEndsKept) Scanner.CancelDrop();
  Scanner.TruncateText(0);
  Scanner.AppendText(InParen ? u"(*$" : u"{$");
  Scanner.AppendText(std::u16string_view(Scanner.DirectiveName()).substr(4));
  AppendCondition(Condition);
  if (Scanner.ConditionPlace().Closed) Scanner.AppendText(InParen ? u"*)" : u"}");
  Scanner.RewrittenAsIf();
  ElseIfKept = true;
  return true;
}

// Comments and strings are passed over whole; the directives among the rest are read and
// counted, so that nested conditionals are skipped with their own $ELSE and $ENDIF, and a
// second $ELSE or an $ELSEIF out of place among them is an error as in kept text.
void TJXConditionals::SkipBranch() {
  std::uint64_t Depth = 1;
  SkippedLevels.clear();
  const auto Level = [&]() -> std::uint8_t* {
    return Depth - 2 < SkippedLevels.size() ? &SkippedLevels[std::size_t(Depth - 2)] : nullptr;
  };
  const TSavedSource* Silent = Scanner.TokenSilentSource();
  for (;;) {
    const TSkipStop Stop = Scanner.SkipToDirective(Silent);
    if (Stop == ssSilentEnd) {
      // The conditionals nested in the branch are open too: they stay whole with it.
      for (std::uint64_t I = 0; I + 1 < Depth; ++I) {
        Push(false, false);
        if (I < SkippedLevels.size()) {
          Stack->IsIf = (SkippedLevels[std::size_t(I)] & 1) != 0;
          Stack->ElseSeen = (SkippedLevels[std::size_t(I)] & 2) != 0;
        }
      }
      KeepSilentlyOpened();
      return;
    }
    if (Stop == ssEnd) {
      // Nothing after the opening directive reaches the output: an error at that directive.
      if (!Stack) return;
      const bool GoOn =
          Scanner.Report(seMissingEndIf, {}, Stack->FileName, Stack->Line, Stack->Column);
      bool Remove = false;
      (void)Pop(Remove);
      if (!GoOn) {
        while (Pop(Remove)) {
        }
      }
      return;
    }
    switch (ConditionalRole(Scanner.DirectiveKind())) {
    case crOpen:
      ++Depth;
      if (SkippedLevels.size() < MaxSkippedLevels && Depth - 2 == SkippedLevels.size())
        SkippedLevels.push_back(Scanner.DirectiveKind() == ptDirIf ? 1 : 0);
      break;
    case crClose:
      if (--Depth == 0) {
        bool Remove = false;
        (void)Pop(Remove);
        return;
      }
      if (Depth - 1 < SkippedLevels.size()) SkippedLevels.pop_back();
      break;
    case crElse:
      if (Depth == 1) {
        if (SkippedElse()) return;
      } else if (std::uint8_t* L = Level()) {
        // Skipping goes on whatever the answer.
        if (*L & 2) (void)Scanner.Error(seUnexpectedElse, {});
        *L |= 2;
      }
      break;
    case crElseIf:
      if (Depth == 1) {
        if (SkippedElseIf()) return;
      } else if (const std::uint8_t* L = Level(); L && ((*L & 1) == 0 || (*L & 2) != 0)) {
        (void)Scanner.Error(seUnexpectedElseIf, {});
      }
      break;
    case crDefine:
    case crNone: break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The stack

void TJXConditionals::Push(bool Remove, bool Active) {
  std::unique_ptr<TConditional> Entry;
  if (Spare) {
    Entry = std::move(Spare);
    Spare = std::move(Entry->Next);
    --SpareCount;
  } else {
    Entry = std::make_unique<TConditional>();
  }
  Entry->Remove = Remove;
  Entry->Active = Active;
  const TTruth Around = BranchState();
  Entry->Enclosed = Around != trFalse;
  Entry->EnclosedKnown = Around == trTrue;
  Entry->Known = true;
  Entry->IsIf = false;
  Entry->ElseSeen = false;
  Entry->OpenedSilently = Scanner.ReadingSilently();
  SilentlyOpened += Entry->OpenedSilently;
  Entry->Taken = Active;
  Entry->SwitchContext = SwitchContext();  // the enclosing one's; OpenUnknown gives its own
  // Called just after the opening directive was read: the position an error at it names.
  Entry->FileName = Scanner.FileName();  // reuses the capacity of a spare entry
  Entry->Line = Scanner.Line();
  Entry->Column = Scanner.Column();
  Entry->Next = std::move(Stack);
  Stack = std::move(Entry);
}

bool TJXConditionals::Pop(bool& Remove) {
  if (!Stack) return false;
  std::unique_ptr<TConditional> Entry = std::move(Stack);
  Stack = std::move(Entry->Next);
  Remove = Entry->Remove;
  SilentlyOpened -= Entry->OpenedSilently;
  if (SpareCount < MaxSpareConditionals) {
    Entry->Next = std::move(Spare);
    Spare = std::move(Entry);
    ++SpareCount;
  }
  return true;
}

// In a loop, so that a deep stack is freed without recursion.
void TJXConditionals::Clear() {
  while (Stack)
    Stack = std::move(Stack->Next);
  while (Spare)
    Spare = std::move(Spare->Next);
  SpareCount = 0;
  SilentlyOpened = 0;
}
