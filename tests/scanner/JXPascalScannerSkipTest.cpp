// Passing over removed branches: positions after comments and strings that were passed over
// whole, and the reports of conditionals that the input never closes.

#include "scanner/ScanSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A branch with every kind of comment and string, over line ends of each kind; the "!" after
// it is reported where it stands, however the input is cut into blocks.
TEST(TJXPascalScanner, PositionsAfterASkippedBranch) {
  const std::string Source = "{$IFDEF X}\r\n{ a\r\n}'b\r\n(* c\n*)// d\r'e''f'(*)*)( /{$ENDIF}!";
  for (const std::int32_t Chunk : {1, 2, 3, 5, 1 << 30}) {
    SCOPED_TRACE(testing::Message() << "chunk " << Chunk);
    TScan Scan(Source, Chunk);
    Scan.Answer(eaContinue);
    Scan.Scanner.ProcessConditionals = true;
    Scan.Scanner.ConditionalMode = rmAll;
    EXPECT_EQ(Scan.Output(), "!");
    ASSERT_EQ(Scan.Reports.size(), 1u);
    EXPECT_EQ(Scan.Reports[0].Kind, seIllegalChar);
    EXPECT_EQ(std::pair(Scan.Reports[0].Line, Scan.Reports[0].Column), std::pair(6, 23));
  }
}

struct TSeen {
  TScannerError Kind;
  std::int32_t Line;
  std::int32_t Column;
  bool Warning;
  bool operator==(const TSeen&) const = default;
};

void PrintTo(const TSeen& S, std::ostream* Os) {
  *Os << "{" << unsigned(S.Kind) << ", " << S.Line << ", " << S.Column << ", " << S.Warning << "}";
}

struct TRecorder {
  TErrorAction Answer = eaContinue;
  std::vector<TSeen> Seen;
  static void Handler(void* Data, TJXPascalScanner& Sender, TScannerError Kind,
                      const TFormatArgs&, const std::u16string&, std::int32_t Line,
                      std::int32_t Column, TErrorAction& Action) {
    auto& Self = *static_cast<TRecorder*>(Data);
    Self.Seen.push_back({Kind, Line, Column, Sender.ReportingWarning});
    Action = Self.Answer;
  }
};

// The input ends in the skipped branch of $IFDEF B inside two kept conditionals: an error at
// $IFDEF B, then, if the answer lets the scan go on, a warning for each kept one, newest first.
TEST(TJXPascalScanner, UnclosedConditionalsAreReportedAtTheirDirectives) {
  const std::string Source = "{$IFNDEF A}\n  {$IFOPT R-}\n{$IFDEF B}x";
  const TSeen Error = {seMissingEndIf, 3, 11, false};
  const TSeen IfOpt = {seMissingEndIf, 2, 14, true};
  const TSeen IfNDef = {seMissingEndIf, 1, 12, true};
  const struct {
    const char* Name;
    std::string Source;
    TErrorAction Answer;
    std::vector<TSeen> Seen;
  } Rows[] = {
      {"go on", Source, eaContinue, {Error, IfOpt, IfNDef}},
      {"stop at the error", Source, eaStop, {Error}},
      {"kept branches only", "{$IFNDEF A}\n  {$IFOPT R-}\n", eaContinue, {IfOpt, IfNDef}},
      {"stop at the first warning", "{$IFNDEF A}\n  {$IFOPT R-}\n", eaStop, {IfOpt}},
      {"the branch ends at the very end", "{$IFNDEF A}\n  {$IFOPT R-}\n{$IFDEF B}{$ENDIF}",
       eaContinue, {IfOpt, IfNDef}},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    TScan Scan(Row.Source);
    TRecorder Recorder;
    Recorder.Answer = Row.Answer;
    auto& S = Scan.Scanner;
    S.OnError = MakeMethod(&Recorder, &TRecorder::Handler);
    S.ProcessConditionals = true;
    S.ConditionalMode = rmAll;
    (void)Scan.Tokens();
    EXPECT_EQ(Recorder.Seen, Row.Seen);
    EXPECT_FALSE(S.Conditionals);
    EXPECT_FALSE(S.ReportingWarning);
    EXPECT_FALSE(S.NextToken());  // nothing is reported twice
    EXPECT_EQ(Recorder.Seen.size(), Row.Seen.size());
  }
}

// Without a handler the error raises, and warnings are not reported at all.
TEST(TJXPascalScanner, UnclosedConditionalsWithoutHandler) {
  TScan Kept("{$IFOPT R-}a");
  Kept.Scanner.ProcessConditionals = true;
  EXPECT_EQ(Kept.Output(), "{$IFOPT R-}a");
  TScan Removed("a\n{$IFDEF X}b");
  Removed.Scanner.ProcessConditionals = true;
  Removed.Scanner.ConditionalMode = rmAll;
  try {
    (void)Removed.Tokens();
    ADD_FAILURE() << "no error";
  } catch (const EJXPasScannerError& E) {
    EXPECT_EQ(E.Message, "Missing $ENDIF conditional directive");
    EXPECT_EQ(std::pair(E.Line, E.Column), std::pair(2, 11));
  }
}

}  // namespace
