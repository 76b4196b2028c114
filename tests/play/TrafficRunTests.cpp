// The quick-start free drive's traffic played headless at players' uneven frame times: cars come
// onto the demo city's lanes out of sight round the player, never pass the road block; one that
// the player's car stands across the lane of is knocked and afterwards drives on or rests; after
// a pause and a second quick start the streets fill again from the same cars.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"
#include "game/play/Game.h"
#include "game/traffic/TrafficManager.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/RigidBody.h"
#include "tests/support/GameHarness.h"

using testing_support::GameHarness;

namespace {

constexpr uint32_t kPause = 48;

// The traffic leaves the streets beyond kDespawnSquared from every player. The knocked car comes
// back to the road within the recovery radius of the knock and then drives at most kBaseSpeed
// (the demo's lanes do not speed it up): a car knocked this near the player's car still drives
// on the streets ten seconds later, however far it goes, with 100 units to spare.
constexpr float kTenSeconds = 10.0f;
const float kKnockWithin = std::sqrt(TrafficManager::kDespawnSquared) - TrafficCar::kBaseSpeed * kTenSeconds -
                           std::sqrt(TrafficCar::kRecoverRadiusSquared) - 100.0f;

}  // namespace

TEST(GameRun, TrafficFillsTheStreetsTakesAKnockAndComesBackAfterASecondStart) {
    GameHarness harness(METROFARE_DEMO_BINARY);
    ASSERT_TRUE(harness.TreeWritten());
    harness.smallFrames = true; // the run reads no pixels
    harness.SetFrameTimes(testing_support::UnevenFrames());
    harness.QuickStart();

    int32_t gameFrame = -1, fiveFrame = -1, hookFrame = -1, paused = -1, secondGame = -1, secondTraffic = -1;
    float gameTime = 0.0f, fiveTime = -1.0f, hookTime = -1.0f;
    size_t most = 0;
    int restrictedSeen = 0;
    TrafficCar* rammed = nullptr;
    bool knocked = false, settled = false;
    int32_t knockFrame = -1;
    Vector3 home;
    Quaternion homeTurn;
    int32_t stateAfter = -2;  // -2: not looked at yet; -1: the car is off the streets
    // The frame the rammed car left the streets (-1: it did not), its state and its distance
    // from the player's car in the last frame it was on them.
    int32_t leftFrame = -1, stateLeaving = -1;
    float distanceLeaving = 0.0f;
    const int32_t frames = harness.Run(
        [&](GameHarness& h, int32_t frame) {
            const std::string current = h.CurrentName();
            if (current == "Game" && gameFrame < 0) {
                gameFrame = frame;
                h.Tap(frame + 5, kKeyReturn);
                EXPECT_NE(h.GameState().traffic, nullptr) << "the free drive has traffic";
                if (h.GameState().traffic) { EXPECT_FLOAT_EQ(h.GameState().traffic->density, 0.3f); }
            }
            if (gameFrame < 0 || secondGame >= 0) {
                if (secondGame >= 0 && current == "Game" && h.GameState().traffic && !h.GameState().trafficFleet.active.empty()) {
                    secondTraffic = frame;
                    const TrafficFleet& fleet = h.GameState().trafficFleet;
                    EXPECT_EQ(fleet.active.size() + fleet.pool.size(), 128u) << "the same cars, none lost";
                    return false;
                }
                return frame < secondGame + 1500 || secondGame < 0;
            }
            Game& game = h.GameState();
            if (paused < 0 && current == "Game") {
                gameTime += h.Engine().frameTime;
                const TrafficFleet& fleet = game.trafficFleet;
                most = std::max(most, fleet.active.size());
                for (const TrafficCar* car : fleet.active) {
                    const RoadNode* node = car->Place().currentNode;
                    if (node && (node->occupancy & RoadNode::Restricted)) ++restrictedSeen;
                }
                if (fiveFrame < 0 && fleet.active.size() >= 5) {
                    fiveFrame = frame;
                    fiveTime = gameTime;
                }
                // The player's car across the lane of a driving car, 60 units ahead of it, where
                // the car stays near enough to the player's car standing at home again that it
                // cannot leave the streets before it is looked at.
                if (fiveFrame >= 0 && hookFrame < 0 && h.HasPlayerCar()) {
                    for (TrafficCar* car : fleet.active) {
                        const TrafficCar::Road& road = car->Place();
                        if (car->GetState() != TrafficCar::Driving || road.speed < 60.0f) continue;
                        const Vector3 at = car->Origin() + road.direction * 60.0f + Vector3(0, 4, 0);
                        if ((at - h.PlayerCarPosition()).LengthSquared() > kKnockWithin * kKnockWithin) continue;
                        home = h.PlayerCarPosition();
                        homeTurn = game.PlayerCar()->GetOrientation();
                        game.PlayerCar()->SetOrientation(Quaternion(Vector3(0, 1, 0), std::atan2(road.direction.x, road.direction.z) + Pi * 0.5f));
                        h.PlaceCar(at);
                        rammed = car;
                        hookFrame = frame;
                        hookTime = gameTime;
                        break;
                    }
                }
                if (rammed && std::find(fleet.active.begin(), fleet.active.end(), rammed) == fleet.active.end()) {
                    leftFrame = frame;
                    rammed = nullptr;
                }
                if (rammed && h.HasPlayerCar()) {
                    stateLeaving = rammed->GetState();
                    distanceLeaving = std::sqrt((rammed->GetPosition() - h.PlayerCarPosition()).LengthSquared());
                }
                if (rammed && (rammed->GetState() == TrafficCar::Knocked) && !knocked) {
                    knocked = true;
                    knockFrame = frame;
                }
                // A second later the player's car is back where it stood, out of the knocked car's
                // way: whatever the streets were like, it can drive on again.
                if (knockFrame >= 0 && frame == knockFrame + 75 && h.HasPlayerCar()) {
                    game.PlayerCar()->SetOrientation(homeTurn);
                    h.PlaceCar(home);
                }
                if (hookFrame >= 0 && stateAfter == -2 && gameTime - hookTime >= kTenSeconds) {
                    stateAfter = -1;
                    if (rammed) {
                        stateAfter = rammed->GetState();
                        settled = stateAfter == TrafficCar::Driving || stateAfter == TrafficCar::Recovering ||
                                  stateAfter == TrafficCar::Waiting || (stateAfter == TrafficCar::Knocked && !rammed->Body());
                    }
                    h.Tap(frame + 2, kPause);
                }
            }
            if (hookFrame >= 0 && paused < 0 && current == "Main") {
                paused = frame;
                h.StartQuickGame();
            }
            if (paused >= 0 && secondGame < 0 && current == "Game") {
                secondGame = frame;
                h.Tap(frame + 5, kKeyReturn);
            }
            return true;
        },
        9000);

    EXPECT_LT(frames, 9000);
    ASSERT_GE(gameFrame, 0) << "the game never became current";
    ASSERT_GE(fiveFrame, 0) << "never five cars on the streets (most " << most << ")";
    EXPECT_LT(fiveTime, 20.0f);
    EXPECT_EQ(restrictedSeen, 0) << "no car ever drives on from the road block";
    ASSERT_GE(hookFrame, 0);
    EXPECT_TRUE(knocked) << "the car driving into the player's is knocked";
    EXPECT_TRUE(settled) << "ten seconds later it drives or rests (state " << stateAfter << "; left the streets at frame "
                         << leftFrame << " after the knock at " << knockFrame << ", state " << stateLeaving << ", "
                         << distanceLeaving << " units from the player's car)";
    ASSERT_GE(secondGame, 0);
    EXPECT_GE(secondTraffic, 0) << "the second game has traffic again";
}
