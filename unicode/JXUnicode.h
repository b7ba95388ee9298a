#pragma once
// The buffered character reader (bytes become 16-bit characters of the same value, with line
// and column counting and a stack of suspended sources) and the buffered character writer.

#include "streams/JXStreams.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

class TJXUnicodeBase {};

// The replaceable messages of this module, indexed by id.
enum TUnicodeMessage : std::uint8_t {
  umTokenTooLong,  // "Token too long"
};
extern const char* const UnicodeMessages[];

// A character test for the run operations.
using TCharTest = bool (*)(char16_t C);

class TJXUnicodeReader;

// One suspended source.
struct TSavedSource {
  std::unique_ptr<TSavedSource> Next;  // the entry below; null at the bottom
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  std::unique_ptr<std::uint8_t[]> Buffer;
  std::uint32_t BufferBlock = 0;  // the size of Buffer
  std::uint32_t BufferSize = 0;
  std::uint32_t BufferPos = 0;
  TJXStream* Stream = nullptr;  // owned when the reader's OwnsStreams is set
  char16_t LastChar = 0;
  std::u16string FileName;  // the source entered when this entry was pushed
  bool Silent = false;      // that source is read without collecting text
  const TSavedSource* OuterSilent = nullptr;  // the reader's SilentSource before this one
};

class TJXUnicodeReader : public TJXUnicodeBase {
public:
  using TReadCharFunc = bool (*)(TJXUnicodeReader& Reader, char16_t& C);
  static constexpr std::uint32_t BlockSize = 4096;

  TJXUnicodeReader();
  TJXUnicodeReader(const TJXUnicodeReader&) = delete;
  TJXUnicodeReader& operator=(const TJXUnicodeReader&) = delete;
  virtual ~TJXUnicodeReader();  // frees SavedSources (their streams with OwnsStreams), never Stream

  // Attach a source (nullptr detaches). The previous stream is not freed.
  void SetStream(TJXStream* S);
  // Advance one character without collecting; returns the new HasChar.
  bool ReadChar();
  // Append CurrentChar to Text, then advance (the failed read is counted too).
  bool AddAndReadChar();
  void AddCurrentChar();
  void AddWhile(TCharTest Test);
  void SkipWhile(TCharTest Test);
  void AddUntil(char16_t C);
  void SkipUntil(char16_t C);
  void AddUntilEither(char16_t C1, char16_t C2);
  void SkipUntilEither(char16_t C1, char16_t C2);
  void AddUntilTest(TCharTest Test);
  void AddWhiteSpace();
  void SkipWhiteSpace();
  // Suspend the current source; the caller then attaches the new one with SetStream.
  void PushSource();
  // Resume the newest suspended source; false when there is none.
  bool PopSource();
  // Marks the newest suspended entry Silent: the source entered after its push is read
  // silently.
  void MarkSilent();
  void ResetPosition();

  static bool ReadByteAsChar(TJXUnicodeReader& Reader, char16_t& C);

  // Dropped text: between BeginDrop and EndDrop the characters that the reader passes over
  // are dropped, and the CR and LF characters among them that come from a source that is not
  // silent are handed to OnDroppedLineEnds, in input order. Both do nothing while the event is
  // not assigned. A drop may run across the end of a source; no source may be entered during
  // one.
  void BeginDrop() {
    if (OnDroppedLineEnds.Assigned()) StartDrop();
  }
  void EndDrop() {
    if (Dropping) FinishDrop();
  }
  // Ends a drop without handing out what is left of it (an error has ended the scan, or what
  // was passed over since the drop began stays after all).
  void CancelDrop() { Dropping = DropHeldCR = false; }
  // Within a drop: hands out what it has passed over so far and goes on from the current
  // character, so that CancelDrop would keep only what follows. DropHandedOut then tells
  // whether line ends of it were handed out since (at the end of a block).
  void RestartDrop() {
    if (!Dropping) return;
    FinishDrop();
    StartDrop();
    DropHandedOut = false;
  }
  bool DropHandedOut = false;
  // Hands the CR and LF characters among P[0..Count) to OnDroppedLineEnds, when assigned.
  void DropLineEnds(const char16_t* P, std::uint32_t Count) {
    if (OnDroppedLineEnds.Assigned()) HandOutLineEnds(P, Count);
  }

  // Text holds at most this many characters; a longer token raises Exception "Token too long".
  static constexpr std::uint32_t MaxTextLength = 0x80000000u;

  // A long token in pieces. While TextPieces is tpHandOut and OnTextPiece is assigned, or while
  // it is tpDiscard, Text does not grow past about PieceLength characters: what it holds is
  // handed to OnTextPiece (or dropped, its line ends handed to OnDroppedLineEnds as in a drop,
  // unless a drop passes them already or the source is silent) and Text starts again empty,
  // and PiecesHanded counts the pieces. The scanner allows it for the tokens whose text nothing
  // else reads.
  enum TTextPieces : std::uint8_t { tpKeep = 0, tpHandOut = 1, tpDiscard = 2 };
  static constexpr std::uint32_t PieceLength = 65536;
  TTextPieces TextPieces = tpKeep;
  std::uint32_t PiecesHanded = 0;
  TMethod<const char16_t*, std::uint32_t> OnTextPiece;

  // The size of the blocks read from the outermost source, set before it is attached. The
  // first LargeBlockDepth levels of included sources are read in blocks of that size too, the
  // deeper ones in BlockSize blocks, so that a deep nesting of them stays small.
  std::uint32_t OuterBlockSize = BlockSize;
  static constexpr std::uint32_t LargeBlockDepth = 8;

  bool HasChar = false;
  char16_t CurrentChar = 0;
  char16_t PreviousChar = 0;
  // The character source: ReadByteAsChar, set by the constructor, the only one there is. The
  // reader's runs and the scanner read the buffer straight as it does.
  TReadCharFunc ReadCharFunc;
  std::int32_t Line = 1;
  std::int32_t Column = 0;
  std::unique_ptr<std::uint8_t[]> Buffer;  // BufferBlock bytes while a stream is attached
  std::uint32_t BufferBlock = 0;
  std::uint32_t BufferSize = 0;
  std::uint32_t BufferPos = 0;
  std::uint64_t BufferFill = 0;  // a number that no other filling of any buffer had
  TJXStream* Stream = nullptr;  // never freed by the reader while current
  bool OwnsStreams = false;     // free the streams of sources left or still suspended
  std::unique_ptr<TSavedSource> SavedSources;
  std::unique_ptr<char16_t[]> Text;  // the collected characters
  std::uint32_t TextLength = 0;
  std::uint32_t TextCapacity = 0;
  // The newest entry of SavedSources marked Silent, or null. It changes only when such an
  // entry is marked or left, so a user that compares two readings learns whether a silently
  // read source ended in between.
  const TSavedSource* SilentSource = nullptr;
  // Receives the line ends of dropped text, a few hundred characters at most per call: CR and
  // LF, and a blank between a CR and an LF that did not stand together, so that they still
  // end two lines. A CR LF pair is never split between two calls.
  TMethod<const char16_t*, std::uint32_t> OnDroppedLineEnds;
  // The last source that ended just after a CR collected in Text: the piece of Text
  // (PiecesHanded) and the length it had then, where the next source's characters begin, and
  // the suspended entry that was current while it was read (0 once another source is entered,
  // which may take that entry's place). A CR there and an LF after it end two lines.
  struct TLoneCR {
    std::uintptr_t Entry = 0;
    std::uint32_t Piece = 0;
    std::uint32_t Length = 0;
  } LoneCR;

protected:
  // Refills Buffer from Stream; at the end of an included source it resumes the source below.
  // False when no more input is there.
  bool FillBuffer();
  // Allocates Buffer for the current source when it has none.
  void AllocateBuffer();
  void GrowText();
  void ClearSavedSources();
  // One step forward: PreviousChar takes CurrentChar, the next character (if any) replaces
  // CurrentChar and the line and column rule counts it.
  bool Advance();
  bool ReadNext();
  void CountPosition();
  // The line and column rule for one step from Prev to Cur.
  static void CountStep(char16_t Prev, char16_t Cur, std::int32_t& ALine, std::int32_t& AColumn);
  // The line and column rule for the Count steps from Prev to Bytes[0], Bytes[0] to Bytes[1],
  // and so on to Bytes[Count - 1].
  static void CountSteps(char16_t Prev, const std::uint8_t* Bytes, std::uint32_t Count,
                         std::int32_t& ALine, std::int32_t& AColumn);
  // Appends CurrentChar and the Count bytes at Bytes, widened, to Text.
  void AddCurrentAndBytes(const std::uint8_t* Bytes, std::uint32_t Count);
  // Makes room in Text for Count more characters, with the capacities that appending them one
  // at a time would reach. False when that would pass MaxTextLength: the caller then appends
  // one at a time, which raises at the exact character.
  bool ReserveText(std::uint32_t Count);
  // Hands out (or drops) what Text holds by TextPieces: true when Text was emptied.
  JX_COLD bool TakeTextPiece();
  // The first byte in [P, End) for which Stop holds, or End.
  template <typename TStop>
  static const std::uint8_t* FindStop(const std::uint8_t* P, const std::uint8_t* End, TStop Stop);
  // A run over what is left of the current buffer, with Find locating the stop byte in a range
  // of it. Requires HasChar and a current character that does not stop. True when it stopped
  // on a byte of the buffer, which is then current; false when the buffer was used up first:
  // its last byte is then current, not yet appended, and the next step has to refill.
  // LineEnds false promises that neither CurrentChar nor any byte before the stop byte is a CR
  // or LF (the run's test refuses both), so each step adds a column.
  template <bool Add, bool LineEnds = true, typename TFind> bool RunInBuffer(TFind Find);
  // The loop of every run operation: passes over characters (appending them when Add) until
  // Stop holds for the new CurrentChar or the input ends. Find locates the first stopping byte
  // of a range of the buffer (the same test as Stop, on bytes).
  template <bool Add, typename TStop, typename TFind> void Run(TStop Stop, TFind Find);
  template <bool Add, typename TStop> void Run(TStop Stop);

private:
  JX_COLD void StartDrop();
  JX_COLD void FinishDrop();
  JX_COLD void HandOutLineEnds(const char16_t* P, std::uint32_t Count);
  // Hands the line ends among Buffer[From..To) to OnDroppedLineEnds, after a CR held back
  // from the block before, unless the current source is silent. AtBlockEnd: the next block
  // follows, so a CR at the end is held back for it.
  void DropBuffered(std::uint32_t From, std::uint32_t To, bool AtBlockEnd);
  // The index in Buffer of the current character (when there is one), or of the next byte.
  std::uint32_t CurrentIndex() const { return BufferPos - (HasChar && BufferPos > 0 ? 1 : 0); }

  bool Dropping = false;
  bool DropHeldCR = false;     // the block before ended with a dropped CR, not yet handed out
  std::uint32_t DropFrom = 0;  // Buffer index of the first dropped byte not yet handed out
};

class TJXUnicodeWriter : public TJXUnicodeBase {
public:
  using TWriteCharFunc = bool (*)(TJXUnicodeWriter& Writer, char16_t C);
  static constexpr std::uint32_t BlockSize = 4096;

  TJXUnicodeWriter();
  TJXUnicodeWriter(const TJXUnicodeWriter&) = delete;
  TJXUnicodeWriter& operator=(const TJXUnicodeWriter&) = delete;
  virtual ~TJXUnicodeWriter();  // writes pending bytes, swallowing errors; never frees Stream

  // Attach (pending bytes go to the previous stream first) or detach with nullptr.
  // Every block goes through the stream's WriteAll, so a short write raises EWriteError.
  void SetStream(TJXStream* S);
  void WriteChar(char16_t C);
  void WriteChars(const char16_t* P, std::uint32_t Count);
  // Bytes that stand for the characters of the same value, as the reader reads them: with the
  // byte sink they are copied as they are.
  void WriteBytes(const std::uint8_t* P, std::uint32_t Count);
  // WriteBytes for bytes that stay where they are until SettleReferences: a long run is not
  // copied into the buffer but goes to the stream from its place, in order with what is
  // written around it. The caller settles before the bytes change or go.
  void WriteBytesInPlace(const std::uint8_t* P, std::uint32_t Count);
  // Nothing that WriteBytesInPlace took is left where it was: a long stretch of such bytes
  // goes to the stream with the pending ones, a short one into the buffer.
  void SettleReferences() {
    if (PieceCount != 0) SettlePieces();
  }
  // The bytes written since the stream was attached, the pending ones included.
  std::uint64_t Position() const { return BytesWritten + BufferLength + BytesInPlace; }
  // Takes back what was written from Pos on: the pending bytes go, and what the stream already
  // has is cut off where it can be repositioned and resized (a file); elsewhere it stays.
  void Retract(std::uint64_t Pos);
  void WriteReplacementChar();

  static bool WriteCharAsByte(TJXUnicodeWriter& Writer, char16_t C);

  std::unique_ptr<std::uint8_t[]> Buffer;
  std::uint32_t BufferCapacity = 0;
  std::uint32_t BufferLength = 0;
  TWriteCharFunc WriteCharFunc;
  TJXStream* Stream = nullptr;  // not owned
  char16_t ReplacementChar = u'?';
  // The size of the buffer that SetStream allocates, set before a stream is attached.
  std::uint32_t OutBlockSize = BlockSize;
  std::uint64_t BytesWritten = 0;  // handed to the stream since it was attached

  // Runs shorter than this are copied by WriteBytesInPlace: a piece of its own costs more.
  static constexpr std::uint32_t MinPieceInPlace = 512;
  // The most pieces pending at once: bytes in place and the stretches of the buffer between.
  static constexpr std::uint32_t MaxPieces = 64;

protected:
  // Hands the pending bytes to the stream's WriteAll (all pieces, with WriteAllPieces); raises
  // EWriteError when none is attached. The pending bytes are gone even when that fails.
  void FlushBuffer();
  // WriteChars for a run that fills the buffer, or for another sink or replacement.
  void WriteCharsInBlocks(const char16_t* P, std::uint32_t Count);
  void WriteBytesInBlocks(const std::uint8_t* P, std::uint32_t Count);

private:
  // The pending output is Pieces[0..PieceCount) and then Buffer[TailFrom..BufferLength). A
  // piece is a stretch of Buffer (from offset 0 on, one after the other) or bytes in place.
  struct TPiece {
    const std::uint8_t* Data;
    std::uint32_t Count;
    bool InPlace;
  };
  void AddPieceInPlace(const std::uint8_t* P, std::uint32_t Count);
  void SettlePieces();
  // Hands Pieces and the tail to the stream and empties both.
  void WritePieces();
  TPiece Pieces[MaxPieces];
  std::uint32_t PieceCount = 0;
  std::uint32_t TailFrom = 0;
  std::uint64_t BytesInPlace = 0;  // the pending bytes of the pieces in place
};

// ---------------------------------------------------------------------------------------------
// Inline hot paths: the next byte of the current buffer, the advance step, the run operations
// and the byte sink. Refill, growth of Text and flushing stay out of line.

inline bool TJXUnicodeReader::ReadByteAsChar(TJXUnicodeReader& Reader, char16_t& C) {
  if (Reader.BufferPos >= Reader.BufferSize && !Reader.FillBuffer()) return false;
  C = Reader.Buffer[Reader.BufferPos++];
  return true;
}

inline bool TJXUnicodeReader::ReadNext() {
  return ReadByteAsChar(*this, CurrentChar);  // the one source: inline
}

// CR LF ends one line: the LF keeps the line and column of its CR. Counting wraps instead of
// overflowing on inputs with more than 2^31 lines or columns.
inline void TJXUnicodeReader::CountStep(char16_t Prev, char16_t Cur, std::int32_t& ALine,
                                        std::int32_t& AColumn) {
  if (Prev == u'\n' || (Prev == u'\r' && Cur != u'\n')) {
    ALine = std::int32_t(std::uint32_t(ALine) + 1);
    AColumn = 1;
  } else if (Prev != u'\r') {
    AColumn = std::int32_t(std::uint32_t(AColumn) + 1);
  }
}

inline void TJXUnicodeReader::CountPosition() {
  CountStep(PreviousChar, CurrentChar, Line, Column);
}

inline bool TJXUnicodeReader::Advance() {
  PreviousChar = CurrentChar;
  bool Read = ReadNext();
  if (Read) CountPosition();
  return Read;
}

inline bool TJXUnicodeReader::ReadChar() {
  HasChar = Advance();
  return HasChar;
}

// The read that finds no more input is counted too, so the position ends just after the last
// character.
inline bool TJXUnicodeReader::AddAndReadChar() {
  AddCurrentChar();
  PreviousChar = CurrentChar;
  HasChar = ReadNext();
  CountPosition();
  return HasChar;
}

inline void TJXUnicodeReader::AddCurrentChar() {
  if (TextLength >= TextCapacity) GrowText();
  Text[TextLength++] = CurrentChar;
}

JX_HOT_INLINE void TJXUnicodeReader::AddCurrentAndBytes(const std::uint8_t* Bytes, std::uint32_t Count) {
  if (TextCapacity - TextLength <= Count && !ReserveText(Count + 1)) {
    AddCurrentChar();
    for (std::uint32_t I = 0; I < Count; ++I) {
      if (TextLength >= TextCapacity) GrowText();
      Text[TextLength++] = Bytes[I];
    }
    return;
  }
  char16_t* Out = Text.get() + TextLength;
  Out[0] = CurrentChar;
  for (std::uint32_t I = 0; I < Count; ++I)
    Out[I + 1] = Bytes[I];
  TextLength += Count + 1;
}

namespace JXUnicodeDetail {
// The line ends among Bytes[0..Count): every LF, and every CR that no LF follows. Bytes[Count]
// must be readable: it tells whether the last CR has its LF.
inline std::uint32_t CountLineEnds(const std::uint8_t* Bytes, std::uint32_t Count) {
  std::uint32_t Ends = 0;
  std::uint32_t I = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen bytes a step, counted in byte lanes that are summed before they can overflow.
  const __m128i Lf = _mm_set1_epi8(10);
  const __m128i Cr = _mm_set1_epi8(13);
  const __m128i Zero = _mm_setzero_si128();
  const auto LineEndLanes = [&](std::uint32_t At) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + At));
    const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + At + 1));
    const __m128i LoneCr = _mm_andnot_si128(_mm_cmpeq_epi8(Next, Lf), _mm_cmpeq_epi8(V, Cr));
    return _mm_or_si128(_mm_cmpeq_epi8(V, Lf), LoneCr);
  };
  while (I + 16 <= Count) {
    __m128i Lanes = Zero;
    const std::uint32_t Stop = Count - I > 16 * 255 ? I + 16 * 255 : Count;
    for (; I + 16 <= Stop; I += 16)
      Lanes = _mm_sub_epi8(Lanes, LineEndLanes(I));
    const __m128i Sums = _mm_sad_epu8(Lanes, Zero);
    Ends += std::uint32_t(_mm_cvtsi128_si32(Sums)) + std::uint32_t(_mm_extract_epi16(Sums, 4));
  }
  // The rest: the last sixteen bytes, without the lanes counted already.
  if (I != Count && Count >= 16) {
    // Few line ends at a time: a bit at a time costs less than a population count without
    // the processor's instruction for it.
    const auto Lanes = std::uint32_t(_mm_movemask_epi8(LineEndLanes(Count - 16)));
    for (std::uint32_t Mask = Lanes >> (16 - (Count - I)); Mask != 0; Mask &= Mask - 1)
      ++Ends;
    return Ends;
  }
#endif
  for (; I < Count; ++I)
    Ends += std::uint32_t(Bytes[I] == u'\n') +
            std::uint32_t(Bytes[I] == u'\r' && Bytes[I + 1] != u'\n');
  return Ends;
}

// One past the last CR or LF among Bytes[0..Count), or 0 when there is none.
inline std::uint32_t AfterLastLineEnd(const std::uint8_t* Bytes, std::uint32_t Count) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i Lf = _mm_set1_epi8(10);
  const __m128i Cr = _mm_set1_epi8(13);
  const auto LineEnds = [&](std::uint32_t At) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + At));
    return std::uint32_t(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(V, Lf), _mm_cmpeq_epi8(V, Cr))));
  };
  if (Count >= 16) {
    for (; Count >= 16; Count -= 16)
      if (const std::uint32_t Mask = LineEnds(Count - 16); Mask != 0)
        return Count - std::uint32_t(std::countl_zero(Mask << 16));
    // The first bytes: the first sixteen, those searched already left out.
    if (Count == 0) return 0;
    const std::uint32_t Mask = LineEnds(0) & ((1u << Count) - 1);
    return Mask == 0 ? 0 : 16 - std::uint32_t(std::countl_zero(Mask << 16));
  }
#endif
  while (Count > 0 && Bytes[Count - 1] != u'\r' && Bytes[Count - 1] != u'\n')
    --Count;
  return Count;
}

// The first byte equal to C1 or C2 in [P, End), or End.
inline const std::uint8_t* FindEither(const std::uint8_t* P, const std::uint8_t* End,
                                      std::uint8_t C1, std::uint8_t C2) {
#if defined(__SSE2__) || defined(_M_X64)
  if (End - P >= 16) {
    const __m128i V1 = _mm_set1_epi8(char(C1));
    const __m128i V2 = _mm_set1_epi8(char(C2));
    const auto Matches = [&](const std::uint8_t* Q) {
      const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q));
      return std::uint32_t(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(V, V1), _mm_cmpeq_epi8(V, V2))));
    };
    for (; End - P > 16; P += 16)
      if (const std::uint32_t Mask = Matches(P); Mask != 0) return P + std::countr_zero(Mask);
    // The last sixteen bytes, which may overlap those searched already: none of them matched.
    const std::uint32_t Mask = Matches(End - 16);
    return Mask == 0 ? End : End - 16 + std::countr_zero(Mask);
  }
#endif
  while (P != End && *P != C1 && *P != C2)
    ++P;
  return P;
}
}  // namespace JXUnicodeDetail

inline void TJXUnicodeReader::CountSteps(char16_t Prev, const std::uint8_t* Bytes,
                                         std::uint32_t Count, std::int32_t& ALine,
                                         std::int32_t& AColumn) {
  if (Count == 0) return;
  // Only a line end among the characters stepped from (Prev and all bytes but the last)
  // changes the line; without one every step adds a column.
  const std::uint32_t Last = JXUnicodeDetail::AfterLastLineEnd(Bytes, Count - 1);
  if (Last == 0 && Prev != u'\r' && Prev != u'\n') {
    AColumn = std::int32_t(std::uint32_t(AColumn) + Count);
    return;
  }
  // Bytes[Last - 1] (or Prev when Last is 0) is the last line end stepped from. A CR whose LF
  // is the last byte keeps the column of the CR, which only the step-by-step rule gets right.
  const char16_t End = Last == 0 ? Prev : Bytes[Last - 1];
  if (End == u'\r' && Bytes[Last] == u'\n') {
    for (std::uint32_t I = 0; I < Count; ++I) {
      CountStep(Prev, Bytes[I], ALine, AColumn);
      Prev = Bytes[I];
    }
    return;
  }
  // Every LF stepped from ends a line, and every CR that no LF follows.
  std::uint32_t Ends = (Prev == u'\n' || (Prev == u'\r' && Bytes[0] != u'\n')) ? 1 : 0;
  Ends += JXUnicodeDetail::CountLineEnds(Bytes, Last);
  ALine = std::int32_t(std::uint32_t(ALine) + Ends);
  AColumn = std::int32_t(Count - Last);
}

template <typename TStop>
inline const std::uint8_t* TJXUnicodeReader::FindStop(const std::uint8_t* P,
                                                      const std::uint8_t* End, TStop Stop) {
  while (P != End && !Stop(char16_t(*P)))
    ++P;
  return P;
}

template <bool Add, bool LineEnds, typename TFind>
inline bool TJXUnicodeReader::RunInBuffer(TFind Find) {
  if (BufferPos >= BufferSize) return false;
  const std::uint8_t* First = Buffer.get() + BufferPos;
  const std::uint8_t* End = Buffer.get() + BufferSize;
  const std::uint8_t* Found = Find(First, End);
  const bool Stopped = Found != End;
  // The bytes read: those before the stop byte, and the stop byte itself.
  const auto Steps = std::uint32_t(Found - First) + (Stopped ? 1 : 0);
  if constexpr (Add) AddCurrentAndBytes(First, Steps - 1);
  if constexpr (LineEnds)
    CountSteps(CurrentChar, First, Steps, Line, Column);
  else
    Column = std::int32_t(std::uint32_t(Column) + Steps);
  PreviousChar = Steps >= 2 ? char16_t(First[Steps - 2]) : CurrentChar;
  CurrentChar = First[Steps - 1];
  BufferPos += Steps;
  return Stopped;
}

template <bool Add, typename TStop, typename TFind>
inline void TJXUnicodeReader::Run(TStop Stop, TFind Find) {
  if (!HasChar || Stop(CurrentChar)) return;
  for (;;) {
    if (RunInBuffer<Add>(Find)) return;
    // The buffer is used up (or another character source is installed): one step, which
    // refills or resumes a suspended source.
    if constexpr (Add) AddCurrentChar();
    HasChar = Advance();
    if (!HasChar || Stop(CurrentChar)) return;
  }
}

template <bool Add, typename TStop> inline void TJXUnicodeReader::Run(TStop Stop) {
  Run<Add>(Stop, [Stop](const std::uint8_t* P, const std::uint8_t* End) {
    return FindStop(P, End, Stop);
  });
}

namespace JXUnicodeDetail {
// The first byte equal to C in [P, End), or End; a character above 255 is no byte.
inline const std::uint8_t* FindByte(const std::uint8_t* P, const std::uint8_t* End, char16_t C) {
  if (C > 0xFF) return End;
  const void* Found = std::memchr(P, C, std::size_t(End - P));
  return Found ? static_cast<const std::uint8_t*>(Found) : End;
}
}  // namespace JXUnicodeDetail

inline void TJXUnicodeReader::AddWhile(TCharTest Test) {
  Run<true>([Test](char16_t C) { return !Test(C); });
}
inline void TJXUnicodeReader::SkipWhile(TCharTest Test) {
  Run<false>([Test](char16_t C) { return !Test(C); });
}
inline void TJXUnicodeReader::AddUntil(char16_t C) {
  Run<true>([C](char16_t X) { return X == C; },
            [C](const std::uint8_t* P, const std::uint8_t* End) {
              return JXUnicodeDetail::FindByte(P, End, C);
            });
}
inline void TJXUnicodeReader::SkipUntil(char16_t C) {
  Run<false>([C](char16_t X) { return X == C; },
             [C](const std::uint8_t* P, const std::uint8_t* End) {
               return JXUnicodeDetail::FindByte(P, End, C);
             });
}
inline void TJXUnicodeReader::AddUntilEither(char16_t C1, char16_t C2) {
  if (C1 > 0xFF || C2 > 0xFF) {
    Run<true>([C1, C2](char16_t X) { return X == C1 || X == C2; });
    return;
  }
  Run<true>([C1, C2](char16_t X) { return X == C1 || X == C2; },
            [C1, C2](const std::uint8_t* P, const std::uint8_t* End) {
              return JXUnicodeDetail::FindEither(P, End, std::uint8_t(C1), std::uint8_t(C2));
            });
}
inline void TJXUnicodeReader::SkipUntilEither(char16_t C1, char16_t C2) {
  if (C1 > 0xFF || C2 > 0xFF) {
    Run<false>([C1, C2](char16_t X) { return X == C1 || X == C2; });
    return;
  }
  Run<false>([C1, C2](char16_t X) { return X == C1 || X == C2; },
             [C1, C2](const std::uint8_t* P, const std::uint8_t* End) {
               return JXUnicodeDetail::FindEither(P, End, std::uint8_t(C1), std::uint8_t(C2));
             });
}
inline void TJXUnicodeReader::AddUntilTest(TCharTest Test) {
  Run<true>([Test](char16_t C) { return Test(C); });
}
// Unsigned comparison: 0, tab, CR, LF and space all count as white space.
inline void TJXUnicodeReader::AddWhiteSpace() {
  Run<true>([](char16_t C) { return C > 32; });
}
inline void TJXUnicodeReader::SkipWhiteSpace() {
  Run<false>([](char16_t C) { return C > 32; });
}

inline bool TJXUnicodeWriter::WriteCharAsByte(TJXUnicodeWriter& Writer, char16_t C) {
  if (C >= 256) return false;
  if (Writer.BufferLength >= Writer.BufferCapacity) Writer.FlushBuffer();
  Writer.Buffer[Writer.BufferLength++] = std::uint8_t(C);
  return true;
}

// One refused character becomes exactly one ReplacementChar.
inline void TJXUnicodeWriter::WriteChar(char16_t C) {
  bool Written =
      WriteCharFunc == &WriteCharAsByte ? WriteCharAsByte(*this, C) : WriteCharFunc(*this, C);
  if (!Written) WriteReplacementChar();
}

// The byte sink narrows a whole run into the buffer at once. A full buffer is still written
// only when the byte after it arrives, exactly as one character at a time would do it.
inline void TJXUnicodeWriter::WriteChars(const char16_t* P, std::uint32_t Count) {
  const std::uint32_t Length = BufferLength;
  if (Count <= BufferCapacity - Length && WriteCharFunc == &WriteCharAsByte &&
      ReplacementChar <= 0xFF) {
    std::uint8_t* Out = Buffer.get() + Length;
    const auto Replacement = std::uint8_t(ReplacementChar);
    for (std::uint32_t I = 0; I < Count; ++I)
      Out[I] = P[I] <= 0xFF ? std::uint8_t(P[I]) : Replacement;
    BufferLength = Length + Count;
    return;
  }
  WriteCharsInBlocks(P, Count);
}

inline void TJXUnicodeWriter::WriteBytes(const std::uint8_t* P, std::uint32_t Count) {
  if (Count <= BufferCapacity - BufferLength && Count < BufferCapacity / 2 &&
      WriteCharFunc == &WriteCharAsByte) {
    if (Count != 0) std::memcpy(Buffer.get() + BufferLength, P, Count);
    BufferLength += Count;
    return;
  }
  WriteBytesInBlocks(P, Count);
}

inline void TJXUnicodeWriter::WriteBytesInPlace(const std::uint8_t* P, std::uint32_t Count) {
  if (Count < MinPieceInPlace || WriteCharFunc != &WriteCharAsByte || !Stream) {
    WriteBytes(P, Count);
    return;
  }
  AddPieceInPlace(P, Count);
}
