#pragma once
// The buffered character reader (bytes become 16-bit characters of the same value, with line
// and column counting and a stack of suspended sources) and the buffered character writer.

#include <cstdint>
#include <memory>
#include <string>

#include "streams/JXStreams.h"

class TJXUnicodeBase {};

// A character test for the run operations.
using TCharTest = bool (*)(char16_t C);

class TJXUnicodeReader;

// One suspended source.
struct TSavedSource {
  std::unique_ptr<TSavedSource> Next;  // the entry below; null at the bottom
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  std::unique_ptr<std::uint8_t[]> Buffer;
  std::uint32_t BufferSize = 0;
  std::uint32_t BufferPos = 0;
  TJXStream* Stream = nullptr;  // owned when the reader's OwnsStreams is set
  char16_t LastChar = 0;
  std::u16string FileName;  // the source entered when this entry was pushed
  bool Silent = false;      // that source is read without collecting text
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
  void ResetPosition();

  static bool ReadByteAsChar(TJXUnicodeReader& Reader, char16_t& C);

  bool HasChar = false;
  char16_t CurrentChar = 0;
  char16_t PreviousChar = 0;
  TReadCharFunc ReadCharFunc;
  std::int32_t Line = 1;
  std::int32_t Column = 0;
  std::unique_ptr<std::uint8_t[]> Buffer;  // BlockSize bytes while a stream is attached
  std::uint32_t BufferSize = 0;
  std::uint32_t BufferPos = 0;
  TJXStream* Stream = nullptr;  // never freed by the reader while current
  bool OwnsStreams = false;     // free the streams of sources left or still suspended
  std::unique_ptr<TSavedSource> SavedSources;
  std::unique_ptr<char16_t[]> Text;  // the collected characters
  std::uint32_t TextLength = 0;
  std::uint32_t TextCapacity = 0;

protected:
  bool FillBuffer();
  void GrowText();
  void ClearSavedSources();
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
  void WriteReplacementChar();

  static bool WriteCharAsByte(TJXUnicodeWriter& Writer, char16_t C);

  std::unique_ptr<std::uint8_t[]> Buffer;
  std::uint32_t BufferCapacity = 0;
  std::uint32_t BufferLength = 0;
  TWriteCharFunc WriteCharFunc;
  TJXStream* Stream = nullptr;  // not owned
  char16_t ReplacementChar = u'?';

protected:
  void FlushBuffer();
};

// Inline hot paths (the advance step, the run operations, the byte sink) follow here.
