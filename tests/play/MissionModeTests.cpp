// The single-player missions' rules on a loaded flat city with the player's taxi: the fare
// mission's money, ticker, allowance and end; the drop-point run's legs; the speed bomb's fuse;
// and the hand-over to the menus three seconds after each is decided, at uneven frame times.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "game/play/DropRunMode.h"
#include "game/play/FareMissionMode.h"
#include "game/play/Game.h"
#include "game/play/SpeedBombMode.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/Fare.h"
#include "game/traffic/PedestrianManager.h"
#include "game/traffic/PedestrianType.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleDriver.h"
#include "game/world/RigidBody.h"
#include "platform/sys/Random.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FakeMenuExits.h"
#include "tests/support/FlatGame.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/support/WorldTestSupport.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"
#include "tools/writers/WorldWriter.h"

namespace {

using testing_support::FrameSchedule;

// A fare whose delivery is worth the given price.
class PricedFare final : public Fare {
public:
    PricedFare(PedestrianType& type, PedestrianSite& site, int32_t price) : Fare(type, site), price_(price) {}
    int32_t Price() const override { return price_; }

private:
    int32_t price_;
};

class MissionModeTest : public ::testing::Test {
protected:
    // With kMission 2 this is 9990200; the fare tests set entries 6 and 7 of the block (9990206
    // and 9990207), which the fare mission reads as its seconds and its money target, as the first
    // fare test's 30 and 100 show.
    static constexpr int32_t kMission = 2;
    static constexpr int32_t kBlock = 9990000 + 100 * kMission;

    void SetUp() override {
        // A fixed seed makes the engine's random picks the same on every run.
        plat::SetEngineRandSeed(3);
        // The pedestrian kind's files are written before the game loads and before the
        // PedestrianType below is built from "PED01.VQP".
        dir.WriteBytes("Pedestrians/PED01.VQP", "");
        std::filesystem::create_directories("Pedestrians/PED01");
        ASSERT_TRUE(tools::WriteZkm("Pedestrians/PED01/Body.ZKM", tools::FigureModel("F.ZKT")));
        ASSERT_TRUE(tools::WriteZka("Pedestrians/PED01/Walk.ZKA", tools::WaveAnimation(4, 0.25f)));
        // Null here means the city or the taxi could not be written, and every test would then
        // fail on the missing car.
        taxi = testing_support::WriteFlatCityWithTaxi(dir);
        ASSERT_NE(taxi, nullptr);
        game = std::make_unique<Game>(engine.services, &exits, &services);
        ASSERT_TRUE(testing_support::LoadWhole(*game));
        // Set after the load, so the mission's number is also the one the career records as last
        // played.
        game->session.mission = kMission;
        type = std::make_unique<PedestrianType>(SharedString("PED01.VQP"), engine.services);
        // Fares built on this site live in the game's world and vehicles; Begin adds the events
        // target.
        site.world = &game->world;
        site.vehicles = &game->vehicles;
    }
    void TearDown() override {
        // The fares are destroyed first, while the game and world they were placed in still exist;
        // the game is then reset and destroyed before the other members go.
        fares.clear();
        game->Reset(true);
        game.reset();
    }

    // The mode made, initialised and started as the set-up does, with the player's taxi at the
    // origin (made once the mode's own car select is up, as the car select would).
    template <class Mode>
    Mode& Begin(const std::function<void(Mode&)>& parameters = nullptr) {
        auto made = std::make_unique<Mode>(*game);
        Mode& mode = *made;
        game->SetMode(std::move(made));
        // Fares made after this report boarding, delivery and getting out to this mode.
        site.events = &mode;
        // The parameters are set before Init and Start, so both see them; the speed bomb looks its
        // target up by name there and logs a miss.
        if (parameters) parameters(mode);
        mode.Init();
        mode.Start();
        // The car only counts as the player's through the flag, its place in the vehicles list and
        // the local driver; the other car in the fare tests has none of these and its fares are
        // ignored.
        game->vehicles.ownedVehicles.push_back(Vehicle::Create(game->vehicles, taxi));
        car = game->vehicles.ownedVehicles.back().get();
        game->world.physics.AddObject(car);
        car->SetPosition(Vector3(0, 5, 0));
        car->network.flagWord |= VehicleNetwork::PlayerCarFlag;
        game->vehicles.vehicles.push_back(car);
        driver.vehicle = car;
        game->vehicles.localDriver = &driver;
        // Called after the car is placed: the speed bomb's time comes from this position, so with
        // a target at (500, 0, 0) it is about 100 × sqrt(500.02) ≈ 2236 s.
        mode.OnCarSelected();
        mode.started = 1;
        return mode;
    }
    // Drop points must all be added before a test takes a pointer to one, since a later push_back
    // may move the vector's elements.
    int32_t AddDropPoint(float x, float z, const char* name) {
        DropPoint d;
        d.position = Vector3(x, 0, z);
        d.name = SharedString(name);
        d.variants = {1};
        game->world.dropPoints.push_back(d);
        return int32_t(game->world.dropPoints.size()) - 1;
    }
    PricedFare& NewFare(int32_t price) {
        // Each fare sits on the heap, so the reference returned stays valid as more fares are
        // added, until TearDown clears them.
        fares.push_back(std::make_unique<PricedFare>(*type, site, price));
        return *fares.back();
    }
    // The velocity is along x, so v is the car's speed; the tests pick values just either side of
    // each threshold.
    void Speed(float v) { car->ChassisBody()->SetLinearVelocity(Vector3(v, 0, 0)); }
    // Runs the mode's frames at the schedule's times while the condition holds (at most the
    // given seconds); the seconds run.
    float RunWhile(GameMode& mode, const FrameSchedule& schedule, const std::function<bool()>& going, float limit) {
        float t = 0.0f;
        // The condition is checked before each frame, so the frame that ends it is counted and the
        // time returned overshoots by at most one frame; the tests' 0.06 s margins allow for that.
        for (int32_t frame = 0; going() && t < limit; ++frame) {
            const float dt = schedule(frame);
            mode.Update(dt);
            t += dt;
        }
        return t;
    }

    vehicle_test::EngineThread thread;
    testing_support::TempWorkDir dir;
    testing_support::FakeMenuExits exits;
    testing_support::RecordingFrontEndServices services;
    testing_support::EngineDoubles engine;
    testing_support::LogCapture log{3};
    const CarDefinition* taxi = nullptr;
    std::unique_ptr<Game> game;
    std::unique_ptr<PedestrianType> type;
    PedestrianSite site;
    std::vector<std::unique_ptr<PricedFare>> fares;
    VehicleDriver driver;
    // Owned by the game's ownedVehicles; only a pointer is kept here.
    Vehicle* car = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The fare mission

TEST_F(MissionModeTest, DeliveriesAddTheirPriceAndTheTickerCountsDownToTheTarget) {
    engine.SetText(kBlock + 6, "30");
    engine.SetText(kBlock + 7, "100");
    FareMissionMode& mode = Begin<FareMissionMode>();
    EXPECT_FLOAT_EQ(mode.timeLeft, 30.0f);
    EXPECT_FLOAT_EQ(mode.moneyTarget, 100.0f);
    // Money runs 40, 100, 125: each boarding moves the state to FareAboard and each delivery back
    // to NoFare.
    for (int32_t price : {40, 60, 25}) {
        PricedFare& fare = NewFare(price);
        car->AddPassenger(fare);
        EXPECT_EQ(mode.state, FareMissionMode::FareAboard);
        car->DeliverPassenger(true);
        EXPECT_EQ(mode.state, FareMissionMode::NoFare);
    }
    ASSERT_EQ(mode.ticker.size(), 3u);
    EXPECT_EQ(mode.ticker[0], SharedString("You made 40! Only 60 to go"));
    // After the second fare the money is exactly 100, and reaching the target already gives the
    // winning line.
    EXPECT_EQ(mode.ticker[1], SharedString("You made it!")) << "the target reached exactly";
    EXPECT_EQ(mode.ticker[2], SharedString("You made it!"));
    EXPECT_FLOAT_EQ(mode.money, 125.0f);
    // The game runs on until the time is out.
    mode.Update(1.0f);
    EXPECT_EQ(mode.state, FareMissionMode::NoFare);
    EXPECT_FALSE(mode.won);
}

TEST_F(MissionModeTest, AtTheEndOfTheTimeMoneyEqualToTheTargetWinsLessLoses) {
    struct Row {
        float money;
        bool wins;
    } rows[] = {{100.0f, true}, {99.0f, false}, {300.0f, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.money);
        // The fixture's recorders and the career are shared by every row, so they are cleared for
        // each one.
        exits.calls.clear();
        services.writes.clear();
        game->career = CareerProgress();
        engine.SetText(kBlock + 6, "2");
        engine.SetText(kBlock + 7, "100");
        FareMissionMode& mode = Begin<FareMissionMode>();
        mode.money = row.money;
        const FrameSchedule uneven = testing_support::UnevenFrames();
        // The loop runs until the state reaches Succeeded or a later value, so the running states
        // must order before it; with 2 s of play the 10 s limit is never reached.
        RunWhile(mode, uneven, [&] { return mode.state < FareMissionMode::Succeeded; }, 10.0f);
        EXPECT_EQ(mode.state, row.wins ? FareMissionMode::Succeeded : FareMissionMode::Failed);
        EXPECT_EQ(mode.won, row.wins ? 1 : 0);
        EXPECT_EQ(game->career.currentMission, row.wins ? 1 : 0) << "a win moves the career on";
        // One write through the front-end services comes with a win and none with a loss.
        EXPECT_EQ(services.writes.size(), row.wins ? 1u : 0u);
        // Three seconds of fade, then the menus, once.
        const float fade = RunWhile(mode, uneven, [&] { return exits.calls.empty(); }, 10.0f);
        EXPECT_GT(fade, GameMode::kHandOverDelay);
        EXPECT_LT(fade, GameMode::kHandOverDelay + 0.06f);
        // Two further seconds show the menus are called only once.
        RunWhile(mode, uneven, [] { return true; }, 2.0f);
        // The score passed on is the money as an integer, followed by the car's name.
        const std::string expected = row.wins ? "ShowSinglePlayerScore " + std::to_string(int(row.money)) + " Taxi" : "ReturnToMainPage";
        EXPECT_EQ(exits.calls, std::vector<std::string>{expected});
        EXPECT_EQ(game->career.lastPlayedMission, kMission);
        game->Reset(true);
    }
}

// The console's verdicts come after the mode's: the first one stands, and the hand-over follows
// it.
TEST_F(MissionModeTest, AFailedMissionStaysFailedWhateverComesNext) {
    for (bool failFirst : {true, false}) {
        SCOPED_TRACE(failFirst ? "failed, then won" : "won, then failed");
        exits.calls.clear();
        game->career = CareerProgress();
        engine.SetText(kBlock + 6, "30");
        engine.SetText(kBlock + 7, "100");
        FareMissionMode& mode = Begin<FareMissionMode>();
        // Both verdicts come in one statement; the first one stands.
        if (failFirst) mode.Fail(), mode.Succeed();
        else mode.Succeed(), mode.Fail();
        EXPECT_EQ(mode.state, failFirst ? FareMissionMode::Failed : FareMissionMode::Succeeded);
        // Only a win moves the career from mission 0 to 1.
        EXPECT_EQ(game->career.currentMission, failFirst ? 0 : 1);
        // Four seconds are more than the hand-over delay.
        RunWhile(mode, testing_support::UnevenFrames(), [] { return true; }, 4.0f);
        ASSERT_EQ(exits.calls.size(), 1u);
        EXPECT_EQ(exits.calls[0], failFirst ? "ReturnToMainPage" : "ShowSinglePlayerScore 0 Taxi");
        game->Reset(true);
    }
}

TEST_F(MissionModeTest, AnotherCarsFaresChangeNothing) {
    engine.SetText(kBlock + 6, "30");
    engine.SetText(kBlock + 7, "100");
    FareMissionMode& mode = Begin<FareMissionMode>();
    // This car is not flagged, listed or driven as the player's, so the mode ignores its fares.
    game->vehicles.ownedVehicles.push_back(Vehicle::Create(game->vehicles, taxi));
    Vehicle* other = game->vehicles.ownedVehicles.back().get();
    PricedFare& fare = NewFare(50);
    mode.OnFareBoarded(other, fare);
    EXPECT_EQ(mode.state, FareMissionMode::NoFare);
    // The state is forced so that the delivery and getting-out events could show a change if they
    // were not ignored.
    mode.state = FareMissionMode::FareAboard;
    mode.OnFareDelivered(other, fare);
    mode.OnFareGotOut(other, fare);
    EXPECT_EQ(mode.state, FareMissionMode::FareAboard);
    EXPECT_FLOAT_EQ(mode.money, 0.0f);
    EXPECT_TRUE(mode.ticker.empty());
}

TEST_F(MissionModeTest, AFareKeptPastItsAllowanceIsPutOutAndTheDeveloperCashCounts) {
    engine.SetText(kBlock + 6, "300");
    engine.SetText(kBlock + 7, "100");
    // 1000 from the fare's spot at the origin, so the allowance is 1000 / 100 = 10 s.
    const int32_t far = AddDropPoint(1000, 0, "Docks");
    FareMissionMode& mode = Begin<FareMissionMode>();
    PricedFare& fare = NewFare(50);
    // The pointer is taken after the last drop point has been added.
    fare.destinations = {&game->world.dropPoints[size_t(far)]};
    fare.SetPosition(Vector3(0, 0, 0));
    car->AddPassenger(fare);
    EXPECT_NEAR(mode.fareAllowed, 10.0f, 0.01f) << "a hundredth of the distance";
    const FrameSchedule uneven = testing_support::UnevenFrames();
    const float kept = RunWhile(mode, uneven, [&] { return car->cab.passenger != nullptr; }, 20.0f);
    EXPECT_GT(kept, 10.0f);
    EXPECT_LT(kept, 10.06f);
    EXPECT_EQ(mode.state, FareMissionMode::NoFare);
    EXPECT_EQ(fare.cab, nullptr);
    // Cash is added straight to the money: 0 + 200.
    mode.AddCash(200.0f);
    EXPECT_FLOAT_EQ(mode.money, 200.0f);
}

// A waiting coin's ride: its own clock (what the HUD shows) and then its price draining at ten a
// second; the car puts it out only once both have run out, not at a hundredth of a second a unit
// of the straight line (ten seconds here, for a ride the streets make half as long again).
TEST_F(MissionModeTest, ACoinIsPutOutOnlyOnceItsOwnClockAndPriceHaveRunOut) {
    engine.SetText(kBlock + 6, "300");
    engine.SetText(kBlock + 7, "100");
    const int32_t far = AddDropPoint(1000, 0, "Docks");
    FareMissionMode& mode = Begin<FareMissionMode>();
    // A currency fare prices itself; the test's PricedFare is not involved.
    LocalCurrencyPedestrian fare(*type, site);
    fare.destinations = {&game->world.dropPoints[size_t(far)]};
    fare.SetPosition(Vector3(0, 0, 0));
    car->AddPassenger(fare);
    ASSERT_EQ(mode.state, FareMissionMode::FareAboard);
    EXPECT_NEAR(fare.timeAllowance, 31.62f, 0.01f);
    EXPECT_EQ(fare.price, 26);
    // With price 26 draining at ten a second it has 2.6 s more, so about 31.62 + 2.6 = 34.22 s in
    // all.
    const float ownTime = fare.timeAllowance + float(fare.price) / LocalCurrencyPedestrian::kDrainPerSecond;
    EXPECT_NEAR(mode.fareAllowed, ownTime, 0.01f);
    const float kept = RunWhile(mode, testing_support::UnevenFrames(), [&] { return car->cab.passenger != nullptr; }, 60.0f);
    EXPECT_GT(kept, ownTime);
    EXPECT_LT(kept, ownTime + 0.06f);
    EXPECT_EQ(mode.state, FareMissionMode::NoFare);
}

// ---------------------------------------------------------------------------------------------
// The drop-point run

TEST_F(MissionModeTest, ADropCountsInsideTheTargetOnlyBelow50) {
    // The point is at the origin and the car starts 5 above it, so the car is inside the target
    // from the first frame.
    AddDropPoint(0, 0, "Square");
    struct Row {
        float speed;
        int32_t drops;
    } rows[] = {{49.9f, 1}, {50.0f, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.speed);
        DropRunMode& mode = Begin<DropRunMode>([](DropRunMode& m) {
            m.timeLeft = 60.0f;
            m.dropsRequired = 3;
        });
        ASSERT_EQ(mode.dropIndex, 0);
        EXPECT_TRUE(game->world.dropPoints[0].IsActive());
        Speed(row.speed);
        mode.Update(1.0f / 75.0f);
        EXPECT_EQ(mode.dropsDone, row.drops);
        // With one point in the level the next target is the same point, lit again.
        EXPECT_EQ(mode.dropIndex, 0);
        EXPECT_TRUE(game->world.dropPoints[0].IsActive());
        // Each row starts from a reset game with a new mode and car.
        game->Reset(true);
    }
}

TEST_F(MissionModeTest, TheRunWinsAtItsLastDropAndHandsOverWithTheSecondsLeft) {
    AddDropPoint(0, 0, "Square");
    DropRunMode& mode = Begin<DropRunMode>([](DropRunMode& m) {
        m.timeLeft = 60.0f;
        m.dropsRequired = 3;
    });
    NewFare(0);
    car->AddPassenger(*fares.back());
    const FrameSchedule uneven = testing_support::UnevenFrames();
    int32_t frame = 0;
    while (!mode.won && frame < 10) mode.Update(uneven(frame++));
    EXPECT_EQ(mode.dropsDone, 3);
    EXPECT_EQ(frame, 3) << "one drop a frame at the one point";
    EXPECT_EQ(game->career.currentMission, 1);
    RunWhile(mode, uneven, [] { return true; }, 4.0f);
    EXPECT_EQ(exits.calls, std::vector<std::string>{"ShowSinglePlayerScore " + std::to_string(mode.score) + " Taxi"});
    EXPECT_EQ(mode.score, int32_t(DropRunMode::LegTime(5.0f)));
    // The passenger leaves the car before TearDown destroys the fare.
    car->DropPassenger();
}

TEST_F(MissionModeTest, TheRunFailsWhenTheTimeIsOutBeforeAnyPassenger) {
    // 3000 away with only 5 s: no leg can be finished, so the run ends on time.
    AddDropPoint(3000, 0, "Far");
    DropRunMode& mode = Begin<DropRunMode>([](DropRunMode& m) {
        m.timeLeft = 5.0f;
        m.dropsRequired = 3;
    });
    const float t = RunWhile(mode, testing_support::UnevenFrames(), [&] { return !mode.lost; }, 10.0f);
    EXPECT_NEAR(t, 5.0f, 0.06f);
    EXPECT_EQ(mode.dropsDone, 0);
    // With no passenger picked up, the run is still waiting for one when it is lost.
    EXPECT_TRUE(mode.waitingForPassenger);
}

TEST_F(MissionModeTest, WithoutDropPointsBothRunsLogTheCauseAndFailAtStart) {
    {
        DropRunMode& mode = Begin<DropRunMode>();
        EXPECT_TRUE(mode.lost);
        EXPECT_TRUE(log.Contains("no drop points"));
        mode.Update(0.5f);
        // With no points, a frame after the failure still finds no target.
        EXPECT_EQ(mode.Target(), nullptr);
        game->Reset(true);
    }
    log.Clear();
    {
        SpeedBombMode& mode = Begin<SpeedBombMode>([](SpeedBombMode& m) { m.targetName = SharedString("Pier"); });
        EXPECT_EQ(mode.state, SpeedBombMode::Failed);
        EXPECT_TRUE(mode.lost);
        EXPECT_TRUE(log.Contains("Not Found DropPoint Pier"));
        // Four seconds cover the delay; a failure leads only to the main page.
        RunWhile(mode, testing_support::UnevenFrames(), [] { return true; }, 4.0f);
        EXPECT_EQ(exits.calls, std::vector<std::string>{"ReturnToMainPage"});
    }
}

// ---------------------------------------------------------------------------------------------
// The speed bomb

TEST_F(MissionModeTest, AnUnknownTargetIsLoggedAndTheFirstPointStays) {
    AddDropPoint(500, 0, "Pier");
    AddDropPoint(900, 0, "Bridge");
    // "bridge" does not match "Bridge", so the first point stays the target.
    SpeedBombMode& mode = Begin<SpeedBombMode>([](SpeedBombMode& m) { m.targetName = SharedString("bridge"); });
    EXPECT_TRUE(log.Contains("Not Found DropPoint bridge")) << "names are compared case-sensitively";
    EXPECT_EQ(mode.targetIndex, 0);
    EXPECT_NEAR(mode.timeLeft, 100.0f * std::sqrt((Vector3(500, 0, 0) - car->GetPosition()).Length()), 0.01f)
        << "the time comes from the chosen car's distance";
}

TEST_F(MissionModeTest, TheBombArmsAbove300AndBlowsAfterASecondBelow250) {
    // The point is far away, so reaching it cannot end the test early.
    AddDropPoint(3000, 0, "Pier");
    SpeedBombMode& mode = Begin<SpeedBombMode>([](SpeedBombMode& m) { m.targetName = SharedString("Pier"); });
    const float dt = 1.0f / 75.0f;
    Speed(300.0f);
    mode.Update(dt);
    EXPECT_FALSE(mode.armed) << "300 itself does not arm it";
    Speed(301.0f);
    mode.Update(dt);
    ASSERT_TRUE(mode.armed);
    // Slow for most of a second, then fast again: the fuse starts over.
    Speed(200.0f);
    // Seventy frames at 75 a second are about 0.933 s, leaving about 0.067 s on the one-second
    // fuse.
    for (int i = 0; i < 70; ++i) mode.Update(dt);
    EXPECT_LT(mode.countdown, 0.1f);
    // Above 250 but not above 300, the armed bomb's fuse goes back to a full second.
    Speed(260.0f);
    mode.Update(dt);
    EXPECT_FLOAT_EQ(mode.countdown, 1.0f);
    EXPECT_EQ(mode.state, SpeedBombMode::Running);
    // Slow for a whole second: the car is wrecked and the mission lost.
    Speed(200.0f);
    // Below 250 the fuse runs out after one second, to within a frame.
    const float t = RunWhile(mode, testing_support::UnevenFrames(), [&] { return mode.state == SpeedBombMode::Running; }, 3.0f);
    EXPECT_GT(t, 1.0f);
    EXPECT_LT(t, 1.06f);
    EXPECT_EQ(mode.state, SpeedBombMode::Failed);
    EXPECT_TRUE(car->IsWrecked());
}

TEST_F(MissionModeTest, StoppingAtTheTargetWinsOnlyBelow90EvenUnarmed) {
    AddDropPoint(0, 0, "Pier");
    struct Row {
        float speed;
        int32_t state;
    } rows[] = {{90.0f, SpeedBombMode::Running}, {89.9f, SpeedBombMode::Succeeded}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.speed);
        SpeedBombMode& mode = Begin<SpeedBombMode>([](SpeedBombMode& m) { m.targetName = SharedString("Pier"); });
        Speed(row.speed);
        mode.Update(1.0f / 75.0f);
        EXPECT_FALSE(mode.armed);
        EXPECT_EQ(mode.state, row.state);
        game->Reset(true);
    }
}

}  // namespace
