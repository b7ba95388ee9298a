#pragma once
// Streams over operating-system file handles, the stream and filer exceptions, and the tagged
// binary reader and writer that the containers store themselves with.

#include "platform/JXPlatform.h"
#include "utils/JXUtils.h"

#include <cstdint>
#include <memory>
#include <string>

// ---------------------------------------------------------------------------------------------
// Exceptions

class EStreamError : public Exception {
public:
  using Exception::Exception;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFilerError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
public:
  using EFilerError::EFilerError;
};
class EWriteError : public EFilerError {
public:
  using EFilerError::EFilerError;
};

// The replaceable messages of this module, indexed by id.
enum TStreamMessage : std::uint8_t {
  smCannotCreateFile,     // "Cannot create file %s"
  smCannotOpenFile,       // "Cannot open file %s"
  smStreamReadError,      // "Stream read error"
  smStreamWriteError,     // "Stream write error"
  smInvalidStreamFormat,  // "Invalid stream format"
  smInvalidElementType,   // "Invalid Element Type"
  smInvalidItemSize,      // "Invalid ItemSize (%d)"
  smCannotResizeFile,     // "Cannot resize file (system error %d)"
};
extern const char* const StreamMessages[];

// ---------------------------------------------------------------------------------------------
// Streams

class TJXStream {
public:
  TJXStream() = default;
  TJXStream(const TJXStream&) = delete;
  TJXStream& operator=(const TJXStream&) = delete;
  virtual ~TJXStream() = default;

  virtual void Resize(std::int64_t NewSize) { (void)NewSize; }
  // Up to Count bytes; the count read, 0 at the end. A stream that cannot tell a failure from
  // the end returns 0 for both; a handle stream raises EReadError "Stream read error".
  virtual std::int32_t Read(void* Buffer, std::int32_t Count) = 0;
  // The count written, 0 on failure.
  virtual std::int32_t Write(const void* Buffer, std::int32_t Count) = 0;
  // Origin 0 from the beginning, 1 from the current position, 2 from the end; -1 on failure.
  virtual std::int64_t Reposition(std::int64_t Offset, std::uint16_t Origin) = 0;

  // Writes all Count bytes or raises EWriteError "Stream write error"; Count 0 does nothing.
  void WriteAll(const void* Buffer, std::int32_t Count);
  // Writes every byte of the pieces, in order, or raises EWriteError as WriteAll does.
  virtual void WriteAllPieces(const Platform::TBytePiece* Pieces, std::uint32_t Count);
};

class TJXHandleStream : public TJXStream {
public:
  explicit TJXHandleStream(Platform::THandle AHandle) : Handle(AHandle) {}
  void Resize(std::int64_t NewSize) override;  // raises Exception with the OS error code
  std::int32_t Read(void* Buffer, std::int32_t Count) override;  // EReadError on failure
  std::int32_t Write(const void* Buffer, std::int32_t Count) override;
  std::int64_t Reposition(std::int64_t Offset, std::uint16_t Origin) override;
  // All the pieces in one system call where the system has one for it.
  void WriteAllPieces(const Platform::TBytePiece* Pieces, std::uint32_t Count) override;

  Platform::THandle Handle = Platform::InvalidHandle;  // negative: no file
};

// A file opened by name. Mode 0xFFFF creates (EFCreateError on refusal); any other mode opens
// an existing file (EFOpenError). The messages carry the name exactly as passed.
class TJXFileStream : public TJXHandleStream {
public:
  TJXFileStream(const std::string& FileName, std::uint16_t Mode);
  ~TJXFileStream() override;  // closes Handle if Close has not
  // Closes the file now; EWriteError "Stream write error" when the system reports that written
  // data may not have reached the file.
  void Close();
};

// ---------------------------------------------------------------------------------------------
// The tagged value format: a tag byte gives each value's kind and width; integers take the
// fewest bytes that hold them, little-endian.

class TJXFiler {
public:
  explicit TJXFiler(TJXStream& AStream, std::int32_t ABufferSize = 4096);
  TJXFiler(const TJXFiler&) = delete;
  TJXFiler& operator=(const TJXFiler&) = delete;
  virtual ~TJXFiler();

  TJXStream* Stream;  // not owned
  std::unique_ptr<std::uint8_t[]> Buffer;
  std::int32_t BufferSize = 0;
  std::int32_t BufferPos = 0;
  std::int32_t BufferEnd = 0;  // reader: valid bytes; writer: one past the highest byte written
};

class TJXReader : public TJXFiler {
public:
  using TJXFiler::TJXFiler;
  void ReadBuffer(void* Buffer, std::int32_t Count);  // EReadError at the end of the stream
  std::uint8_t ReadTag();
  std::uint32_t ReadCardinal();
  std::int32_t ReadInteger();
  std::u16string ReadWideString();

protected:
  void FillBuffer();
};

class TJXBinaryReader : public TJXReader {
public:
  using TJXReader::TJXReader;
};

// The caller flushes before discarding a writer; the destructor does not write.
class TJXWriter : public TJXFiler {
public:
  using TJXFiler::TJXFiler;
  void WriteBuffer(const void* Buffer, std::int32_t Count);
  void WriteTag(std::uint8_t B);
  void WriteCardinal(std::uint32_t V);
  void WriteInteger(std::int32_t V);
  void WriteWideString(const std::u16string& S);
  void FlushBuffer();
};
