#pragma once
// The shared key handler for case-insensitive wide-string keys. A key argument is a pointer to
// a std::u16string; the stored key slot is a TWideStringSlot.

#include "containers/JXWideStringItemHandler.h"

const TJXKeyHandler& WideStringCIKeyHandler();  // created on first use, never freed
