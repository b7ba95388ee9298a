// Compiler presets through the whole program: the symbols of each family, a Free Pascal unit
// read as Free Pascal reads it, and the constants and sizes that conditional expressions see.

#include "driver/PasmillRunner.h"
#include "support/FpcRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A completed run of in.pas (Source) with Args, giving Output.
TCase Completes(const char* Name, std::vector<std::string> Args, const std::string& Source,
                int Lines, const std::string& Output) {
  Args.push_back("in.pas");
  Args.push_back("out.pas");
  return {Name, std::move(Args), {{"in.pas", Source}}, Completed(Lines), 0, Output};
}

// A unit that tests what Free Pascal 3.2.2 defines on Linux x86-64, some symbols before the
// System unit is loaded and some after, and what it does not define.
const std::string FpcUnit = "unit Probe;\n"
                            "{$IFDEF FPC}{$MODE OBJFPC}{$ENDIF}\n"
                            "interface\n"
                            "{$IFDEF MSWINDOWS}\n"
                            "uses Windows;\n"
                            "{$ELSE}\n"
                            "uses BaseUnix;\n"
                            "{$ENDIF}\n"
                            "const\n"
                            "{$IFDEF CPU64}Bits = 64;{$ELSE}Bits = 32;{$ENDIF}\n"
                            "{$IFNDEF VER3_2}Old = True;{$ENDIF}\n"
                            "{$IFDEF FPC_HAS_FEATURE_CLASSES}HasClasses = True;{$ENDIF}\n"
                            "{$IFDEF UNICODE}Wide = True;{$ENDIF}\n"
                            "implementation\n"
                            "end.\n";

}  // namespace

TEST(Pasmill, PresetSymbols) {
  const std::string Unicode = "{$IFDEF UNICODE}wide{$ELSE}ansi{$ENDIF}";
  const std::string Target = "{$IFDEF WIN64}w64{$ENDIF}{$IFDEF WIN32}w32{$ENDIF}"
                             "{$IFDEF BCB}bcb{$ENDIF}{$IFDEF VER185}d2007{$ENDIF}";
  RunCases({
      Completes("no UNICODE in Delphi 7", {"-c", "-h", "-pD7"}, Unicode, 1, "ansi"),
      Completes("no UNICODE in Delphi 2007", {"-c", "-h", "-pD2007"}, Unicode, 1, "ansi"),
      Completes("UNICODE from Delphi 2009", {"-c", "-h", "-pD2009"}, Unicode, 1, "wide"),
      Completes("UNICODE in C++Builder 2009", {"-c", "-h", "-pc2009"}, Unicode, 1, "wide"),
      Completes("UNICODE in Delphi 13 for Win64", {"-c", "-h", "-pD13W64"}, Unicode, 1, "wide"),
      Completes("no UNICODE in Free Pascal", {"-c", "-h", "-pFPC"}, Unicode, 1, "ansi"),
      Completes("a later preset replaces the symbols", {"-c", "-h", "-pD2009", "-pD2007"}, Unicode,
                1, "ansi"),
      Completes("a preset removes a symbol of another preset", {"-c", "-h", "-dUNICODE", "-pD2007"},
                Unicode, 1, "ansi"),
      Completes("-d after a preset adds to it", {"-c", "-h", "-pD2007", "-dUNICODE"}, Unicode, 1,
                "wide"),
      Completes("Win64 defines no WIN32", {"-c", "-h", "-pDXE2W64"}, Target, 1, "w64"),
      Completes("C++Builder for Win64", {"-c", "-h", "-pCXE3W64"}, Target, 1, "w64 bcb"),
      Completes("Delphi 2007 has VER185", {"-c", "-h", "-pd2007"}, Target, 1, "w32 d2007"),
  });
}

TEST(Pasmill, FreePascalPresetReadsAUnitAsFreePascal) {
  RunCase(Completes("-pFPC -c -h", {"-c", "-h", "-pFPC"}, FpcUnit, 16,
                    "unit Probe;\n"
                    "{$MODE OBJFPC}\n"
                    "interface\n"
                    "\n"
                    "uses BaseUnix;\n"
                    "\n"
                    "const\n"
                    "Bits = 64;\n"
                    "\n"
                    "HasClasses = True;\n"
                    "\n"
                    "implementation\n"
                    "end.\n"));
}

// The symbols of -pFPC are those that fpc itself defines: a program compiled as it stands and
// after preprocessing prints the same.
TEST(Pasmill, FreePascalPresetAgreesWithFpc) {
  if (!FpcAvailable()) GTEST_SKIP() << "fpc is not installed";
  // Some of what fpc defines, before and after loading the System unit, and some of what it
  // does not.
  std::istringstream Symbols(
      "FPC VER3 VER3_2_2 LINUX UNIX CPUX86_64 CPUX64 CPU64 CONSOLE ENDIAN_LITTLE "
      "FPC_HAS_TYPE_EXTENDED FPC_FULLVERSION FPC_STACKALIGNMENT FPC_HAS_FEATURE_CLASSES "
      "FPC_HAS_FEATURE_UNICODESTRINGS MSWINDOWS WIN32 WIN64 CPU386 CPUX86 UNICODE DCC VER150 "
      "CPUINTEL FPC_DELPHI");
  std::string Source = "program Probe;\nbegin\n";
  for (std::string S; Symbols >> S;)
    Source += "{$IFDEF " + S + "}Write('" + S + " ');{$ENDIF}\n";
  Source += "WriteLn;\nend.\n";

  TTempDir Dir;
  Dir.Write("orig/probe.pas", Source);
  Dir.Write("pre/probe.pas", "");  // makes the folder; -o replaces the file
  const TRunResult Run =
      RunPasmill({"-o", "-c", "-h", "-pFPC", "orig/probe.pas", "pre/probe.pas"}, Dir.Path());
  ASSERT_EQ(Run.ExitCode, 0) << Run.Console;
  EXPECT_EQ(Dir.Read("pre/probe.pas").find("{$"), std::string::npos);
  const TFpcResult Original = FpcCompileAndRun(Dir.Path("orig/probe.pas"));
  const TFpcResult Preprocessed = FpcCompileAndRun(Dir.Path("pre/probe.pas"));
  ASSERT_TRUE(Original.Compiled) << Original.Messages;
  ASSERT_TRUE(Preprocessed.Compiled) << Preprocessed.Messages;
  EXPECT_EQ(Preprocessed.Output, Original.Output);
  EXPECT_NE(Original.Output.find("FPC_HAS_FEATURE_CLASSES"), std::string::npos);
}

// Conditional expressions with the constants and sizes of a preset; -e turns their
// evaluation on.
TEST(Pasmill, PresetConstantsInConditionalExpressions) {
  const std::string Version = "{$IF CompilerVersion >= 36}new{$ELSE}old{$IFEND}";
  const std::string Pointer = "{$IF SizeOf(Pointer) = 8}p64{$ELSE}p32{$IFEND}";
  RunCases({
      Completes("Delphi 12 keeps the branch", {"-c", "-e", "-h", "-pD12"}, Version, 1, "new"),
      Completes("Delphi 2007 drops it", {"-c", "-e", "-h", "-pD2007"}, Version, 1, "old"),
      Completes("no preset: unknown", {"-c", "-e", "-h"}, Version, 1, Version),
      Completes("-e after -p replaces the preset's value",
                {"-c", "-e", "-h", "-pD12", "-eCompilerVersion=20"}, Version, 1, "old"),
      Completes("-e before -p holds too", {"-c", "-e", "-h", "-eCompilerVersion=20", "-pD12"},
                Version, 1, "old"),
      Completes("a pointer of 8 bytes on Win64", {"-c", "-e", "-h", "-pDXE2W64"}, Pointer, 1,
                "p64"),
      Completes("a pointer of 4 bytes on Win32", {"-c", "-e", "-h", "-pDXE2"}, Pointer, 1, "p32"),
      Completes("no preset: the size is unknown", {"-c", "-e", "-h"}, Pointer, 1, Pointer),
  });
}

TEST(Pasmill, FreePascalPresetEvaluatesAUnit) {
  const std::string Unit = "unit Probe;\n"
                           "interface\n"
                           "{$IF FPC_FULLVERSION >= 30200}\n"
                           "const Recent = True;\n"
                           "{$ELSE}\n"
                           "const Recent = False;\n"
                           "{$ENDIF}\n"
                           "{$IF Defined(CPUX64) and (SizeOf(Pointer) = 8)}\n"
                           "type TWord = Int64;\n"
                           "{$IFEND}\n"
                           "{$IF CompilerVersion >= 20}\n"
                           "type TDelphi = Integer;\n"
                           "{$IFEND}\n"
                           "implementation\n"
                           "end.\n";
  // Free Pascal has no CompilerVersion: that condition stays for the compiler to decide.
  RunCase(Completes("-pFPC -c -e -h", {"-c", "-e", "-h", "-pFPC"}, Unit, 16,
                    "unit Probe;\n"
                    "interface\n"
                    "\n"
                    "const Recent = True;\n"
                    "\n"
                    "type TWord = Int64;\n"
                    "\n"
                    "{$IF CompilerVersion >= 20}\n"
                    "type TDelphi = Integer;\n"
                    "{$IFEND}\n"
                    "implementation\n"
                    "end.\n"));
}
