/*
 * Supplies the item callbacks for one owned string per slot, and the slot functions that other
 * string handlers build on. The setters keep one rule: a slot is null or points to a heap string
 * that it owns, and empty text becomes null. InitString must run first, since setting a slot looks
 * at the old pointer to choose between deleting, reusing and allocating.
 */
#include "containers/JXWideStringItemHandler.h"

#include <cstdint>
#include <utility>

namespace {

constexpr std::int32_t WideStringItemSize = 4;  // the stored size of one string reference

TWideStringSlot& Ref(void* Slot) { return *static_cast<TWideStringSlot*>(Slot); }

void InitString(TJXContainer&, void* Item) { Ref(Item) = nullptr; }

void FreeString(TJXContainer&, void* Item) { delete std::exchange(Ref(Item), nullptr); }

void CopyString(TJXContainer&, const void* Source, void* Destination, std::uint32_t) {
  SetSlotString(Destination, SlotString(Source));
}

// The whole string is read before the slot changes, so a failed read leaves the old text in place.
void ReadStringItem(TJXContainer& Container, TJXReader& Reader, void* Item, std::uint32_t) {
  SetSlotString(Item, Reader.ReadWideString());
  ReadSlotTail(Container, Reader, Item, WideStringItemSize, sizeof(TWideStringSlot));
}

void WriteStringItem(TJXContainer& Container, TJXWriter& Writer, const void* Item, std::uint32_t) {
  Writer.WriteWideString(SlotString(Item));
  WriteSlotTail(Container, Writer, Item, WideStringItemSize, sizeof(TWideStringSlot));
}

TJXItemHandler MakeWideStringItemHandler() {
  TJXItemHandler Handler;
  Handler.ItemSize = WideStringItemSize;
  // With 64-bit pointers this is 8 while ItemSize stays 4, so the stated size does not depend on
  // pointer width.
  Handler.SlotSize = sizeof(TWideStringSlot);
  Handler.InitItem = &InitString;
  Handler.FreeItem = &FreeString;
  Handler.CopyItem = &CopyString;
  Handler.ReadItem = &ReadStringItem;
  Handler.WriteItem = &WriteStringItem;
  Handler.ReadInfo = &ReadItemSizeInfo;
  Handler.WriteInfo = &WriteItemSizeInfo;
  return Handler;
}

}  // namespace

const TJXItemHandler& WideStringItemHandler() {
  static const TJXItemHandler Handler = MakeWideStringItemHandler();
  return Handler;
}

// Null yields one shared empty string, so callers get a valid reference without an allocation.
const std::u16string& SlotString(const void* Slot) {
  static const std::u16string Empty;
  const std::u16string* S = *static_cast<const TWideStringSlot*>(Slot);
  return S ? *S : Empty;
}

// An empty string is kept as a null reference, so empty slots own nothing. A failed
// allocation leaves the slot as it was.
void SetSlotString(void* Slot, const std::u16string& S) {
  TWideStringSlot& R = Ref(Slot);
  if (S.empty())
    delete std::exchange(R, nullptr);
  else if (R)
    *R = S;
  else
    R = new std::u16string(S);
}

void SetSlotString(void* Slot, std::u16string&& S) {
  TWideStringSlot& R = Ref(Slot);
  if (S.empty())
    delete std::exchange(R, nullptr);
  else if (R)
    *R = std::move(S);
  else
    R = new std::u16string(std::move(S));
}

// P is not read when Len is 0, so it may then be null.
void SetSlotString(void* Slot, const char16_t* P, std::uint32_t Len) {
  TWideStringSlot& R = Ref(Slot);
  if (Len == 0)
    delete std::exchange(R, nullptr);
  else if (R)
    R->assign(P, Len);
  else
    R = new std::u16string(P, Len);
}
