#pragma once
// Replaces the global operator new and delete with counted malloc and free, so a benchmark can report the heap it
// held: bench::g_live is the bytes held now, bench::g_peak the most held since it was last set. Include it in the
// one source file of a program (it defines the replacements, which may appear once per program).

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "lib/heap_policy.hpp"

namespace bench {

inline std::atomic<std::size_t> g_live{0};
inline std::atomic<std::size_t> g_peak{0};

inline void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

inline void counted_free(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

// glibc gives large blocks back to the system after every run and faults them in again in the next, which would
// measure the kernel's page faults rather than the code; the programs' own heap settings keep the freed memory for
// reuse, so a run's peak is the code's own.
inline void keep_freed_memory() { tesk::keep_freed_memory_in_heap(); }

}  // namespace bench

void* operator new(std::size_t size) { return bench::counted_alloc(size); }
void* operator new[](std::size_t size) { return bench::counted_alloc(size); }
void operator delete(void* p) noexcept { bench::counted_free(p); }
void operator delete[](void* p) noexcept { bench::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { bench::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { bench::counted_free(p); }
