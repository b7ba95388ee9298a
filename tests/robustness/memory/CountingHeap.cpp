// Replacements of every global operator new and delete that count the bytes live and their
// peak. They take the memory from malloc and aligned_alloc and give it back with free, so a
// sanitizer build still checks every access, release and leak (its interceptors sit under
// malloc and free), while its own operator new, which would bypass the count, is never used:
// a replacement defined in the program wins over the runtime library's.

#include "robustness/memory/CountingHeap.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::size_t> Live{0};
std::atomic<std::size_t> Peak{0};

void* Allocate(std::size_t Size, std::size_t Align) {
  if (Size == 0) Size = 1;
  void* P = nullptr;
  if (Align <= alignof(std::max_align_t)) {
    P = std::malloc(Size);
  } else {
    // aligned_alloc wants a size that is a multiple of the alignment.
    P = std::aligned_alloc(Align, (Size + Align - 1) / Align * Align);
  }
  if (!P) return nullptr;
  const std::size_t Bytes = malloc_usable_size(P);
  const std::size_t Now = Live.fetch_add(Bytes, std::memory_order_relaxed) + Bytes;
  std::size_t Top = Peak.load(std::memory_order_relaxed);
  while (Now > Top && !Peak.compare_exchange_weak(Top, Now, std::memory_order_relaxed)) {
  }
  return P;
}

void* AllocateOrThrow(std::size_t Size, std::size_t Align) {
  for (;;) {
    if (void* P = Allocate(Size, Align)) return P;
    // As the library's operator new does: the new-handler may free memory and try again.
    const std::new_handler Handler = std::get_new_handler();
    if (!Handler) throw std::bad_alloc();
    Handler();
  }
}

void Release(void* P) noexcept {
  if (!P) return;
  Live.fetch_sub(malloc_usable_size(P), std::memory_order_relaxed);
  std::free(P);
}

constexpr std::size_t Plain = alignof(std::max_align_t);

}  // namespace

std::size_t HeapLiveBytes() { return Live.load(std::memory_order_relaxed); }
std::size_t HeapPeakBytes() { return Peak.load(std::memory_order_relaxed); }
void ResetHeapPeak() {
  Peak.store(Live.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void* operator new(std::size_t Size) { return AllocateOrThrow(Size, Plain); }
void* operator new[](std::size_t Size) { return AllocateOrThrow(Size, Plain); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  return Allocate(Size, Plain);
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept {
  return Allocate(Size, Plain);
}
void* operator new(std::size_t Size, std::align_val_t Align) {
  return AllocateOrThrow(Size, std::size_t(Align));
}
void* operator new[](std::size_t Size, std::align_val_t Align) {
  return AllocateOrThrow(Size, std::size_t(Align));
}
void* operator new(std::size_t Size, std::align_val_t Align, const std::nothrow_t&) noexcept {
  return Allocate(Size, std::size_t(Align));
}
void* operator new[](std::size_t Size, std::align_val_t Align, const std::nothrow_t&) noexcept {
  return Allocate(Size, std::size_t(Align));
}

void operator delete(void* P) noexcept { Release(P); }
void operator delete[](void* P) noexcept { Release(P); }
void operator delete(void* P, std::size_t) noexcept { Release(P); }
void operator delete[](void* P, std::size_t) noexcept { Release(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { Release(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { Release(P); }
void operator delete(void* P, std::align_val_t) noexcept { Release(P); }
void operator delete[](void* P, std::align_val_t) noexcept { Release(P); }
void operator delete(void* P, std::size_t, std::align_val_t) noexcept { Release(P); }
void operator delete[](void* P, std::size_t, std::align_val_t) noexcept { Release(P); }
void operator delete(void* P, std::align_val_t, const std::nothrow_t&) noexcept { Release(P); }
void operator delete[](void* P, std::align_val_t, const std::nothrow_t&) noexcept { Release(P); }
