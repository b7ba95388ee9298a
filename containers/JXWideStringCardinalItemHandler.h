#pragma once
// The shared item handler for a (wide string, unsigned 32-bit value) pair per slot. The string
// comes first, so the string operations of the wide-string slot apply unchanged.

#include <cstdint>

#include "containers/JXWideStringItemHandler.h"

struct TWideStringCardinalSlot {
  TWideStringSlot String;
  std::uint32_t Value;
};

const TJXItemHandler& WideStringCardinalItemHandler();  // created on first use, never freed
