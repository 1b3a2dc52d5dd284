#include "lib/heap_policy.hpp"

#include <cstdlib>  // says which C library this is

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tesk {

void keep_freed_memory_in_heap() {
#ifdef __GLIBC__
  // Fixed values also end the C library's own moving of these bounds, which depends on what was freed before. The
  // mapping bound is the largest the C library takes (a larger one is refused, and the bounds then keep moving).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

}  // namespace tesk
