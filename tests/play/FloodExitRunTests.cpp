// The whole program headless under a peer's grenade flood: twenty seconds of frames with sixteen
// grenades thrown each, then the program's exit. The grenades in flight stay within their pool's
// capacity, and the exit takes less than two seconds from the last frame (printed with the
// machine's load).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "game/play/Game.h"
#include "game/vehicles/ProjectileLaunchers.h"
#include "game/vehicles/Projectiles.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/WeaponEvents.h"
#include "tests/support/GameHarness.h"

using testing_support::GameHarness;

TEST(ProjectileFloodRun, TheProgramEndsPromptlyAfterTwentySecondsOfGrenades) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    harness.smallFrames = true; // the run reads no pixels
    harness.QuickStartWhenReady();
    constexpr int32_t kFloodFrames = 1500; // twenty seconds at 75 frames a second
    int32_t gameFrame = -1, flooded = 0;
    size_t mostLive = 0, capacity = 0, made = 0;
    std::chrono::steady_clock::time_point lastFrame, floodStart;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            lastFrame = std::chrono::steady_clock::now();
            if (h.CurrentName() != "Game") return true;
            if (gameFrame < 0) {
                gameFrame = frame;
                h.Tap(frame + 5, kKeyReturn);
                floodStart = lastFrame;
            }
            if (frame < gameFrame + 20) return true;
            Game& game = h.GameState();
            const Vector3 at = h.HasPlayerCar() ? h.PlayerCarPosition() + Vector3(0, 20, 0) : Vector3(0, 100, 0);
            for (int i = 0; i < 16; ++i)
                game.vehicles.launchers->LaunchGrenade(nullptr, at, Vector3(float(i % 7) * 10.0f - 30.0f, 60.0f, float(i / 7) * 10.0f),
                                                       GrenadeEvent::MaxFuse);
            const ProjectilePool<GrenadeProjectile>& grenades = ProjectileKinds::Of(game.vehicles).grenades;
            mostLive = std::max(mostLive, grenades.Live().size());
            made = grenades.Made();
            capacity = grenades.Capacity();
            return ++flooded < kFloodFrames;
        },
        100000);
    const double exitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastFrame).count();
    const double floodSeconds = std::chrono::duration<double>(lastFrame - floodStart).count();
    std::string load;
    std::ifstream("/proc/loadavg") >> load;
    RecordProperty("exit_seconds", std::to_string(exitSeconds));
    std::printf("Flood run: %d frames, at most %zu grenades in flight (%zu made, capacity %zu), the flood took %.1f s, "
                "the exit %.2f s, load %s\n",
                flooded, mostLive, made, capacity, floodSeconds, exitSeconds, load.c_str());
    ASSERT_EQ(flooded, kFloodFrames);
    EXPECT_LE(made, capacity);
    EXPECT_LE(mostLive, capacity);
    EXPECT_LT(exitSeconds, 2.0);
}
