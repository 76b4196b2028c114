// Placed objects drawn through the real GL facility, offscreen.
#include "tests/support/EffectsTestSupport.h"
#include "tests/support/WorldTestSupport.h"

using namespace effects_test;

// The camera stands 60 in front of the box, at its height, and looks at its centre, so the box
// must fill the middle pixel.
TEST_F(EffectsTest, APlacedObjectDrawsWhereItStands) {
    tools::WorldFile file = world_testing::FlatWorld(500.0f);
    file.objectMaterials[0].flags = 0x08; // unlit: the plain vertex colour
    const uint32_t box = world_testing::AddKind(file, {10, 10, 10}, 0x00, 0.0f);
    world_testing::Place(file, box, {0, 40, 0});
    GameSession session;
    {
        // The world lives in its own block, so it is destroyed before the session declared outside
        // it.
        World world(session, engine.services);
        // On failure the captured log lines are printed, so the reason for a refused load can be
        // read.
        ASSERT_FALSE(world_testing::LoadWorld(world, file).failed) << ::testing::PrintToString(log.Lines());
        Camera camera = LookAt(Vector3(0, 40, 60), Vector3(0, 40, 0));
        // The frame is begun before the cull, and the cull fills the opaque queue, so exactly this
        // one box must be queued when drawing starts.
        world.objects->BeginFrame(&camera);
        world.Cull(camera);
        ASSERT_EQ(world.objects->OpaqueQueue().size(), 1u);
        BeginFrame(camera);
        world.objects->DrawOpaque(camera);
        const std::vector<uint32_t> shot = EndFrame();
        // At this range the draw leaves the object at full fade alpha, 255.
        EXPECT_EQ(world.objects->Object(0).fadeAlpha, 255u);
        EXPECT_NE(At(shot, kW / 2, kH / 2), 0u) << "the box covers the middle";
        EXPECT_EQ(At(shot, 1, 1), 0u) << "and not the corner";
    }
}
