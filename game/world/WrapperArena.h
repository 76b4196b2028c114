#pragma once
#include <cstddef>

// Storage for the physics layer's wrapper objects (geoms, bodies and joints), apart from the
// rest of the heap, which the physics library takes its own bodies, geoms and joints from: with
// the wrappers elsewhere, the library's objects that one owner makes together (a car's) lie as
// closely packed as the library alone would place them. Blocks are handed out in the order they
// are asked for, so one owner's wrappers sit side by side too. A freed block is reused by the
// next block of its size. Safe from any thread.
namespace wrapper_arena {

// Objects larger than this come from the general heap.
constexpr size_t kLargestBlock = 512;

void* Allocate(size_t size);
// size is the one given to Allocate.
void Free(void* p, size_t size) noexcept;

} // namespace wrapper_arena
