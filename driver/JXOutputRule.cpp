#include "driver/JXOutputRule.h"

#include "scanner/JXPascalTokens.h"

#include <array>

namespace {

// What the output has seen of blanks and line breaks; decides which of them are dropped.
enum TWhiteSpaceState : std::uint8_t {
  wsText = 0,            // the last token written was neither blank nor a line break
  wsBlankAfterText = 1,  // a blank run was written after text on the same line
  wsLineStart = 2,       // one line break was written
  wsIndent = 3,          // a blank run was written at the start of a line
  wsEmptyLine = 4,       // two line breaks in a row were written, or nothing yet
};
constexpr std::uint8_t DropToken = PlainDrop;

// The state after any other token (column 0), a blank run (column 1) or a line break
// (column 2), or DropToken. A line that holds only blanks loses its line break, so it
// vanishes; two empty lines never follow each other and the output never begins with one.
constexpr std::uint8_t NextWhiteSpaceState[5][3] = {
    {wsText, wsBlankAfterText, wsLineStart},  // wsText
    {wsText, wsBlankAfterText, wsLineStart},  // wsBlankAfterText
    {wsText, wsIndent, wsEmptyLine},          // wsLineStart
    {wsText, DropToken, DropToken},           // wsIndent
    {wsText, wsIndent, DropToken},            // wsEmptyLine
};

// With -l no blank run or line break is dropped: any state goes on to one that keeps it.
constexpr std::uint8_t KeepEveryWhiteSpace[5][3] = {
    {wsText, wsBlankAfterText, wsLineStart}, {wsText, wsBlankAfterText, wsLineStart},
    {wsText, wsBlankAfterText, wsLineStart}, {wsText, wsBlankAfterText, wsLineStart},
    {wsText, wsBlankAfterText, wsLineStart},
};

// A rule as the span copy reads it: its states in the middle of a line and at a line's start.
// The copy relies on a rule that drops only at the start of a line: every token but blanks
// and line breaks leads to one state (Text), and from it and from the state a blank run leads
// to from there (Blank) nothing is dropped, nor a blank run after a line break (Indent).
constexpr TPlainCopyRule SpanRule(const std::uint8_t (&Next)[5][3]) {
  const std::uint8_t Text = Next[0][0];
  const std::uint8_t Blank = Next[Text][1];
  const std::uint8_t Line = Next[Text][2];
  return {Next, Text, Blank, Line, Next[Line][1]};
}
constexpr bool DropsOnlyAtLineStarts(const TPlainCopyRule& R) {
  for (int State = 0; State < 5; ++State)
    if (R.Next[State][0] != R.Text) return false;
  return R.Text < 5 && R.Blank < 5 && R.Line < 5 && R.Indent < 5 &&
         R.Next[R.Blank][1] == R.Blank && R.Next[R.Blank][2] == R.Line;
}
constexpr TPlainCopyRule CollapseRule = SpanRule(NextWhiteSpaceState);
constexpr TPlainCopyRule KeepLinesRule = SpanRule(KeepEveryWhiteSpace);
static_assert(DropsOnlyAtLineStarts(CollapseRule) && DropsOnlyAtLineStarts(KeepLinesRule));

// The column of the state tables for each token kind: a table, since the kinds alternate too
// irregularly for a branch to be predicted.
constexpr std::array<std::uint8_t, 256> WhiteSpaceColumn = [] {
  std::array<std::uint8_t, 256> T{};
  T[ptWhiteSpace] = 1;
  T[ptLineBreak] = 2;
  return T;
}();

bool IsComment(TPascalToken Kind) {
  return Kind == ptParenComment || Kind == ptBraceComment || Kind == ptSlashComment;
}

}  // namespace

TOutputRule::TOutputRule(TJXPascalScanner& AScanner, TJXUnicodeWriter& AWriter, bool AKeepLines,
                         bool AKeepFirstComment)
    : Scanner(AScanner), Writer(AWriter), KeepLines(AKeepLines),
      KeepFirstComment(AKeepFirstComment),
      Copy{AKeepLines ? &KeepLinesRule : &CollapseRule, wsEmptyLine, 0, {}} {
  if (KeepLines) Scanner.OnDroppedLineEnds = MakeMethod(this, &LineEndsHandler);
  Scanner.OnTextPiece = MakeMethod(this, &PieceHandler);
}

TOutputRule::~TOutputRule() {
  Scanner.OnDroppedLineEnds = {};
  Scanner.OnTextPiece = {};
}

void TOutputRule::CopyPlainText() {
  // The copy writes bytes straight from the input buffer: only a writer that writes each
  // character as the byte of its value writes the same. Just after a comment that -C1 left
  // out the next token goes through the token loop, which keeps it apart from the last one.
  TJXPascalScanner::TSpanWindow Window;
  if (Writer.WriteCharFunc == &TJXUnicodeWriter::WriteCharAsByte && !CommentLeftOut &&
      Scanner.PlainWindow(Window) &&
      // With -l an LF after a CR of other text (an inserted file's last) needs the blank
      // that SeparateLineEnds gives it in the token loop.
      !(KeepLines && LastWritten == u'\r' && *Window.Start == u'\n')) {
    // With -C1 the comment that may be the first goes through the token loop, and the copy
    // drops every one after it.
    if (FirstCommentWritten) Window.Settings.RemoveComments = true;
    Window.Settings.CopyComments = !Window.Settings.RemoveComments && !KeepFirstComment;
    Window.Settings.StopAtImplementation = StopAtImplementation;
    // With -l the copy writes the line ends of the comments it drops, as LeaveOut and
    // LineEndsHandler do for the token loop's.
    Window.Settings.WriteDroppedLineEnds = KeepLines;
    const TSpanEnd Copied = CopySpans(Window.Start, Window.End, Window.Settings, Copy, Writer);
    Scanner.SpanCopied(Window, Copied);
    // With -l no blank or line break is left out: the last character written is the last the
    // copy wrote, a line end of dropped comments where it ended after them.
    if (KeepLines) LastWritten = Copied.LastWritten != 0 ? Copied.LastWritten : Copy.LastChar;
  }
}

// The rule's decision for a token, and what goes before it: false when nothing of it is
// written.
bool TOutputRule::Begin(TPascalToken Kind, const char16_t* Text, std::uint32_t Length,
                        bool DroppedBefore) {
  // With -C1 the first comment that arrives is the only one written. One left out counts as
  // text dropped before the token that follows it.
  if (KeepFirstComment && IsComment(Kind)) [[unlikely]] {
    if (FirstCommentWritten) {
      CommentLeftOut = true;
      LeavingOut = true;
      LeftOutLast = 0;
      return false;
    }
    FirstCommentWritten = true;
  }
  DroppedBefore |= std::exchange(CommentLeftOut, false);
  const std::uint8_t Next = Copy.Rule->Next[Copy.State][WhiteSpaceColumn[Kind]];
  if (Next == DropToken) {
    Copy.LastChar = 0;  // a blank run or a line break stood there
    return false;
  }
  Copy.State = Next;
  if (Length == 0) return false;
  if (KeepLines) [[unlikely]] {
    // A line break written for removed text stands between the last token and this one.
    if (LineEndsWritten) Copy.LastChar = 0;
    LineEndsWritten = false;
    SeparateLineEnds(Text[0]);
  }
  // Tokens that stood together in the input stay together (a number takes "E", so
  // «0..EVP_MAX» arrives as «0..E» «VP_MAX»); a blank goes in only where something dropped
  // between two tokens would otherwise join them.
  if (DroppedBefore && Scanner.RunsTogether(Copy.LastChar, Text[0])) Writer.WriteChar(u' ');
  return true;
}

void TOutputRule::Write(const char16_t* Text, std::uint32_t Length) {
  if (Length == 0) return;
  if (KeepLines) LastWritten = Text[Length - 1];
  Copy.LastChar = Text[Length - 1];
  Writer.WriteChars(Text, Length);
}

bool TOutputRule::TakeToken() {
  const char16_t* Text = Scanner.Text.get();
  const std::uint32_t Length = Scanner.TextLength;
  if (InPieces) [[unlikely]] {
    InPieces = false;
    if (PiecesWritten) Write(Text, Length);
    if (LeavingOut) LeaveOut(Text, Length);
    LeavingOut = false;
    return false;
  }
  if (!Begin(Scanner.TokenKind, Text, Length, Scanner.DroppedBefore)) {
    if (LeavingOut) LeaveOut(Text, Length);
    LeavingOut = false;
    return false;
  }
  Write(Text, Length);
  return true;
}

void TOutputRule::TakeBackPieces() {
  if (InPieces && PiecesWritten) Writer.Retract(PiecesFrom);
}

// With -l the line ends of a comment left out are written, as for any text removed: an LF that
// did not stand just after a CR in it, or that follows the CR that ended an included file,
// gets a blank between it and a CR written last, so that the two still end two lines.
void TOutputRule::LeaveOut(const char16_t* Text, std::uint32_t Length) {
  if (!KeepLines) return;
  for (std::uint32_t I = 0; I < Length; ++I) {
    const char16_t C = Text[I];
    const char16_t Before = std::exchange(LeftOutLast, C);
    if (C != u'\r' && C != u'\n') continue;
    if (C == u'\n' && (Before != u'\r' || Scanner.SourceEndsBefore(I))) SeparateLineEnds(C);
    Writer.WriteChar(C);
    LastWritten = C;
    LineEndsWritten = true;
  }
}

// A long token comes in pieces, the first of which decides for the whole token.
void TOutputRule::PieceHandler(void* Data, const char16_t* Text, std::uint32_t Length) {
  auto& Rule = *static_cast<TOutputRule*>(Data);
  if (!Rule.InPieces) {
    Rule.InPieces = true;
    Rule.PiecesFrom = Rule.Writer.Position();
    Rule.PiecesWritten = Rule.Begin(Rule.Scanner.TokenKind, Text, Length,
                                    Rule.Scanner.DroppedBeforeToken());
  }
  if (Rule.PiecesWritten) Rule.Write(Text, Length);
  if (Rule.LeavingOut) Rule.LeaveOut(Text, Length);
}

void TOutputRule::SeparateLineEnds(char16_t First) {
  if (LastWritten == u'\r' && First == u'\n') Writer.WriteChar(u' ');
}

// With -l the line ends of removed text go straight to the output, in input order.
void TOutputRule::LineEndsHandler(void* Data, const char16_t* Ends, std::uint32_t Count) {
  auto& Rule = *static_cast<TOutputRule*>(Data);
  Rule.SeparateLineEnds(Ends[0]);
  Rule.Writer.WriteChars(Ends, Count);
  Rule.LastWritten = Ends[Count - 1];
  Rule.LineEndsWritten = true;
}
