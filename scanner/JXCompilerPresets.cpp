#include "scanner/JXCompilerPresets.h"

#include "utils/JXUtils.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>

namespace {

// The family decides where a preset's symbols come from: Where searches the Delphi and C++Builder
// rows by version and target, whereas Borland and Free Pascal presets get their symbols from
// explicit sets.
enum TPresetFamily : std::uint8_t {
  cfBorland = 0,
  cfDelphi = 1,
  cfCppBuilder = 2,
  cfFreePascal = 3
};
// The target selects the type-size table in PresetTypeSizes and separates the 32-bit from the
// 64-bit rows in Win32From and Win64From.
enum TPresetTarget : std::uint8_t { tgNone = 0, tgWin32 = 1, tgWin64 = 2, tgLinux64 = 3 };

// One row of the Presets table. Zero in a numeric field means that the preset has no such value,
// so a real version of 0 cannot be expressed here.
struct TCompilerPreset {
  const char* Name;  // the -p name
  // Where skips cfBorland and cfFreePascal rows, so a new row in one of those families gets no
  // symbol until its compiler is named in a Set.
  TPresetFamily Family;
  TPresetTarget Target;  // tgNone: the preset fixes no type size
  // The number of the release's VER symbol (VER185 for 185); 0 for the Borland presets, whose
  // symbols the table below lists one by one.
  std::uint16_t Version;
  double CompilerVersion;  // 0: the preset gives no such constant
  // Follows the same rule of 0 for none, and is kept apart from CompilerVersion because the two
  // can differ: D2007 has 18.5 for the compiler but 18 for the library, and C6 has 14 but no
  // library version.
  double RTLVersion;
};

// The position of a row is its TPascalCompiler value, since the lookups read Presets[C] directly.
// A new compiler therefore needs its row at the same place as its enumerator. A new Delphi or
// C++Builder row joins the version ranges below by itself, but a new version number still needs
// its own VER row in DirectiveRows.
constexpr TCompilerPreset Presets[] = {
    {"", cfBorland, tgNone, 0, 0, 0},
    {"D", cfBorland, tgNone, 0, 0, 0},
    {"D32", cfBorland, tgNone, 0, 0, 0},
    {"D1", cfBorland, tgNone, 0, 0, 0},
    {"D2", cfBorland, tgNone, 0, 0, 0},
    {"D3", cfBorland, tgNone, 0, 0, 0},
    {"D4", cfBorland, tgNone, 0, 0, 0},
    {"D5", cfBorland, tgNone, 0, 0, 0},
    // The two constants exist since Delphi 6. C++Builder 6 and Kylix 2 and 3 share the compiler
    // versions of Delphi 6 and 7 (VER140, VER150); their libraries shipped with versions of
    // their own, so they give CompilerVersion alone.
    {"D6", cfBorland, tgNone, 0, 14, 14},
    {"D7", cfBorland, tgNone, 0, 15, 15},
    {"C", cfBorland, tgNone, 0, 0, 0},
    {"C32", cfBorland, tgNone, 0, 0, 0},
    {"C1", cfBorland, tgNone, 0, 0, 0},
    {"C3", cfBorland, tgNone, 0, 0, 0},
    {"C4", cfBorland, tgNone, 0, 0, 0},
    {"C5", cfBorland, tgNone, 0, 0, 0},
    {"C6", cfBorland, tgNone, 0, 14, 0},
    {"K", cfBorland, tgNone, 0, 0, 0},
    {"K1", cfBorland, tgNone, 0, 0, 0},
    {"K2", cfBorland, tgNone, 0, 14, 0},
    {"K3", cfBorland, tgNone, 0, 15, 0},

    {"D2005", cfDelphi, tgWin32, 170, 17, 17},
    {"D2006", cfDelphi, tgWin32, 180, 18, 18},
    {"D2007", cfDelphi, tgWin32, 185, 18.5, 18},
    {"D2009", cfDelphi, tgWin32, 200, 20, 20},
    {"D2010", cfDelphi, tgWin32, 210, 21, 21},
    {"DXE", cfDelphi, tgWin32, 220, 22, 22},
    {"DXE2", cfDelphi, tgWin32, 230, 23, 23},
    {"DXE3", cfDelphi, tgWin32, 240, 24, 24},
    {"DXE4", cfDelphi, tgWin32, 250, 25, 25},
    {"DXE5", cfDelphi, tgWin32, 260, 26, 26},
    {"DXE6", cfDelphi, tgWin32, 270, 27, 27},
    {"DXE7", cfDelphi, tgWin32, 280, 28, 28},
    {"DXE8", cfDelphi, tgWin32, 290, 29, 29},
    {"D10", cfDelphi, tgWin32, 300, 30, 30},
    {"D10.1", cfDelphi, tgWin32, 310, 31, 31},
    {"D10.2", cfDelphi, tgWin32, 320, 32, 32},
    {"D10.3", cfDelphi, tgWin32, 330, 33, 33},
    {"D10.4", cfDelphi, tgWin32, 340, 34, 34},
    {"D11", cfDelphi, tgWin32, 350, 35, 35},
    {"D12", cfDelphi, tgWin32, 360, 36, 36},
    {"D13", cfDelphi, tgWin32, 370, 37, 37},

    {"DXE2W64", cfDelphi, tgWin64, 230, 23, 23},
    {"DXE3W64", cfDelphi, tgWin64, 240, 24, 24},
    {"DXE4W64", cfDelphi, tgWin64, 250, 25, 25},
    {"DXE5W64", cfDelphi, tgWin64, 260, 26, 26},
    {"DXE6W64", cfDelphi, tgWin64, 270, 27, 27},
    {"DXE7W64", cfDelphi, tgWin64, 280, 28, 28},
    {"DXE8W64", cfDelphi, tgWin64, 290, 29, 29},
    {"D10W64", cfDelphi, tgWin64, 300, 30, 30},
    {"D10.1W64", cfDelphi, tgWin64, 310, 31, 31},
    {"D10.2W64", cfDelphi, tgWin64, 320, 32, 32},
    {"D10.3W64", cfDelphi, tgWin64, 330, 33, 33},
    {"D10.4W64", cfDelphi, tgWin64, 340, 34, 34},
    {"D11W64", cfDelphi, tgWin64, 350, 35, 35},
    {"D12W64", cfDelphi, tgWin64, 360, 36, 36},
    {"D13W64", cfDelphi, tgWin64, 370, 37, 37},

    {"C2006", cfCppBuilder, tgWin32, 180, 18, 18},
    {"C2007", cfCppBuilder, tgWin32, 185, 18.5, 18},
    {"C2009", cfCppBuilder, tgWin32, 200, 20, 20},
    {"C2010", cfCppBuilder, tgWin32, 210, 21, 21},
    {"CXE", cfCppBuilder, tgWin32, 220, 22, 22},
    {"CXE2", cfCppBuilder, tgWin32, 230, 23, 23},
    {"CXE3", cfCppBuilder, tgWin32, 240, 24, 24},
    {"CXE4", cfCppBuilder, tgWin32, 250, 25, 25},
    {"CXE5", cfCppBuilder, tgWin32, 260, 26, 26},
    {"CXE6", cfCppBuilder, tgWin32, 270, 27, 27},
    {"CXE7", cfCppBuilder, tgWin32, 280, 28, 28},
    {"CXE8", cfCppBuilder, tgWin32, 290, 29, 29},
    {"C10", cfCppBuilder, tgWin32, 300, 30, 30},
    {"C10.1", cfCppBuilder, tgWin32, 310, 31, 31},
    {"C10.2", cfCppBuilder, tgWin32, 320, 32, 32},
    {"C10.3", cfCppBuilder, tgWin32, 330, 33, 33},
    {"C10.4", cfCppBuilder, tgWin32, 340, 34, 34},
    {"C11", cfCppBuilder, tgWin32, 350, 35, 35},
    {"C12", cfCppBuilder, tgWin32, 360, 36, 36},
    {"C13", cfCppBuilder, tgWin32, 370, 37, 37},

    {"CXE3W64", cfCppBuilder, tgWin64, 240, 24, 24},
    {"CXE4W64", cfCppBuilder, tgWin64, 250, 25, 25},
    {"CXE5W64", cfCppBuilder, tgWin64, 260, 26, 26},
    {"CXE6W64", cfCppBuilder, tgWin64, 270, 27, 27},
    {"CXE7W64", cfCppBuilder, tgWin64, 280, 28, 28},
    {"CXE8W64", cfCppBuilder, tgWin64, 290, 29, 29},
    {"C10W64", cfCppBuilder, tgWin64, 300, 30, 30},
    {"C10.1W64", cfCppBuilder, tgWin64, 310, 31, 31},
    {"C10.2W64", cfCppBuilder, tgWin64, 320, 32, 32},
    {"C10.3W64", cfCppBuilder, tgWin64, 330, 33, 33},
    {"C10.4W64", cfCppBuilder, tgWin64, 340, 34, 34},
    {"C11W64", cfCppBuilder, tgWin64, 350, 35, 35},
    {"C12W64", cfCppBuilder, tgWin64, 360, 36, 36},
    {"C13W64", cfCppBuilder, tgWin64, 370, 37, 37},

    {"FPC", cfFreePascal, tgLinux64, 0, 0, 0},
};
// This catches a missing or surplus row but not two rows in the wrong order, which would silently
// give one compiler the name and versions of the other.
static_assert(std::size(Presets) == PascalCompilerCount);

// Builds a set from compilers named one by one, for the symbols whose compilers follow no rule
// that the Presets fields could express.
constexpr TPascalCompilers Set(std::initializer_list<TPascalCompiler> List) {
  TPascalCompilers S;
  for (TPascalCompiler C : List)
    S.Add(C);
  return S;
}

// The presets of Delphi and C++Builder 2005 and later for which Test holds.
template <typename TTest> constexpr TPascalCompilers Where(TTest Test) {
  TPascalCompilers S;
  // Walks the table by index because the index is also the compiler value that goes into the set.
  for (int C = 0; C < PascalCompilerCount; ++C) {
    const TCompilerPreset& P = Presets[C];
    // The family is tested before Test runs, so a query on version 0 cannot pick up the Borland
    // and Free Pascal rows, which hold 0 for want of a number.
    if ((P.Family == cfDelphi || P.Family == cfCppBuilder) && Test(P)) S.Add(C);
  }
  return S;
}

// Matches the exact number on any target and in both families: Version(230) gives DXE2, DXE2W64
// and CXE2, and Version(185) gives D2007 and C2007.
constexpr TPascalCompilers Version(std::uint16_t V) {
  return Where([V](const TCompilerPreset& P) { return P.Version == V; });
}
// The bound is inclusive, and 0 takes every Win32 row from 2005 on. Win32From(250) starts at DXE4
// and CXE4 and leaves out DXE4W64, whose target differs.
constexpr TPascalCompilers Win32From(std::uint16_t V) {
  return Where([V](const TCompilerPreset& P) { return P.Target == tgWin32 && P.Version >= V; });
}
// The lowest Win64 rows have version 230, so Win64From(0) and Win64From(230) give the same set; 0
// states that the symbol belongs to the target and not to a release.
constexpr TPascalCompilers Win64From(std::uint16_t V) {
  return Where([V](const TCompilerPreset& P) { return P.Target == tgWin64 && P.Version >= V; });
}
// Joins both Windows targets. The Free Pascal preset is never part of the result, so a symbol it
// shares has to add FreePascal explicitly, as CPUX64 does.
constexpr TPascalCompilers From(std::uint16_t V) { return Win32From(V) | Win64From(V); }

// Covers C2006 and later on both targets. The older C++Builder presets belong to cfBorland, which
// is why the BCB row lists them separately.
constexpr TPascalCompilers CppBuilder =
    Where([](const TCompilerPreset& P) { return P.Family == cfCppBuilder; });
// A set with a single member, so that it can stand alone in a row or be joined to other sets with
// the | operator.
constexpr TPascalCompilers FreePascal = Set({pcFreePascal});

// The Borland presets' rows come first, in their old order; every row of a later compiler
// follows. Symbols whose first release is not known for certain are given only from the
// release where they are known.
constexpr TCompilerDirective DirectiveRows[] = {
    {u"CPU386",
     Set({pcDelphi, pcDelphi32, pcDelphi1, pcDelphi2, pcDelphi3, pcDelphi4, pcDelphi5, pcDelphi6,
          pcDelphi7, pcCppBuilder, pcCppBuilder32, pcCppBuilder1, pcCppBuilder3, pcCppBuilder4,
          pcCppBuilder5, pcCppBuilder6, pcKylix1, pcKylix2, pcKylix3}) |
         Win32From(0)},
    {u"MSWINDOWS", Set({pcDelphi6, pcDelphi7}) | From(0)},
    {u"WIN32", Set({pcDelphi32, pcDelphi2, pcDelphi3, pcDelphi4, pcDelphi5, pcDelphi6, pcDelphi7,
                    pcCppBuilder32, pcCppBuilder3, pcCppBuilder4, pcCppBuilder5, pcCppBuilder6}) |
                   Win32From(0)},
    {u"LINUX", Set({pcKylix, pcKylix1, pcKylix2, pcKylix3}) | FreePascal},
    {u"BCB", Set({pcCppBuilder, pcCppBuilder32, pcCppBuilder1, pcCppBuilder3, pcCppBuilder4,
                  pcCppBuilder5, pcCppBuilder6}) |
                 CppBuilder},
    {u"VER80", Set({pcDelphi1})},
    {u"VER90", Set({pcDelphi2})},
    {u"VER93", Set({pcCppBuilder1})},
    {u"VER100", Set({pcCppBuilder3})},
    {u"VER110", Set({pcDelphi3})},
    {u"VER120", Set({pcDelphi4})},
    {u"VER125", Set({pcCppBuilder4})},
    {u"VER130", Set({pcDelphi5, pcCppBuilder5, pcKylix1})},
    {u"VER140", Set({pcDelphi6, pcCppBuilder6, pcKylix2})},
    {u"VER150", Set({pcDelphi7, pcKylix3})},

    // Delphi and C++Builder 2005 to 13. Delphi 2007 defines VER180 as well as VER185.
    {u"VER170", Version(170)},
    {u"VER180", Version(180) | Version(185)},
    {u"VER185", Version(185)},
    {u"VER200", Version(200)},
    {u"VER210", Version(210)},
    {u"VER220", Version(220)},
    {u"VER230", Version(230)},
    {u"VER240", Version(240)},
    {u"VER250", Version(250)},
    {u"VER260", Version(260)},
    {u"VER270", Version(270)},
    {u"VER280", Version(280)},
    {u"VER290", Version(290)},
    {u"VER300", Version(300)},
    {u"VER310", Version(310)},
    {u"VER320", Version(320)},
    {u"VER330", Version(330)},
    {u"VER340", Version(340)},
    {u"VER350", Version(350)},
    {u"VER360", Version(360)},
    {u"VER370", Version(370)},
    {u"DCC", From(230)},  // known from XE2 on
    {u"WIN64", Win64From(0)},
    {u"CPUX86", Win32From(230)},
    {u"CPUX64", Win64From(0) | FreePascal},
    {u"CPU32BITS", Win32From(290)},
    {u"CPU64BITS", Win64From(290)},
    {u"CONDITIONALEXPRESSIONS", From(0)},
    {u"NATIVECODE", From(0)},
    {u"UNICODE", From(200)},
    {u"UNDERSCOREIMPORTNAME", Win32From(250)},  // known from XE4 on
    {u"ASSEMBLER", From(360)},                  // known from Delphi 12 on
    {u"MANAGED_RECORD", From(360)},             // known from Delphi 12 on
    {u"WEAK_NATIVEINT", From(360)},

    // Free Pascal 3.2.2 on Linux x86-64: the symbols set before parsing (LINUX and CPUX64
    // above), the version macros, then those that loading the System unit adds.
    {u"UNIX", FreePascal},
    {u"HASUNIX", FreePascal},
    {u"FPC_HAS_WINLIKERESOURCES", FreePascal},
    {u"CONSOLE", FreePascal},
    {u"FPC", FreePascal},
    {u"VER3", FreePascal},
    {u"VER3_2", FreePascal},
    {u"VER3_2_2", FreePascal},
    {u"FPC_HAS_OPERATOR_ENUMERATOR", FreePascal},
    {u"FPC_HAS_CONSTREF", FreePascal},
    {u"FPC_STATICRIPFIXED", FreePascal},
    {u"FPC_VARIANTCOPY_FIXED", FreePascal},
    {u"FPC_DYNARRAYCOPY_FIXED", FreePascal},
    {u"FPC_HAS_MEMBAR", FreePascal},
    {u"FPC_SETBASE_USED", FreePascal},
    {u"FPC_HAS_FEATURE_SUPPORT", FreePascal},
    {u"CPUATHLON64", FreePascal},
    {u"FPUSSE64", FreePascal},
    {u"FPC_ABI_DEFAULT", FreePascal},
    {u"CPUX86_64", FreePascal},
    {u"CPUAMD64", FreePascal},
    {u"CPU64", FreePascal},
    {u"CPUINT64", FreePascal},
    {u"FPC_HAS_INTERNAL_ABS_LONG", FreePascal},
    {u"FPC_HAS_INTERNAL_ABS_INT64", FreePascal},
    {u"FPC_HAS_UNICODESTRING", FreePascal},
    {u"FPC_RTTI_PACKSET1", FreePascal},
    {u"FPC_HAS_CPSTRING", FreePascal},
    {u"FPC_HAS_RIP_RELATIVE", FreePascal},
    {u"FPC_HAS_CEXTENDED", FreePascal},
    {u"FPC_HAS_RESSTRINITS", FreePascal},
    {u"FPC_HAS_INTERNAL_ROX", FreePascal},
    {u"FPC_HAS_INTERNAL_SAR", FreePascal},
    {u"INTERNAL_BACKTRACE", FreePascal},
    {u"STR_CONCAT_PROCS", FreePascal},
    {u"REGCALL", FreePascal},
    {u"ENDIAN_LITTLE", FreePascal},
    {u"FPC_LITTLE_ENDIAN", FreePascal},
    {u"CPUX86_HAS_CMOV", FreePascal},
    {u"CPUX86_HAS_SSEUNIT", FreePascal},
    {u"CPUX86_HAS_SSE2", FreePascal},
    {u"FPC_HAS_TYPE_SINGLE", FreePascal},
    {u"FPC_HAS_TYPE_DOUBLE", FreePascal},
    {u"FPC_HAS_TYPE_EXTENDED", FreePascal},
    {u"FPC_HAS_INTERNAL_BSF", FreePascal},
    {u"FPC_HAS_INTERNAL_BSR", FreePascal},
    {u"FPC_LINK_STATIC", FreePascal},
    {u"FPC_VERSION", FreePascal},
    {u"FPC_RELEASE", FreePascal},
    {u"FPC_PATCH", FreePascal},
    {u"FPC_FULLVERSION", FreePascal},
    {u"FPC_HAS_INDIRECT_ENTRY_INFORMATION", FreePascal},
    {u"FPC_WIDESTRING_EQUAL_UNICODESTRING", FreePascal},
    {u"FPC_STACKALIGNMENT", FreePascal},
    {u"FPC_HAS_FEATURE_HEAP", FreePascal},
    {u"FPC_HAS_FEATURE_INITFINAL", FreePascal},
    {u"FPC_HAS_FEATURE_RTTI", FreePascal},
    {u"FPC_HAS_FEATURE_CLASSES", FreePascal},
    {u"FPC_HAS_FEATURE_EXCEPTIONS", FreePascal},
    {u"FPC_HAS_FEATURE_EXITCODE", FreePascal},
    {u"FPC_HAS_FEATURE_ANSISTRINGS", FreePascal},
    {u"FPC_HAS_FEATURE_WIDESTRINGS", FreePascal},
    {u"FPC_HAS_FEATURE_TEXTIO", FreePascal},
    {u"FPC_HAS_FEATURE_CONSOLEIO", FreePascal},
    {u"FPC_HAS_FEATURE_FILEIO", FreePascal},
    {u"FPC_HAS_FEATURE_RANDOM", FreePascal},
    {u"FPC_HAS_FEATURE_VARIANTS", FreePascal},
    {u"FPC_HAS_FEATURE_OBJECTS", FreePascal},
    {u"FPC_HAS_FEATURE_DYNARRAYS", FreePascal},
    {u"FPC_HAS_FEATURE_THREADING", FreePascal},
    {u"FPC_HAS_FEATURE_COMMANDARGS", FreePascal},
    {u"FPC_HAS_FEATURE_PROCESSES", FreePascal},
    {u"FPC_HAS_FEATURE_STACKCHECK", FreePascal},
    {u"FPC_HAS_FEATURE_DYNLIBS", FreePascal},
    {u"FPC_HAS_FEATURE_SOFTFPU", FreePascal},
    {u"FPC_HAS_FEATURE_OBJECTIVEC1", FreePascal},
    {u"FPC_HAS_FEATURE_RESOURCES", FreePascal},
    {u"FPC_HAS_FEATURE_UNICODESTRINGS", FreePascal},
};

// Compares two zero-terminated names exactly, with case, and can run at compile time, which
// RowsAreUnique needs.
constexpr bool SameName(const char16_t* A, const char16_t* B) {
  // Testing A for its end is enough: if B ends first, its zero differs from the current unit of A
  // and the loop stops before passing it.
  while (*A && *A == *B) {
    ++A;
    ++B;
  }
  // Both names stand at the first difference or at their common end. For VER3 and VER3_2 the loop
  // stops after four units, where a zero meets an underscore, so the result is false.
  return *A == *B;
}

// Every symbol has one row (the names are all upper case), so that applying the rows in order
// never deletes what an earlier row of the same preset inserted.
constexpr bool RowsAreUnique() {
  // Compares each pair once by starting J after I. The quadratic cost falls on the compiler and
  // not on the running program.
  for (std::size_t I = 0; I < std::size(DirectiveRows); ++I)
    for (std::size_t J = I + 1; J < std::size(DirectiveRows); ++J)
      if (SameName(DirectiveRows[I].Name, DirectiveRows[J].Name)) return false;
  return true;
}
// A symbol entered twice stops the build. To give a symbol to more compilers, widen the set in its
// existing row instead of adding another row.
static_assert(RowsAreUnique());

// Wraps a whole number: the leading false marks the value as not real, and the real part stays 0.
// Version numbers are packed by the caller, as in 30202 for 3.2.2, which is 3 * 10000 + 2 * 100 +
// 2.
constexpr TConstValue Int(std::int64_t V) { return {false, V, 0}; }
// The counterpart for floating-point values, with the flag set and the integer part left at 0.
// Version constants use it even when they are whole, so that 18 and 18.5 have the same kind.
constexpr TConstValue Real(double V) { return {true, 0, V}; }

// Free Pascal's valued macros are constants of conditional expressions too.
constexpr TPresetValue FreePascalConstants[] = {
    {u"FPC_VERSION", Int(3)},         {u"FPC_RELEASE", Int(2)},         {u"FPC_PATCH", Int(2)},
    {u"FPC_FULLVERSION", Int(30202)}, {u"FPC_STACKALIGNMENT", Int(16)},
};

// CompilerVersion, then RTLVersion, of each preset that has them.
struct TVersionConstants {
  // Filled from the front without gaps; entries from Count on are blank and must not be read.
  TPresetValue Values[2];
  std::uint8_t Count;
};
// Computed once at compile time, one entry per preset in the order of Presets, so that
// PresetConstants can hand out a view of lasting storage instead of building a list on each call.
constexpr std::array<TVersionConstants, PascalCompilerCount> VersionConstants = [] {
  // The braces initialise the slots that stay unused as well, which a constexpr object requires.
  std::array<TVersionConstants, PascalCompilerCount> T{};
  for (int C = 0; C < PascalCompilerCount; ++C) {
    TVersionConstants& V = T[std::size_t(C)];
    V.Count = 0;
    // Comparing a double with 0 is exact here, because the values are literals copied from the
    // table and not results of arithmetic.
    if (Presets[C].CompilerVersion != 0)
      V.Values[V.Count++] = {u"CompilerVersion", Real(Presets[C].CompilerVersion)};
    // Count gives the next free slot. D2007 ends with Count 2 and the values 18.5 and 18, C6 with
    // Count 1 and CompilerVersion alone, and D5 with Count 0.
    if (Presets[C].RTLVersion != 0)
      V.Values[V.Count++] = {u"RTLVersion", Real(Presets[C].RTLVersion)};
  }
  return T;
}();

// SizeOf of the basic types. NativeInt and NativeUInt are given from Delphi 2009 on, where
// their size is that of a pointer for certain. Free Pascal's Integer and Char depend on the
// mode ({$MODE FPC}: Integer is 2 bytes; delphiunicode: Char is 2), so it fixes neither.
constexpr TPresetValue Win32AnsiSizes[] = {
    {u"Pointer", Int(4)},  {u"Integer", Int(4)},   {u"Cardinal", Int(4)}, {u"LongInt", Int(4)},
    {u"LongWord", Int(4)}, {u"Int64", Int(8)},     {u"UInt64", Int(8)},   {u"SmallInt", Int(2)},
    {u"Word", Int(2)},     {u"ShortInt", Int(1)},  {u"Byte", Int(1)},     {u"Char", Int(1)},
    {u"AnsiChar", Int(1)}, {u"WideChar", Int(2)},  {u"Single", Int(4)},   {u"Double", Int(8)},
    {u"Real", Int(8)},     {u"Extended", Int(10)},
};
// For Win32 presets from version 200 on. Compared with the table above, Char grows from 1 byte to
// 2, and NativeInt and NativeUInt appear with the 4 bytes of a pointer.
constexpr TPresetValue Win32Sizes[] = {
    {u"Pointer", Int(4)},  {u"NativeInt", Int(4)}, {u"NativeUInt", Int(4)}, {u"Integer", Int(4)},
    {u"Cardinal", Int(4)}, {u"LongInt", Int(4)},   {u"LongWord", Int(4)},   {u"Int64", Int(8)},
    {u"UInt64", Int(8)},   {u"SmallInt", Int(2)},  {u"Word", Int(2)},       {u"ShortInt", Int(1)},
    {u"Byte", Int(1)},     {u"Char", Int(2)},      {u"AnsiChar", Int(1)},   {u"WideChar", Int(2)},
    {u"Single", Int(4)},   {u"Double", Int(8)},    {u"Real", Int(8)},       {u"Extended", Int(10)},
};
// Pointer, NativeInt and NativeUInt take 8 bytes here, while Integer, LongInt and LongWord keep
// their 4. Extended shrinks from the 10 bytes of Win32 to 8, the size of Double.
constexpr TPresetValue Win64Sizes[] = {
    {u"Pointer", Int(8)},  {u"NativeInt", Int(8)}, {u"NativeUInt", Int(8)}, {u"Integer", Int(4)},
    {u"Cardinal", Int(4)}, {u"LongInt", Int(4)},   {u"LongWord", Int(4)},   {u"Int64", Int(8)},
    {u"UInt64", Int(8)},   {u"SmallInt", Int(2)},  {u"Word", Int(2)},       {u"ShortInt", Int(1)},
    {u"Byte", Int(1)},     {u"Char", Int(2)},      {u"AnsiChar", Int(1)},   {u"WideChar", Int(2)},
    {u"Single", Int(4)},   {u"Double", Int(8)},    {u"Real", Int(8)},       {u"Extended", Int(8)},
};
// Integer and Char are absent on purpose, so a lookup of either finds no entry rather than a size
// that holds in one mode only. Extended has 10 bytes, unlike on Win64.
constexpr TPresetValue Linux64Sizes[] = {
    {u"Pointer", Int(8)},  {u"NativeInt", Int(8)}, {u"NativeUInt", Int(8)}, {u"Cardinal", Int(4)},
    {u"LongInt", Int(4)},  {u"LongWord", Int(4)},  {u"Int64", Int(8)},      {u"UInt64", Int(8)},
    {u"SmallInt", Int(2)}, {u"Word", Int(2)},      {u"ShortInt", Int(1)},   {u"Byte", Int(1)},
    {u"AnsiChar", Int(1)}, {u"WideChar", Int(2)},  {u"Single", Int(4)},     {u"Double", Int(8)},
    {u"Real", Int(8)},     {u"Extended", Int(10)},
};

// Guards the table accesses below: pcNone and values outside the enumeration are refused, so
// Presets[C] is read only after this test has passed.
bool Valid(TPascalCompiler C) { return C > pcNone && C < PascalCompilerCount; }

}  // namespace

// Returns the rows for all compilers in table order; each row carries the set of compilers it
// applies to, so picking those of one preset is left to the caller. The view refers to static data
// and stays valid.
std::span<const TCompilerDirective> CompilerDirectives() { return DirectiveRows; }

// An invalid value gives an empty string and never a null pointer, so the result can be used as
// text without a test.
const char* CompilerName(TPascalCompiler C) { return Valid(C) ? Presets[C].Name : ""; }

// The inverse of CompilerName. An unknown name gives pcNone, the same answer as an empty one, so a
// caller who must tell the two apart has to look at the name itself.
TPascalCompiler FindCompiler(std::string_view Name) {
  if (Name.empty()) return pcNone;
  // A string_view need not end in a zero, so the text is copied into a string, once before the
  // loop.
  const std::string Text(Name);
  // Starts at pcDelphi and so passes over the row with the empty name, which stands for no
  // compiler.
  for (int C = pcDelphi; C < PascalCompilerCount; ++C)
    if (SameTextA(Text, Presets[C].Name)) return TPascalCompiler(C);
  return pcNone;
}

// An empty result has two causes: an invalid compiler, or a preset without version constants such
// as D5.
std::span<const TPresetValue> PresetConstants(TPascalCompiler C) {
  if (!Valid(C)) return {};
  // Has to come before the general case: the Free Pascal row holds 0 for both versions, so its
  // VersionConstants entry is empty.
  if (Presets[C].Family == cfFreePascal) return FreePascalConstants;
  const TVersionConstants& V = VersionConstants[C];
  // The length is Count and not the size of the array, which keeps the blank slots of presets such
  // as C6 out of the view.
  return {V.Values, V.Count};
}

// An empty view means that no sizes are known for the compiler, not that they are 0.
std::span<const TPresetValue> PresetTypeSizes(TPascalCompiler C) {
  if (!Valid(C)) return {};
  switch (Presets[C].Target) {
  case tgWin32:
    // Applies to D2005, D2006, D2007, C2006 and C2007. The Win64 case needs no such test, since
    // its rows start at version 230.
    if (Presets[C].Version < 200) return Win32AnsiSizes;
    return Win32Sizes;
  case tgWin64: return Win64Sizes;
  case tgLinux64: return Linux64Sizes;
  // Reached by the tgNone presets, that is, the whole Borland family.
  default: return {};
  }
}


namespace {

constexpr const char* FpcModeNames[] = {
    "FPC", "OBJFPC", "DELPHI", "DELPHIUNICODE", "TP", "MACPAS", "ISO", "EXTENDEDPASCAL",
};
static_assert(std::size(FpcModeNames) == FpcModeCount);

bool HasLetter(const char* Letters, char Letter) {
  for (; *Letters; ++Letters)
    if (*Letters == Letter) return true;
  return false;
}

// The switches on at the start of a file, by letter: the Borland compilers' defaults, and Free
// Pascal 3.2.2's by mode as $IFOPT reports them (G+ I+ J+ X+ in every mode, with V+ in mode tp
// and H+ V+ in modes delphi and delphiunicode).
constexpr const char* BorlandSwitchesOn = "ACDXGILHPOV";
constexpr const char* FpcSwitchesOn[] = {
    "GIJX", "GIJX", "GIJXHV", "GIJXHV", "GIJXV", "GIJX", "GIJX", "GIJX",
};
static_assert(std::size(FpcSwitchesOn) == FpcModeCount);
// The letters for which Free Pascal's $IFOPT answers as for a switch that is always off.
constexpr const char* FpcIgnoredSwitches = "ALOUY";
// Free Pascal's local switches among the letters, which {$PUSH} saves and {$POP} restores; D, P
// and X are switches of the whole unit, which they leave alone.
constexpr const char* FpcLocalSwitches = "BCGHIJMQRTVW";
constexpr const char* FpcUnitSwitches = "DPX";

bool IsFreePascal(TPascalCompiler C) { return Valid(C) && Presets[C].Family == cfFreePascal; }

// The release number of a Delphi or C++Builder preset of 2005 and later (170 for 2005), or 0.
unsigned DelphiRelease(TPascalCompiler C) {
  if (!Valid(C)) return 0;
  const TPresetFamily F = Presets[C].Family;
  return F == cfDelphi || F == cfCppBuilder ? Presets[C].Version : 0;
}

}  // namespace

bool FindFpcMode(std::string_view Name, TFpcMode& Mode) {
  const std::string Text(Name);
  for (int M = 0; M < FpcModeCount; ++M)
    if (SameTextA(Text, FpcModeNames[M])) {
      Mode = TFpcMode(M);
      return true;
    }
  return false;
}

const char* FpcModeName(TFpcMode Mode) { return Mode < FpcModeCount ? FpcModeNames[Mode] : ""; }

namespace {

// Measured with fpc 3.2.2 (-va): each mode but fpc defines one symbol of its own, delphiunicode
// FPC_DELPHI's; a string mode switch adds the last two.
constexpr const char16_t* ModeSymbolNames[] = {
    u"FPC_OBJFPC", u"FPC_DELPHI", u"FPC_TP", u"FPC_MACPAS", u"FPC_ISO", u"FPC_EXTENDEDPASCAL",
    u"UNICODE",    u"FPC_UNICODESTRINGS",
};
constexpr std::int8_t ModeSymbolOf[] = {-1, 0, 1, 1, 2, 3, 4, 5};
static_assert(std::size(ModeSymbolOf) == FpcModeCount);

}  // namespace

const char16_t* FpcModeSymbol(TFpcMode Mode) {
  return Mode < FpcModeCount && ModeSymbolOf[Mode] >= 0 ? ModeSymbolNames[ModeSymbolOf[Mode]]
                                                        : nullptr;
}

std::span<const char16_t* const> FpcModeSymbols() { return ModeSymbolNames; }

std::uint8_t FpcModeStrings(TFpcMode Mode) {
  if (Mode == fmDelphi) return FpcAnsiStrings;
  return Mode == fmDelphiUnicode ? FpcAnsiStrings | FpcUnicodeStrings : 0;
}

bool PresetSwitchOn(TPascalCompiler C, TFpcMode Mode, char Letter) {
  if (!Valid(C)) return false;
  if (IsFreePascal(C)) return Mode < FpcModeCount && HasLetter(FpcSwitchesOn[Mode], Letter);
  return HasLetter(BorlandSwitchesOn, Letter);
}

bool PresetIgnoresSwitch(TPascalCompiler C, char Letter) {
  return IsFreePascal(C) && HasLetter(FpcIgnoredSwitches, Letter);
}

bool PresetPopRestoresSwitch(TPascalCompiler C, char Letter) {
  return (C == pcNone || IsFreePascal(C)) && HasLetter(FpcLocalSwitches, Letter);
}

bool PresetHeadingSwitch(TPascalCompiler C, char Letter) {
  return IsFreePascal(C) && HasLetter(FpcUnitSwitches, Letter);
}

TLexRules PresetLexRules(TPascalCompiler C, TFpcMode Mode) {
  TLexRules R;
  if (IsFreePascal(C)) {
    // Measured with fpc 3.2.2: % binary in modes fpc and objfpc only; & octal and & escapes
    // also in modes delphi and delphiunicode (mode macpas reads & as an operator); nesting by
    // the modes' default switches; no digit separators, no multi-line strings.
    const bool Native = Mode == fmFpc || Mode == fmObjFpc;
    const bool Ampersand = Native || Mode == fmDelphi || Mode == fmDelphiUnicode;
    R.BinaryNumbers = Native;
    R.OctalNumbers = Ampersand;
    R.EscapedIdentifiers = Ampersand;
    R.NestedComments = Native;
    R.MacConditionals = Mode == fmMacPas;
    R.CompileTimeStrings = true;
    R.ModeDirectives = true;
    return R;
  }
  const unsigned Release = DelphiRelease(C);
  R.EscapedIdentifiers = Release >= 170;  // the Delphi language of 2005 and later
  R.BinaryNumbers = Release >= 350;       // Delphi 11
  R.DigitSeparators = Release >= 350;
  R.MultiLineStrings = Release >= 360;  // Delphi 12
  return R;
}
