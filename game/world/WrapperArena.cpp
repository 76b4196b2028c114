#include "game/world/WrapperArena.h"

#include <sanitizer/asan_interface.h>

#include <array>
#include <mutex>
#include <new>
#include <vector>

namespace wrapper_arena {
namespace {

constexpr size_t kGrain = 16; // every block is a multiple of this and aligned to it
constexpr size_t kChunkBytes = 64 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

struct Arena {
    std::mutex mutex;
    std::array<FreeBlock*, kLargestBlock / kGrain + 1> freeBlocks{}; // by size in grains
    std::vector<std::byte*> chunks;
    std::byte* cursor = nullptr;
    std::byte* end = nullptr;
};

// Never destroyed: wrappers held by static objects may be freed after every static is gone.
Arena& TheArena() {
    static Arena* arena = new Arena;
    return *arena;
}

size_t Grains(size_t size) { return (size == 0 ? 1 : size + kGrain - 1) / kGrain; }

} // namespace

void* Allocate(size_t size) {
    if (size > kLargestBlock) return ::operator new(size);
    const size_t grains = Grains(size), bytes = grains * kGrain;
    Arena& arena = TheArena();
    std::lock_guard<std::mutex> lock(arena.mutex);
    void* block = nullptr;
    if (FreeBlock* f = arena.freeBlocks[grains]) {
        ASAN_UNPOISON_MEMORY_REGION(f, bytes);
        arena.freeBlocks[grains] = f->next;
        block = f;
    } else {
        if (size_t(arena.end - arena.cursor) < bytes) {
            // The rest of the old chunk stays unused; it is smaller than the largest block.
            arena.chunks.reserve(arena.chunks.size() + 1);
            arena.cursor = static_cast<std::byte*>(::operator new(kChunkBytes));
            arena.end = arena.cursor + kChunkBytes;
            arena.chunks.push_back(arena.cursor);
            ASAN_POISON_MEMORY_REGION(arena.cursor, kChunkBytes);
        }
        block = arena.cursor;
        arena.cursor += bytes;
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
    }
    return block;
}

void Free(void* p, size_t size) noexcept {
    if (!p) return;
    if (size > kLargestBlock) {
        ::operator delete(p);
        return;
    }
    const size_t grains = Grains(size);
    Arena& arena = TheArena();
    std::lock_guard<std::mutex> lock(arena.mutex);
    FreeBlock* f = static_cast<FreeBlock*>(p);
    f->next = arena.freeBlocks[grains];
    arena.freeBlocks[grains] = f;
    // A use after free reads poisoned memory; the link is read back after unpoisoning.
    ASAN_POISON_MEMORY_REGION(p, grains * kGrain);
}

} // namespace wrapper_arena
