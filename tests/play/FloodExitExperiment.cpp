// Experiment: the whole program headless, 20 s of a peer's grenade flood at the relay's rate,
// then the program's exit, timed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "game/play/Game.h"
#include "game/vehicles/ProjectileLaunchers.h"
#include "game/vehicles/Projectiles.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/WeaponEvents.h"
#include "tests/support/GameHarness.h"

using testing_support::GameHarness;

TEST(FloodExperiment, ExitAfterTwentySecondsOfGrenades) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    harness.QuickStartWhenReady();
    // gameFrame stays -1 until the "Game" state is first seen, then holds that frame; flooded
    // counts the frames that threw grenades.
    int32_t gameFrame = -1, flooded = 0;
    size_t mostLive = 0;
    std::chrono::steady_clock::time_point lastFrame, floodStart;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            // Stamped first on every frame, so after Run returns, now minus lastFrame is the time
            // the program took to exit after its last frame.
            lastFrame = std::chrono::steady_clock::now();
            if (h.CurrentName() != "Game") return true;
            if (gameFrame < 0) {
                gameFrame = frame;
                // Return is tapped five frames after the game state appears; the flood is timed
                // from this first game frame.
                h.Tap(frame + 5, kKeyReturn);
                floodStart = lastFrame;
            }
            // The first 20 game frames throw nothing.
            if (frame < gameFrame + 20) return true;
            Game& game = h.GameState();
            const Vector3 at = h.HasPlayerCar() ? h.PlayerCarPosition() + Vector3(0, 20, 0) : Vector3(0, 100, 0);
            // Sixteen grenades a frame: x velocity from i % 7 and z from i / 7, so i = 15 gives x
            // = 10 - 30 = -20 and z = 20.
            for (int i = 0; i < 16; ++i)
                game.vehicles.launchers->LaunchGrenade(nullptr, at, Vector3(float(i % 7) * 10.0f - 30.0f, 60.0f, float(i / 7) * 10.0f),
                                                       GrenadeEvent::MaxFuse);
            if (game.vehicles.projectiles) mostLive = std::max(mostLive, game.vehicles.projectiles->grenades.Live().size());
            // Returning false on the 1500th flood frame ends the run; 100000 frames is the
            // harness's cap.
            return ++flooded < 1500;
        },
        100000);
    const double exitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastFrame).count();
    const double floodSeconds = std::chrono::duration<double>(lastFrame - floodStart).count();
    std::printf("FLOOD frames %d, most live grenades %zu, flood took %.1f s, exit %.2f s\n", flooded, mostLive, floodSeconds,
                exitSeconds);
}
