#include "unicode/JXUnicode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <utility>

const char* const UnicodeMessages[] = {
    "Token too long",
};

// ---------------------------------------------------------------------------------------------
// Reader

TJXUnicodeReader::TJXUnicodeReader() : ReadCharFunc(&ReadByteAsChar) {}

// The current Stream belongs to whoever attached it; only suspended ones may be ours.
TJXUnicodeReader::~TJXUnicodeReader() { ClearSavedSources(); }

void TJXUnicodeReader::ClearSavedSources() {
  // One entry at a time, so that a deep stack of includes is not released recursively.
  while (SavedSources) {
    std::unique_ptr<TSavedSource> Top = std::move(SavedSources);
    SavedSources = std::move(Top->Next);
    if (OwnsStreams) delete Top->Stream;
  }
}

void TJXUnicodeReader::SetStream(TJXStream* S) {
  // The buffer exists exactly while a stream is attached; one stream after another reuses it.
  Stream = S;
  if (!S) {
    Buffer.reset();
    BufferBlock = 0;
  } else {
    AllocateBuffer();
  }
  BufferSize = 0;
  BufferPos = 0;
  // An included source counts from its own start; the outermost one keeps the counters.
  if (SavedSources) ResetPosition();
  HasChar = false;
}

void TJXUnicodeReader::ResetPosition() {
  CurrentChar = 0;
  Line = 1;
  Column = 0;
}

bool TJXUnicodeReader::FillBuffer() {
  for (;;) {
    if (!Stream) return false;
    // The bytes of a drop are handed out before the next block replaces them.
    if (Dropping) DropBuffered(DropFrom, BufferSize, true);
    AllocateBuffer();
    std::int32_t Count = Stream->Read(Buffer.get(), std::int32_t(BufferBlock));
    static std::atomic<std::uint64_t> Fills{0};
    BufferFill = Fills.fetch_add(1, std::memory_order_relaxed) + 1;
    BufferPos = 0;
    BufferSize = std::uint32_t(std::clamp(Count, 0, std::int32_t(BufferBlock)));
    DropFrom = 0;
    if (BufferSize > 0) return true;
    // A CR that ends the source stands alone: what follows comes from another file.
    if (Dropping && DropHeldCR) DropBuffered(0, 0, false);
    if (TextLength != 0 && Text[TextLength - 1] == u'\r' && SavedSources)
      LoneCR = {reinterpret_cast<std::uintptr_t>(SavedSources.get()), PiecesHanded, TextLength};
    // This source is exhausted (or failed): go on with the suspended one, from what is left of
    // its buffer, or else from its stream's next block.
    if (!PopSource()) return false;
    DropFrom = BufferPos;
    if (BufferPos < BufferSize) return true;
  }
}

void TJXUnicodeReader::AllocateBuffer() {
  if (Buffer) return;
  // An included source's block costs a system call per block, and the span copy stops at each
  // block's end: the shallow ones, where nearly every included text is, get the large blocks.
  std::uint32_t Depth = 0;
  for (const TSavedSource* S = SavedSources.get(); S && Depth <= LargeBlockDepth; S = S->Next.get())
    ++Depth;
  BufferBlock = OuterBlockSize == 0 || Depth > LargeBlockDepth ? BlockSize : OuterBlockSize;
  Buffer = std::make_unique_for_overwrite<std::uint8_t[]>(BufferBlock);
}

bool TJXUnicodeReader::TakeTextPiece() {
  if (TextPieces == tpKeep || TextLength < PieceLength) return false;
  if (TextPieces == tpHandOut) {
    if (!OnTextPiece.Assigned()) return false;
    OnTextPiece(Text.get(), TextLength);
  } else if (!Dropping && !(SavedSources && SavedSources->Silent)) {
    DropLineEnds(Text.get(), TextLength);  // a piece of kept text that is removed
  }
  TextLength = 0;
  ++PiecesHanded;
  return true;
}

void TJXUnicodeReader::GrowText() {
  if (TextPieces != tpKeep && TakeTextPiece()) return;
  if (TextLength >= MaxTextLength) throw Exception(UnicodeMessages[umTokenTooLong], {});
  // About a quarter more plus 4, rounded down to a multiple of 4: 4, 8, 12, 16, 24, 32, 44...
  std::uint64_t Wanted = (std::uint64_t(TextLength) + TextLength / 4 + 4) & ~std::uint64_t(3);
  auto NewCapacity = std::uint32_t(std::min<std::uint64_t>(Wanted, MaxTextLength));
  auto NewText = std::make_unique_for_overwrite<char16_t[]>(NewCapacity);
  if (TextLength) std::memcpy(NewText.get(), Text.get(), TextLength * sizeof(char16_t));
  Text = std::move(NewText);
  TextCapacity = NewCapacity;
}

bool TJXUnicodeReader::ReserveText(std::uint32_t Count) {
  // A piece goes once Text holds one: it then starts again, with room for the new characters.
  if (std::uint64_t(TextLength) + Count > TextCapacity && TextPieces != tpKeep &&
      TakeTextPiece() && Count <= TextCapacity)
    return true;
  const std::uint64_t Needed = std::uint64_t(TextLength) + Count;
  if (Needed <= TextCapacity) return true;
  if (Needed > MaxTextLength) return false;
  // The capacity that growing at each full buffer would reach, in one allocation.
  std::uint64_t Capacity = TextCapacity;
  while (Capacity < Needed)
    Capacity =
        std::min<std::uint64_t>((Capacity + Capacity / 4 + 4) & ~std::uint64_t(3), MaxTextLength);
  auto NewText = std::make_unique_for_overwrite<char16_t[]>(std::size_t(Capacity));
  if (TextLength) std::memcpy(NewText.get(), Text.get(), TextLength * sizeof(char16_t));
  Text = std::move(NewText);
  TextCapacity = std::uint32_t(Capacity);
  return true;
}

void TJXUnicodeReader::PushSource() {
  LoneCR.Entry = 0;
  auto Entry = std::make_unique<TSavedSource>();
  Entry->Line = Line;
  Entry->Column = Column;
  Entry->Buffer = std::move(Buffer);
  Entry->BufferBlock = std::exchange(BufferBlock, 0);
  Entry->BufferSize = BufferSize;
  Entry->BufferPos = BufferPos;
  Entry->Stream = Stream;
  Entry->LastChar = CurrentChar;
  Entry->Next = std::move(SavedSources);
  SavedSources = std::move(Entry);
  BufferSize = 0;
  BufferPos = 0;
  Stream = nullptr;
  ResetPosition();
}

bool TJXUnicodeReader::PopSource() {
  if (!SavedSources) return false;
  std::unique_ptr<TSavedSource> Top = std::move(SavedSources);
  SavedSources = std::move(Top->Next);
  if (Top.get() == SilentSource) SilentSource = Top->OuterSilent;
  if (OwnsStreams) delete Stream;
  Line = Top->Line;
  Column = Top->Column;
  Buffer = std::move(Top->Buffer);
  BufferBlock = Top->BufferBlock;
  BufferSize = Top->BufferSize;
  BufferPos = Top->BufferPos;
  Stream = Top->Stream;
  // The next character read is counted as following the one that was current at the push.
  PreviousChar = Top->LastChar;
  return true;
}

void TJXUnicodeReader::MarkSilent() {
  if (!SavedSources || SavedSources->Silent) return;
  SavedSources->Silent = true;
  SavedSources->OuterSilent = SilentSource;
  SilentSource = SavedSources.get();
}

namespace {

// Hands the CR and LF characters among [P, End) to Event, a few hundred at a time, with a CR
// first when LeadingCR says that one stood just before P. A lone CR and an LF that did not
// follow it directly get a blank between them, so that the two still end two lines; a CR LF
// pair is never split between two calls (the receiver keeps a CR and an LF of two calls apart
// the same way). True when it handed out any.
template <typename TChar>
bool PassLineEnds(const TMethod<const char16_t*, std::uint32_t>& Event, const TChar* P,
                  const TChar* End, bool LeadingCR) {
  char16_t Ends[256];
  std::uint32_t Count = 0;
  bool Any = false;
  if (LeadingCR) Ends[Count++] = u'\r';
  // The next line end: bytes are searched for it several at a time.
  const auto NextEnd = [End](const TChar* Q) {
    if constexpr (sizeof(TChar) == 1) {
      return JXUnicodeDetail::FindEither(Q, End, std::uint8_t(u'\r'), std::uint8_t(u'\n'));
    } else {
      while (Q != End && *Q != u'\r' && *Q != u'\n')
        ++Q;
      return Q;
    }
  };
  for (const TChar* Q = NextEnd(P); Q != End; Q = NextEnd(Q + 1)) {
    const char16_t C = char16_t(*Q);
    const bool Pair = C == u'\n' && (Q != P ? Q[-1] == u'\r' : LeadingCR);
    if (!Pair && Count + 2 >= std::size(Ends)) {
      Event(Ends, Count);
      Count = 0;
      Any = true;
    }
    if (C == u'\n' && !Pair && Count > 0 && Ends[Count - 1] == u'\r') Ends[Count++] = u' ';
    Ends[Count++] = C;
  }
  if (Count != 0) Event(Ends, Count);
  return Count != 0 || Any;
}

}  // namespace

void TJXUnicodeReader::StartDrop() {
  Dropping = true;
  DropFrom = CurrentIndex();
  DropHeldCR = false;
}

void TJXUnicodeReader::FinishDrop() {
  Dropping = false;
  // The current character is not dropped: it starts what comes next.
  DropBuffered(DropFrom, CurrentIndex(), false);
}

void TJXUnicodeReader::DropBuffered(std::uint32_t From, std::uint32_t To, bool AtBlockEnd) {
  const bool HeldCR = std::exchange(DropHeldCR, false);
  if (SavedSources && SavedSources->Silent) return;
  // A CR at the end of a block waits for the next one, which may begin with its LF.
  if (AtBlockEnd && From < To && Buffer[To - 1] == u'\r') {
    DropHeldCR = true;
    --To;
  }
  if ((From < To || HeldCR) &&
      PassLineEnds(OnDroppedLineEnds, Buffer.get() + From, Buffer.get() + To, HeldCR))
    DropHandedOut = true;
}

void TJXUnicodeReader::HandOutLineEnds(const char16_t* P, std::uint32_t Count) {
  PassLineEnds(OnDroppedLineEnds, P, P + Count, false);
}

// ---------------------------------------------------------------------------------------------
// Writer

TJXUnicodeWriter::TJXUnicodeWriter() : WriteCharFunc(&WriteCharAsByte) {}

void TJXUnicodeWriter::Retract(std::uint64_t Pos) {
  SettleReferences();
  if (Pos >= BytesWritten) {
    if (Pos - BytesWritten < BufferLength) BufferLength = std::uint32_t(Pos - BytesWritten);
    return;
  }
  BufferLength = 0;
  if (!Stream) return;
  try {
    Stream->Resize(std::int64_t(Pos));
    BytesWritten = Pos;
  } catch (const Exception&) {  // a device or a pipe keeps what it was given
  }
}

TJXUnicodeWriter::~TJXUnicodeWriter() {
  try {
    if (Stream && PieceCount != 0)
      WritePieces();
    else if (Stream)
      Stream->WriteAll(Buffer.get(), std::int32_t(BufferLength));
  } catch (...) {  // a destructor cannot report: the run has already failed or been detached
  }
}

void TJXUnicodeWriter::SetStream(TJXStream* S) {
  if (Stream && PieceCount != 0) {
    WritePieces();
  } else if (Stream) {
    // A block that fails to go out is not offered again.
    std::uint32_t Pending = std::exchange(BufferLength, 0);
    Stream->WriteAll(Buffer.get(), std::int32_t(Pending));
  }
  BytesWritten = 0;
  if (!S) {
    Buffer.reset();
    BufferCapacity = 0;
  } else if (!Buffer) {
    BufferCapacity = OutBlockSize == 0 ? BlockSize : OutBlockSize;
    Buffer = std::make_unique_for_overwrite<std::uint8_t[]>(BufferCapacity);
  }
  Stream = S;
  BufferLength = 0;
}

void TJXUnicodeWriter::WriteCharsInBlocks(const char16_t* P, std::uint32_t Count) {
  if (WriteCharFunc != &WriteCharAsByte || ReplacementChar > 0xFF) {
    for (const char16_t* End = P + Count; P != End; ++P)
      WriteChar(*P);
    return;
  }
  const auto Replacement = std::uint8_t(ReplacementChar);
  while (Count != 0) {
    if (BufferLength >= BufferCapacity) FlushBuffer();
    const std::uint32_t Room = BufferCapacity - BufferLength;
    const std::uint32_t N = Count < Room ? Count : Room;
    std::uint8_t* Out = Buffer.get() + BufferLength;
    for (std::uint32_t I = 0; I < N; ++I)
      Out[I] = P[I] <= 0xFF ? std::uint8_t(P[I]) : Replacement;
    BufferLength += N;
    P += N;
    Count -= N;
  }
}

void TJXUnicodeWriter::WriteBytesInBlocks(const std::uint8_t* P, std::uint32_t Count) {
  if (WriteCharFunc != &WriteCharAsByte) {
    for (const std::uint8_t* End = P + Count; P != End; ++P)
      WriteChar(*P);
    return;
  }
  // A run of half the buffer or more goes to the stream as it stands, after the pending bytes:
  // copying it into the buffer first costs more than the second write.
  if (Stream && Count >= BufferCapacity / 2) {
    if (BufferLength != 0 || PieceCount != 0) FlushBuffer();
    for (constexpr std::uint32_t Most = 1u << 30; Count != 0;) {
      const std::uint32_t N = Count < Most ? Count : Most;
      Stream->WriteAll(P, std::int32_t(N));
      BytesWritten += N;
      P += N;
      Count -= N;
    }
    return;
  }
  while (Count != 0) {
    if (BufferLength >= BufferCapacity) FlushBuffer();
    const std::uint32_t Room = BufferCapacity - BufferLength;
    const std::uint32_t N = Count < Room ? Count : Room;
    std::memcpy(Buffer.get() + BufferLength, P, N);
    BufferLength += N;
    P += N;
    Count -= N;
  }
}

void TJXUnicodeWriter::WriteReplacementChar() { (void)WriteCharFunc(*this, ReplacementChar); }

void TJXUnicodeWriter::FlushBuffer() {
  if (!Stream) throw EWriteError(StreamMessages[smStreamWriteError], TFormatArgs{});
  if (PieceCount != 0) return WritePieces();
  std::uint32_t Pending = std::exchange(BufferLength, 0);
  Stream->WriteAll(Buffer.get(), std::int32_t(Pending));
  BytesWritten += Pending;
}

void TJXUnicodeWriter::AddPieceInPlace(const std::uint8_t* P, std::uint32_t Count) {
  if (PieceCount + 2 > MaxPieces) WritePieces();
  if (BufferLength > TailFrom) {
    Pieces[PieceCount++] = {Buffer.get() + TailFrom, BufferLength - TailFrom, false};
    TailFrom = BufferLength;
  }
  TPiece* const Last = PieceCount != 0 ? &Pieces[PieceCount - 1] : nullptr;
  if (Last && Last->InPlace && Last->Data + Last->Count == P && Count < (1u << 30) &&
      Last->Count < (1u << 30))
    Last->Count += Count;  // the run goes on where the last one ended
  else
    Pieces[PieceCount++] = {P, Count, true};
  BytesInPlace += Count;
}

void TJXUnicodeWriter::SettlePieces() {
  const std::uint64_t Total = BufferLength + BytesInPlace;
  // A long stretch goes out as it lies; copying it would cost more than the system call.
  if (BytesInPlace >= BufferCapacity / 4 || Total > BufferCapacity) return WritePieces();
  // Into the buffer, back to front: each stretch of it moves up to its place, which never
  // covers a stretch before it (those fill the buffer from its start), and the bytes in place
  // are copied into the gaps.
  std::uint8_t* const Base = Buffer.get();
  auto To = std::uint32_t(Total);
  const std::uint32_t Tail = BufferLength - TailFrom;
  To -= Tail;
  std::memmove(Base + To, Base + TailFrom, Tail);
  for (std::uint32_t I = PieceCount; I-- > 0;) {
    To -= Pieces[I].Count;
    std::memmove(Base + To, Pieces[I].Data, Pieces[I].Count);
  }
  BufferLength = std::uint32_t(Total);
  PieceCount = 0;
  TailFrom = 0;
  BytesInPlace = 0;
}

void TJXUnicodeWriter::WritePieces() {
  Platform::TBytePiece Out[MaxPieces + 1];
  std::uint32_t Count = 0;
  for (std::uint32_t I = 0; I < PieceCount; ++I)
    Out[Count++] = {Pieces[I].Data, Pieces[I].Count};
  if (BufferLength > TailFrom) Out[Count++] = {Buffer.get() + TailFrom, BufferLength - TailFrom};
  const std::uint64_t Pending = BufferLength + BytesInPlace;
  // Pieces that fail to go out are not offered again.
  PieceCount = 0;
  TailFrom = 0;
  BufferLength = 0;
  BytesInPlace = 0;
  Stream->WriteAllPieces(Out, Count);
  BytesWritten += Pending;
}
