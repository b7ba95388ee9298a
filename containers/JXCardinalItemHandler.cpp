/*
 * Builds the shared handler through which a container keeps one unsigned 32-bit value in each
 * slot; the container reaches the zeroing, copying and streaming functions through the pointers
 * set here.
 */
#include "containers/JXCardinalItemHandler.h"

#include <cstdint>

namespace {

constexpr std::int32_t CardinalItemSize = 4;  // the stored size of one value

std::uint32_t& Value(void* Item) { return *static_cast<std::uint32_t*>(Item); }

void InitCardinal(TJXContainer&, void* Item) { Value(Item) = 0; }

void CopyCardinal(TJXContainer&, const void* Source, void* Destination, std::uint32_t) {
  Value(Destination) = *static_cast<const std::uint32_t*>(Source);
}

void ReadCardinalItem(TJXContainer& Container, TJXReader& Reader, void* Item, std::uint32_t) {
  Value(Item) = Reader.ReadCardinal();
  // Reads nothing while ItemSize equals CardinalItemSize. With a larger ItemSize it takes in the
  // bytes after the value, just as WriteSlotTail puts them out, so reader and writer stay in step.
  ReadSlotTail(Container, Reader, Item, CardinalItemSize, sizeof(std::uint32_t));
}

void WriteCardinalItem(TJXContainer& Container, TJXWriter& Writer, const void* Item,
                       std::uint32_t) {
  Writer.WriteCardinal(*static_cast<const std::uint32_t*>(Item));
  WriteSlotTail(Container, Writer, Item, CardinalItemSize, sizeof(std::uint32_t));
}

TJXItemHandler MakeCardinalItemHandler() {
  TJXItemHandler Handler;
  Handler.ItemSize = CardinalItemSize;
  Handler.SlotSize = sizeof(std::uint32_t);
  Handler.InitItem = &InitCardinal;  // the value needs no release
  Handler.CopyItem = &CopyCardinal;
  Handler.ReadItem = &ReadCardinalItem;
  Handler.WriteItem = &WriteCardinalItem;
  Handler.ReadInfo = &ReadItemSizeInfo;
  Handler.WriteInfo = &WriteItemSizeInfo;
  return Handler;
}

}  // namespace

const TJXItemHandler& CardinalItemHandler() {
  // C++ initialises a local static once, even when several threads make the first call together.
  static const TJXItemHandler Handler = MakeCardinalItemHandler();
  return Handler;
}
