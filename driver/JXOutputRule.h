#pragma once
// The output rule: which of the tokens the scanner delivers are written, and what goes between
// them. Runs of empty lines collapse to one and a line left blank by a removal vanishes; a
// blank keeps apart two tokens that a removal brought together where they would otherwise read
// as one; with -C1 only the first comment stays; with -l every blank and line break is written,
// and so are the line ends of the text the scanner removes, so that each line stays where it
// was; a token that fails after its first pieces were written (a string that a line end cuts
// short) takes them back. The token loop hands it each token; between two of them it lets the
// span copy write under the same rule.

#include "scanner/JXPascalScanner.h"
#include "unicode/JXUnicode.h"

#include <cstdint>

class TOutputRule {
public:
  // KeepLines for -l, KeepFirstComment for -C1. The rule takes the scanner's handlers for the
  // pieces of long tokens and for the line ends of removed text until it goes.
  TOutputRule(TJXPascalScanner& AScanner, TJXUnicodeWriter& AWriter, bool AKeepLines,
              bool AKeepFirstComment);
  ~TOutputRule();
  TOutputRule(const TOutputRule&) = delete;
  TOutputRule& operator=(const TOutputRule&) = delete;

  // Lets the span copy write, by this rule, the plain text that the scanner offers from its
  // buffer (PlainWindow), and hands back where it stopped. Nothing is copied unless the writer
  // writes each character as the byte of its value, as the copy does.
  void CopyPlainText();
  // The span copy stops before the keyword implementation, after which -n ends the run.
  bool StopAtImplementation = false;
  // The token NextToken delivered: written or left out by the rule. True when it was written
  // whole here (not in pieces).
  bool TakeToken();
  // The run ends with an error inside a token: what its pieces wrote is taken back, so that
  // the output ends with the last whole token.
  void TakeBackPieces();

private:
  bool Begin(TPascalToken Kind, const char16_t* Text, std::uint32_t Length, bool DroppedBefore);
  void Write(const char16_t* Text, std::uint32_t Length);
  static void PieceHandler(void* Data, const char16_t* Text, std::uint32_t Length);
  static void LineEndsHandler(void* Data, const char16_t* Ends, std::uint32_t Count);
  // A CR and an LF that removed text brought together would end one line where they ended
  // two: a blank keeps them apart.
  void SeparateLineEnds(char16_t First);
  // The text (or a piece of it) of a comment that -C1 leaves out.
  void LeaveOut(const char16_t* Text, std::uint32_t Length);

  TJXPascalScanner& Scanner;
  TJXUnicodeWriter& Writer;
  const bool KeepLines;
  const bool KeepFirstComment;
  TPlainCopyState Copy;  // the rule's state and the last character written
  // With -l: a line end of removed text was written since the last token, and the last
  // character written, token or line end.
  bool LineEndsWritten = false;
  char16_t LastWritten = 0;
  // The token being read has handed out pieces; whether they are written, and where the
  // output stood before the first.
  bool InPieces = false;
  bool PiecesWritten = false;
  std::uint64_t PiecesFrom = 0;
  // With -C1: the first comment has been written; a comment was left out since the last
  // token that the scanner delivered; the token being read is a comment left out, and the last
  // character of it so far.
  bool FirstCommentWritten = false;
  bool CommentLeftOut = false;
  bool LeavingOut = false;
  char16_t LeftOutLast = 0;
};
