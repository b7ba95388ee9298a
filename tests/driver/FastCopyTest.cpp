// The fast copy of plain text against the token-at-a-time loop: on sources that sit at the edges
// of plain text, and with such edges across the reader's and the writer's block boundaries,
// both give the same output, console text and exit code under every option set, whatever the
// width of the vectors the fast copy uses.

#include "support/CopyCompare.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TSource {
  std::string Name;
  std::string Text;
};

std::vector<TSource> Sources() {
  std::vector<TSource> All = {
      {"line ends", "unit U;\r\ninterface\r\rconst A = 1;\r\n\r\n\r\n  B = 2;\n\r\n\rend.\r"},
      {"empty lines at the start", "\r\n\r\n\n\r\r\n   \r\nbegin end."},
      {"blank-only lines", "x := 1; {c}   \r\n   {c}\r\n\r\n  \t \r\n(*c*)\r\ny;  \r\n   \r\n"},
      {"comments",
       "a{x}b a {x} b a{x}(b) (* one\r\n two *) // slash\r\n{ b\n}(*)*){*)}(*}*)//{\r\n"},
      {"open comment", "x (* never closed\r\n"},
      {"strings", "s := 'it''s'#13#$0A'x'''; t := '';\r\nv := '{no}' + '(*' + '//';\r\n"},
      {"open string", "u := 'open\r\nnext"},
      {"directives",
       "{$IFDEF VER150}seven{$ELSE}other{$ENDIF}\r\n  {$DEFINE X}\r\n{$IFNDEF X}no{$ENDIF}"
       "{$R+,Q-}(*$Z+*){$IFOPT R+}r{$ENDIF}\r\n{$IF Defined(FPC)}f{$ELSE}e{$IFEND}{$UNKNOWN}x"},
      // The conditionals that the copy hands to the engine, and those it leaves to the token
      // loop: a branch passed over, a warning, an error; switches that $IFOPT reads later.
      {"conditionals in the copy",
       "{$IFDEF A}a{$ELSE}b{$ENDIF}\r\n  {$IFNDEF B} {$DEFINE B}{$ENDIF}{$UNDEF A}c\r\n"
       "{$IFDEF A}x{$ELSE}y{$ENDIF}(*$IFDEF B*)z(*$ENDIF*){$ifdef\r\n b\r\n}w{$ENDIF}\r\n"
       "{$IFDEF A}{$DEFINE C}{$ELSE}{$UNDEF C}{$ENDIF}{$IFDEF C}c{$ENDIF}{$IFDEF}{$ENDIF}\r\n"
       "{$DEFINE D}{$IFDEF U}{$UNDEF D}{$ENDIF}{$IFDEF D}d{$ENDIF}\r\n"
       "{$R+,Q- , I-}{$R-,}{$Q+ x}{$IFOPT Q+}q{$ENDIF}{$IFOPT R+}r{$ENDIF}{$IFOPT I-}i{$ENDIF}\r\n"
       "{$APPTYPE CONSOLE}{$FOO}{$RANGECHECKS ON}{$IFOPT R+}r{$ENDIF}{$IF 1}{$ENDIF}\r\n"
       "{$Q-}{$PUSH}{$push}{$Q+}{$POP}{$Q+}{$POP}{$IFOPT Q-}{$DEFINE F}{$ENDIF}{$IFDEF F}f{$ENDIF}"
       "\r\n"
       "{$IFDEF E}{$ELSE}e{$ELSE}"},
      // Branches left out, which the copy passes over: directives in comments and strings
      // count for nothing, a string ends at its line's end, nested conditionals with their own
      // $ELSE, the switches and $DEFINEs inside take no effect.
      {"branches passed over",
       "{$IFDEF NONE}s 'q {$ENDIF}' { {$ENDIF} } (* {$ELSE} *) // {$ENDIF}\r\n"
       "'open {$ELSE}\r\n{$IFDEF A}{$ELSE}{$ENDIF}{$IF X}{$ELSEIF Y}{$ELSE}{$IFEND}(*$IFDEF Q*)\r\n"
       "{$IFOPT R+}{$ENDIF}{$R+}{$DEFINE N}{$IFNDEF}{$ ELSE}{$ELSE}k{$IFNDEF NONE}a{$ELSE}b\r\n"
       "{$IFDEF Q}{$ENDIF}{$ENDIF}c{$ENDIF}x{$IFDEF NONE}\r\n  y\r\n{$ENDIF}  z\r\n"
       "{$IFDEF N}n{$ENDIF}{$IFOPT R+}r{$ENDIF}{$IFDEF A}a{$ELSE}(*$ENDIF*) b{$ENDIF}e\r\n"
       "  {$IFDEF NONE}\r\n  {$ENDIF}\r\n\r\n{$IFNDEF NONE}{$ELSE}\r\n{$ENDIF}"
       "{$IFDEF NONE}{$ENDIF}"},
      // What the token loop reports while it passes over a branch.
      {"a second $ELSE in a branch passed over",
       "{$IFDEF NONE}{$IFDEF Q}{$ELSE}{$ELSE}{$ENDIF}{$ENDIF}"},
      {"$ELSEIF after $IFDEF in a branch passed over", "{$IFDEF NONE}{$ELSEIF}{$ENDIF}"},
      {"an invalid $IFOPT in a branch passed over", "{$IFDEF NONE}{$IFOPT}{$ENDIF}{$ENDIF}"},
      {"a branch passed over to the end", "{$IFDEF NONE}{$IFDEF Q}{$ELSE}\r\n"},
      // Conditionals left open at the end, where the warnings name the directive's place.
      {"open conditionals",
       "x;\r\n  {$IFDEF A} a\r\n{$IFNDEF\r\nA}(*$IFDEF\nB*) {$ELSE} b\r\n{$IFDEF Q}"},
      // Which directives -$ removes: those of no kind, by the name after the '$'.
      {"directive names",
       "a{$FOO}b{$X}{$X+}{$Z-}{$}{$ FOO}c{$IFC A}{$ELSEC}{$ENDC}{$SETC A := 1}{$DEFINEC B 1}"
       "{$UNDEFC B}{$MODE objfpc}{$modeswitch out}{$H+}{$I+}{$I x}{$R+,Q-}{$\xe9t\xe9}(*$FOO*)"
       "{$ifopt R+}r{$endif}{$IFDEF X}x{$ENDIF}{$AVeryLongDirectiveNameOfMoreThanThirtyTwo}\r\n"
       "  {$FOO\r\nBAR}\r\n{$FOO}\r\n\r\n  {$FOO}  \r\nd{$FOO}{$FOO}e{$FOO}(*x*){$F\r}\n"
       "{$A8}{$Align 8}{$ELSEIF}{$IFEND}{$INCLUDE %DATE%}{$RANGECHECKS ON}end."},
      {"asm", "procedure P; asm mov eax, \"end\" ; 'x' {c} end;\r\nasm\r\n db \"a\"\"b\"\r\nend;"},
      {"asm-like words", "fasm := asm1 + 1asm; x := $asm; c := #13asm; asm_ asmx _asm &asm end"},
      {"illegal characters and high bytes",
       "x := 1; \x80\xff\xe9 \x01 ? ! ` ~ \x7f\r\n'\xe4' {\xc3}"},
      {"NUL bytes", std::string("a\0b \0\r\n{\0}'\0'\r\n", 15)},
      {"implementation",
       "unit U;\r\ninterface\r\n{ implementation }'implementation'\r\n"
       "x := $implementation + 1implementation + ximplementation + implementations;\r\n"
       "  IMPLEMENTATION\r\nend."},
      // The letters of a keyword in the last bytes of the buffer, events after them.
      {"keyword letters near the end", "a impl {c}\r\n(*d*)x"},
      {"keyword letters in a word near the end", "a ximp {c}\r\nx"},
      {"byte order mark", "\xef\xbb\xbf{c}\r\n\r\nunit U;"},
      {"words brought together", "a{x}b 1{x}2 a(*x*)1 _{}_ a//x\r\nb a/{x}/b"},
      // With -l the line ends of dropped comments stay, and a lone CR and LF that a removal
      // brings together are kept apart.
      {"line ends in removed comments",
       "a\r{x}\nb{\r}\nc{\n\r}d(*\r\n*)e{x\r}{\ny}f\r{\n}g{\r}{\r\n}{\n}\r\n"
       "a{x\r\n\r\n}b{\r\n\n}(*\r*)\n  {x\n}  y{$R+}{\r}\n{x}(*y*){$IFOPT R+}z{$ENDIF}{\n}\n"
       "{$I cr.inc}\nw;{$I cr.inc}{\n}\r"},
      {"nested comments and escapes",
       "{ a { b } c }x(* d (* e *) (*) f *)y{$MODESWITCH NESTEDCOMMENTS-}{ g { h }i\r\n"
       "&end := %101 + &17 + &{c}end;\r\n{$MODE DELPHI}{ j { k }l"},
      {"nested braces in directives",
       "{$IF a {b} c}{$ELSEIF {d}}{$ELSE {e}}{$IFDEF A {f}} {$ENDIF {g}}{$ENDIF}{$IFEND {h}}\r\n"
       "{$R {$I+} x}y}{$I {a}}{$R+ {b}}{$I a {c}}{$IFDEF NONE}{$I {d}} {$ENDIF}{$ENDIF}"},
      {"multi-line strings", "s := \'\'\'\r\n  { (* //\r\n  \'\'\';\r\nt := \'\'\'\'\'\r\nx\'\'\'x\r\n\'\'\'\'\';"},
      {"include files", "{$I a.inc}x{$I open.inc} y }\r\n{$I big.inc}{$I missing}"},
      // Include files one after another: the buffer of one may take the place of the one
      // before, other bytes at the same addresses, where the copy of that one ended.
      {"include files one after another", "{$I same1.inc}{$I same2.inc}{$I same1.inc}x"},
  };
  // Each edge with its split point: the bytes of it that fall before the boundary.
  const std::pair<const char*, std::size_t> Edges[] = {
      {"\r\nx", 1},          {"(* c *)", 1},        {"{$R+}", 1},   {"{$IFDEF X}y{$ENDIF}", 1},
      {"// c\r\ny", 1},      {"asm \"x\" end;", 2}, {"'a''b';", 3}, {"a{c}b", 1},
      {"  \r\n   \r\nz", 3},    {"{ a { b } c }x", 5},  {"(* a (* b *) *)x", 8},
      {"x := &end + %1;", 6}, {"; implementation x", 8}, {"s := \'\'\'\r\n{ x\r\n  \'\'\';", 6},
      {"{$IFDEF NONE}'a'{b}(*c*)//d\r\n{$ELSE}e{$ENDIF}", 20},
  };
  for (const std::size_t Boundary : {4096, 65536})
    for (const auto& [Edge, Before] : Edges)
      All.push_back({"'" + std::string(Edge) + "' across " + std::to_string(Boundary),
                     CopyFiller(Boundary - Before) + Edge + "\r\nend."});
  // One line over several blocks, its tokens cut at each boundary in another place; one word
  // and one blank run, each longer than a block.
  std::string Line;
  while (Line.size() < 3 * 65536)
    Line += "x1 := $FF+#13;  Basm 1.5e3 plasma\ta$ (y)/2 ";
  All.push_back({"one line across blocks", Line});
  // Line breaks, lone and doubled, blank lines and blank runs after line ends at every place
  // of the classifier's 64-byte blocks.
  std::string Breaks;
  for (std::size_t N = 0; N < 70; ++N)
    Breaks += "a" + std::string(N, ' ') + (N % 2 ? "\r\n" : "\n") + std::string(N % 7, ' ') +
              (N % 3 ? "\r\n" : "\r") + (N % 4 ? "b;\n" : "\n");
  All.push_back({"line breaks at every place of a block", Breaks});
  // Bytes that the vector classifier may take for the start of a comment or a keyword (of the
  // same low nibble, or with a byte after them that differs in bit 5 only), at every place of
  // its blocks, the last near the buffer's end.
  std::string Lookalikes;
  for (std::size_t N = 0; N < 70; ++N)
    Lookalikes += std::string(N, ' ') + "f(\n x*y h*(2) O/2 8*1 ?* as class case Pascal asm\n" +
                  "\tmode time im imp implement timplementation\x08*\x0f/\x01s\x09m1s 1as\n";
  All.push_back({"bytes like the starts of events", Lookalikes + "x as"});
  // Comments longer than the vectors with line ends of each kind at every place of them, some
  // nested; the warning for the '?' after each shows the line the copy counted to.
  std::string LongComments;
  for (std::size_t N = 0; N < 70; ++N) {
    const std::string Ends = std::string(N, ' ') + "\r\n" + std::string(N % 5, 'c') + "\r" +
                             std::string(N % 3, ' ') + "\n\n\r\r\n" + std::string(40, '-');
    LongComments += "{" + Ends + "{" + Ends + "}" + Ends + "}?(*" + Ends + "(*" + Ends + "*)*)?" +
                    "(*" + Ends + "(*)" + Ends + "*)?" + Ends.substr(N) + "\r\n";
  }
  All.push_back({"line ends in long comments", LongComments});
  All.push_back({"a word and a blank run longer than a block",
                 std::string(70000, 'w') + std::string(70000, ' ') + "z"});
  return All;
}

// The shared sets, and those that stop early, keep every line, follow include files or read
// Free Pascal's nested comments.
std::vector<std::vector<std::string>> OptionSets() {
  std::vector<std::vector<std::string>> All = CopyOptionSets;
  const std::vector<std::vector<std::string>> More = {
      {"-n"}, {"-l"}, {"-l", "-c", "-h", "-C"}, {"-ai"}, {"-ri", "-c", "-h", "-dX"},
      {"-pFPC"}, {"-C", "-pFPC"}, {"-C1", "-pFPC", "-mdelphi"}, {"-l", "-C", "-pFPC"},
      {"-l", "-C1"}, {"-l", "-$", "-C"}, {"-l", "-ai", "-C"}, {"-c", "-h", "-$"},
      {"-$", "-pFPC"}, {"-$", "-C", "-pFPC", "-mmacpas"}, {"-$", "-ai"},
      {"-k", "-c", "-h"}, {"-c", "-dA", "-l"}};
  All.insert(All.end(), More.begin(), More.end());
  return All;
}

}  // namespace

TEST(FastCopy, SameAsTokenLoop) {
  TTempDir Dir;
  Dir.Write("a.inc", "{$DEFINE A}\r\n  x := 1; (* c *)\r\n");
  Dir.Write("open.inc", "{ runs on");
  Dir.Write("cr.inc", "x\r");
  Dir.Write("big.inc", CopyFiller(4095) + "(* c *)\r\n");
  Dir.Write("same1.inc", " a {x} b {y} c (*z*) d {$R+}\r\n  \r\n" + CopyFiller(200));
  Dir.Write("same2.inc", " {$R+} " + CopyFiller(100));
  const std::string In = Dir.Path("in.pas"), Out = Dir.Path("out.pas");
  for (const TSource& Source : Sources()) {
    Dir.Write("in.pas", Source.Text);
    for (std::vector<std::string> Params : OptionSets()) {
      std::string Options;
      for (const std::string& P : Params)
        Options += " " + P;
      SCOPED_TRACE(Source.Name + ", options:" + Options);
      Params.insert(Params.end(), {"-o", "-i" + Dir.Path(), In, Out});
      const TCopyRun Slow = RunCopy(false, Params, Out);
      EXPECT_TRUE(Slow.Written) << Slow.Console;  // every source here gets as far as its output
      for (const unsigned VectorBytes : {32, 16, 1}) {
        SCOPED_TRACE("vectors of " + std::to_string(VectorBytes) + " bytes");
        const TCopyRun Fast = RunCopy(true, Params, Out, VectorBytes);
        EXPECT_EQ(Fast.ExitCode, Slow.ExitCode);
        EXPECT_EQ(Fast.Console, Slow.Console);
        EXPECT_EQ(Fast.Written, Slow.Written);
        if (Fast.Output != Slow.Output) {
          const auto Mismatch = std::mismatch(Fast.Output.begin(), Fast.Output.end(),
                                              Slow.Output.begin(), Slow.Output.end());
          ADD_FAILURE() << "output: fast " << Fast.Output.size() << " bytes, token loop "
                        << Slow.Output.size() << " bytes, first difference at "
                        << Mismatch.first - Fast.Output.begin();
        }
      }
    }
  }
}
