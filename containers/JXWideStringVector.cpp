#include "containers/JXWideStringVector.h"

#include "utils/JXUtils.h"

#include <memory>

namespace {

bool SameStringTest(const TJXVector&, const void* Item, const void* Key, std::uint32_t) {
  return SameTextW(SlotString(Item), *static_cast<const std::u16string*>(Key));
}

// The test FindString applies: case-insensitive equality, fixed for the program's life.
const TJXVector::TFindTest DefaultStringTest = &SameStringTest;

}  // namespace

TJXWideStringVector::TJXWideStringVector() : TJXVector(WideStringItemHandler()) {}

void* TJXWideStringVector::AddString(const std::u16string& S) {
  // The copy is made first, so a failed allocation adds nothing.
  std::unique_ptr<std::u16string> Copy(S.empty() ? nullptr : new std::u16string(S));
  void* Item = AddItem();
  *static_cast<TWideStringSlot*>(Item) = Copy.release();
  return Item;
}

std::u16string TJXWideStringVector::GetString(std::int32_t Index) const { return StringAt(Index); }

void* TJXWideStringVector::FindString(const std::u16string& S, std::int32_t StartIndex) const {
  return FindItem(&S, DefaultStringTest, StartIndex, 0);
}
