// The demo city's armed corner played headless from the main page at uneven frame times: the
// quick start's car put in sight of the gunman's place, where the demo tree's gunman, rocket
// thrower and performer stand; the gunman aims at the car, his rifle's bullets strike it and its
// health falls, and the game reads their kinds, the rifle and its sounds without a complaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/core/InputDevice.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPage.h"
#include "game/play/Game.h"
#include "game/traffic/PedestrianManager.h"
#include "game/traffic/SpecialPedestrians.h"
#include "game/vehicles/Gunfire.h"
#include "game/vehicles/Rifle.h"
#include "game/vehicles/Vehicle.h"
#include "tests/support/GameHarness.h"

using testing_support::GameHarness;

namespace {

constexpr uint32_t kQuickStart = GameHarness::kQuickStartKey;
// A bound for a run that fails: the loading takes more frames the more the machine is loaded.
constexpr int32_t kMaxFrames = 12000;

// The first placed pedestrian of the spot list, as the kind it should be; null: none yet.
template <class Kind>
Kind* StandingAt(const std::vector<SpecialSpot>& spots) {
    return spots.empty() ? nullptr : dynamic_cast<Kind*>(spots.front().pedestrian);
}

}  // namespace

TEST(GunmanRun, TheDemoGunmanAimsAtThePlayersCarInSightAndItsHealthFalls) {
    GameHarness harness(METROFARE_DEMO_BINARY, 7);
    harness.SmallFramesUnlessShotsAsked();
    ASSERT_TRUE(harness.TreeWritten());
    const testing_support::FrameSchedule schedule = testing_support::UnevenFrames();
    harness.SetFrameTimes(schedule);

    int32_t gameFrame = -1, placedFrame = -1, aimFrame = -1, dropFrame = -1, struckFrame = -1, nextStart = 0;
    float clock = 0.0f, placedAt = 0.0f, startHealth = 0.0f;
    bool placesFilled = false, facedCar = false;
    std::string gunmanKind, mobKind, showKind, stopped = "the quick start's car never came";
    const int32_t frames = harness.Run(
        [&](GameHarness& h, int32_t frame) {
            clock += schedule(frame);
            // The quick start once the main page takes keys (on a loaded machine it may still be
            // coming up a few frames in), again should a key be lost.
            if (h.CurrentName() == "Main" && gameFrame < 0 && frame >= nextStart && h.Front().mainPage->fade == 0.0f) {
                h.Tap(frame + 1, kQuickStart);
                nextStart = frame + 75;
            }
            gameFrame = h.TakeOfferedCar(frame);
            if (gameFrame < 0 || !h.HasPlayerCar() || !h.Mode() || !h.Mode()->started) return true;
            Game& game = h.GameState();
            if (!game.pedestrians) {
                stopped = "the game has no crowd";
                return false;
            }
            const PedestrianManager& crowd = *game.pedestrians;
            Vehicle* car = game.PlayerCar();
            if (placedFrame < 0) {
                if (crowd.GunmanSpots().empty()) {
                    stopped = "the city has no gunman's place";
                    return false;
                }
                // On the corner of the ring road beyond the gunman's pavement, 130 from him with
                // nothing of the city between.
                h.PlaceCar(crowd.GunmanSpots().front().position + Vector3(120.0f, 8.0f, 60.0f));
                placedFrame = frame;
                placedAt = clock;
                startHealth = car->damage.health;
                return true;
            }
            auto* gunman = StandingAt<Gunman>(crowd.GunmanSpots());
            auto* thrower = StandingAt<RocketThrower>(crowd.MobSpots());
            auto* show = StandingAt<ShowPedestrian>(crowd.ShowSpots());
            if (gunman && thrower && show && !placesFilled) {
                placesFilled = true;
                gunmanKind = gunman->Type().name.c_str();
                mobKind = thrower->Type().name.c_str();
                showKind = show->Type().name.c_str();
            }
            // The rocket thrower beside him may hit the car too: the gunman's own bullets are told
            // by their shooter.
            if (gunman && gunman->rifle && struckFrame < 0)
                for (const BulletTrail* t : SharedGunEffects(game.vehicles).liveTracers)
                    if (t->shooter == gunman->rifle->shooter && t->hit.geom == car->ChassisGeom()) struckFrame = frame;
            if (gunman && aimFrame < 0 && gunman->GetState() == Gunman::Aiming && gunman->rifle && gunman->rifle->firing) {
                aimFrame = frame;
                const Vector3 toCar = car->GetPosition() - gunman->GetPosition();
                facedCar = Vector3::Dot(gunman->GetFacing(), Vector3(toCar.x, 0.0f, toCar.z).Normalized()) > 0.99f;
            }
            if (aimFrame >= 0 && dropFrame < 0 && car->damage.health < startHealth) dropFrame = frame;
            return (dropFrame < 0 || struckFrame < 0) && clock - placedAt < 10.0f;
        },
        kMaxFrames);

    ASSERT_LT(frames, kMaxFrames) << "the game never came, or the car was never hurt";
    ASSERT_GE(placedFrame, 0) << stopped << " (the run ended at frame " << frames << ", the game's page at frame "
                              << gameFrame << ")";
    EXPECT_TRUE(placesFilled) << "the gunman's, rocket thrower's and performer's places are filled near the car";
    EXPECT_EQ(gunmanKind, "PED05");
    EXPECT_EQ(mobKind, "MOB1");
    EXPECT_EQ(showKind, "PED13");
    ASSERT_GE(aimFrame, 0) << "the gunman never aimed at the car in plain sight";
    EXPECT_TRUE(facedCar) << "he turns to the car he aims at";
    EXPECT_GE(struckFrame, 0) << "the rifle's bullets never struck the car";
    EXPECT_GE(dropFrame, 0) << "the car's health never fell under fire";
    // The special kinds' bodies, animations, voices and the rifle's model and sounds are all in
    // the tree.
    for (std::string line : harness.Log()) {
        std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        for (const char* complaint : {"could not be found", "invalid", "no available loader", "not a zkm", "failed",
                                      "missing", "warning"})
            EXPECT_EQ(line.find(complaint), std::string::npos) << "logged: " << line;
    }
}
