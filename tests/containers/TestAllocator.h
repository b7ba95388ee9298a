#pragma once
// Control over the test program's global operator new: make one allocation fail, and see the
// largest single request.

#include <cstddef>

namespace TestAllocator {

// Allocations still allowed before the next one fails; negative: none fails.
extern long FailCountdown;
// The largest request since the last reset.
extern std::size_t LargestRequest;

// Makes the allocation after Allowed more ones fail (once) while it lives.
struct TFailAfter {
  explicit TFailAfter(long Allowed) { FailCountdown = Allowed; }
  ~TFailAfter() { FailCountdown = -1; }
};

}  // namespace TestAllocator
