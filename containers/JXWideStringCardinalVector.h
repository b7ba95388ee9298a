#pragma once
// A vector of (wide string, unsigned 32-bit value) pairs.

#include <cstdint>

#include "containers/JXWideStringCardinalItemHandler.h"
#include "containers/JXWideStringVector.h"

class TJXWideStringCardinalVector : public TJXWideStringVector {
public:
  TJXWideStringCardinalVector();
  const char* ClassName() const override { return "TJXWideStringCardinalVector"; }

  // The value of an item returned by AddString, FindString or ItemAt.
  static std::uint32_t& Value(void* Item) {
    return static_cast<TWideStringCardinalSlot*>(Item)->Value;
  }
  std::uint32_t ValueAt(std::int32_t Index) const { return Value(ItemAt(Index)); }
};
