#pragma once
// The bytes this test program holds on the heap. Every form of the global operator new and
// delete is replaced (CountingHeap.cpp), so each allocation of the process is counted: the
// tests', the standard library's and the program's code that they run in the same process.
// Sizes are the allocator's usable sizes, a little above what was asked for.

#include <cstddef>

// The bytes allocated now and not yet released.
std::size_t HeapLiveBytes();
// The most bytes live at one time since the last ResetHeapPeak.
std::size_t HeapPeakBytes();
// Starts a new peak from the bytes live now.
void ResetHeapPeak();
