// The scanner reads most tokens straight from the reader's buffer and falls back to single
// steps where a token reaches the buffer's end: the tokens, their positions and the reports
// must not depend on where the input's blocks end.
#include "scanner/JXPascalScanner.h"
#include "scanner/ScanSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Kind, text, the line and column after the token, and the reader's previous character.
using TScanned =
    std::vector<std::tuple<unsigned, std::string, std::int32_t, std::int32_t, unsigned>>;

// Every kind of token the fast path reads (words, keywords, blanks, each line end, the symbols
// of one and two characters) beside those it leaves to the general routine (numbers, strings,
// comments, directives, illegal characters), with runs longer than sixteen bytes.
const std::string Source =
    "unit U;\r\n{$IFDEF DEBUG}{$R+}{$ENDIF}\r\ninterface\n\rconst A=1..5;B:=(.x.);C<=D<>E>=F;\r"
    "\tP:=@@Q^;R:=@S[1]*2+3-4/5,6;  // note\r\n(* a\r\nb *){ c\nd }'It''s'#13#$0A$FF\r\n"
    "AVeryLongIdentifierName_With_Digits_0123456789:=BEGIN_end;                    x\n"
    "asm mov \"a\" end;!\xE9?\x01\x02 implementation\r\n";

TScanned ScanInChunks(const std::string& Input, std::int32_t Chunk, bool Remove) {
  TScan Scan(Input, Chunk);
  Scan.Answer(eaContinue);
  if (Remove) {
    Scan.Scanner.ProcessConditionals = true;
    Scan.Scanner.ConditionalMode = rmAll;
    Scan.Scanner.RemoveComments = true;
  }
  TScanned Result;
  while (Scan.Scanner.NextToken())
    Result.emplace_back(unsigned(Scan.Scanner.TokenKind),
                        Narrow(Scan.Scanner.Text.get(), Scan.Scanner.TextLength), Scan.Scanner.Line,
                        Scan.Scanner.Column, unsigned(Scan.Scanner.PreviousChar));
  for (const TReport& R : Scan.Reports)
    Result.emplace_back(999u, R.Message, R.Line, R.Column, 0u);
  return Result;
}

TEST(TJXPascalScanner, TokensDoNotDependOnWhereBlocksEnd) {
  // Shifted copies put each token at every offset from a block's end.
  std::string Input;
  for (int Shift = 0; Shift < 17; ++Shift)
    Input += std::string(std::size_t(Shift), ' ') + Source;
  for (const bool Remove : {false, true}) {
    const TScanned Steps = ScanInChunks(Input, 1, Remove);
    ASSERT_GT(Steps.size(), 17u * 60u);
    for (const std::int32_t Chunk : {2, 3, 7, 16, 64, 1 << 30}) {
      SCOPED_TRACE(testing::Message() << "chunk " << Chunk << (Remove ? ", removing" : ""));
      EXPECT_EQ(ScanInChunks(Input, Chunk, Remove), Steps);
    }
  }
}

}  // namespace
