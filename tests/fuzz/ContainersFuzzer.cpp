// Stored containers loaded from arbitrary bytes: the define table's kind of hash table and the
// two string vectors, with every combination of the stream flags.
//
// Input: byte 0 picks the container (bits 0-1) and the flags (bits 2-4), byte 1 the reader's
// buffer size (0: 4096), the rest is the stream. A load either fails with the format's errors
// and leaves an empty, usable container, or succeeds; then saving and loading again must give
// the same bytes, and every stored key must be found.

#include "containers/JXCardinalItemHandler.h"
#include "containers/JXContainers.h"
#include "containers/JXWideStringCIKeyHandler.h"
#include "containers/JXWideStringCardinalVector.h"
#include "containers/JXWideStringVector.h"
#include "support/MemoryStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

std::unique_ptr<TJXContainer> MakeContainer(std::uint8_t Kind) {
  switch (Kind) {
  case 1: return std::make_unique<TJXWideStringVector>();
  case 2: return std::make_unique<TJXWideStringCardinalVector>();
  default: return std::make_unique<TJXHash>(CardinalItemHandler(), WideStringCIKeyHandler());
  }
}

// Loads Bytes into C; false when the stream was refused.
bool Load(TJXContainer& C, const std::string& Bytes, std::uint8_t Flags, std::int32_t Buffer) {
  TMemoryStream Stream(Bytes);
  TJXBinaryReader Reader(Stream, Buffer);
  try {
    C.LoadFromReader(Reader, Flags, 0);
    return true;
  } catch (const EReadError&) {
  } catch (const EJXContainerError&) {
  }
  // A refused load leaves an empty container.
  if (C.Count != 0) __builtin_trap();
  return false;
}

std::string Save(TJXContainer& C, std::uint8_t Flags) {
  TMemoryStream Stream;
  TJXWriter Writer(Stream);
  C.SaveToWriter(Writer, Flags, 0);
  Writer.FlushBuffer();
  return Stream.Data;
}

// Whatever a load left behind takes new entries.
void Use(TJXContainer& C) {
  const std::u16string Key = u"Key";
  if (auto* Hash = dynamic_cast<TJXHash*>(&C)) {
    for (std::int32_t I = 0; I < Hash->EntryCount; ++I)
      if (!Hash->IsDeleted(I) && !Hash->Exists(&SlotString(Hash->KeyAt(I)))) __builtin_trap();
    Hash->Insert(&Key);
    if (!Hash->Exists(&Key)) __builtin_trap();
  } else if (auto* Vector = dynamic_cast<TJXWideStringVector*>(&C)) {
    Vector->AddString(Key);
    if (!Vector->FindString(u"KEY", 0)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  const std::uint8_t Kind = Data[0] & 3;
  const std::uint8_t Flags = (Data[0] >> 2) & (sfMagic | sfVersion | sfItemInfo);
  const std::int32_t Buffer = Data[1] ? Data[1] : 4096;
  const std::string Bytes(reinterpret_cast<const char*>(Data + 2), Size - 2);

  std::unique_ptr<TJXContainer> First = MakeContainer(Kind);
  if (Load(*First, Bytes, Flags, Buffer)) {
    const std::string Saved = Save(*First, Flags);
    std::unique_ptr<TJXContainer> Second = MakeContainer(Kind);
    if (!Load(*Second, Saved, Flags, Buffer)) __builtin_trap();
    if (Second->Count != First->Count || Save(*Second, Flags) != Saved) __builtin_trap();
  }
  Use(*First);
  return 0;
}
