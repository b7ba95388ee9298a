/*
 * Replaces the global operator new and delete with malloc and free, so that a countdown can make
 * one chosen allocation fail and the largest request is recorded.
 */
#include "TestAllocator.h"

#include <cstdlib>
#include <new>

namespace TestAllocator {
long FailCountdown = -1;
std::size_t LargestRequest = 0;
}  // namespace TestAllocator

namespace {

void* Allocate(std::size_t Size) {
  using namespace TestAllocator;
  if (FailCountdown == 0) {
    // Disarmed before the throw, so the failure happens once: with FailCountdown 1, one request
    // passes, the next throws and later ones pass.
    FailCountdown = -1;
    throw std::bad_alloc();
  }
  if (FailCountdown > 0) --FailCountdown;
  if (Size > LargestRequest) LargestRequest = Size;
  // malloc(0) may return null, which would look like a failure.
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t Size) { return Allocate(Size); }
void* operator new[](std::size_t Size) { return Allocate(Size); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(Size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t Size, const std::nothrow_t& Tag) noexcept {
  return operator new(Size, Tag);
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
