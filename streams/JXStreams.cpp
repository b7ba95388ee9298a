/*
 * Moves bytes between file handles and callers, and encodes integers and strings as tagged values
 * on top of that. A reader or writer holds a pointer to a stream it does not own and one buffer:
 * the reader refills it from the stream when it runs dry, the writer passes it on when it is full.
 * Each value starts with a tag that fixes how many payload or length bytes follow, so reads must
 * come in the order of the writes. What a writer still holds reaches the stream only through
 * FlushBuffer. Failed reads and incomplete writes surface as exceptions, not as short results,
 * once past the raw stream calls.
 */
#include "streams/JXStreams.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

// The order must match TStreamMessage, whose values index this array.
const char* const StreamMessages[] = {
    "Cannot create file %s", "Cannot open file %s",
    "Stream read error",     "Stream write error",
    "Invalid stream format", "Invalid Element Type",
    "Invalid ItemSize (%d)", "Cannot resize file (system error %d)",
};

namespace {

// Here it only picks the exception for a refused open; the mode itself goes to the platform
// unchanged.
constexpr std::uint16_t CreateMode = 0xFFFF;

// Long strings are read and written in pieces of this size, so that a stored length is never
// trusted with an allocation before its bytes have arrived.
constexpr std::uint32_t StringPiece = 64 * 1024;

// Tags 1 to 12 come in threes per payload width: negative, non-negative below the signed
// limit, and unsigned needing the top bit.
constexpr std::int32_t IntegerWidth(std::uint8_t Tag) { return (Tag - 1) / 3 + 1; }

constexpr std::uint8_t TagEmptyAnsiString = 29;  // 30 to 33: 1 to 4 length bytes
constexpr std::uint8_t TagEmptyWideString = 34;  // 35 to 38: 1 to 4 length bytes

// Being noreturn, it lets the tag checks below end in this call without any path running on to the
// payload.
[[noreturn]] void RaiseRead(TStreamMessage Id) { throw EReadError(StreamMessages[Id], {}); }

// Replaces the low Width bytes of Start and keeps the rest, so Start supplies the sign extension.
// With Start ~0 and the single byte 0xFE the result is 0xFFFFFFFE, which is -2; with Start 0 it is
// 254.
std::uint32_t LittleEndian(const std::uint8_t* P, std::int32_t Width, std::uint32_t Start) {
  std::uint32_t V = Start;
  for (std::int32_t I = 0; I < Width; ++I) {
    V &= ~(std::uint32_t(0xFF) << (8 * I));
    V |= std::uint32_t(P[I]) << (8 * I);
  }
  return V;
}

// The byte order of a wide string in a stream is little-endian; swap on other hosts.
void ToLittleEndian(char16_t* P, std::size_t Count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t I = 0; I < Count; ++I)
      P[I] = char16_t(std::uint16_t(P[I] >> 8) | std::uint16_t(P[I] << 8));
  } else {
    (void)P;
    (void)Count;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Streams

void TJXStream::WriteAll(const void* Buffer, std::int32_t Count) {
  // A negative count is treated like zero: nothing is written and nothing is raised.
  if (Count <= 0) return;
  if (Write(Buffer, Count) != Count)
    throw EWriteError(StreamMessages[smStreamWriteError], TFormatArgs{});
}

void TJXStream::WriteAllPieces(const Platform::TBytePiece* Pieces, std::uint32_t Count) {
  for (std::uint32_t I = 0; I < Count; ++I) {
    const auto* P = static_cast<const std::uint8_t*>(Pieces[I].Data);
    for (std::size_t Left = Pieces[I].Size; Left != 0;) {
      // A piece's size may exceed what the 32-bit count of WriteAll can hold, so it goes out in
      // steps of at most 1 GiB.
      const std::size_t N = std::min<std::size_t>(Left, std::size_t(1) << 30);
      WriteAll(P, std::int32_t(N));
      P += N;
      Left -= N;
    }
  }
}

void TJXHandleStream::WriteAllPieces(const Platform::TBytePiece* Pieces, std::uint32_t Count) {
  std::uint64_t Size = 0;
  for (std::uint32_t I = 0; I < Count; ++I)
    Size += Pieces[I].Size;
  // Checked before the handle, so writing nothing succeeds even without a file. Below, a negative
  // result would become a huge unsigned number and so fail the comparison too.
  if (Size == 0) return;
  if (Handle < 0 || std::uint64_t(Platform::WriteFilePieces(Handle, Pieces, Count)) != Size)
    throw EWriteError(StreamMessages[smStreamWriteError], TFormatArgs{});
}

// TruncateFile is given no size, so the position has to be moved to NewSize first; the stream is
// left positioned there. A failed seek skips the truncation.
void TJXHandleStream::Resize(std::int64_t NewSize) {
  if (Reposition(NewSize, 0) < 0 || !Platform::TruncateFile(Handle))
    throw Exception(StreamMessages[smCannotResizeFile], {std::int64_t(Platform::LastError())});
}

std::int32_t TJXHandleStream::Read(void* Buffer, std::int32_t Count) {
  if (Count <= 0 || Handle < 0) return 0;
  const std::int32_t Done = Platform::ReadFile(Handle, Buffer, Count);
  // Taken for the end, a failed read would end the input early without a word.
  if (Done < 0) throw EReadError(StreamMessages[smStreamReadError], TFormatArgs{});
  return Done;
}

std::int32_t TJXHandleStream::Write(const void* Buffer, std::int32_t Count) {
  if (Count <= 0 || Handle < 0) return 0;
  // A negative result becomes 0, as the base class promises; WriteAll then sees a count that
  // differs and raises.
  return std::max(Platform::WriteFile(Handle, Buffer, Count), 0);
}

std::int64_t TJXHandleStream::Reposition(std::int64_t Offset, std::uint16_t Origin) {
  if (Origin > 2 || Handle < 0) return -1;
  return Platform::SeekFile(Handle, Offset, Origin);
}

// A refused open leaves Handle invalid; the throw then releases the object without the
// destructor of this class, so nothing is closed.
TJXFileStream::TJXFileStream(const std::string& FileName, std::uint16_t Mode)
    : TJXHandleStream(Platform::OpenFile(FileName, Mode)) {
  if (Handle >= 0) return;
  if (Mode == CreateMode) throw EFCreateError(StreamMessages[smCannotCreateFile], {FileName});
  throw EFOpenError(StreamMessages[smCannotOpenFile], {FileName});
}

TJXFileStream::~TJXFileStream() {
  // The result is dropped because a destructor must not throw; callers who need to know that the
  // data arrived call Close first.
  if (Handle >= 0) (void)Platform::CloseFile(Handle);
}

void TJXFileStream::Close() {
  // The handle is given up before closing, so that the destructor does not close it a second time,
  // even when the throw below is taken.
  const Platform::THandle Closing = std::exchange(Handle, Platform::InvalidHandle);
  if (!Platform::CloseFile(Closing))
    throw EWriteError(StreamMessages[smStreamWriteError], TFormatArgs{});
}

// ---------------------------------------------------------------------------------------------
// Filers

// A buffer of at least one byte, so that the fill and flush loops always make progress.
TJXFiler::TJXFiler(TJXStream& AStream, std::int32_t ABufferSize)
    : Stream(&AStream), BufferSize(std::max(ABufferSize, 1)) {
  Buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(BufferSize));
}

TJXFiler::~TJXFiler() = default;

// Overwrites the whole buffer, so it may be called only when every buffered byte has been
// consumed. A short read is fine; only a read that yields nothing raises.
void TJXReader::FillBuffer() {
  std::int32_t Count = Stream->Read(Buffer.get(), BufferSize);
  BufferPos = 0;
  BufferEnd = std::clamp(Count, 0, BufferSize);
  if (BufferEnd == 0) RaiseRead(smStreamReadError);
}

// Takes what is buffered and refills as often as needed, so Count may exceed the buffer size. If
// the stream ends midway, the bytes already copied stay in Data and are consumed.
void TJXReader::ReadBuffer(void* Data, std::int32_t Count) {
  auto* Dest = static_cast<std::uint8_t*>(Data);
  while (Count > 0) {
    if (BufferPos >= BufferEnd) FillBuffer();
    std::int32_t N = std::min(BufferEnd - BufferPos, Count);
    std::memcpy(Dest, Buffer.get() + BufferPos, std::size_t(N));
    BufferPos += N;
    Dest += N;
    Count -= N;
  }
}

std::uint8_t TJXReader::ReadTag() {
  if (BufferPos >= BufferEnd) FillBuffer();
  return Buffer[std::size_t(BufferPos++)];
}

// Accepts the two non-negative tags of each width; the negative ones (1, 4, 7, 10) are refused.
std::uint32_t TJXReader::ReadCardinal() {
  std::uint8_t Tag = ReadTag();
  switch (Tag) {
  case 2:
  case 3:
  case 5:
  case 6:
  case 8:
  case 9:
  case 11:
  case 12: break;
  default: RaiseRead(smInvalidElementType);
  }
  std::uint8_t Payload[4];
  ReadBuffer(Payload, IntegerWidth(Tag));
  return LittleEndian(Payload, IntegerWidth(Tag), 0);
}

std::int32_t TJXReader::ReadInteger() {
  std::uint8_t Tag = ReadTag();
  // Tag 12 is refused because its values need bit 31 and do not fit a signed 32-bit integer.
  if (Tag == 0 || Tag > 11) RaiseRead(smInvalidElementType);
  std::uint8_t Payload[4];
  ReadBuffer(Payload, IntegerWidth(Tag));
  // The first tag of each group of three is the negative one; starting from all ones then fills
  // the bytes that were not stored.
  bool Negative = (Tag - 1) % 3 == 0;
  return std::int32_t(LittleEndian(Payload, IntegerWidth(Tag), Negative ? ~0u : 0u));
}

std::u16string TJXReader::ReadWideString() {
  std::uint8_t Tag = ReadTag();
  if (Tag == TagEmptyAnsiString || Tag == TagEmptyWideString) return {};
  // Tag 34 has already returned, so what passes is 30 to 33 or 35 to 38. Tag 36, for example, is
  // wide with a 2-byte length.
  if (Tag < TagEmptyAnsiString || Tag > TagEmptyWideString + 4) RaiseRead(smInvalidElementType);
  bool Wide = Tag > TagEmptyWideString;
  std::int32_t LengthWidth = Tag - (Wide ? TagEmptyWideString : TagEmptyAnsiString);
  std::uint8_t LengthBytes[4];
  ReadBuffer(LengthBytes, LengthWidth);
  std::uint32_t Length = LittleEndian(LengthBytes, LengthWidth, 0);

  // The string grows only as its bytes arrive: a damaged length in a short stream ends in
  // "Stream read error" instead of a huge allocation.
  if (Wide) {
    // The length counts bytes, not characters, so a wide string's must be even. StringPiece is
    // even as well, so no piece splits a character.
    if (Length % 2 != 0) RaiseRead(smInvalidElementType);
    std::u16string S;
    for (std::uint32_t Left = Length; Left > 0;) {
      std::uint32_t Piece = std::min(Left, StringPiece);
      std::size_t Old = S.size();
      S.resize(Old + Piece / 2);
      ReadBuffer(S.data() + Old, std::int32_t(Piece));
      ToLittleEndian(S.data() + Old, Piece / 2);
      Left -= Piece;
    }
    return S;
  }
  std::string A;
  for (std::uint32_t Left = Length; Left > 0;) {
    std::uint32_t Piece = std::min(Left, StringPiece);
    std::size_t Old = A.size();
    A.resize(Old + Piece);
    ReadBuffer(A.data() + Old, std::int32_t(Piece));
    Left -= Piece;
  }
  // Converted only once all pieces are in, so that a piece boundary never cuts the text being
  // converted.
  return AnsiToWide(A);
}

void TJXWriter::WriteBuffer(const void* Data, std::int32_t Count) {
  const auto* Source = static_cast<const std::uint8_t*>(Data);
  while (Count > 0) {
    // Flushes only when more bytes are waiting, so a buffer that has just become full stays
    // unwritten until the next write or FlushBuffer.
    if (BufferPos >= BufferSize) FlushBuffer();
    std::int32_t N = std::min(BufferSize - BufferPos, Count);
    std::memcpy(Buffer.get() + BufferPos, Source, std::size_t(N));
    BufferPos += N;
    // Keeps the highest position reached, so that bytes beyond a BufferPos that was moved back
    // still count at the flush.
    BufferEnd = std::max(BufferEnd, BufferPos);
    Source += N;
    Count -= N;
  }
}

void TJXWriter::WriteTag(std::uint8_t B) { WriteBuffer(&B, 1); }

void TJXWriter::FlushBuffer() {
  // Writes up to BufferEnd, not BufferPos. If this raises, both positions stay as they were and
  // the bytes remain buffered.
  Stream->WriteAll(Buffer.get(), BufferEnd);
  BufferPos = 0;
  BufferEnd = 0;
}

namespace {

// Stores only the low bytes that the tag's width covers; the reader restores the dropped ones from
// the tag's sign.
void WriteTagged(TJXWriter& Writer, std::uint8_t Tag, std::uint32_t V) {
  std::uint8_t Bytes[5] = {Tag};
  std::int32_t Width = IntegerWidth(Tag);
  for (std::int32_t I = 0; I < Width; ++I)
    Bytes[I + 1] = std::uint8_t(V >> (8 * I));
  Writer.WriteBuffer(Bytes, Width + 1);
}

}  // namespace

void TJXWriter::WriteCardinal(std::uint32_t V) {
  // The bit count picks the narrowest tag: 127 has 7 bits and takes tag 2, while 200 has 8 and
  // takes tag 3, stored as 03 C8.
  int Bits = std::bit_width(V);
  std::uint8_t Tag = Bits <= 7    ? 2
                     : Bits == 8  ? 3
                     : Bits <= 15 ? 5
                     : Bits == 16 ? 6
                     : Bits <= 23 ? 8
                     : Bits == 24 ? 9
                     : Bits <= 31 ? 11
                                  : 12;
  WriteTagged(*this, Tag, V);
}

void TJXWriter::WriteInteger(std::int32_t V) {
  if (V >= 0) return WriteCardinal(std::uint32_t(V));
  // Inverting gives the magnitude bits without the sign: -128 becomes 127, 7 bits, tag 1; -129
  // becomes 128, 8 bits, and needs the two bytes of tag 4.
  int Bits = std::bit_width(~std::uint32_t(V));
  std::uint8_t Tag = Bits <= 7 ? 1 : Bits <= 15 ? 4 : Bits <= 23 ? 7 : 10;
  WriteTagged(*this, Tag, std::uint32_t(V));
}

void TJXWriter::WriteWideString(const std::u16string& S) {
  if (S.empty()) return WriteTag(TagEmptyWideString);
  // The byte length is stored in at most 4 bytes; a longer string cannot be written whole.
  if (S.size() > 0x7FFFFFFF) throw EWriteError(StreamMessages[smStreamWriteError], TFormatArgs{});
  // The check above keeps this product within 32 bits. 200 characters give 400 bytes, 0x190, so
  // Width is 2 and the head is 36, 90, 01, the last two in hex.
  std::uint32_t Length = std::uint32_t(S.size()) * 2;
  std::uint8_t Width = Length < 0x100 ? 1 : Length < 0x10000 ? 2 : Length < 0x1000000 ? 3 : 4;
  std::uint8_t Head[5] = {std::uint8_t(TagEmptyWideString + Width)};
  for (std::uint8_t I = 0; I < Width; ++I)
    Head[I + 1] = std::uint8_t(Length >> (8 * I));
  WriteBuffer(Head, Width + 1);

  for (std::size_t Done = 0; Done < S.size();) {
    char16_t Piece[4096];  // converted to little-endian here, then copied into the buffer
    std::size_t N = std::min(S.size() - Done, std::size(Piece));
    std::memcpy(Piece, S.data() + Done, N * 2);
    ToLittleEndian(Piece, N);
    WriteBuffer(Piece, std::int32_t(N * 2));
    Done += N;
  }
}
