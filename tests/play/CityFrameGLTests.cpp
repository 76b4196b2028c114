// A session through the real GL device (offscreen, Mesa) with the device's state audit on:
// every GL state call, uniform upload and binding asks GL first whether it already holds that
// value, so a call that changes nothing is counted.
#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"
#include "engine/render/D3D8RenderFacility.h"
#include "game/world/StaticGeometryRenderer.h"
#include "game/world/World.h"
#include "game/play/Game.h"
#include "platform/gfx/Device.h"
#include "tests/support/GameHarness.h"

using testing_support::GameHarness;

namespace {


// Counted from the first frame of the game: the car taken and driving from kDriveFrom, the
// device reset then (as a change of display mode does), and kDrivenFrames more frames.
constexpr int32_t kDriveFrom = 70, kDrivenFrames = 4;

} // namespace

// From the first frame on: the main page, the quick start, the loading, the device reset of
// entering the game, the car taken, driving through the textured day city at uneven frame
// times, a reset mid-drive and the frames after it (the city, the cars, the HUD, the present)
// make no GL call that sets what GL already has, uniforms included.
TEST(CityFrameGL, DrivingFramesMakeNoRedundantGLCall) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    harness.SetFrameTimes(testing_support::UnevenFrames());
    harness.QuickStart();
    int32_t gameFrame = -1;
    bool auditing = false, audited = false;
    uint64_t beforeReset = 0;
    gfx::DeviceStats stats;
    Vector3 start;
    float travelled = 0.0f;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            auto* facility = dynamic_cast<D3D8RenderFacility*>(h.Engine().renderer);
            if (!facility || !facility->Device()) return false;
            gfx::Device& device = *facility->Device();
            if (!auditing) {
                auditing = true;
                device.Stats() = gfx::DeviceStats();
                device.SetStateAudit(true);
            }
            if (h.CurrentName() != "Game") return gameFrame < 0;
            if (gameFrame < 0) {
                gameFrame = frame;
                h.Tap(frame + 5, kKeyReturn);
                h.Hold(frame + 10, kKeyUp, kDriveFrom + kDrivenFrames);
            }
            if (frame == gameFrame + kDriveFrom) {
                EXPECT_TRUE(h.HasPlayerCar());
                if (h.HasPlayerCar()) start = h.PlayerCarPosition();
                EXPECT_EQ(device.Stats().redundantGLCalls, 0u)
                    << "the main page, the loading, the reset of entering the game or the first frames driven";
                beforeReset = device.Stats().redundantGLCalls;
                // Asking for the mode the window has resets the device, as the video page does.
                EXPECT_TRUE(facility->RequestMode(facility->CurrentMode()));
            }
            // The reset's defaults reach GL with the next frame's first draw.
            if (frame == gameFrame + kDriveFrom + 1) {
                EXPECT_EQ(device.Stats().redundantGLCalls, beforeReset)
                    << "the reset mid-drive, or the frame after it, sends what GL already has";
            }
            if (frame == gameFrame + kDriveFrom + kDrivenFrames) {
                device.SetStateAudit(false);
                stats = device.Stats();
                audited = true;
                if (h.HasPlayerCar()) travelled = (h.PlayerCarPosition() - start).Length();
                EXPECT_GT(h.GameState().world.staticGeometry->IndicesWritten(), 0u) << "the city is in view";
                return false;
            }
            return true;
        },
        2400);
    ASSERT_GE(gameFrame, 0) << "the game never started";
    ASSERT_TRUE(audited);
    EXPECT_GT(travelled, 0.1f) << "the car drives while audited";
    EXPECT_GT(stats.draws, 20u * kDrivenFrames);
    EXPECT_GT(stats.glStateCalls, 0u);
    EXPECT_EQ(stats.redundantGLCalls, 0u);
}
