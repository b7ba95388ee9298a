#pragma once
// The span copy: the plain text between two tokens that need the token loop, copied from the
// input buffer to the writer in whole stretches. The bytes are classified 64 at a time into
// events (line ends, strings, comments, directives, illegal characters, the letters "asm" and
// "imp") and blanks, by the byte classes of the token grammar; the bytes between two events
// are plain tokens that need nothing, and each event is one token. A line break that the next
// line's text follows is only counted. The copy stops before the first token that needs more,
// which the token loop then reads.

#include "scanner/JXPascalTokens.h"
#include "unicode/JXUnicode.h"

#include <cstdint>

// A client's rule for blank runs and line breaks: Next gives the state after a token by the
// state before it and the token's column (0 for any other token, 1 for a blank run, 2 for a
// line break), or PlainDrop when the token is left out. The copy needs a rule that drops only
// at the start of a line, and its states: after any token but blanks and line breaks (Text,
// the same from every state), after a blank run that follows it (Blank; from Text and Blank
// nothing is dropped), after a line break that follows either (Line) and after a blank run
// that follows that (Indent: the copy needs a rule that keeps the blanks indenting a line).
inline constexpr std::uint8_t PlainDrop = 0xFF;
struct TPlainCopyRule {
  const std::uint8_t (*Next)[3];
  std::uint8_t Text;
  std::uint8_t Blank;
  std::uint8_t Line;
  std::uint8_t Indent;
};

// The classes of the last block of 64 bytes that a copy read, for the next copy in the same
// buffer: where the copy ends before a token that the token loop reads (a directive), the next
// one starts a few bytes later, often in the same block, and reads its classes from here.
struct TKeptBlock {
  const std::uint8_t* Base = nullptr;  // null: none kept
  const std::uint8_t* From = nullptr;  // the first byte whose classes were read
  std::uint64_t BufferFill = 0;        // TSpanSettings::BufferFill of the buffer read
  bool Implementation = false;         // the settings' StopAtImplementation
  std::uint64_t Events = 0, NonBlanks = 0, LineEnds = 0, Breaks = 0;
};

// What a client that copies the delivered tokens to a writer has written, for the span copy,
// which copies on its behalf: the state of its rule and the last character written.
struct TPlainCopyState {
  const TPlainCopyRule* Rule = nullptr;
  std::uint8_t State = 0;
  char16_t LastChar = 0;  // the last character written, 0 when the last token was left out
  TKeptBlock Kept;        // of the copy's own, kept from one call to the next
};

// A directive that the copy met where it copies no directive by itself, for its client to
// decide: the bytes from Start to End, the name and what follows it from the byte after Dollar
// up to InsideEnd, its closing characters; and where the copy stands after it, as TSpanEnd
// gives it: the line ends passed from the copy's start, and the first byte after the last of
// them, or null. Skipped: the directive stands in a branch that the copy passes over (below),
// and Lines and LineFrom are not set.
struct TSpanDirective {
  const std::uint8_t* Start = nullptr;
  const std::uint8_t* End = nullptr;
  const std::uint8_t* Dollar = nullptr;
  const std::uint8_t* InsideEnd = nullptr;
  std::uint32_t Lines = 0;
  const std::uint8_t* LineFrom = nullptr;
  bool Skipped = false;
};
// The client's answer: the directive is copied, dropped as a removed comment is, or the copy
// ends before it, so that the token loop reads it. With daPassOver it is dropped with the
// branch after it, which the copy passes over as the token loop passes over a branch left out
// (comments and strings whole), handing the client each directive in it, Skipped, until one
// that the client answers with daDrop, which ends the branch and is dropped with it; daPassOver
// goes on. daStop, also for a directive in the branch, or the end of the buffer before the
// branch ends, leaves the directive that opened it to the token loop; the client changes
// nothing until it answers daDrop.
enum TDirectiveAnswer : std::uint8_t { daStop, daKeep, daDrop, daPassOver };
using TDirectiveHandler = TDirectiveAnswer (*)(void* Client, const TSpanDirective& Directive);

// What the copy may take besides plain tokens, blank runs, line breaks and strings.
struct TSpanSettings {
  bool CopyComments = true;     // comments are copied; otherwise each one ends the copy
  bool RemoveComments = false;  // comments are dropped (before CopyComments is looked at)
  bool CopyDirectives = false;  // directives other than $IFOPT are copied: nothing reads them
  // With CopyDirectives: the directives that the scanner knows no kind for are dropped, as
  // comments are under RemoveComments (with -$, where nothing reads their names); a directive
  // the copy cannot name surely ends the copy.
  bool RemoveUnknownDirectives = false;
  // Comments nest, each kind counting itself, and "{$" directives nest as "{" comments do.
  bool NestedComments = false;
  bool ModeDirectives = false;  // {$MODE} and {$MODESWITCH} change the rules: the loop reads them
  // The line ends of each comment dropped are written in its place (with -l), a blank between
  // a CR and an LF that did not stand together, so that they still end two lines.
  bool WriteDroppedLineEnds = false;
  bool StopAtImplementation = false;  // the keyword implementation ends the copy (for -n)
  // A number that no other filling of any buffer had, for the buffer the copy reads, or 0 where
  // the client gives none: the classes kept by a copy from the same filling are read again.
  std::uint64_t BufferFill = 0;
  TJoinRules Joins;             // for the blank that keeps two tokens apart
  // Without CopyDirectives: each directive goes to Directives, called with DirectiveClient,
  // where it is set; otherwise each one ends the copy.
  TDirectiveHandler Directives = nullptr;
  void* DirectiveClient = nullptr;
};

// Where a copy ended.
struct TSpanEnd {
  const std::uint8_t* Stop = nullptr;      // the first byte of the token the loop reads next
  std::uint32_t Lines = 0;                 // the line ends passed
  const std::uint8_t* LineFrom = nullptr;  // the first byte after the last of them, or null
  bool AfterDroppedComment = false;        // the token at Stop follows a comment left out
  // With WriteDroppedLineEnds, where the token at Stop follows dropped comments: the last
  // character written, a line end of theirs or the last written before them; else 0.
  char16_t LastWritten = 0;
};

// Copies the whole tokens of [Start, End) that are plain to Writer, with blank runs and line
// breaks going or staying by State's rule, and updates State. Start is the first byte of a
// token; Stop == Start when nothing was copied.
TSpanEnd CopySpans(const std::uint8_t* Start, const std::uint8_t* End,
                   const TSpanSettings& Settings, TPlainCopyState& State,
                   TJXUnicodeWriter& Writer);

// For tests: the widest vectors the copy may use, in bytes: 32 (the default: the widest the
// processor has), 16, or 1 for the portable path, one byte at a time. Returns the width now in
// use.
unsigned SetPlainCopyVectors(unsigned Bytes);
