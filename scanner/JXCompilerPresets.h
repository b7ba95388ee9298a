#pragma once
// The compiler presets of -p: for each compiler, the conditional symbols it predefines, the
// constants and type sizes that conditional expressions see, the switch states it starts
// with, and what its scanner reads (by mode for Free Pascal).

#include "scanner/JXPascalExpression.h"

#include <cstdint>
#include <span>
#include <string_view>

enum TPascalCompiler : std::uint8_t {
  pcNone = 0,
  pcDelphi = 1,
  pcDelphi32 = 2,
  pcDelphi1 = 3,
  pcDelphi2 = 4,
  pcDelphi3 = 5,
  pcDelphi4 = 6,
  pcDelphi5 = 7,
  pcDelphi6 = 8,
  pcDelphi7 = 9,
  pcCppBuilder = 10,
  pcCppBuilder32 = 11,
  pcCppBuilder1 = 12,
  pcCppBuilder3 = 13,
  pcCppBuilder4 = 14,
  pcCppBuilder5 = 15,
  pcCppBuilder6 = 16,
  pcKylix = 17,
  pcKylix1 = 18,
  pcKylix2 = 19,
  pcKylix3 = 20,
  // Delphi for Win32.
  pcDelphi2005 = 21,
  pcDelphi2006 = 22,
  pcDelphi2007 = 23,
  pcDelphi2009 = 24,
  pcDelphi2010 = 25,
  pcDelphiXE = 26,
  pcDelphiXE2 = 27,
  pcDelphiXE3 = 28,
  pcDelphiXE4 = 29,
  pcDelphiXE5 = 30,
  pcDelphiXE6 = 31,
  pcDelphiXE7 = 32,
  pcDelphiXE8 = 33,
  pcDelphi10 = 34,
  pcDelphi10_1 = 35,
  pcDelphi10_2 = 36,
  pcDelphi10_3 = 37,
  pcDelphi10_4 = 38,
  pcDelphi11 = 39,
  pcDelphi12 = 40,
  pcDelphi13 = 41,
  // Delphi for Win64.
  pcDelphiXE2Win64 = 42,
  pcDelphiXE3Win64 = 43,
  pcDelphiXE4Win64 = 44,
  pcDelphiXE5Win64 = 45,
  pcDelphiXE6Win64 = 46,
  pcDelphiXE7Win64 = 47,
  pcDelphiXE8Win64 = 48,
  pcDelphi10Win64 = 49,
  pcDelphi10_1Win64 = 50,
  pcDelphi10_2Win64 = 51,
  pcDelphi10_3Win64 = 52,
  pcDelphi10_4Win64 = 53,
  pcDelphi11Win64 = 54,
  pcDelphi12Win64 = 55,
  pcDelphi13Win64 = 56,
  // C++Builder for Win32.
  pcCppBuilder2006 = 57,
  pcCppBuilder2007 = 58,
  pcCppBuilder2009 = 59,
  pcCppBuilder2010 = 60,
  pcCppBuilderXE = 61,
  pcCppBuilderXE2 = 62,
  pcCppBuilderXE3 = 63,
  pcCppBuilderXE4 = 64,
  pcCppBuilderXE5 = 65,
  pcCppBuilderXE6 = 66,
  pcCppBuilderXE7 = 67,
  pcCppBuilderXE8 = 68,
  pcCppBuilder10 = 69,
  pcCppBuilder10_1 = 70,
  pcCppBuilder10_2 = 71,
  pcCppBuilder10_3 = 72,
  pcCppBuilder10_4 = 73,
  pcCppBuilder11 = 74,
  pcCppBuilder12 = 75,
  pcCppBuilder13 = 76,
  // C++Builder for Win64.
  pcCppBuilderXE3Win64 = 77,
  pcCppBuilderXE4Win64 = 78,
  pcCppBuilderXE5Win64 = 79,
  pcCppBuilderXE6Win64 = 80,
  pcCppBuilderXE7Win64 = 81,
  pcCppBuilderXE8Win64 = 82,
  pcCppBuilder10Win64 = 83,
  pcCppBuilder10_1Win64 = 84,
  pcCppBuilder10_2Win64 = 85,
  pcCppBuilder10_3Win64 = 86,
  pcCppBuilder10_4Win64 = 87,
  pcCppBuilder11Win64 = 88,
  pcCppBuilder12Win64 = 89,
  pcCppBuilder13Win64 = 90,
  // Free Pascal 3.2.2 for Linux on x86-64.
  pcFreePascal = 91,
};
inline constexpr int PascalCompilerCount = pcFreePascal + 1;

// A set of presets: bit n (of word n / 64) stands for preset n.
struct TPascalCompilers {
  std::uint64_t Words[2] = {};

  constexpr bool Has(int C) const {
    return C >= 0 && C < PascalCompilerCount && ((Words[C >> 6] >> (C & 63)) & 1) != 0;
  }
  constexpr void Add(int C) { Words[C >> 6] |= std::uint64_t(1) << (C & 63); }
  constexpr bool Empty() const { return (Words[0] | Words[1]) == 0; }
  friend constexpr TPascalCompilers operator|(TPascalCompilers A, TPascalCompilers B) {
    return {{A.Words[0] | B.Words[0], A.Words[1] | B.Words[1]}};
  }
};
static_assert(PascalCompilerCount <= 128);

// One row of the symbol table: a conditional symbol and the presets that define it.
struct TCompilerDirective {
  const char16_t* Name;
  TPascalCompilers Compilers;
};

// A named number that a preset gives conditional expressions: a constant or a type's size.
struct TPresetValue {
  const char16_t* Name;
  TConstValue Value;
};

// The symbol rows in the order in which a preset is applied; each symbol has one row.
std::span<const TCompilerDirective> CompilerDirectives();

// The -p name of a preset ("D7", "D10.4W64", "FPC"); empty for pcNone and unknown values.
const char* CompilerName(TPascalCompiler C);
// The preset of a -p name, ignoring the case of letters; pcNone when no preset has the name.
TPascalCompiler FindCompiler(std::string_view Name);

// The constants (CompilerVersion and RTLVersion, or Free Pascal's version macros) and the
// sizes of the basic types that a preset fixes; empty for a preset that fixes none.
std::span<const TPresetValue> PresetConstants(TPascalCompiler C);
std::span<const TPresetValue> PresetTypeSizes(TPascalCompiler C);

// The modes of Free Pascal, as {$MODE} and fpc's -M name them. fmFpc is fpc's default.
enum TFpcMode : std::uint8_t {
  fmFpc = 0,
  fmObjFpc = 1,
  fmDelphi = 2,
  fmDelphiUnicode = 3,
  fmTp = 4,
  fmMacPas = 5,
  fmIso = 6,
  fmExtendedPascal = 7,
};
inline constexpr int FpcModeCount = fmExtendedPascal + 1;

// The mode of a name, ignoring the case of letters; false when no mode has the name.
bool FindFpcMode(std::string_view Name, TFpcMode& Mode);
// The name of a mode in upper case ("OBJFPC").
const char* FpcModeName(TFpcMode Mode);

// The symbol that Free Pascal defines while a mode is in effect ("FPC_DELPHI"); nullptr for
// mode fpc, which has none.
const char16_t* FpcModeSymbol(TFpcMode Mode);
// Every symbol that a mode or a string mode switch defines: the modes' own, UNICODE and
// FPC_UNICODESTRINGS.
std::span<const char16_t* const> FpcModeSymbols();
// The default string types of Free Pascal's modes, as {$MODESWITCH ANSISTRINGS} and
// {$MODESWITCH UNICODESTRINGS} switch them: with either, $H is on; with the second, UNICODE
// and FPC_UNICODESTRINGS are defined.
inline constexpr std::uint8_t FpcAnsiStrings = 1;
inline constexpr std::uint8_t FpcUnicodeStrings = 2;
std::uint8_t FpcModeStrings(TFpcMode Mode);

// Whether a switch letter ('A'..'Z', upper case) is on when the preset's compiler starts to
// read a file in the mode given (the mode matters for Free Pascal only): what $IFOPT sees
// before any switch directive.
bool PresetSwitchOn(TPascalCompiler C, TFpcMode Mode, char Letter);
// Whether the preset's compiler ignores the switch for $IFOPT: setting it changes nothing that
// $IFOPT sees, which keeps the switch off. Free Pascal 3.2.2 ignores A, L, O, U and Y.
bool PresetIgnoresSwitch(TPascalCompiler C, char Letter);
// Whether {$POP} restores the switch to the state that the {$PUSH} paired with it saved: Free
// Pascal's local switches, B C G H I J M Q R T V W, under a Free Pascal preset and without a
// preset (no other compiler has the two directives); never for the Borland compilers, which
// ignore them.
bool PresetPopRestoresSwitch(TPascalCompiler C, char Letter);
// Whether the preset's compiler takes the switch only where it takes {$MODE}, up to the first
// token after the file's heading, and ignores it later: Free Pascal's D, P and X, which hold
// for the whole unit.
bool PresetHeadingSwitch(TPascalCompiler C, char Letter);

// What the scanner of a preset's compiler reads beyond the tokens that every compiler shares.
struct TLexRules {
  bool BinaryNumbers = false;       // %1010
  bool OctalNumbers = false;        // &777
  bool EscapedIdentifiers = false;  // &end, &Array: an identifier, also for a reserved word
  bool DigitSeparators = false;     // 1_000_000, $FF_FF
  bool NestedComments = false;      // { { } } and (* (* *) *), each kind counting itself
  bool MultiLineStrings = false;    // ''' at the end of a line opens a string of many lines
  bool MacConditionals = false;     // $IFC, $ELIFC, $ELSEC, $ENDC and $SETC
  bool CompileTimeStrings = false;  // {$I %NAME%}: a string, not an include file
  bool ModeDirectives = false;      // {$MODE} and {$MODESWITCH} change these rules
  friend constexpr bool operator==(const TLexRules&, const TLexRules&) = default;
};
// The rules of the preset in the mode given; pcNone reads none of them.
TLexRules PresetLexRules(TPascalCompiler C, TFpcMode Mode);
