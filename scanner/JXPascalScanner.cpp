#include "scanner/JXPascalScanner.h"

#include "containers/JXCardinalItemHandler.h"
#include "containers/JXWideStringCIKeyHandler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

const char* const ScannerMessages[] = {
    "File not found: '%s'",
    "Illegal character in input file: '%s' ($%x)",
    "Invalid $IFOPT conditional directive",
    "Recursive include file '%s'",
    "Unexpected $ELSE conditional directive",
    "Unexpected $ENDIF conditional directive",
    "Unterminated string",
    "Include files nested too deeply: '%s'",
    "Missing $ENDIF conditional directive",
    "Unexpected $IFEND conditional directive",
    "Unexpected $ELSEIF conditional directive",
    "Malformed conditional expression",
    "Symbol '%s' may differ for the compiler: a $DEFINE or $UNDEF of it was removed",
    "Comment not closed before the end of its file",
    "Directive not closed before the end of its file",
    "String not closed before the end of its file",
    "Directive too long: '%s'",
    "Include file is the output file: '%s'",
    "Conditional opened outside this silently read file cannot be removed",
};
static_assert(std::size(ScannerMessages) == seRemovedAcrossFiles + 1);

namespace {

constexpr std::uint8_t NoSlot = 0xFF;

// The conditionals of Free Pascal's mode macpas.
constexpr bool IsMacConditional(TPascalToken Kind) {
  return Kind == ptDirIfC || Kind == ptDirElIfC || Kind == ptDirElseC || Kind == ptDirEndC ||
         Kind == ptDirSetC;
}

// Switch slot by upper-case letter ('A'..'Z').
constexpr std::array<std::uint8_t, 26> LetterSlots = [] {
  std::array<std::uint8_t, 26> T{};
  T.fill(NoSlot);
  const std::pair<char, std::uint8_t> Letters[] = {
      {'A', 0},  {'C', 1},  {'B', 2},  {'D', 3},  {'X', 7},  {'G', 10}, {'I', 11},
      {'L', 12}, {'H', 13}, {'P', 14}, {'O', 15}, {'Q', 16}, {'U', 17}, {'R', 18},
      {'M', 21}, {'Y', 22}, {'T', 23}, {'V', 24}, {'W', 27}, {'J', 28},
  };
  for (const auto& [Letter, Slot] : Letters)
    T[std::size_t(Letter - 'A')] = Slot;
  return T;
}();

// The slots of the switches that {$POP} restores under the compiler given.
std::uint32_t PoppedSlots(TPascalCompiler C) {
  std::uint32_t Slots = 0;
  for (char Letter = 'A'; Letter <= 'Z'; ++Letter)
    if (const std::uint8_t Slot = LetterSlots[std::size_t(Letter - 'A')];
        Slot != NoSlot && PresetPopRestoresSwitch(C, Letter))
      Slots |= std::uint32_t(1) << Slot;
  return Slots;
}

std::uint8_t SwitchSlot(char16_t C) {
  if (C >= u'a' && C <= u'z') C = char16_t(C - (u'a' - u'A'));
  return C >= u'A' && C <= u'Z' ? LetterSlots[C - u'A'] : NoSlot;
}

// Switch slot by directive kind, for the long switch names.
constexpr std::array<std::uint8_t, 256> LongSwitchSlots = [] {
  std::array<std::uint8_t, 256> T{};
  T.fill(NoSlot);
  const std::pair<TPascalToken, std::uint8_t> Names[] = {
      {ptDirAlign, 0},          {ptDirAssertions, 1},     {ptDirBoolEval, 2},
      {ptDirDebugInfo, 3},      {ptDirExtendedSyntax, 7}, {ptDirImportedData, 10},
      {ptDirIOChecks, 11},      {ptDirLocalSymbols, 12},  {ptDirLongStrings, 13},
      {ptDirOpenStrings, 14},   {ptDirOptimization, 15},  {ptDirOverflowChecks, 16},
      {ptDirSafeDivide, 17},    {ptDirRangeChecks, 18},   {ptDirTypeInfo, 21},
      {ptDirReferenceInfo, 22}, {ptDirTypedAddress, 23},  {ptDirVarStringChecks, 24},
      {ptDirStackFrames, 27},   {ptDirWritableConst, 28},
  };
  for (const auto& [Kind, Slot] : Names)
    T[Kind] = Slot;
  return T;
}();


// The tests of the runs are objects, so that each run's loop has its test inline: through a
// function's address it would make a call for every character.
// What the reader counts as white space between the parts of a directive.
constexpr auto IsBlank = [](char16_t C) { return C <= 32; };
constexpr auto IsNotLineEnd = [](char16_t C) { return C != u'\r' && C != u'\n'; };
constexpr auto IsFileNameChar = [](char16_t C) { return C > 32 && C != u'*' && C != u'}'; };
constexpr auto IsQuotedFileNameChar = [](char16_t C) {
  return C != u'\'' && C != u'*' && C != u'}';
};
constexpr auto WordChar = [](char16_t C) { return IsWordChar(C); };
constexpr auto DigitChar = [](char16_t C) { return IsDigitChar(C); };
constexpr auto HexDigitChar = [](char16_t C) { return IsHexDigitChar(C); };
constexpr auto SpaceChar = [](char16_t C) { return IsSpaceChar(C); };
// The byte classes of the long runs, for a lookup per byte.
struct TByteClass {
  bool Bytes[256];
};
constexpr TByteClass MakeByteClass(bool (*Test)(char16_t)) {
  TByteClass Class{};
  for (int B = 0; B < 256; ++B)
    Class.Bytes[B] = Test(char16_t(B));
  return Class;
}
constexpr TByteClass WordBytes = MakeByteClass(IsWordChar);
constexpr TByteClass SpaceBytes = MakeByteClass(IsSpaceChar);
constexpr TByteClass NumberBytes = MakeByteClass(IsNumberChar);
constexpr TByteClass HexDigitBytes = MakeByteClass(IsHexDigitChar);
constexpr TByteClass DigitBytes = MakeByteClass(IsDigitChar);

// The end of a run of word characters or of blanks (codes 1..32 but CR and LF) in [P, End):
// sixteen bytes at a time where the buffer has them, so that the end of a short run costs no
// mispredicted loop exit.
template <bool Word>
inline const std::uint8_t* EndOfRun(const std::uint8_t* P, const std::uint8_t* End) {
#if defined(__SSE2__) || defined(_M_X64)
  // Bytes from 128 on are negative to the signed comparisons, so they fall in no range.
  const auto InRange = [](__m128i V, char Low, char High) {
    return _mm_and_si128(_mm_cmpgt_epi8(V, _mm_set1_epi8(char(Low - 1))),
                         _mm_cmplt_epi8(V, _mm_set1_epi8(char(High + 1))));
  };
  for (; End - P >= 16; P += 16) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    __m128i In;
    if constexpr (Word) {
      In = _mm_or_si128(InRange(_mm_or_si128(V, _mm_set1_epi8(0x20)), 'a', 'z'),
                        _mm_or_si128(InRange(V, '0', '9'), _mm_cmpeq_epi8(V, _mm_set1_epi8('_'))));
    } else {
      In = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(V, _mm_set1_epi8('\r')),
                                         _mm_cmpeq_epi8(V, _mm_set1_epi8('\n'))),
                            InRange(V, 1, 32));
    }
    const auto Out = std::uint32_t(~_mm_movemask_epi8(In)) & 0xFFFFu;
    if (Out != 0) return P + std::countr_zero(Out);
  }
#endif
  const bool(&Class)[256] = Word ? WordBytes.Bytes : SpaceBytes.Bytes;
  while (P != End && Class[*P])
    ++P;
  return P;
}

// EndOfRun's vector tests one byte at a time (signed compares: bytes from 128 on are in no
// range); they must be the table's word characters and blanks.
constexpr bool RunVectorsMatchTable() {
  for (int B = 0; B < 256; ++B) {
    const int Signed = B < 128 ? B : B - 256;
    const int Folded = (B | 0x20) < 128 ? (B | 0x20) : (B | 0x20) - 256;
    const bool Word = (Folded >= 'a' && Folded <= 'z') || (Signed >= '0' && Signed <= '9') ||
                      B == '_';
    const bool Blank = Signed >= 1 && Signed <= 32 && B != '\r' && B != '\n';
    if (Word != WordBytes.Bytes[B] || Blank != SpaceBytes.Bytes[B]) return false;
  }
  return true;
}
static_assert(RunVectorsMatchTable(), "EndOfRun tests for other bytes than the table");

// The first byte in [P, End) that is one of Bytes, or End: sixteen bytes a step where the
// buffer has them.
template <std::uint8_t... Bytes>
inline const std::uint8_t* FindAnyOf(const std::uint8_t* P, const std::uint8_t* End) {
#if defined(__SSE2__) || defined(_M_X64)
  for (; End - P >= 16; P += 16) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    __m128i Hit = _mm_setzero_si128();
    ((Hit = _mm_or_si128(Hit, _mm_cmpeq_epi8(V, _mm_set1_epi8(char(Bytes))))), ...);
    if (const int Mask = _mm_movemask_epi8(Hit); Mask != 0)
      return P + std::countr_zero(unsigned(Mask));
  }
#endif
  while (P != End && ((*P != Bytes) && ...))
    ++P;
  return P;
}

static_assert(!WordBytes.Bytes[13] && !WordBytes.Bytes[10] && !SpaceBytes.Bytes[13] &&
              !SpaceBytes.Bytes[10]);  // no line end in these runs: each step adds a column

// Whole-word comparison with an upper-case ASCII word, ignoring the case of ASCII letters.
bool SameAsciiWord(const char16_t* P, std::uint32_t Len, std::string_view Word) {
  if (Len != Word.size()) return false;
  for (std::uint32_t I = 0; I < Len; ++I) {
    char16_t C = P[I];
    if (C >= u'a' && C <= u'z') C = char16_t(C - (u'a' - u'A'));
    if (C != char16_t(Word[I])) return false;
  }
  return true;
}

bool MatchPatternTest(const TJXVector& Vector, const void* Item, const void* Key,
                      std::uint32_t UserData) {
  (void)Vector;
  (void)UserData;
  return MatchWildW(*static_cast<const std::u16string*>(Key), SlotString(Item), u'*', u'?');
}

bool RemoveByMode(TRemoveMode Mode, const TJXWideStringVector& Patterns,
                  const std::u16string& Name) {
  switch (Mode) {
  case rmNone: return false;
  case rmMatching: return Patterns.FindItem(&Name, &MatchPatternTest, 0, 0) != nullptr;
  case rmNonMatching: return Patterns.FindItem(&Name, &MatchPatternTest, 0, 0) == nullptr;
  case rmAll: return true;
  }
  return false;
}


}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle and settings

TJXPascalScanner::TJXPascalScanner()
    : Defines(CardinalItemHandler(), WideStringCIKeyHandler()),
      PoppedSwitches(PoppedSlots(pcNone)) {
  OwnsStreams = true;
}

TJXPascalScanner::~TJXPascalScanner() { ClearConditionals(); }

void TJXPascalScanner::Define(const std::u16string& Symbol) {
  if (Symbol.empty()) return;
  // A symbol defined already is known, and nothing changes: it is not looked up again.
  void* const Item = Defines.Insert(&Symbol);
  if (!Item) return;
  const std::uint32_t Zero = 0;
  std::memcpy(Item, &Zero, sizeof Zero);
  ConditionalEngine.SetKnown(Symbol, true);
}

void TJXPascalScanner::Undefine(const std::u16string& Symbol) {
  if (Symbol.empty()) return;
  ConditionalEngine.SetKnown(Symbol, false);
  const void* Item = Defines.Find(&Symbol);
  if (!Item) return;
  std::uint32_t Presets;
  std::memcpy(&Presets, Item, sizeof Presets);
  // A preset symbol removed by hand means the preset no longer holds.
  if (Presets != 0) Compiler = pcNone;
  Defines.Delete(&Symbol);
}

bool TJXPascalScanner::IsDefined(const std::u16string& Symbol) const {
  return !Symbol.empty() && Defines.Exists(&Symbol);
}

void TJXPascalScanner::ImitateCompiler(TPascalCompiler Value) {
  if (Value == Compiler) return;
  SetStartModeSymbols(false);
  const std::span<const TCompilerDirective> Rows = CompilerDirectives();
  // Both tables get their room at once: growing them a row at a time would hash every symbol
  // in them again at each step.
  const auto Defined = std::int32_t(std::count_if(
      Rows.begin(), Rows.end(), [Value](const auto& R) { return R.Compilers.Has(Value); }));
  Defines.Reserve(Defines.Count + Defined);
  ConditionalEngine.ReserveKnown(std::int32_t(Rows.size()) - Defined);
  // Each symbol has one row: the preset's own symbols go in first, and only a symbol that was
  // there before can be one that another row removes, so removing is skipped where none was.
  const bool HadSymbols = Defines.Count != 0;
  std::u16string Name;  // one buffer for every row's name
  for (const bool Own : {true, false}) {
    for (std::size_t Index = 0; Index < Rows.size(); ++Index) {
      if (Rows[Index].Compilers.Has(Value) != Own) continue;
      Name.assign(Rows[Index].Name);
      ConditionalEngine.SetKnown(Name, Own);
      if (!Own) {
        if (HadSymbols) Defines.Delete(&Name);
      } else if (void* Item = Defines.Insert(&Name)) {
        const auto Row = std::uint32_t(Index + 1);
        std::memcpy(Item, &Row, sizeof Row);
      }
    }
  }
  // The constants and sizes of the previous preset go; those of -e stay, and a preset does
  // not replace them, so that a value given by hand holds wherever -p stands.
  std::erase_if(Constants, [](const TNamedConstant& C) { return C.FromPreset; });
  std::erase_if(TypeSizes, [](const TNamedConstant& C) { return C.FromPreset; });
  for (const TPresetValue& V : PresetConstants(Value))
    if (!FindConstant(V.Name)) SetConstant(V.Name, V.Value, true);
  for (const TPresetValue& V : PresetTypeSizes(Value))
    if (FindTypeSize(V.Name) == 0) SetTypeSize(V.Name, V.Value.Int, true);
  Compiler = Value;
  ApplyPresetMode();
}

void TJXPascalScanner::SetStartMode(TFpcMode Mode) {
  SetStartModeSymbols(false);
  StartMode = Mode;
  ApplyPresetMode();
}

void TJXPascalScanner::SetStartModeSymbols(bool On) {
  if (On == StartSymbolsSet) return;
  StartSymbolsSet = On;
  const auto Set = [&](const char16_t* Symbol) {
    if (On)
      Define(Symbol);
    else
      Undefine(Symbol);
  };
  if (const char16_t* Symbol = FpcModeSymbol(StartMode)) Set(Symbol);
  if (FpcModeStrings(StartMode) & FpcUnicodeStrings)
    for (const char16_t* Symbol : {u"UNICODE", u"FPC_UNICODESTRINGS"})
      Set(Symbol);
}

void TJXPascalScanner::ApplyPresetMode() {
  IgnoredSwitches = 0;
  HeadingSwitches = 0;
  PoppedSwitches = PoppedSlots(Compiler);
  for (char Letter = 'A'; Letter <= 'Z'; ++Letter)
    if (const std::uint8_t Slot = LetterSlots[std::size_t(Letter - 'A')]; Slot != NoSlot) {
      Switches[Slot] = PresetSwitchOn(Compiler, StartMode, Letter) ? 1 : 0;
      if (PresetIgnoresSwitch(Compiler, Letter)) IgnoredSwitches |= std::uint32_t(1) << Slot;
      if (PresetHeadingSwitch(Compiler, Letter)) HeadingSwitches |= std::uint32_t(1) << Slot;
    }
  Lex = PresetLexRules(Compiler, StartMode);
  CurrentMode = StartMode;
  ModeStrings = FpcModeStrings(StartMode);
  Heading = Lex.ModeDirectives ? hsStart : hsDone;
  if (Lex.ModeDirectives) {
    // Free Pascal: the mode's symbols are set as fpc's -M sets them, in command-line order
    // with -d and -u, and the others are known to be undefined.
    for (const char16_t* Symbol : FpcModeSymbols())
      if (const std::u16string Name = Symbol; !IsDefined(Name))
        ConditionalEngine.SetKnown(Name, false);
    SetStartModeSymbols(true);
  }
}

void TJXPascalScanner::EnterMode(TFpcMode NewMode, bool Removed) {
  // A mode sets its own rules, nesting included, and the switches that tell modes apart.
  Lex = PresetLexRules(Compiler, NewMode);
  for (const char Letter : {'H', 'V'}) {
    const std::uint8_t Slot = LetterSlots[std::size_t(Letter - 'A')];
    ConditionalEngine.SetSwitch(Slot, PresetSwitchOn(Compiler, NewMode, Letter) ? 1 : 0,
                                Switches[Slot]);
  }
  // As fpc does: the symbol of the mode left goes, the new mode's comes, and its string types
  // define or undefine UNICODE and FPC_UNICODESTRINGS.
  if (const char16_t* Symbol = FpcModeSymbol(CurrentMode))
    ConditionalEngine.SetByDirective(false, Symbol, Removed);
  CurrentMode = NewMode;
  if (const char16_t* Symbol = FpcModeSymbol(CurrentMode))
    ConditionalEngine.SetByDirective(true, Symbol, Removed);
  SetModeStrings(FpcModeStrings(CurrentMode), Removed, true);
}

// Cold: it follows the first few tokens of a file only.
JX_COLD void TJXPascalScanner::FollowHeading() {
  // The compiler reads no token of a kept branch that is known not to be taken.
  if (!IsCodeToken(TokenKind) || ConditionalEngine.DeadBranch()) return;
  StringSwitchPending = false;
  switch (Heading) {
  case hsStart:
    if (TokenKind == ptUnit) {
      Heading = hsUnitHeading;
      // In mode macpas fpc takes no {$MODE} once "unit" is read.
      if (CurrentMode == fmMacPas) ModeSeen = true;
    } else if (TokenKind == ptProgram || TokenKind == ptPackage ||
               (TokenKind == ptIdentifier && SameAsciiWord(Text.get(), TextLength, "LIBRARY"))) {
      Heading = hsProgramHeading;
    } else {
      Heading = hsDone;
    }
    break;
  case hsUnitHeading:
    if (TokenKind == ptInterface) Heading = hsLast;
    break;
  case hsProgramHeading:
    if (TokenKind == ptSemicolon) Heading = hsLast;
    break;
  default: Heading = hsDone; break;
  }
  if (Heading == hsDone && ConditionalEngine.UnknownBranch()) HeadingUnsure = true;
}

// Cold, as TakeSwitch: such directives are few, and the directive reading that calls them
// stays small enough to keep its own steps inline.
JX_COLD void TJXPascalScanner::StackSwitches(const char16_t* Name, std::uint32_t Length) {
  if (SameAsciiWord(Name, Length, "PUSH"))
    ConditionalEngine.PushSwitches(Switches, SwitchCount);
  else if (SameAsciiWord(Name, Length, "POP"))
    ConditionalEngine.PopSwitches(Switches, SwitchCount, PoppedSwitches);
}

JX_COLD void TJXPascalScanner::TakeSwitch(std::uint8_t Slot, std::uint8_t Value) {
  if (Heading == hsDone && (HeadingSwitches >> Slot & 1)) [[unlikely]] {
    if (HeadingUnsure) ConditionalEngine.SetSwitch(Slot, Value, Switches[Slot], false);
    return;
  }
  ConditionalEngine.SetSwitch(Slot, Value, Switches[Slot]);
}

void TJXPascalScanner::SetModeStrings(std::uint8_t Strings, bool Removed, bool SetsH) {
  ModeStrings = Strings;
  if (SetsH) {
    const std::uint8_t Slot = LetterSlots['H' - 'A'];
    ConditionalEngine.SetSwitch(Slot, Strings != 0 ? 1 : 0, Switches[Slot]);
  }
  // With ANSISTRINGS alone the symbols stay as they were: fpc neither defines nor removes them.
  if (Strings != 0 && !(Strings & FpcUnicodeStrings)) return;
  for (const char16_t* Symbol : {u"UNICODE", u"FPC_UNICODESTRINGS"})
    ConditionalEngine.SetByDirective(Strings != 0, Symbol, Removed);
}

void TJXPascalScanner::ModeSwitch(std::u16string_view Name, std::u16string_view State,
                                  bool Removed) {
  const auto Is = [&](const char* Word) {
    return SameAsciiWord(State.data(), std::uint32_t(State.size()), Word);
  };
  const bool On = State.empty() || Is("+") || Is("ON");
  if (!On && !Is("-") && !Is("OFF")) return;
  const auto Named = [&](const char* Word) {
    return SameAsciiWord(Name.data(), std::uint32_t(Name.size()), Word);
  };
  if (Named("NESTEDCOMMENTS")) {
    Lex.NestedComments = On;
    return;
  }
  const std::uint8_t Strings = Named("ANSISTRINGS")      ? FpcAnsiStrings
                               : Named("UNICODESTRINGS") ? FpcUnicodeStrings
                                                         : 0;
  if (Strings == 0) return;
  // The two are exclusive: switching one on switches the other off. A $H since the last token
  // takes effect after the mode switch, in fpc, and so wins over it; {$MODE} sets its own.
  SetModeStrings(On ? Strings : std::uint8_t(ModeStrings & ~Strings), Removed,
                 !StringSwitchPending);
}

void TJXPascalScanner::SetIncludeFileMode(const std::u16string& Pattern, TIncludeMode Mode) {
  void* Item = IncludeFiles.FindString(Pattern, 0);
  if (!Item) Item = IncludeFiles.AddString(Pattern);
  TJXWideStringCardinalVector::Value(Item) = Mode;
}

namespace {

// The entry of a name in a list of constants, or nullptr; const or not as the list is.
template <typename TList>
auto FindNamed(TList& List, std::u16string_view Name) -> decltype(&List[0]) {
  for (auto& Entry : List)
    if (SameTextBufW(Name.data(), std::uint32_t(Name.size()), Entry.Name)) return &Entry;
  return nullptr;
}

void SetNamed(std::vector<TNamedConstant>& List, const std::u16string& Name,
              const TConstValue& Value, bool FromPreset) {
  if (Name.empty()) return;
  if (TNamedConstant* Entry = FindNamed(List, Name)) {
    Entry->Value = Value;
    Entry->FromPreset = FromPreset;
    return;
  }
  List.push_back({Name, Value, FromPreset});
}

}  // namespace

void TJXPascalScanner::SetConstant(const std::u16string& Name, const TConstValue& Value,
                                   bool FromPreset) {
  SetNamed(Constants, Name, Value, FromPreset);
}

void TJXPascalScanner::RemoveConstant(std::u16string_view Name) {
  std::erase_if(Constants, [&](const TNamedConstant& C) {
    return SameTextBufW(Name.data(), std::uint32_t(Name.size()), C.Name);
  });
}

const TConstValue* TJXPascalScanner::FindConstant(std::u16string_view Name) const {
  const auto* Entry = FindNamed(Constants, Name);
  return Entry ? &Entry->Value : nullptr;
}

void TJXPascalScanner::SetTypeSize(const std::u16string& Name, std::int64_t Size, bool FromPreset) {
  TConstValue Value;
  Value.Int = Size;
  SetNamed(TypeSizes, Name, Value, FromPreset);
}

std::int64_t TJXPascalScanner::FindTypeSize(std::u16string_view Name) const {
  const auto* Entry = FindNamed(TypeSizes, Name);
  return Entry ? Entry->Value.Int : 0;
}

bool TJXPascalScanner::Error(TScannerError Kind, const TFormatArgs& Args) {
  const std::u16string FileName = SavedSources ? SavedSources->FileName : std::u16string();
  return Report(Kind, Args, FileName, Line, Column);
}

bool TJXPascalScanner::Report(TScannerError Kind, const TFormatArgs& Args,
                              const std::u16string& FileName, std::int32_t ALine,
                              std::int32_t AColumn) {
  if (OnError.Assigned()) {
    TErrorAction Action = eaStop;
    OnError(*this, Kind, Args, FileName, ALine, AColumn, Action);
    if (Action == eaContinue) return true;
    if (Action == eaStop) return false;
  }
  throw EJXPasScannerError(Format(ScannerMessages[Kind], Args), FileName, ALine, AColumn);
}

bool TJXPascalScanner::Warning(TScannerError Kind, const TFormatArgs& Args,
                               const std::u16string& FileName, std::int32_t ALine,
                               std::int32_t AColumn) {
  if (!OnError.Assigned()) return true;
  TErrorAction Action = eaContinue;
  ReportingWarning = true;
  try {
    OnError(*this, Kind, Args, FileName, ALine, AColumn, Action);
  } catch (...) {
    ReportingWarning = false;
    throw;
  }
  ReportingWarning = false;
  if (Action == eaRaise)
    throw EJXPasScannerError(Format(ScannerMessages[Kind], Args), FileName, ALine, AColumn);
  return Action == eaContinue;
}

bool TJXPascalScanner::RemoveConditional(const std::u16string& Symbol) const {
  return RemoveByMode(ConditionalMode, ConditionalPatterns, Symbol);
}

bool TJXPascalScanner::RemoveDirective(const std::u16string& Name) const {
  return RemoveByMode(DirectiveMode, DirectivePatterns, Name);
}

TIncludeMode TJXPascalScanner::IncludeModeFor(const std::u16string& Name) const {
  const void* Item = IncludeFiles.FindItem(&Name, &MatchPatternTest, 0, 0);
  return Item ? TIncludeMode(TJXWideStringCardinalVector::Value(const_cast<void*>(Item)))
              : IncludeMode;
}

bool TJXPascalScanner::IsIncludeActive(const std::u16string& Path) const {
  return Includes.IsActive(SavedSources.get(), Path);
}

// A UTF-8 byte order mark is no illegal character. The main input keeps it as it stands, as
// one token; an include file's goes, since in the middle of the output it would be three stray
// bytes. Called once per file, with its first character current (cold, as OpenInclude).
JX_COLD bool TJXPascalScanner::TakeByteOrderMark() {
  SourceFresh = false;
  // The character comes from the file entered (not from the one that includes an empty file),
  // the buffer holds that file's first block, and its first byte is current.
  if (SavedSources.get() != FreshSource || CurrentChar != 0xEF || BufferPos != 1 ||
      BufferSize < 3 || Buffer[1] != 0xBB || Buffer[2] != 0xBF)
    return false;
  TokenSilentSource = SilentSource;
  TextLength = 0;
  TokenKind = ptIllegalChar;
  for (int I = 0; I < 3; ++I) {
    if (SavedSources)
      ReadChar();
    else
      AddAndReadChar();
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading tokens. Both variants share one template: Keep adds what is consumed to Text.

// One character consumed, and added to Text when Keep.
template <bool Keep> inline bool TJXPascalScanner::Take() {
  if constexpr (Keep)
    AddAndReadChar();
  else
    ReadChar();
  return More();
}

// Inside the buffer a run cannot leave the token's file, so it goes in one stretch (Find gives
// the first byte that ends it); only the step at the buffer's end, which refills, can end the
// file.
template <bool Keep, bool LineEnds, bool Capped, typename TTest, typename TFind>
inline void TJXPascalScanner::TakeRun(TTest Test, TFind Find) {
  while (More() && Test(CurrentChar)) {
    if constexpr (Capped)
      if (TextLength >= DirectiveCap) return;
    if (RunInBuffer<Keep, LineEnds>(Find)) return;
    if constexpr (Keep) AddCurrentChar();
    HasChar = Advance();
  }
}

namespace {
// Whether a run's test may take a line end. A test object known when the program is compiled
// that refuses CR and LF makes a run that counts only columns.
template <typename TTest> constexpr bool MayTakeLineEnds() {
  if constexpr (std::is_empty_v<TTest> && std::is_default_constructible_v<TTest>)
    return TTest{}(u'\r') || TTest{}(u'\n');
  else
    return true;
}
static_assert(!MayTakeLineEnds<decltype(WordChar)>() && MayTakeLineEnds<decltype(IsBlank)>());
}  // namespace

template <bool Keep, bool Capped, typename TTest>
inline void TJXPascalScanner::TakeWhile(TTest Test) {
  constexpr bool LineEnds = MayTakeLineEnds<TTest>();
  TakeRun<Keep, LineEnds, Capped>(Test, [Test](const std::uint8_t* P, const std::uint8_t* End) {
    return FindStop(P, End, [Test](char16_t C) { return !Test(C); });
  });
}

// A run of the characters of a byte class without line ends: one table lookup per byte.
template <bool Keep>
inline void TJXPascalScanner::TakeClass(bool (*Test)(char16_t), const bool (&Class)[256]) {
  TakeRun<Keep, false>(Test, [&Class](const std::uint8_t* P, const std::uint8_t* End) {
    while (P != End && Class[*P])
      ++P;
    return P;
  });
}

template <bool Keep, bool Capped> inline void TJXPascalScanner::TakeUntil(char16_t C) {
  TakeRun<Keep, true, Capped>([C](char16_t X) { return X != C; },
                [C](const std::uint8_t* P, const std::uint8_t* End) {
                  if (C > 0xFF) return End;
                  const void* Found = std::memchr(P, C, std::size_t(End - P));
                  return Found ? static_cast<const std::uint8_t*>(Found) : End;
                });
}

// Collects a run into Text (in both variants) and copies it into DirectiveParam.
template <bool Keep, typename TTest> inline bool TJXPascalScanner::ReadParam(TTest Test) {
  const std::uint32_t Start = TextLength;
  if (!DirectiveRun([&](auto Capped) { TakeWhile<true, Capped.value>(Test); }, dpParam, Keep))
    return false;
  if (!DirectiveLong) {
    DirectiveParam.clear();
    DirectiveParam.append(Text.get() + Start, TextLength - Start);
  }
  return true;
}

template <typename TRun>
JX_HOT_INLINE bool TJXPascalScanner::DirectiveRun(TRun Run, TDirectivePart Part, bool Keep) {
  Run(std::true_type{});
  if (TextLength < DirectiveCap) [[likely]]
    return true;
  if (!LongDirective(Part, Keep)) return false;
  Run(std::false_type{});
  return true;
}

JX_COLD bool TJXPascalScanner::LongDirective(TDirectivePart Part, bool Keep) {
  DirectiveLong = true;
  // What an option reads: the name of an unknown directive for patterns of -$, the rest of a
  // conditional directive for -c, an include directive's for the include options.
  bool Read = false;
  if (Part == dpName) {
    Read = Keep && (DirectiveMode == rmMatching || DirectiveMode == rmNonMatching);
  } else if (IsConditionalDirective(TokenKind)) {
    Read = ProcessConditionals;
  } else if (TokenKind == ptDirInclude) {
    Read = IncludeMode != imSkip || IncludeFiles.Count != 0;
  }
  if (Read) {
    TextPieces = tpDiscard;
    std::u16string Name = u"$" + DirectiveName.substr(0, 32);
    if (DirectiveName.size() > 32) Name += u"...";
    return Report(seDirectiveTooLong, {WideToAnsi(Name)}, OpenFile, OpenLine, OpenColumn);
  }
  const bool Removed = TokenKind == ptUnknownDirective && RemoveDirective(DirectiveName);
  TextPieces = Keep && !Removed ? tpHandOut : tpDiscard;
  return true;
}

// The tokens that make up most of a source, when they end inside the buffer: a word, a blank
// run, a line break, and the symbols of one or two characters that start no comment. They are
// read with a cursor in the buffer and appended to Text at once; ScanToken would read them
// the same way one character at a time. False when the token is not one of these or could
// reach the buffer's end: nothing has changed, and ScanToken reads it.
inline bool TJXPascalScanner::ScanInBuffer() {
  if (BufferPos >= BufferSize) return false;
  const std::uint8_t* First = Buffer.get() + BufferPos;
  const std::uint8_t* End = Buffer.get() + BufferSize;
  const char16_t C = CurrentChar;
  const TByteRule& Rule = ByteRule(C);
  const std::uint8_t* Stop = First;  // the byte that follows the token
  TPascalToken Kind = Rule.Kind;
  bool LineBreak = false;
  switch (Rule.Class) {
  case ccLetter: Stop = EndOfRun<true>(First, End); break;
  case ccSpace: Stop = EndOfRun<false>(First, End); break;
  case ccLineFeed: LineBreak = true; break;
  case ccReturn:
    if (*First == u'\n') ++Stop;
    LineBreak = true;
    break;
  case ccSingle: break;
  case ccSymbol:
  case ccParen:
    // A follower that makes no symbol of two characters starts a comment or a directive.
    if (*First == Rule.Next[0] || *First == Rule.Next[1]) {
      Kind = JoinedKind(Rule, *First);
      if (Kind == 0) return false;
      ++Stop;
    }
    break;
  default: return false;
  }
  if (Stop == End) return false;
  TextLength = 0;
  PiecesHanded = 0;
  TokenSilentSource = SilentSource;
  const auto Taken = std::uint32_t(Stop - First);  // the bytes after C that belong to the token
  AddCurrentAndBytes(First, Taken);
  if (LineBreak) {
    // The character after a line break starts the next line.
    Line = std::int32_t(std::uint32_t(Line) + 1);
    Column = 1;
  } else {
    Column = std::int32_t(std::uint32_t(Column) + Taken + 1);
  }
  PreviousChar = Taken ? char16_t(Stop[-1]) : C;
  CurrentChar = *Stop;
  BufferPos += Taken + 1;
  TokenKind = Kind == ptIdentifier ? TPascalToken(KeywordKind(Text.get(), TextLength)) : Kind;
  return true;
}

bool TJXPascalScanner::ReadToken() { return ScanToken<true>(); }
bool TJXPascalScanner::SkipToken() { return ScanToken<false>(); }
// Called on their own, the directive operations start a token; inside a token the scanner
// reads them through ScanDirective and ScanSwitch directly.
bool TJXPascalScanner::ReadDirective() {
  TokenSilentSource = SilentSource;
  DirectiveSource = SavedSources.get();
  return ScanDirective<true>();
}
bool TJXPascalScanner::SkipDirective() {
  TokenSilentSource = SilentSource;
  DirectiveSource = SavedSources.get();
  SkippingDirective = true;
  const bool GoOn = ScanDirective<false>();
  SkippingDirective = false;
  return GoOn;
}
bool TJXPascalScanner::ReadSwitch(std::uint8_t& Slot, std::uint8_t& Value) {
  TokenSilentSource = SilentSource;
  return ScanSwitch(Slot, Value);
}

template <bool Keep> bool TJXPascalScanner::ScanToken() {
  TextLength = 0;
  PiecesHanded = 0;
  if (!HasChar && !ReadChar()) return false;
  TokenSilentSource = SilentSource;
  const char16_t C = CurrentChar;
  const TByteRule& Rule = ByteRule(C);
  switch (Rule.Class) {
  case ccNull:
  case ccLineFeed:
  case ccSingle: TokenKind = Rule.Kind; break;  // the one-character tokens
  case ccReturn: {
    TokenKind = ptLineBreak;
    // With KeepLines a CR that ends a file and an LF after it end two lines, as they do there.
    const TSavedSource* Source = SavedSources.get();
    if (Take<Keep>() && CurrentChar == u'\n' && (!KeepLines || SavedSources.get() == Source))
      Take<Keep>();
    return true;
  }
  case ccQuote: return ScanString<Keep, u'\''>(ptString, true);
  case ccDoubleQuote:
    if (InAsm) return ScanString<Keep, u'"'>(ptAsmString, false);
    TokenKind = ptIllegalChar;  // outside asm blocks, without an error
    break;
  case ccCharCode:
    TokenKind = ptCharCode;
    if (Take<Keep>() && CurrentChar == u'$') {
      Take<Keep>();
      TakeWhile<Keep>(HexDigitChar);
    } else {
      TakeWhile<Keep>(DigitChar);
    }
    return true;
  case ccHex:
    TokenKind = ptInteger;
    Take<Keep>();
    TakeWhile<Keep>(HexDigitChar);
    return true;
  case ccBrace: return ScanBrace<Keep>();
  case ccParen: return ScanParen<Keep>();
  case ccSymbol:
    TokenKind = Rule.Kind;
    if (Take<Keep>() && (CurrentChar == Rule.Next[0] || CurrentChar == Rule.Next[1])) {
      TokenKind = JoinedKind(Rule, CurrentChar);
      Take<Keep>();
    }
    return true;
  case ccSlash:
    TokenKind = ptSlash;
    if (Take<Keep>() && CurrentChar == u'/') {
      TokenKind = ptSlashComment;
      if (Keep && RemoveComments) {
        TextLength = 0;
        TakeWhile<false>(IsNotLineEnd);
      } else {
        const TPieceScope Pieces(*this, Keep);
        TakeWhile<Keep>(IsNotLineEnd);
      }
    }
    return true;
  case ccSpace: {
    TokenKind = ptWhiteSpace;
    const TPieceScope Pieces(*this, Keep);
    TakeClass<Keep>(IsSpaceChar, SpaceBytes.Bytes);
    return true;
  }
  case ccDigit:
    // Digits, dots and exponent letters form one number, so "1..5" is one float.
    TokenKind = ptInteger;
    do {
      if (CurrentChar == u'.') TokenKind = ptFloat;
      if constexpr (Keep) AddCurrentChar();
      HasChar = Advance();
    } while (More() && IsNumberChar(CurrentChar));
    return true;
  case ccLetter:
    // The silent variant collects the word too: KeywordKind reads it from Text. A word long
    // enough to go in pieces is no keyword.
    TokenKind = ptIdentifier;
    {
      const TPieceScope Pieces(*this, Keep ? tpHandOut : tpDiscard);
      TakeClass<true>(IsWordChar, WordBytes.Bytes);
    }
    if (PiecesHanded == 0) TokenKind = TPascalToken(KeywordKind(Text.get(), TextLength));
    if constexpr (!Keep) TextLength = 0;
    return true;
  case ccPercent:
  case ccAmpersand:
    // Free Pascal's assembler reads them ("%rax" in AT&T syntax): a character of its own.
    if (InAsm && Lex.ModeDirectives) {
      TokenKind = ptIllegalChar;
      break;
    }
    if (Lex.BinaryNumbers || Lex.OctalNumbers || Lex.EscapedIdentifiers)
      return ScanPercentOrAmpersand<Keep>(Line, Column);
    [[fallthrough]];
  case ccIllegal:
  case ccHigh:
    TokenKind = ptIllegalChar;
    {
      const bool GoOn =
          Error(seIllegalChar, {WideToAnsi(std::u16string_view(&C, 1)), std::int64_t(C)});
      Take<Keep>();  // the character goes whatever the answer
      return GoOn;
    }
  }
  Take<Keep>();  // the one-character tokens
  return true;
}

template <bool Keep>
bool TJXPascalScanner::ScanPercentOrAmpersand(std::int32_t ALine, std::int32_t AColumn) {
  const char16_t C = CurrentChar;
  const bool Percent = C == u'%';
  if (Take<Keep>()) {
    const char16_t N = CurrentChar;
    if (Percent ? Lex.BinaryNumbers && (N == u'0' || N == u'1')
                : Lex.OctalNumbers && N >= u'0' && N <= u'7') {
      // A number stops at the first character that is no digit of its base: "%12" is "%1"
      // and "2", as the compiler reads it.
      TokenKind = ptInteger;
      if (Percent)
        TakeWhile<Keep>([](char16_t X) { return X == u'0' || X == u'1'; });
      else
        TakeWhile<Keep>([](char16_t X) { return X >= u'0' && X <= u'7'; });
      return true;
    }
    if (!Percent && Lex.EscapedIdentifiers && IsLetter(N)) {
      // An escaped word is an identifier, a reserved word too ("&end", "&asm").
      TokenKind = ptIdentifier;
      const TPieceScope Pieces(*this, Keep);
      TakeClass<Keep>(IsWordChar, WordBytes.Bytes);
      return true;
    }
  }
  TokenKind = ptIllegalChar;
  const std::u16string FileName = SavedSources ? SavedSources->FileName : std::u16string();
  return Report(seIllegalChar, {WideToAnsi(std::u16string_view(&C, 1)), std::int64_t(C)},
                FileName, ALine, AColumn);
}

template <bool Keep, char16_t Quote>
bool TJXPascalScanner::ScanString(TPascalToken Kind, bool Report) {
  TokenKind = Kind;
  if (Report) NoteOpening();
  const TPieceScope Pieces(*this, Keep);
  Take<Keep>();  // the opening quote
  if (Quote == u'\'' && Lex.MultiLineStrings) {
    bool GoOn = true;
    if (TakeMultiLineString<Keep>(Report, GoOn)) return GoOn;
  }
  for (;;) {
    TakeWhile<Keep>([](char16_t X) { return X != Quote && X != u'\r' && X != u'\n'; });
    if (!More()) return !Report || CheckClosed(false, seStringAtEnd);
    // A line break ends the string before it.
    if (CurrentChar != Quote) return !Report || Error(seUnterminatedString, {});
    const bool Home = ClosesAtHome();
    // A doubled quote stands for one quote and goes on.
    if (!Take<Keep>() || CurrentChar != Quote) return !Report || CheckClosed(Home, seStringAtEnd);
    Take<Keep>();
  }
}

void TJXPascalScanner::NoteOpening() {
  OpenSource = SavedSources.get();
  if (OpenSource)
    OpenFile = OpenSource->FileName;  // reuses the capacity of the last name
  else
    OpenFile.clear();
  OpenLine = Line;
  OpenColumn = Column;
}

bool TJXPascalScanner::CheckClosed(bool Closed, TScannerError Kind) {
  if (Closed) [[likely]]
    return true;
  return Warning(Kind, {}, OpenFile, OpenLine, OpenColumn);
}

template <bool Keep> bool TJXPascalScanner::ScanBrace() {
  DirectiveSource = SavedSources.get();
  NoteOpening();
  if (Take<Keep>() && CurrentChar == u'$') {  // '{'
    TokenKind = ptDirective;
    if (!Take<Keep>()) return CheckClosed(false, seDirectiveAtEnd);  // "{$" ends the input
    DirectiveInParen = false;
    const TPieceScope Pieces(*this, tpKeep);  // LongDirective may let the rest go in pieces
    if (!ScanDirective<Keep>()) return false;
    std::uint64_t Depth = 1;
    if (!DirectiveRun([this, &Depth](auto Capped) { TakeToBraceEnd<Keep, Capped.value>(Depth); },
                      dpRest, Keep))
      return false;
    const bool Closed = ClosesAtHome();
    // An include directive's '}' stays current: NextToken decides where it goes.
    if (More() && TokenKind != ptDirInclude) Take<Keep>();
    return CheckClosed(Closed, seDirectiveAtEnd);
  }
  TokenKind = ptBraceComment;
  bool Closed;
  std::uint64_t Depth = 1;
  if (Keep && RemoveComments) {
    TextLength = 0;
    BeginDrop();
    TakeToBraceEnd<false, false>(Depth);
    Closed = ClosesAtHome();
    if (More()) ReadChar();
    EndDrop();
  } else {
    const TPieceScope Pieces(*this, Keep);
    TakeToBraceEnd<Keep, false>(Depth);
    Closed = ClosesAtHome();
    if (More()) Take<Keep>();
  }
  return CheckClosed(Closed, seCommentAtEnd);
}

template <bool Keep> bool TJXPascalScanner::TakeMultiLineString(bool Report, bool& GoOn) {
  if (!More() || CurrentChar != u'\'') return false;
  // The quotes that open a multi-line string: an odd number from three on, then a line end.
  // Any other run of quotes reads as doubled quotes; an even number closes the string.
  std::uint32_t Quotes = 1;
  bool Home = true;  // the last quote taken stood in the file where the string opened
  const auto TakeQuotes = [&]() {
    std::uint32_t N = 0;
    while (More() && CurrentChar == u'\'') {
      ++N;
      Home = ClosesAtHome();
      Take<Keep>();
    }
    return N;
  };
  Quotes += TakeQuotes();
  if (Quotes % 2 == 0) {
    GoOn = !Report || CheckClosed(Home, seStringAtEnd);
    return true;
  }
  if (!More()) {
    GoOn = !Report || CheckClosed(false, seStringAtEnd);
    return true;
  }
  if (Quotes < 3 || (CurrentChar != u'\r' && CurrentChar != u'\n')) return false;
  // Line by line, to the one that holds nothing but blanks before as many quotes.
  for (;;) {
    if (CurrentChar == u'\r') {
      if (!Take<Keep>()) break;
      if (CurrentChar == u'\n' && !Take<Keep>()) break;
    } else if (!Take<Keep>()) {
      break;
    }
    TakeWhile<Keep>(SpaceChar);
    if (TakeQuotes() == Quotes) {
      GoOn = !Report || CheckClosed(Home, seStringAtEnd);
      return true;
    }
    TakeWhile<Keep>(IsNotLineEnd);
    if (!More()) break;
  }
  GoOn = !Report || CheckClosed(false, seStringAtEnd);
  return true;
}

template <bool Keep, bool Capped>
void TJXPascalScanner::TakeToBraceEnd(std::uint64_t& Depth) {
  if (!Lex.NestedComments) {
    TakeUntil<Keep, Capped>(u'}');
    return;
  }
  // Each '{' opens one more level, each '}' closes one; the last one stays current.
  for (;;) {
    TakeRun<Keep, true, Capped>([](char16_t X) { return X != u'{' && X != u'}'; },
                                [](const std::uint8_t* P, const std::uint8_t* End) {
                                  return FindAnyOf<'{', '}'>(P, End);
                                });
    if (!More()) return;
    if constexpr (Capped)
      if (CurrentChar != u'{' && CurrentChar != u'}') return;  // stopped early: called again
    if (CurrentChar == u'}') {
      if (Depth == 1) return;
      --Depth;
    } else {
      ++Depth;
    }
    if (!Take<Keep>()) return;
  }
}

template <bool Keep> bool TJXPascalScanner::TakeParenCommentRest() {
  if (!Lex.NestedComments) return TakeThroughParenEnd<Keep>(false);
  // Each "(*" opens one more level once a character other than ')' follows it, and each "*)"
  // closes one, also the "*)" of "(*)".
  enum : std::uint8_t { None, AfterStar, AfterParen, AfterOpener } Seen = None;
  for (std::uint64_t Depth = 1;;) {
    if (Seen == None)
      TakeRun<Keep>([](char16_t X) { return X != u'(' && X != u'*'; },
                    [](const std::uint8_t* P, const std::uint8_t* End) {
                      return FindAnyOf<'(', '*'>(P, End);
                    });
    if (!More()) return false;
    const char16_t X = CurrentChar;
    if (Seen == AfterOpener && X != u')') ++Depth;
    if (X == u'*') {
      Seen = Seen == AfterParen ? AfterOpener : AfterStar;
    } else if (X == u')' && (Seen == AfterStar || Seen == AfterOpener)) {
      if (--Depth == 0) {
        const bool Home = ClosesAtHome();
        Take<Keep>();
        return Home;
      }
      Seen = None;
    } else {
      Seen = X == u'(' ? AfterParen : None;
    }
    if (!Take<Keep>()) return false;
  }
}

template <bool Keep> bool TJXPascalScanner::ScanParen() {
  DirectiveSource = SavedSources.get();
  TokenKind = ptLeftParen;
  NoteOpening();
  if (!Take<Keep>()) return true;  // '('
  if (CurrentChar == u'.') {
    TokenKind = ptLeftBracket;
    Take<Keep>();
    return true;
  }
  if (CurrentChar != u'*') return true;
  if (Take<Keep>() && CurrentChar == u'$') {  // '*'
    TokenKind = ptDirective;
    if (!Take<Keep>()) return CheckClosed(false, seDirectiveAtEnd);  // "(*$" ends the input
    DirectiveInParen = true;
    const TPieceScope Pieces(*this, tpKeep);
    if (!ScanDirective<Keep>()) return false;
    bool Closed = false;
    const bool LeaveParen = TokenKind == ptDirInclude;
    if (!DirectiveRun(
            [&](auto Capped) { Closed = TakeThroughParenEnd<Keep, Capped.value>(LeaveParen); },
            dpRest, Keep))
      return false;
    return CheckClosed(Closed, seDirectiveAtEnd);
  }
  TokenKind = ptParenComment;
  bool Closed;
  if (Keep && RemoveComments) {
    TextLength = 0;
    BeginDrop();
    Closed = TakeParenCommentRest<false>();
    EndDrop();
  } else {
    const TPieceScope Pieces(*this, Keep);
    Closed = TakeParenCommentRest<Keep>();
  }
  return CheckClosed(Closed, seCommentAtEnd);
}

// Consumes up to and including the next "*)", or to the end of the input; with LeaveParen the
// final ')' stays current.
template <bool Keep, bool Capped> bool TJXPascalScanner::TakeThroughParenEnd(bool LeaveParen) {
  // A condition that ends at "*)" has read its '*' already.
  if (std::exchange(ParenEndPending, false) && More() && CurrentChar == u')') {
    const bool Home = ClosesAtHome();
    if (!LeaveParen) Take<Keep>();
    return Home;
  }
  for (;;) {
    TakeUntil<Keep, Capped>(u'*');
    if constexpr (Capped)
      if (More() && CurrentChar != u'*') return false;  // stopped early: called again
    if (!More() || !Take<Keep>()) return false;  // the '*'
    if (CurrentChar == u')') {
      const bool Home = ClosesAtHome();
      if (!LeaveParen) Take<Keep>();
      return Home;
    }
  }
}

namespace {

// What a directive of this kind and name is in mode macpas: $IFC, $ELIFC, $ELSEC and $ENDC are
// the conditionals $IF, $ELSEIF, $ELSE and $ENDIF, and pair with them freely; $UNDEFC is
// $UNDEF, and $DEFINEC defines a macro as $SETC sets a name, with a text for value; $IFEND,
// $IFOPT and $INCLUDE (not $I) are no directives there.
TPascalToken MacPascalKind(TPascalToken Kind, const char16_t* Name, std::uint32_t Length) {
  switch (Kind) {
  case ptDirIfC: return ptDirIf;
  case ptDirElIfC: return ptDirElseIf;
  case ptDirEndC: return ptDirEndIf;
  case ptDirInclude: return Length == 1 ? Kind : ptUnknownDirective;
  case ptDirIfEnd:
  case ptDirIfOpt: return ptUnknownDirective;
  case ptUnknownDirective:
    if (SameAsciiWord(Name, Length, "ELSEC")) return ptDirElse;
    if (SameAsciiWord(Name, Length, "UNDEFC")) return ptDirUndef;
    if (SameAsciiWord(Name, Length, "DEFINEC")) return ptDirSetC;
    return Kind;
  default: return Kind;
  }
}

}  // namespace

// The switches of a directive such as {$R+,Q-} after its first, which has been read (Slot and
// Value): each sets its state as the conditional engine says, unless the preset's compiler
// ignores it or the directive is one of a skipped or a dead branch. False when an error answer
// said stop.
template <bool Keep> bool TJXPascalScanner::ReadSwitches(std::uint8_t Slot, std::uint8_t Value) {
  const auto Blanks = [this](auto Capped) { TakeWhile<Keep, Capped.value>(IsBlank); };
  // A skipped branch is no code, nor one known not to be taken: the compilers take no switch
  // from them.
  const bool Sets = !SkippingDirective && !ConditionalEngine.DeadBranch();
  for (;;) {
    if (Sets && !(IgnoredSwitches >> Slot & 1)) {
      TakeSwitch(Slot, Value);
      if (Slot == LetterSlots['H' - 'A']) StringSwitchPending = true;
    }
    if (!DirectiveRun(Blanks, dpRest, Keep)) return false;
    if (!More() || CurrentChar != u',') return true;
    Take<Keep>();
    if (!DirectiveRun(Blanks, dpRest, Keep)) return false;
    if (!ScanSwitch(Slot, Value)) return true;
  }
}

// The file name of $I, $INCLUDE or $R, quoted or not, into DirectiveParam, with the file an
// include directive started in; "%NAME%" where the compiler puts in strings makes the
// directive one of those. False when an error answer said stop before the name; GoOn is the
// answer after it.
template <bool Keep> bool TJXPascalScanner::ReadFileName(bool& GoOn) {
  if (TokenKind == ptDirInclude) {
    // The file the directive started in, unless its name already ran past that file's end.
    const TSavedSource* Top = SavedSources.get();
    if (Top && Top == DirectiveSource)
      DirectiveFile = Top->FileName;
    else
      DirectiveFile.clear();
  }
  const auto Blanks = [this](auto Capped) { TakeWhile<Keep, Capped.value>(IsBlank); };
  if (!DirectiveRun(Blanks, dpParam, Keep)) return false;
  if (More() && CurrentChar == u'\'') {
    Take<Keep>();  // the opening quote; the closing one stays in the rest of the directive
    GoOn = ReadParam<Keep>(IsQuotedFileNameChar);
  } else {
    GoOn = ReadParam<Keep>(IsFileNameChar);
  }
  // "%NAME%", also quoted: a string that the compiler puts in, no file.
  if (TokenKind == ptDirInclude && Lex.CompileTimeStrings && !DirectiveParam.empty() &&
      DirectiveParam[0] == u'%')
    TokenKind = ptDirCompileTimeString;
  return true;
}

// A switch directive with a long name ({$RANGECHECKS ON}) in slot Long: ON and OFF set it as
// the conditional engine says, unless the preset's compiler ignores it or the directive is one
// of a skipped or a dead branch. False when an error answer said stop.
template <bool Keep> bool TJXPascalScanner::ReadLongSwitch(std::uint8_t Long) {
  const auto Blanks = [this](auto Capped) { TakeWhile<Keep, Capped.value>(IsBlank); };
  if (!DirectiveRun(Blanks, dpParam, Keep)) return false;
  const std::uint32_t ParamStart = TextLength;
  if (!ReadParam<Keep>(WordChar)) return false;
  const std::uint32_t ParamLength = TextLength - ParamStart;
  // A skipped branch is no code, nor one known not to be taken: the compilers take no switch
  // from them. No word long enough to go in pieces is ON or OFF; a switch the compiler ignores
  // stays off.
  if (SkippingDirective || ConditionalEngine.DeadBranch()) return true;
  if (!(IgnoredSwitches >> Long & 1)) {
    if (!DirectiveLong && SameAsciiWord(Text.get() + ParamStart, ParamLength, "ON"))
      TakeSwitch(Long, 1);
    else if (!DirectiveLong && SameAsciiWord(Text.get() + ParamStart, ParamLength, "OFF"))
      TakeSwitch(Long, 0);
  }
  if (Long == LetterSlots['H' - 'A']) StringSwitchPending = true;
  return true;
}

template <bool Keep> bool TJXPascalScanner::ScanDirective() {
  const std::uint32_t Start = TextLength;
  DirectiveParam.clear();
  DirectiveLong = false;
  // Where no option reads directives at all, a long one goes in pieces as soon as a comment
  // would.
  DirectiveCap = ProcessConditionals || DirectiveMode != rmNone || IncludeMode != imSkip ||
                         IncludeFiles.Count != 0
                     ? DirectiveLimit
                     : PieceLength;
  const auto Blanks = [this](auto Capped) { TakeWhile<Keep, Capped.value>(IsBlank); };
  std::uint8_t Slot = 0;
  std::uint8_t Value = 0;
  if (ScanSwitch(Slot, Value)) {
    TokenKind = ptSwitchDirective;
    DirectiveName.clear();
    if (!ReadSwitches<Keep>(Slot, Value)) return false;
    if constexpr (!Keep) TextLength = Start;
    return true;
  }
  // A letter that the failed switch consumed starts the name.
  TakeWhile<true, true>(WordChar);
  if (TextLength >= DirectiveCap) [[unlikely]] {
    // No directive has such a name: it is unknown, and its first letters name it.
    DirectiveName.clear();
    DirectiveName.append(Text.get() + Start, 33);
    TokenKind = ptUnknownDirective;
    if (!LongDirective(dpName, Keep)) return false;
    TakeWhile<true>(WordChar);
    if constexpr (!Keep) TextLength = Start;
    return true;
  }
  const std::uint32_t NameLength = TextLength - Start;
  // Cleared and appended: assign's general path, which allows for overlapping text, costs
  // several times as much for a name this short.
  DirectiveName.clear();
  DirectiveName.append(Text.get() + Start, NameLength);
  TokenKind = TPascalToken(DirectiveKind(Text.get() + Start, NameLength));
  if (Lex.MacConditionals) TokenKind = MacPascalKind(TokenKind, Text.get() + Start, NameLength);
  bool GoOn = true;
  switch (TokenKind) {
  case ptDirMode:
  case ptDirModeSwitch: {
    // Read where the compiler reads them: not in a skipped branch. The first {$MODE} of the
    // input acts, as fpc allows one.
    TakeWhile<Keep>(IsBlank);
    const std::uint32_t NameStart = TextLength;
    TakeWhile<true>(WordChar);
    const std::uint32_t ParamLength = TextLength - NameStart;
    // Nor in a branch that is known not to be taken, nor after the file's heading.
    if (!Lex.ModeDirectives || SkippingDirective || Heading == hsDone ||
        ConditionalEngine.DeadBranch())
      break;
    // A directive that goes from the output changes nothing for the compiler: the symbols it
    // sets may differ there.
    const bool Removed = Keep && RemoveDirective(DirectiveName);
    if (TokenKind == ptDirMode) {
      TFpcMode NewMode = fmFpc;
      const std::string Name = WideToAnsi(std::u16string_view(Text.get() + NameStart, ParamLength));
      if (!ModeSeen && FindFpcMode(Name, NewMode)) EnterMode(NewMode, Removed);
      ModeSeen = true;
    } else {
      TakeWhile<Keep>(IsBlank);
      const std::uint32_t StateStart = TextLength;
      if (More() && (CurrentChar == u'+' || CurrentChar == u'-'))
        Take<true>();
      else
        TakeWhile<true>(WordChar);
      ModeSwitch(std::u16string_view(Text.get() + NameStart, ParamLength),
                 std::u16string_view(Text.get() + StateStart, TextLength - StateStart), Removed);
    }
    break;
  }

  case ptDirDefine:
  case ptDirUndef:
  case ptDirIfDef:
  case ptDirIfNDef:
  case ptDirAppType:
    GoOn = DirectiveRun(Blanks, dpParam, Keep) && ReadParam<Keep>(WordChar);
    break;
  case ptDirIfOpt:
    if (!DirectiveRun(Blanks, dpParam, Keep)) return false;
    IfOptValid = ScanSwitch(IfOptSwitch, IfOptValue);
    if (!IfOptValid) GoOn = Error(seInvalidIfOpt, {});
    break;
  case ptDirIf:
  case ptDirElseIf: GoOn = ReadCondition<Keep>(); break;
  case ptDirSetC:
    // Mode macpas: the name, then what gives its value, up to the directive's end.
    if (!Lex.MacConditionals) break;
    if (!DirectiveRun(Blanks, dpParam, Keep) || !ReadParam<Keep>(IsWordChar)) return false;
    SetCName.assign(DirectiveLong ? std::u16string_view() : std::u16string_view(DirectiveParam));
    SetCMacro = NameLength == 7;  // DEFINEC: what follows the name is no expression
    GoOn = ReadCondition<Keep>();
    break;
  case ptDirInclude:
  case ptDirResource:
    if (!ReadFileName<Keep>(GoOn)) return false;
    break;
  case ptUnknownDirective:
    // POP or PUSH; not in a skipped branch, which the compiler does not read.
    if (PoppedSwitches != 0 && !SkippingDirective && NameLength - 3 <= 1)
      StackSwitches(Text.get() + Start, NameLength);
    break;
  default:
    if (const std::uint8_t Long = LongSwitchSlots[TokenKind]; Long != NoSlot)
      if (!ReadLongSwitch<Keep>(Long)) return false;
    break;
  }
  // What the rest of the scanner sees: the mode directives stay directives it does not know,
  // which -$ removes as before; so do the Mac Pascal ones outside mode macpas.
  if (TokenKind == ptDirMode || TokenKind == ptDirModeSwitch ||
      (IsMacConditional(TokenKind) && !(TokenKind == ptDirSetC && Lex.MacConditionals)))
    TokenKind = ptUnknownDirective;
  if constexpr (!Keep) TextLength = Start;
  return GoOn;
}

// The condition of a $IF or $ELSEIF: the rest of the directive up to its closing characters,
// collected in both variants into DirectiveParam. In the "(*$" form the '*' of the closing
// "*)" is consumed and its ')' left current.
template <bool Keep> bool TJXPascalScanner::ReadCondition() {
  const std::uint32_t Start = TextLength;
  const char16_t Stop = DirectiveInParen ? u'*' : u'}';
  std::uint32_t End;
  for (;;) {
    if (!DirectiveRun([&](auto Capped) { TakeUntil<true, Capped.value>(Stop); }, dpParam, Keep))
      return false;
    End = TextLength;
    if (!More() || !DirectiveInParen) break;
    if (!Take<true>()) {  // a '*' at the end of the input
      End = TextLength;
      break;
    }
    if (CurrentChar == u')') {
      ParenEndPending = true;
      break;
    }
  }
  ConditionClosed = More();
  if (DirectiveLong) {
    ConditionInText = false;
    return true;
  }
  DirectiveParam.clear();
  DirectiveParam.append(Text.get() + Start, End - Start);
  ConditionStart = Start;
  ConditionInText = Keep;
  return true;
}

bool TJXPascalScanner::ScanSwitch(std::uint8_t& Slot, std::uint8_t& Value) {
  if (!More()) return false;
  const std::uint8_t Letter = SwitchSlot(CurrentChar);
  if (Letter == NoSlot) return false;
  Slot = Letter;
  AddAndReadChar();
  if (!More() || (CurrentChar != u'+' && CurrentChar != u'-')) return false;
  Value = CurrentChar == u'+' ? 1 : 0;
  AddAndReadChar();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Silently read text

namespace {

inline const std::uint8_t* RunOf(const TByteClass& Class, const std::uint8_t* P,
                                 const std::uint8_t* End) {
  while (P != End && Class.Bytes[*P])
    ++P;
  return P;
}

// The end of the token at P as ScanToken reads it, for the tokens of silently read text that
// nothing acts on and that report nothing; P itself where the token is another (a comment, a
// string, a directive, an illegal character, the keyword asm). End where the token reaches
// the end of the buffer: it may go on in the next block.
inline const std::uint8_t* SilentTokenEnd(const std::uint8_t* P, const std::uint8_t* End) {
  const TByteRule& Rule = ByteRules[*P];
  const std::uint8_t* const Next = P + 1;
  switch (Rule.Class) {
  case ccLineFeed:
  case ccReturn:  // an LF after it is a token of its own here: it starts no other one
  case ccSingle: return Next;
  case ccSpace: return EndOfRun<false>(Next, End);
  case ccLetter: {
    const std::uint8_t* const Q = EndOfRun<true>(Next, End);
    // asm opens a block whose text reads otherwise: the token loop takes it.
    if (Q - P == 3 && (P[0] | 0x20) == 'a' && (P[1] | 0x20) == 's' && (P[2] | 0x20) == 'm')
      return P;
    return Q;
  }
  case ccDigit: return RunOf(NumberBytes, Next, End);
  case ccHex: return RunOf(HexDigitBytes, Next, End);
  case ccCharCode:
    if (Next == End) return End;
    return *Next == '$' ? RunOf(HexDigitBytes, Next + 1, End) : RunOf(DigitBytes, Next, End);
  case ccSymbol:
  case ccParen:
  case ccSlash:
    if (Next == End) return End;
    if (*Next == Rule.Next[0] || *Next == Rule.Next[1])
      return JoinedKind(Rule, *Next) != 0 ? Next + 1 : P;  // a comment's opener is taken there
    return Next;
  default: return P;
  }
}

// The bytes at which the walk of silently read text stops (where it is not a '(' or '/' that
// opens no comment): those that SilentTokenEnd refuses to pass, whatever follows them.
constexpr bool IsSilentStop(int B) {
  const TCharClass C = ByteRules[B].Class;
  return !(C == ccSpace || C == ccLetter || C == ccDigit || C == ccHex || C == ccCharCode ||
           C == ccSingle || C == ccSymbol || C == ccLineFeed || C == ccReturn);
}

#if defined(__SSE2__) || defined(_M_X64)
// SilentMarks' vector test, one byte at a time (signed compares: bytes from 128 on are
// negative); it must be IsSilentStop.
constexpr bool SilentStopByVector(int B) {
  const int S = B < 128 ? B : B - 256;
  return S < 1 || (S >= 33 && S <= 34) || (S >= 37 && S <= 40) || S > 122 || S == '/' ||
         S == '?' || S == '\\' || S == '`';
}
constexpr bool SilentStopsMatchTable() {
  for (int B = 0; B < 256; ++B)
    if (SilentStopByVector(B) != IsSilentStop(B)) return false;
  // A symbol of two characters never ends with a stop byte, so a stop byte starts a token;
  // no token goes on after ',' or ';', which are tokens of their own.
  for (int B = 0; B < 256; ++B)
    for (const std::uint16_t N : ByteRules[B].Next)
      if ((ByteRules[B].Class == ccSymbol && N < 256 && IsSilentStop(N)) || N == ',' || N == ';')
        return false;
  return ByteRules[','].Class == ccSingle && ByteRules[';'].Class == ccSingle;
}
static_assert(SilentStopsMatchTable());

// For the 16 bytes at P (18 readable): Stops, the bit of each stop byte; Asm, the bit of each
// byte where the letters asm start, in any case; Ends, the bit of each byte after which a
// token starts: a blank, a line end, ',' and ';'.
inline void SilentMarks(const std::uint8_t* P, std::uint32_t& Stops, std::uint32_t& Asm,
                        std::uint32_t& Ends) {
  const auto Load = [](const std::uint8_t* Q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q));
  };
  const auto Set = [](int C) { return _mm_set1_epi8(char(C)); };
  const auto InRange = [&Set](__m128i V, int Low, int High) {
    return _mm_and_si128(_mm_cmpgt_epi8(V, Set(Low - 1)), _mm_cmplt_epi8(V, Set(High + 1)));
  };
  const __m128i V = Load(P);
  const auto Is = [&V, &Set](int C) { return _mm_cmpeq_epi8(V, Set(C)); };
  __m128i Stop = _mm_or_si128(_mm_cmplt_epi8(V, Set(1)), _mm_cmpgt_epi8(V, Set(122)));
  Stop = _mm_or_si128(Stop, _mm_or_si128(InRange(V, 33, 34), InRange(V, 37, 40)));
  Stop = _mm_or_si128(Stop, _mm_or_si128(Is('/'), Is('?')));
  Stop = _mm_or_si128(Stop, _mm_or_si128(Is('\\'), Is('`')));
  const __m128i Lower = Set(0x20);
  const __m128i A = _mm_cmpeq_epi8(_mm_or_si128(V, Lower), Set('a'));
  const __m128i S = _mm_cmpeq_epi8(_mm_or_si128(Load(P + 1), Lower), Set('s'));
  const __m128i M = _mm_cmpeq_epi8(_mm_or_si128(Load(P + 2), Lower), Set('m'));
  Stops = std::uint32_t(_mm_movemask_epi8(Stop));
  Asm = std::uint32_t(_mm_movemask_epi8(_mm_and_si128(A, _mm_and_si128(S, M))));
  const __m128i Separators = _mm_or_si128(Is(','), Is(';'));
  Ends = std::uint32_t(_mm_movemask_epi8(_mm_or_si128(InRange(V, 1, 32), Separators)));
}
#endif

// The walk token by token, from From (a token's start) on.
inline const std::uint8_t* WalkSilentTokens(const std::uint8_t* From, const std::uint8_t* End) {
  const std::uint8_t* P = From;
  for (;;) {
    const std::uint8_t* const Q = SilentTokenEnd(P, End);
    if (Q == P || Q >= End) return P;
    P = Q;
  }
}

}  // namespace

void TJXPascalScanner::PassSilentText() {
  // The current character must be the byte before BufferPos, as the walk reads it.
  if (InAsm || SourceFresh || BufferPos == 0 || BufferPos > BufferSize ||
      Buffer[BufferPos - 1] != CurrentChar)
    return;
  const std::uint8_t* const Base = Buffer.get();
  const std::uint8_t* const Start = Base + BufferPos - 1;
  const std::uint8_t* const End = Base + BufferSize;
  // Sixteen bytes a step up to the first stop byte, as long as no letters asm come first (a
  // word may be the keyword) and the buffer has the bytes: the rest goes token by token from
  // the last token start known (after a blank, ',' or ';', or a '(' or '/' passed).
  const std::uint8_t* Known = Start;
  const std::uint8_t* P = nullptr;
#if defined(__SSE2__) || defined(_M_X64)
  for (const std::uint8_t* Q = Start; End - Q >= 18;) {
    std::uint32_t Stops, Asm, Ends;
    SilentMarks(Q, Stops, Asm, Ends);
    const std::uint32_t Marks = Stops | Asm;
    const std::uint32_t Before =
        Marks ? (std::uint32_t(1) << std::countr_zero(Marks)) - 1 : 0xFFFFu;
    if (const std::uint32_t E = Ends & Before; E != 0) Known = Q + std::bit_width(E);
    if (Marks == 0) {
      Q += 16;
      continue;
    }
    const std::uint8_t* const M = Q + std::countr_zero(Marks);
    if (!(Stops >> (M - Q) & 1)) break;  // the letters asm
    if ((*M == '(' && M[1] != '*') || (*M == '/' && M[1] != '/')) {
      Known = M;  // a token of its own or the first of a symbol: the walk goes on after it
      Q = M + 1;
      continue;
    }
    P = M;
    break;
  }
#endif
  if (!P) P = WalkSilentTokens(Known, End);
  if (P == Start) return;
  // The token at P becomes the current one: the steps from the current character to it.
  CountSteps(CurrentChar, Start + 1, std::uint32_t(P - Start), Line, Column);
  PreviousChar = P[-1];
  CurrentChar = *P;
  BufferPos = std::uint32_t(P - Base) + 1;
}

// ---------------------------------------------------------------------------------------------
// The token loop

bool TJXPascalScanner::NextToken() {
  DroppedBefore = std::exchange(DroppedInCopy, false);
  for (;;) {
    // The file the token starts in decides whether its text is kept. Its first character is
    // read first: an include file just entered may be empty, and the token then starts in the
    // including file.
    if (!HasChar) {
      if (!ReadChar()) {
        ConditionalEngine.EndOfInput();
        return false;
      }
      if (SourceFresh && TakeByteOrderMark()) {
        if (TextLength != 0) {  // the main input's, delivered as it stands
          DeliveredSilentSource = TokenSilentSource;
          return true;
        }
        DroppedBefore = true;
        continue;
      }
    }
    const bool Keep = !(SavedSources && SavedSources->Silent);
    if (Keep && ConditionalEngine.AnySilentlyOpened()) [[unlikely]]
      ConditionalEngine.KeepSilentlyOpened();
    if (Keep && ScanInBuffer()) {
      // Of the tokens read there, only asm and end have anything to act on.
      if (TokenKind == ptAsm) InAsm = true;
      if (TokenKind == ptEnd) InAsm = false;
      if (Heading != hsDone) [[unlikely]]
        FollowHeading();
      if (TokenSilentSource != DeliveredSilentSource) DroppedBefore = true;
      DeliveredSilentSource = TokenSilentSource;
      return true;
    }
    // While the heading is read, its tokens go one by one, also in silently read text.
    if (!Keep && Heading == hsDone) PassSilentText();
    if (!(Keep ? ReadToken() : SkipToken())) return false;
    KeptToken = Keep;
    const TOutcome Outcome = Act(Keep);
    if (Outcome == toStop) return false;
    if (Heading != hsDone) [[unlikely]]
      FollowHeading();
    if (Outcome == toDeliver && Keep) {
      if (TokenSilentSource != DeliveredSilentSource) DroppedBefore = true;
      DeliveredSilentSource = TokenSilentSource;
      return true;
    }
    // A directive dropped whole still has its text (a removed comment has none).
    if (Keep) DropLineEnds(Text.get(), TextLength);
    DroppedBefore = true;
  }
}

TJXPascalScanner::TOutcome TJXPascalScanner::Act(bool Keep) {
  switch (TokenKind) {
  case ptParenComment:
  case ptBraceComment:
  case ptSlashComment: return RemoveComments ? toDiscard : toDeliver;
  case ptAsm: InAsm = true; return toDeliver;
  case ptEnd: InAsm = false; return toDeliver;
  case ptUnknownDirective: return RemoveDirective(DirectiveName) ? toDiscard : toDeliver;
  case ptDirInclude: return ActInclude(Keep);
  case ptDirSetC:
    // A directive of its own, which stays: the conditions that stay may need its value.
    if (ProcessConditionals &&
        !ConditionalEngine.SetC(SetCName, DirectiveParam, !DirectiveLong && !SetCMacro))
      return toStop;
    return toDeliver;
  default:
    if (!ProcessConditionals || !IsConditionalDirective(TokenKind)) return toDeliver;
    return TOutcome(ConditionalEngine.Directive(TokenKind, DirectiveParam));
  }
}
static_assert(int(dfDeliver) == 0 && int(dfDiscard) == 1 && int(dfStop) == 2);

// ---------------------------------------------------------------------------------------------
// Directives that the span copy meets

TDirectiveAnswer TJXPascalScanner::CopiedDirective(void* Scanner, const TSpanDirective& Directive) {
  return static_cast<TJXPascalScanner*>(Scanner)->TakeCopiedDirective(Directive);
}

// The directive is read from its bytes as ScanDirective reads its characters: the bytes are
// characters of the same value, and its closing characters, at Limit, end every run there as
// they end it in the token loop.
TDirectiveAnswer TJXPascalScanner::TakeCopiedDirective(const TSpanDirective& Directive) {
  const std::uint8_t* P = Directive.Dollar + 1;
  const std::uint8_t* const Limit = Directive.InsideEnd;
  const auto IsSign = [&](const std::uint8_t* Q) { return Q != Limit && (*Q == '+' || *Q == '-'); };
  const auto SkipBlanks = [&] {
    while (P != Limit && IsBlank(*P))
      ++P;
  };
  if (P != Limit && SwitchSlot(*P) != NoSlot && IsSign(P + 1)) {
    // Switches, separated by commas: delivered, whatever the options. A branch passed over or
    // known not to be taken is no code.
    if (Directive.Skipped) return daPassOver;
    const bool Sets = !ConditionalEngine.DeadBranch();
    for (;;) {
      if (const std::uint8_t Slot = SwitchSlot(*P); Sets && !(IgnoredSwitches >> Slot & 1)) {
        TakeSwitch(Slot, P[1] == '+' ? 1 : 0);
        if (Slot == LetterSlots['H' - 'A']) StringSwitchPending = true;
      }
      P += 2;
      SkipBlanks();
      if (P == Limit || *P != ',') return daKeep;
      ++P;
      SkipBlanks();
      if (P == Limit || SwitchSlot(*P) == NoSlot || !IsSign(P + 1)) return daKeep;
    }
  }
  const std::uint8_t* const Name = P;
  while (P != Limit && WordBytes.Bytes[*P])
    ++P;
  const auto Kind = TPascalToken(ByteDirectiveKind(Name, std::uint32_t(P - Name)));
  if (Directive.Skipped) return TakeSkippedDirective(Kind, P, Limit);
  if (P == Name) return daStop;
  // Mac Pascal's conditionals outside mode macpas are directives of no kind.
  if (Kind == ptUnknownDirective || IsMacConditional(Kind)) {
    constexpr std::ptrdiff_t Longest = 32;  // longer than the name of any directive
    if (DirectiveMode != rmNone && P - Name > Longest) return daStop;
    if (PoppedSwitches != 0 && Kind == ptUnknownDirective && std::uint32_t(P - Name) - 3 <= 1) {
      char16_t Wide[4];  // POP or PUSH
      std::copy(Name, P, Wide);
      StackSwitches(Wide, std::uint32_t(P - Name));
    }
    if (DirectiveMode == rmNone) return daKeep;
    CopiedWord.resize(std::size_t(P - Name));
    std::copy(Name, P, CopiedWord.begin());
    return RemoveDirective(CopiedWord) ? daDrop : daKeep;
  }
  switch (Kind) {
  case ptDirDefine:
  case ptDirUndef:
  case ptDirIfDef:
  case ptDirIfNDef:
  case ptDirElse:
  case ptDirEndIf:
  case ptDirIfEnd: break;
  case ptDirIf:
  case ptDirElseIf:
    // Their conditions are the token loop's.
    return ProcessConditionals ? daStop : daKeep;
  case ptDirInclude:
  case ptDirResource:
    // Where no option follows include files, the directive stays as it stands.
    return IncludeMode == imSkip && IncludeFiles.Count == 0 ? daKeep : daStop;
  // What reads a switch or a mode, and the switches of long names.
  case ptDirIfOpt:
  case ptDirMode:
  case ptDirModeSwitch: return daStop;
  default: return LongSwitchSlots[Kind] != NoSlot ? daStop : daKeep;
  }
  if (!ProcessConditionals) return daKeep;
  // The symbol, after blanks.
  CopiedWord.clear();
  if (ConditionalRole(Kind) != crClose && Kind != ptDirElse) {
    SkipBlanks();
    const std::uint8_t* const Word = P;
    while (P != Limit && WordBytes.Bytes[*P])
      ++P;
    CopiedWord.resize(std::size_t(P - Word));
    std::copy(Word, P, CopiedWord.begin());
  }
  // The engine takes the position after the directive, where the token loop stands when it
  // acts on it (SpanCopied's reckoning).
  const std::int32_t LineBefore = Line;
  const std::int32_t ColumnBefore = Column;
  if (Directive.LineFrom) {
    Line = std::int32_t(std::uint32_t(Line) + Directive.Lines);
    Column = std::int32_t(Directive.End - Directive.LineFrom + 1);
  } else {
    Column = std::int32_t(std::uint32_t(Column) + std::uint32_t(Directive.End - SpanStart));
  }
  KeptToken = true;
  const TJXConditionals::TCopiedFate Fate = ConditionalEngine.CopiedDirective(Kind, CopiedWord);
  Line = LineBefore;
  Column = ColumnBefore;
  switch (Fate) {
  case TJXConditionals::cfDeliver: return daKeep;
  case TJXConditionals::cfDiscard: return daDrop;
  case TJXConditionals::cfPassOver:
    // Where the line ends of dropped text are written, or strings may run over lines, the
    // branch is the token loop's.
    return OnDroppedLineEnds.Assigned() || Lex.MultiLineStrings ? daStop : daPassOver;
  case TJXConditionals::cfTokenLoop: break;
  }
  return daStop;
}

// A directive of a branch that the copy passes over, of the kind its name gives, P after the
// name: only the conditional directives count, as SkipBranch counts them.
TDirectiveAnswer TJXPascalScanner::TakeSkippedDirective(TPascalToken Kind, const std::uint8_t* P,
                                                        const std::uint8_t* Limit) {
  if (Kind == ptDirIfOpt) {
    // One that names no switch and sign is reported.
    while (P != Limit && IsBlank(*P))
      ++P;
    if (Limit - P < 2 || SwitchSlot(*P) == NoSlot || (P[1] != '+' && P[1] != '-')) return daStop;
  }
  switch (ConditionalEngine.SkippedDirective(Kind)) {
  case TJXConditionals::cfPassOver: return daPassOver;
  case TJXConditionals::cfDiscard: return daDrop;
  default: return daStop;
  }
}

// ---------------------------------------------------------------------------------------------
// The conditional engine's view of the scanner

namespace {
const std::u16string NoFileName;  // the main input's, where messages name no include file
}

bool TJXPascalScanner::TEngineHost::RemoveConditional(const std::u16string& Symbol) const {
  return Scanner.RemoveConditional(Symbol);
}
bool TJXPascalScanner::TEngineHost::RemovesConditionals() const {
  return Scanner.ConditionalMode != rmNone;
}
bool TJXPascalScanner::TEngineHost::EvaluateExpressions() const {
  return Scanner.EvaluateExpressions;
}
bool TJXPascalScanner::TEngineHost::KnownOnly() const { return Scanner.KnownOnly; }
bool TJXPascalScanner::TEngineHost::IsDefined(const std::u16string& Symbol) const {
  return Scanner.IsDefined(Symbol);
}
void TJXPascalScanner::TEngineHost::Define(const std::u16string& Symbol) { Scanner.Define(Symbol); }
void TJXPascalScanner::TEngineHost::Undefine(const std::u16string& Symbol) {
  Scanner.Undefine(Symbol);
}
const TConstValue* TJXPascalScanner::TEngineHost::FindConstant(std::u16string_view Name) const {
  return Scanner.FindConstant(Name);
}
std::int64_t TJXPascalScanner::TEngineHost::FindTypeSize(std::u16string_view TypeName) const {
  return Scanner.FindTypeSize(TypeName);
}
void TJXPascalScanner::TEngineHost::SetConstant(const std::u16string& Name,
                                                const TConstValue& Value) {
  Scanner.SetConstant(Name, Value);
}
void TJXPascalScanner::TEngineHost::RemoveConstant(std::u16string_view Name) {
  Scanner.RemoveConstant(Name);
}
bool TJXPascalScanner::TEngineHost::MacConditionals() const { return Scanner.Lex.MacConditionals; }
TPascalToken TJXPascalScanner::TEngineHost::DirectiveKind() const { return Scanner.TokenKind; }
const std::u16string& TJXPascalScanner::TEngineHost::DirectiveName() const {
  return Scanner.DirectiveName;
}
const std::u16string& TJXPascalScanner::TEngineHost::DirectiveParam() const {
  return Scanner.DirectiveParam;
}
bool TJXPascalScanner::TEngineHost::DirectiveKept() const { return Scanner.KeptToken; }
bool TJXPascalScanner::TEngineHost::DirectiveInParen() const { return Scanner.DirectiveInParen; }
TConditionalHost::TConditionPlace TJXPascalScanner::TEngineHost::ConditionPlace() const {
  return {Scanner.ConditionStart, Scanner.ConditionInText, Scanner.ConditionClosed};
}
bool TJXPascalScanner::TEngineHost::IfOptHolds() const {
  return Scanner.IfOptValid && Scanner.Switches[Scanner.IfOptSwitch] == Scanner.IfOptValue;
}
int TJXPascalScanner::TEngineHost::IfOptSlot() const {
  return Scanner.IfOptValid ? Scanner.IfOptSwitch : -1;
}
std::u16string_view TJXPascalScanner::TEngineHost::Text() const {
  return {Scanner.Text.get(), Scanner.TextLength};
}
void TJXPascalScanner::TEngineHost::TruncateText(std::uint32_t Length) {
  if (Length < Scanner.TextLength) Scanner.TextLength = Length;
}
void TJXPascalScanner::TEngineHost::AppendText(std::u16string_view S) {
  for (const char16_t C : S) {
    if (Scanner.TextLength >= Scanner.TextCapacity) Scanner.GrowText();
    Scanner.Text[Scanner.TextLength++] = C;
  }
}
void TJXPascalScanner::TEngineHost::RewrittenAsIf() {
  Scanner.TokenKind = ptDirIf;
  Scanner.DroppedBefore = true;
}
bool TJXPascalScanner::TEngineHost::DropHandedOut() const { return Scanner.DropHandedOut; }
void TJXPascalScanner::TEngineHost::CancelDrop() { Scanner.CancelDrop(); }
bool TJXPascalScanner::TEngineHost::AtEnd() const { return !Scanner.HasChar; }
bool TJXPascalScanner::TEngineHost::ReadingSilently() const {
  return Scanner.SavedSources && Scanner.SavedSources->Silent;
}
const std::u16string& TJXPascalScanner::TEngineHost::FileName() const {
  return Scanner.SavedSources ? Scanner.SavedSources->FileName : NoFileName;
}
std::int32_t TJXPascalScanner::TEngineHost::Line() const { return Scanner.Line; }
std::int32_t TJXPascalScanner::TEngineHost::Column() const { return Scanner.Column; }
bool TJXPascalScanner::TEngineHost::Error(TScannerError Kind, const TFormatArgs& Args) {
  return Scanner.Error(Kind, Args);
}
bool TJXPascalScanner::TEngineHost::Report(TScannerError Kind, const TFormatArgs& Args,
                                           const std::u16string& File, std::int32_t ALine,
                                           std::int32_t AColumn) {
  return Scanner.Report(Kind, Args, File, ALine, AColumn);
}
bool TJXPascalScanner::TEngineHost::Warning(TScannerError Kind, const TFormatArgs& Args,
                                            const std::u16string& File, std::int32_t ALine,
                                            std::int32_t AColumn) {
  return Scanner.Warning(Kind, Args, File, ALine, AColumn);
}
const TSavedSource* TJXPascalScanner::TEngineHost::TokenSilentSource() const {
  return Scanner.TokenSilentSource;
}
TSkipStop TJXPascalScanner::TEngineHost::SkipToDirective(const TSavedSource*& Silent) {
  return Scanner.SkipToDirective(Silent);
}
void TJXPascalScanner::TEngineHost::SkipDroppedBranch() { Scanner.SkipDroppedBranch(); }

TTruth TJXPascalScanner::SymbolState(std::u16string_view Name) const {
  return ConditionalEngine.SymbolState(Name);
}

// The directive that led here and the branch are dropped: their line ends go out in order.
void TJXPascalScanner::SkipDroppedBranch() {
  if (!OnDroppedLineEnds.Assigned()) {
    SkipBranch();
    return;
  }
  if (KeptToken) DropLineEnds(Text.get(), TextLength);
  TextLength = 0;
  BeginDrop();
  try {
    SkipBranch();
  } catch (...) {
    CancelDrop();
    throw;
  }
  EndDrop();
  // The directives read on the way are part of the drop. One that stays, an $ELSEIF written as
  // a $IF, keeps its line ends; where the end of a block handed some of them out with the drop,
  // it gives them all, and stands on its last line.
  if (!ConditionalEngine.KeptElseIf()) {
    TextLength = 0;
    return;
  }
  if (ConditionalEngine.KeptElseIfLineEnds()) return;
  std::uint32_t Length = 0;
  char16_t Previous = 0;
  for (std::uint32_t I = 0; I < TextLength; ++I) {
    const char16_t C = Text[I];
    if (!(C == u'\n' && Previous == u'\r'))  // one blank for a CR LF
      Text[Length++] = C == u'\r' || C == u'\n' ? u' ' : C;
    Previous = C;
  }
  TextLength = Length;
}

// ---------------------------------------------------------------------------------------------
// Conditionals

void TJXPascalScanner::PushConditional(bool Remove, bool Active) {
  ConditionalEngine.Push(Remove, Active);
}

bool TJXPascalScanner::PopConditional(bool& Remove) { return ConditionalEngine.Pop(Remove); }

void TJXPascalScanner::ClearConditionals() { ConditionalEngine.Clear(); }

namespace {

// What can start a comment, a string or a directive in skipped text.
inline bool StartsSkippedToken(char16_t C) { return StartsCommentOrString(ByteRule(C).Class); }
constexpr auto SkippedTokenStarts = [] {
  std::array<std::uint8_t, 4> Bytes{};
  std::size_t N = 0;
  for (int B = 0; B < 256; ++B)
    if (StartsCommentOrString(ByteRules[B].Class)) Bytes.at(N++) = std::uint8_t(B);
  return N == Bytes.size() ? Bytes : throw "the token starts of skipped text changed in number";
}();
template <std::size_t... I>
inline const std::uint8_t* FindSkippedTokenStart(const std::uint8_t* P, const std::uint8_t* End,
                                                 std::index_sequence<I...>) {
  return FindAnyOf<SkippedTokenStarts[I]...>(P, End);
}
inline bool IsStringChar(char16_t C) { return C != u'\'' && C != u'\r' && C != u'\n'; }

}  // namespace

TSkipStop TJXPascalScanner::SkipToDirective(const TSavedSource*& Silent) {
  for (;;) {
    // Plain text crosses the end of an include file: a branch may close in the includer. The
    // text after a silently read file is the compiler's to read again, though, when it is kept.
    if (SilentSource != Silent) {
      if (HasChar && !(SavedSources && SavedSources->Silent)) return ssSilentEnd;
      Silent = SilentSource;
    }
    TokenSilentSource = SilentSource;
    TakeRun<false>([](char16_t C) { return !StartsSkippedToken(C); },
                   [](const std::uint8_t* P, const std::uint8_t* End) {
                     return FindSkippedTokenStart(
                         P, End, std::make_index_sequence<SkippedTokenStarts.size()>{});
                   });
    if (!HasChar) return ssEnd;
    if (SilentSource != TokenSilentSource) continue;
    // A comment or a string ends where a token does: it goes on after the end of an added
    // file and stops at the end of a silently read one.
    TokenSilentSource = SilentSource;
    const char16_t C = CurrentChar;
    if (!Take<false>()) continue;
    switch (C) {
    case u'{':
      if (CurrentChar == u'$') {
        if (!Take<false>()) break;  // "{$" ends its file: no directive
        NoteOpening();
        OpenColumn -= 2;
        TextLength = 0;
        DirectiveInParen = false;
        RestartDrop();  // an $ELSEIF that stays keeps its own line ends
        // Switches do not change; an invalid $IFOPT is reported, but skipping goes on.
        (void)SkipDirective();
        std::uint64_t Depth = 1;
        TakeToBraceEnd<false, false>(Depth);
        if (More()) ReadChar();
        return ssDirective;
      }
      {
        std::uint64_t Depth = 1;  // braces nest where comments do
        TakeToBraceEnd<false, false>(Depth);
      }
      if (More()) ReadChar();
      break;
    case u'(':
      if (CurrentChar != u'*' || !Take<false>()) break;
      if (CurrentChar == u'$') {
        if (!Take<false>()) break;
        NoteOpening();
        OpenColumn -= 3;
        TextLength = 0;
        DirectiveInParen = true;
        RestartDrop();
        (void)SkipDirective();
        TakeThroughParenEnd<false>(false);
        return ssDirective;
      }
      (void)TakeParenCommentRest<false>();  // "(*)" does not close itself
      break;
    case u'/':
      if (CurrentChar != u'/') break;
      TakeRun<false>(IsNotLineEnd, [](const std::uint8_t* P, const std::uint8_t* End) {
        return FindAnyOf<'\r', '\n'>(P, End);
      });
      break;
    default:
      if (Lex.MultiLineStrings) {
        bool GoOn = true;
        if (TakeMultiLineString<false>(false, GoOn)) break;
      }
      // A string runs to its closing quote or to the end of the line. A doubled quote needs
      // no rule of its own here: it closes one string and opens the next.
      TakeRun<false>(IsStringChar, [](const std::uint8_t* P, const std::uint8_t* End) {
        return FindAnyOf<'\'', '\r', '\n'>(P, End);
      });
      if (More() && CurrentChar == u'\'') ReadChar();
      break;
    }
  }
}

// Comments and strings are passed over whole; the directives among the rest are read and
// counted, so that nested conditionals are skipped with their own $ELSE and $ENDIF.
void TJXPascalScanner::SkipBranch() { ConditionalEngine.SkipBranch(); }

// ---------------------------------------------------------------------------------------------
// Include files

// Cold: include directives are rare next to the tokens of a source.
JX_COLD TJXPascalScanner::TOutcome TJXPascalScanner::ActInclude(bool Keep) {
  // The directive's closing character is current, unless the input ended inside it. A
  // directive cut short by the end of a silently read file is not acted on, also when the
  // including file has ended too: the file it names would be entered after the one naming it
  // was left, so a file ending in a directive that names itself would be entered without end.
  if (SilentSource != TokenSilentSource) return toDeliver;
  const TIncludeMode Mode = IncludeModeFor(DirectiveParam);
  if (Mode == imRead || Mode == imAdd) {
    if (Mode == imRead && Keep && HasChar) AddCurrentChar();
    const bool InputEnded = !HasChar;
    bool Entered = false;
    if (!OpenInclude(Entered)) return toStop;
    if (Entered) {
      if (Mode == imAdd) {
        // The position after the last character of the input is where counting ends, and it
        // follows the included text: count the step past the end now, and make sure the read
        // that finds nothing after the included text cannot count it once more.
        if (InputEnded) {
          CountStep(PreviousChar, 0, SavedSources->Line, SavedSources->Column);
          SavedSources->LastChar = 0;
        }
        return toDiscard;
      }
      MarkSilent();
      return toDeliver;
    }
    // The error answer said go on: the directive ends as if the file had been left alone.
    if (HasChar) {
      if (Keep && Mode == imAdd)
        AddAndReadChar();
      else
        ReadChar();
    }
    return toDeliver;
  }
  if (HasChar) {
    if (Keep)
      AddAndReadChar();
    else
      ReadChar();
  }
  return toDeliver;
}

// Cold: inlined into the token loop, the search would take the room that the compiler's inlining
// leaves for the per-token paths.
JX_COLD bool TJXPascalScanner::OpenInclude(bool& Entered) {
  Entered = false;
  // A directive that ran past the end of an added file goes on in the file that includes it,
  // but what it names still nests in the file it started in, and is looked for beside it.
  const bool RanOn = DirectiveRanOn();
  const TIncludeSite Site{RanOn          ? DirectiveFile
                          : SavedSources ? SavedSources->FileName
                                         : InputFileName,
                          SavedSources.get(), RanOn, !HasChar};
  TIncludeResolution Found = Includes.Resolve(DirectiveParam, Site);
  switch (Found.Fault) {
  case ifNone: break;
  case ifNotFound: return Error(seFileNotFound, {WideToAnsi(Found.Path)});
  case ifRecursive: return Error(seRecursiveInclude, {WideToAnsi(Found.Path)});
  case ifTooDeep: return Error(seIncludeTooDeep, {WideToAnsi(Found.Path)});
  case ifIsOutput: return Error(seIncludeIsOutput, {WideToAnsi(Found.Path)});
  }
  TJXFileStream& Opened = *Found.Stream;
  PushSource();
  SetStream(Found.Stream.release());  // the reader frees it when it leaves the file
  SavedSources->FileName = Found.Path;
  Includes.Entered(Found, Site);
  SourceFresh = true;
  FreshSource = SavedSources.get();
  Entered = true;
  if (OnIncludeOpen.Assigned()) OnIncludeOpen(*this, Found.Path, Opened);
  return true;
}
