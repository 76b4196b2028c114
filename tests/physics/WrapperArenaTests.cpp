#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "game/world/PhysicsGeom.h"
#include "game/world/PhysicsJoint.h"
#include "game/world/RigidBody.h"
#include "game/world/WrapperArena.h"
#include "tests/physics/PhysicsFixture.h"

namespace {

using WrapperArenaWorld = PhysicsFixture;

struct Block {
    std::byte* p;
    size_t size;
    uint8_t fill;
};

bool Intact(const Block& b) {
    return std::all_of(b.p, b.p + b.size, [&](std::byte x) { return x == std::byte(b.fill); });
}

// Blocks of many sizes, on both sides of the largest pooled size, made and freed interleaved:
// each is aligned, holds what was written to it while the others are written, and a freed
// block goes to the next block of its size.
TEST(WrapperArena, BlocksAreAlignedApartAndReused) {
    const size_t sizes[] = {1, 8, 16, 17, 40, 100, 136, 255, wrapper_arena::kLargestBlock,
                            wrapper_arena::kLargestBlock + 1, 3000};
    std::vector<Block> blocks;
    uint8_t fill = 1;
    auto make = [&](size_t size) {
        Block b{static_cast<std::byte*>(wrapper_arena::Allocate(size)), size, fill++};
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.p) % 16, 0u) << size;
        std::memset(b.p, b.fill, size);
        return b;
    };
    // Enough to fill more than one of the arena's chunks.
    for (int round = 0; round < 300; ++round)
        for (size_t s : sizes) blocks.push_back(make(s));
    for (const Block& b : blocks) ASSERT_TRUE(Intact(b)) << b.size;

    // Free every third block, then make the same sizes again.
    std::vector<Block> kept, freed;
    for (size_t i = 0; i < blocks.size(); ++i) (i % 3 == 0 ? freed : kept).push_back(blocks[i]);
    for (const Block& b : freed) wrapper_arena::Free(b.p, b.size);
    std::set<std::byte*> freedPooled;
    for (const Block& b : freed)
        if (b.size <= wrapper_arena::kLargestBlock) freedPooled.insert(b.p);
    for (const Block& b : freed) {
        Block again = make(b.size);
        if (b.size <= wrapper_arena::kLargestBlock) {
            EXPECT_EQ(freedPooled.erase(again.p), 1u) << "a new block of " << b.size << " bytes";
        }
        kept.push_back(again);
    }
    for (const Block& b : kept) ASSERT_TRUE(Intact(b)) << b.size;
    for (const Block& b : kept) wrapper_arena::Free(b.p, b.size);
}

// Geoms, bodies and joints made with new come from the arena and go back to it when deleted through
// their base, whatever their own size.
TEST_F(WrapperArenaWorld, WrappersMadeWithNewLiveInTheArena) {
    auto box = std::make_unique<BoxGeom>(Vector3(1, 1, 1));
    void* boxAt = box.get();
    box.reset();
    std::unique_ptr<PhysicsGeom> geom = std::make_unique<BoxGeom>(Vector3(2, 2, 2));
    EXPECT_EQ(static_cast<void*>(geom.get()), boxAt);
    geom.reset();

    std::unique_ptr<RigidBody> body = std::make_unique<OffsetRigidBody>(world);
    void* bodyAt = body.get();
    body.reset();
    body = std::make_unique<OffsetRigidBody>(world);
    EXPECT_EQ(static_cast<void*>(body.get()), bodyAt);

    std::unique_ptr<PhysicsJoint> joint = std::make_unique<Hinge2Joint>(world);
    void* jointAt = joint.get();
    joint.reset();
    joint = std::make_unique<Hinge2Joint>(world);
    EXPECT_EQ(static_cast<void*>(joint.get()), jointAt);
}

} // namespace
