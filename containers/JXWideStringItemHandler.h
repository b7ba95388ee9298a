#pragma once
// The shared item handler for one wide string per slot. The slot holds a pointer to a heap
// string (null is the empty string), so slots stay trivially relocatable.

#include "containers/JXContainers.h"

#include <string>

using TWideStringSlot = std::u16string*;

const TJXItemHandler& WideStringItemHandler();  // created on first use, never freed

// The string a wide-string slot holds; valid until the slot changes or is dropped.
const std::u16string& SlotString(const void* Slot);
void SetSlotString(void* Slot, const std::u16string& S);
void SetSlotString(void* Slot, std::u16string&& S);
void SetSlotString(void* Slot, const char16_t* P, std::uint32_t Len);
