#pragma once

namespace tesk {

// For a program of one short run whose large buffers come and go one after another (a tag's frame bodies and
// report text; an index build's key lists and tables): freed memory stays in the heap for the next buffer. Mapped
// and unmapped, or trimmed, at every free, each of those pages would fault in fresh. Call once, first thing in
// main; it changes nothing where the C library has no such settings.
void keep_freed_memory_in_heap();

}  // namespace tesk
