/*
 * Supplies the item callbacks for slots that pair an owned string with a number. Copying, reading
 * and writing handle the string through the shared slot functions, which works because a pointer
 * to the slot is also a pointer to its first member. InitPair has to run before copying into or
 * reading into a slot, since both replace an existing string.
 */
#include "containers/JXWideStringCardinalItemHandler.h"

#include <utility>

namespace {

constexpr std::int32_t PairItemSize = 8;  // the stored size: string reference, then value

TWideStringCardinalSlot& Pair(void* Item) { return *static_cast<TWideStringCardinalSlot*>(Item); }
const TWideStringCardinalSlot& Pair(const void* Item) {
  return *static_cast<const TWideStringCardinalSlot*>(Item);
}

void InitPair(TJXContainer&, void* Item) {
  Pair(Item).String = nullptr;
  Pair(Item).Value = 0;
}

void FreePair(TJXContainer&, void* Item) { delete std::exchange(Pair(Item).String, nullptr); }

// The string goes first because it is the step that may allocate: if that fails, the destination
// keeps its old pair whole.
void CopyPair(TJXContainer&, const void* Source, void* Destination, std::uint32_t) {
  SetSlotString(Destination, SlotString(Source));
  Pair(Destination).Value = Pair(Source).Value;
}

void ReadPairItem(TJXContainer& Container, TJXReader& Reader, void* Item, std::uint32_t) {
  SetSlotString(Item, Reader.ReadWideString());
  Pair(Item).Value = Reader.ReadCardinal();
  // This handler has no tail, its ItemSize being 8 as well; one stating 12 would have 4 more bytes
  // handled here.
  ReadSlotTail(Container, Reader, Item, PairItemSize, sizeof(TWideStringCardinalSlot));
}

void WritePairItem(TJXContainer& Container, TJXWriter& Writer, const void* Item, std::uint32_t) {
  Writer.WriteWideString(SlotString(Item));
  Writer.WriteCardinal(Pair(Item).Value);
  WriteSlotTail(Container, Writer, Item, PairItemSize, sizeof(TWideStringCardinalSlot));
}

TJXItemHandler MakeWideStringCardinalItemHandler() {
  TJXItemHandler Handler;
  Handler.ItemSize = PairItemSize;
  Handler.SlotSize = sizeof(TWideStringCardinalSlot);
  Handler.InitItem = &InitPair;
  Handler.FreeItem = &FreePair;
  Handler.CopyItem = &CopyPair;
  Handler.ReadItem = &ReadPairItem;
  Handler.WriteItem = &WritePairItem;
  Handler.ReadInfo = &ReadItemSizeInfo;
  Handler.WriteInfo = &WriteItemSizeInfo;
  return Handler;
}

}  // namespace

const TJXItemHandler& WideStringCardinalItemHandler() {
  static const TJXItemHandler Handler = MakeWideStringCardinalItemHandler();
  return Handler;
}
