#pragma once
// The shared item handler for one unsigned 32-bit value per slot.

#include "containers/JXContainers.h"

const TJXItemHandler& CardinalItemHandler();  // created on first use, never freed
