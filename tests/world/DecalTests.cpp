// Decals: the ring's numbering and reuse, the game reset, the frame batch and its draw per
// owner, and the per-frame limits.
#include <gtest/gtest.h>

#include <memory>

#include "game/world/Decals.h"
#include "game/world/ParticleSystem.h"
#include "tests/support/EffectsTestSupport.h"

namespace {

using effects_test::EffectsTest;
using effects_test::kH;
using effects_test::kW;

// A quad facing the camera, `half` units about `centre`, corners in the drawing order.
DecalQuad FacingQuad(const Camera& camera, const Vector3& centre, float halfW, float halfH, const float rgba[4]) {
    const Vector3 right = Vector3(camera.view.m[0][0], camera.view.m[1][0], camera.view.m[2][0]).Normalized();
    const Vector3 up = Vector3(camera.view.m[0][1], camera.view.m[1][1], camera.view.m[2][1]).Normalized();
    DecalQuad q;
    const float xs[4] = {-halfW, -halfW, halfW, halfW}, ys[4] = {-halfH, halfH, -halfH, halfH};
    for (int i = 0; i < 4; ++i) {
        q.corners[i] = centre + right * xs[i] + up * ys[i];
        q.texCoords[i] = {xs[i] > 0 ? 1.0f : 0.0f, ys[i] > 0 ? 0.0f : 1.0f};
    }
    for (int i = 0; i < 4; ++i) q.colour[i] = rgba[i];
    return q;
}

TEST(DecalRingTest, TheNewestReplaceTheOldestAndAResetMakesEveryNumberStale) {
    DecalOwner owner;
    DecalRing ring;
    DecalBatch batch;
    const int32_t base = ring.Counter();
    DecalRecord* first = ring.Next(&owner);
    first->quad.colour[0] = 0.25f;
    EXPECT_EQ(ring.Get(base), first);
    EXPECT_EQ(ring.Get(base + 1), nullptr);  // not handed out yet
    for (int i = 0; i < DecalRing::kSize; ++i) ring.Next(&owner);

    // The 4097th record took the first one's slot: that number is stale, the next still valid.
    EXPECT_EQ(ring.Get(base + DecalRing::kSize), first);
    EXPECT_EQ(ring.Get(base), nullptr);
    EXPECT_FALSE(batch.AddFromRing(ring, base));
    EXPECT_TRUE(batch.AddFromRing(ring, base + 1));
    EXPECT_EQ(batch.Quads().size(), 1u);
    EXPECT_EQ(owner.batchIndices, std::vector<int32_t>{0});

    // A reset: no number handed out before is valid, though the records keep their data.
    DecalRecord* last = ring.Get(base + DecalRing::kSize);
    last->quad.colour[1] = 0.5f;
    ring.Reset();
    for (int32_t n = base; n <= base + DecalRing::kSize; ++n) ASSERT_EQ(ring.Get(n), nullptr) << n;
    EXPECT_FALSE(batch.AddFromRing(ring, base + DecalRing::kSize));
    EXPECT_EQ(last->quad.colour[1], 0.5f);
    const int32_t fresh = ring.Counter();
    ring.Next(&owner);
    EXPECT_NE(ring.Get(fresh), nullptr);
}

// Two worlds' rings number their decals apart: one's reset or wrap leaves the other's valid.
TEST(DecalRingTest, EachRingNumbersItsOwnDecals) {
    DecalOwner owner;
    DecalRing city, other;
    const int32_t kept = city.Counter();
    city.Next(&owner)->quad.colour[0] = 0.75f;
    for (int i = 0; i <= DecalRing::kSize; ++i) other.Next(&owner);
    other.Reset();
    EXPECT_EQ(city.Counter(), kept + 1);
    ASSERT_NE(city.Get(kept), nullptr);
    EXPECT_EQ(city.Get(kept)->quad.colour[0], 0.75f);
    EXPECT_EQ(other.Get(kept), nullptr);
}

TEST(DecalRingTest, AnOwnerThatGoesAwayLeavesItsRecordsBehindSafely) {
    DecalRing ring;
    DecalBatch batch;
    auto owner = std::make_unique<DecalOwner>();
    const int32_t number = ring.Counter();
    ring.Next(owner.get());
    DecalOwner other;
    const int32_t kept = ring.Counter();
    ring.Next(&other);
    owner.reset();  // e.g. the blood system at the end of a game

    // The number stays valid until the ring moves on, but nothing is drawn for it.
    EXPECT_TRUE(batch.AddFromRing(ring, number));
    EXPECT_TRUE(batch.Quads().empty());
    EXPECT_TRUE(batch.AddFromRing(ring, kept));
    EXPECT_EQ(other.batchIndices, std::vector<int32_t>{0});

    // A ring (a world's) may also go before an owner that took records of it.
    auto world = std::make_unique<DecalRing>();
    auto late = std::make_unique<DecalOwner>();
    world->Next(late.get());
    ring.Next(late.get());
    world.reset();
    late.reset();
    EXPECT_TRUE(batch.AddFromRing(ring, ring.Counter() - 1));
    EXPECT_EQ(batch.Quads().size(), 1u) << "the records of the owner gone add nothing";
}

TEST(DecalRendererTest, OwnersAndTheRendererMayGoInEitherOrder) {
    // The renderer (the city's) before the blood system that registered its splat owner.
    auto renderer = std::make_unique<DecalRenderer>(nullptr);
    auto blood = std::make_unique<BloodParticleSystem>(nullptr, Vector3(), renderer.get());
    ASSERT_EQ(renderer->Owners().size(), 1u);
    renderer.reset();
    blood.reset();

    // An owner before the renderer it is registered with: it leaves the owner list.
    renderer = std::make_unique<DecalRenderer>(nullptr);
    auto owner = std::make_unique<DecalOwner>();
    renderer->Register(owner.get());
    owner.reset();
    EXPECT_TRUE(renderer->Owners().empty());
    renderer->BeginFrame(nullptr, 0.0f);
}

TEST_F(EffectsTest, DecalOwnersDrawInRegistrationOrderOneCallEachWithTheirTexturesAndColours) {
    effects_test::WriteSolidTexture("White.ZKT", 0xFFFFFFFFu);
    effects_test::WriteSolidTexture("Green.ZKT", 0xFF00FF00u);
    const TextureLayer opaque{"Modulate", 0, 6, 7};
    DecalOwner red(&f, "White.ZKT", opaque), green(&f, "Green.ZKT", opaque);
    DecalRenderer renderer(&f);
    DecalRing ring;
    renderer.Register(&red);
    renderer.Register(&green);
    renderer.Register(&red);  // once only
    ASSERT_EQ(renderer.Owners().size(), 2u);

    Camera camera = effects_test::LookAt(Vector3(0, 0, 50), Vector3());
    const float redColour[4] = {1, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    BeginFrame(camera);
    renderer.BeginFrame(&camera, 0.01f);
    // Green's quad (added first, a kept record) lies half a width right of red's (a ring decal).
    const Vector3 right = Vector3(camera.view.m[0][0], camera.view.m[1][0], camera.view.m[2][0]).Normalized();
    renderer.batch.AddQuad(DecalRecord{&green, FacingQuad(camera, right * 10.0f, 10, 10, white)});
    const int32_t number = ring.Counter();
    ring.Next(&red)->quad = FacingQuad(camera, Vector3(), 10, 10, redColour);
    ASSERT_TRUE(renderer.batch.AddFromRing(ring, number));
    ASSERT_EQ(renderer.batch.Quads().size(), 2u);
    renderer.Draw(camera);
    EXPECT_EQ(renderer.LastLocks(), 1);
    EXPECT_EQ(renderer.LastDrawCalls(), 2);
    const std::vector<uint32_t> shot = EndFrame();

    // Red alone left of centre, green over it right of centre (drawn second), black beyond.
    EXPECT_EQ(At(shot, kW / 2 - 4, kH / 2), 0xFF0000u);
    EXPECT_EQ(At(shot, kW / 2 + 2, kH / 2), 0x00FF00u);
    EXPECT_EQ(At(shot, 1, 1), 0x000000u);
}

TEST_F(EffectsTest, AnEmptyFrameLocksNothingAndAFullOneDropsAndSplits) {
    effects_test::WriteSolidTexture("White.ZKT", 0xFFFFFFFFu);
    DecalOwner owner(&f, "White.ZKT", TextureLayer{"Modulate", 1, 6, 7});
    DecalRenderer renderer(&f);
    DecalRing ring;
    renderer.Register(&owner);
    Camera camera = effects_test::LookAt(Vector3(0, 0, 50), Vector3());

    BeginFrame(camera);
    renderer.BeginFrame(&camera, 0.01f);
    const int32_t before = renderer.WritePosition();
    renderer.Draw(camera);
    EXPECT_EQ(renderer.LastLocks(), 0);
    EXPECT_EQ(renderer.LastDrawCalls(), 0);
    EXPECT_EQ(renderer.WritePosition(), before);

    // 16,384 quads fit one frame; more are dropped, and a valid ring number still reads as valid.
    const float white[4] = {1, 1, 1, 1};
    DecalRecord record{&owner, FacingQuad(camera, Vector3(), 0.1f, 0.1f, white)};
    for (int i = 0; i < DecalRenderer::kMaxQuads + 5; ++i) renderer.batch.AddQuad(record);
    const int32_t number = ring.Counter();
    ring.Next(&owner)->quad = record.quad;
    EXPECT_TRUE(renderer.batch.AddFromRing(ring, number));
    EXPECT_EQ(renderer.batch.Quads().size(), size_t(DecalRenderer::kMaxQuads));
    EXPECT_EQ(owner.batchIndices.size(), size_t(DecalRenderer::kMaxQuads));
    // 16,384 quads draw as 10,922 + 5,462 from one lock.
    renderer.Draw(camera);
    EXPECT_EQ(renderer.LastLocks(), 1);
    EXPECT_EQ(renderer.LastDrawCalls(), 2);
    const std::vector<uint32_t> shot = EndFrame();
    EXPECT_NE(At(shot, kW / 2, kH / 2), 0u);

    // The next frame starts empty again.
    renderer.BeginFrame(&camera, 0.01f);
    EXPECT_TRUE(renderer.batch.Quads().empty());
    EXPECT_TRUE(owner.batchIndices.empty());
}

}  // namespace
