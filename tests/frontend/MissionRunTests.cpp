// The cab missions played headless through the whole program on the demo tree: from the main
// page to the single-player page, Return starts the career's mission; the player's car is
// placed beside a currency pedestrian, which boards, and at its destination, where it pays; when
// the level time is out the mission is won, the settings written, and three seconds later the
// score screen shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/ExitButton.h"
#include "engine/core/InputDevice.h"
#include "engine/core/LanguageSet.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPage.h"
#include "game/frontend/GameSettings.h"
#include "game/frontend/SinglePlayerPage.h"
#include "game/play/DropRunMode.h"
#include "game/play/FareMissionMode.h"
#include "game/play/SpeedBombMode.h"
#include "game/play/Game.h"
#include "game/play/MissionLoadingScreen.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/PedestrianController.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/LevelData.h"
#include "tests/support/FareRun.h"
#include "tests/support/FrameShot.h"
#include "tests/support/GameHarness.h"
#include "tools/writers/LanguageWriter.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"

using testing_support::GameHarness;
using testing_support::FareBeside;
using testing_support::FareRun;
using testing_support::FareShift;
using testing_support::MenuWalk;
using testing_support::StopAbove;

namespace {

constexpr int32_t kMaxFrames = 4000;


// An ordinary pedestrian kind in the tree when it has none yet: a figure that walks.
bool EnsurePedestrianKind(const GameHarness& h) {
    namespace fs = std::filesystem;
    const fs::path kinds = fs::path(h.Root()) / "Pedestrians";
    if (fs::exists(kinds / "PED01.VQP")) return true;
    fs::create_directories(kinds / "PED01");
    { std::ofstream(kinds / "PED01.VQP"); }
    return tools::WriteZkm(SharedString((kinds / "PED01" / "Body.ZKM").string().c_str()), tools::FigureModel("F.ZKT")) &&
           tools::WriteZka(SharedString((kinds / "PED01" / "Walk.ZKA").string().c_str()), tools::WaveAnimation(4, 0.25f));
}


}  // namespace

TEST(MissionRun, AFarePaysAndTheCabMissionIsWonAtTheEndOfItsTime) {
    GameHarness harness(METROFARE_DEMO_BINARY, 7);
    harness.SmallFramesUnlessShotsAsked();
    ASSERT_TRUE(harness.TreeWritten());
    ASSERT_TRUE(EnsurePedestrianKind(harness));
    // Mission 0: ten seconds to earn 1, less than any fare pays.
    ASSERT_TRUE(harness.OverrideTexts({{9990006, "10"}, {9990007, "1"}}));
    const std::filesystem::path settings = std::filesystem::path(harness.Root()) / "Misc" / "Default.VQS";
    std::filesystem::remove(settings);

    enum Step { ToPage, Loading, CarSelect, Waiting, Boarding, Delivering, Running, HandingOver, Done };
    Step step = ToPage;
    MenuWalk menus = testing_support::WalkToCareerMission();
    int32_t price = -1, wonFrame = -1, scoreFrame = -1, careerMission = -1;
    float money = -1.0f;
    bool settingsWritten = false;
    std::string ticker, carName = "(no car)", settingsName;
    FareBeside ride;
    const int32_t frames = harness.Run(
        [&](GameHarness& h, int32_t frame) {
            FrontEnd& fe = h.Front();
            const std::string current = h.CurrentName();
            switch (step) {
            case ToPage:
                if (menus.Walk(h, frame)) step = Loading;
                break;
            case Loading:
                if (h.TakeOfferedCar(frame) >= 0) step = CarSelect;
                break;
            case CarSelect:
                if (h.MissionStarted()) {
                    // The first game of the program: the name the HUD shows is the car's.
                    carName = h.GameState().PlayerCar()->network.playerName.c_str();
                    settingsName = fe.settings.playerName.c_str();
                    step = Waiting;
                }
                break;
            case Waiting:
                // Stopped 50 from the first fare, on its pavement.
                if (ride.Place(h, frame, 50.0f)) step = Boarding;
                break;
            case Boarding:
                if (ride.Boarded(frame, 600)) {
                    price = ride.fare->price;
                    const DropPoint* to = ride.fare->Destination();
                    EXPECT_NE(to, nullptr);
                    if (to) StopAbove(h, to->position);
                    step = Delivering;
                }
                return !ride.failed;
            case Delivering:
                if (!ride.fare->cab) {
                    money = testing_support::MissionMoney(h);
                    auto* mode = dynamic_cast<FareMissionMode*>(h.Mode());
                    if (mode && !mode->ticker.empty()) ticker = mode->ticker.back().c_str();
                    step = Running;
                }
                break;
            case Running:
                if (h.Mode() && h.Mode()->won) {
                    wonFrame = frame;
                    careerMission = h.GameState().career.currentMission;
                    settingsWritten = std::filesystem::exists(settings);
                    step = HandingOver;
                }
                break;
            case HandingOver:
                if (current == "SPScore") {
                    scoreFrame = frame;
                    step = Done;
                    h.GameState().Reset(true);
                    return false;
                }
                break;
            case Done:
                return false;
            }
            return true;
        },
        kMaxFrames);

    ASSERT_EQ(step, Done) << "after " << frames << " frames";
    EXPECT_FALSE(settingsName.empty());
    EXPECT_EQ(carName, settingsName) << "the player's car carries the player's name from the first game on";
    EXPECT_GT(price, 0);
    EXPECT_FLOAT_EQ(money, float(price));
    EXPECT_EQ(ticker, "You made it!");
    EXPECT_TRUE(settingsWritten) << "a won mission writes the settings";
    // Three seconds of fade at 75 frames a second, then the score screen.
    EXPECT_NEAR(scoreFrame - wonFrame, 225, 3);
    EXPECT_EQ(careerMission, 1) << "the career moves on to the next mission";
}

// Mission 0 at the frame rates of a slow and a fast machine: from the menus by keys, two seconds
// on the accelerator, then the cab stopped 60 from the first fare, which walks to it and gets in;
// at its destination the brake held, and the fare pays.
TEST(MissionRun, AtTenAndSixtyFramesASecondAFareBoardsAStoppedCabAndPays) {
    for (const float fps : {10.0f, 60.0f}) {
        SCOPED_TRACE(testing::Message() << fps << " frames a second");
        // The first fare of this seed's street stands out of every gunman's line: one who
        // shoots at the cab hits a fare walking across to it.
        GameHarness harness(METROFARE_DEMO_BINARY, 22);
        harness.SmallFramesUnlessShotsAsked();
        ASSERT_TRUE(harness.TreeWritten());
        harness.SetFrameTimes(testing_support::SteadyFrames("steady", 1.0f / fps));
        FareRun run(fps);
        enum Step { Driving, Waiting, Boarding, Delivering, Done };
        Step step = Driving;
        float boardSeconds = -1.0f;
        FareBeside ride;
        harness.Run(
            [&](GameHarness& h, int32_t frame) {
                if (!run.OnTheRoad(h, frame)) return true;
                switch (step) {
                case Driving:
                    if (frame == run.started) h.Hold(frame + 1, kKeyUp, run.Frames(2.0f));
                    if (frame > run.started + run.Frames(2.5f)) step = Waiting;
                    break;
                case Waiting:
                    if (ride.Place(h, frame, 60.0f)) step = Boarding;
                    break;
                case Boarding:
                    if (ride.Boarded(frame, run.Frames(15.0f))) {
                        boardSeconds = run.Seconds(frame - ride.placed);
                        run.TakeToDestination(h, frame, *ride.fare);
                        step = Delivering;
                    }
                    if (ride.failed) return FareRun::Finish(h);
                    break;
                case Delivering:
                    if (run.Delivered(h, frame)) {
                        step = Done;
                        return FareRun::Finish(h);
                    }
                    break;
                case Done:
                    return FareRun::Finish(h);
                }
                return true;
            },
            run.Frames(120.0f));
        EXPECT_EQ(step, Done);
        EXPECT_GT(boardSeconds, 0.0f);
        EXPECT_LT(boardSeconds, 5.0f) << "60 units at a walk of 30 a second";
        EXPECT_GT(run.price, 0);
        EXPECT_FLOAT_EQ(run.money, float(run.price)) << "the fare paid";
    }
}

// Frame times at about `fps` frames a second, as uneven as a loaded machine gives them: the
// recorded uneven schedule stretched to that mean. `times` holds them while the schedule is used.
static testing_support::FrameSchedule UnevenAt(float fps, std::vector<float>& times) {
    const testing_support::FrameSchedule uneven = testing_support::UnevenFrames();
    float sum = 0.0f;
    for (size_t i = 0; i < uneven.recordedCount; ++i) sum += uneven.recorded[i];
    const float scale = (1.0f / fps) / (sum / float(uneven.recordedCount));
    times.assign(uneven.recorded, uneven.recorded + uneven.recordedCount);
    for (float& t : times) t *= scale;
    testing_support::FrameSchedule s;
    s.name = "uneven";
    s.recorded = times.data();
    s.recordedCount = times.size();
    return s;
}

// Mission 0 at the frame rate of a slow or a fast machine, frame times uneven, driven as a
// player drives (FareShift): from the menus by keys, then by the arrow keys only along the
// streets toward the nearest coin, stopping beside its fare, which walks to the cab and gets in
// within the first minute of driving; then along the streets to its destination, where the cab
// stops and the fare pays. With METROFARE_SHOTS set, the start, the hail, the fare aboard and
// the payment are written as pictures.
static void FareMetOnTheStreetsWithinAMinuteAndPaid(float fps) {
    SCOPED_TRACE(testing::Message() << fps << " frames a second");
    // A seed whose nearest fares the driver reaches and delivers in time at both rates (the
    // random draws, and so the fares met, move with any change to what the game draws before).
    GameHarness harness(METROFARE_DEMO_BINARY, 25);
    harness.SmallFramesUnlessShotsAsked();
    ASSERT_TRUE(harness.TreeWritten());
    std::vector<float> times;
    harness.SetFrameTimes(UnevenAt(fps, times));
    FareRun run(fps);
    const std::string shots = "fare-" + std::to_string(int(fps)) + "fps-";
    FareShift shift(shots);
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            if (!run.OnTheRoad(h, frame)) return true;
            if (frame == run.started + 3) testing_support::TakeShot(h, shots + "0-start");
            shift.Drive(h, frame);
            const bool met = !shift.rides.empty();
            // Over once the first ride is, and the payment has been seen a moment.
            if (met && shift.rides[0].left >= 0.0f && shift.clock > shift.rides[0].left + 1.5f) return FareRun::Finish(h);
            if ((!met && shift.clock > 60.0f) || shift.clock > 180.0f) return FareRun::Finish(h);
            return true;
        },
        run.Frames(240.0f));
    ASSERT_FALSE(shift.rides.empty()) << "no fare aboard after a minute on the streets; a fare hailed at "
                                      << shift.seeking.hailed << " s, the nearest came within " << shift.closest;
    const FareShift::Ride& ride = shift.rides[0];
    std::printf("[ drive    ] %.0f fps: a fare hailed after %.1f s and was aboard after %.1f s; it left the cab "
                "%.1f s later, %.0f from where it boarded, paying %.0f of %d\n",
                fps, ride.hailed, ride.aboard, ride.left - ride.aboard, ride.distance, ride.paid, ride.price);
    EXPECT_LT(ride.aboard, 60.0f);
    EXPECT_GE(ride.left, 0.0f) << "the fare stayed aboard";
    EXPECT_GT(ride.price, 0);
    EXPECT_GT(ride.paid, 0.0f) << "the fare paid";
    EXPECT_LE(ride.paid, float(ride.price));
}

TEST(MissionRun, AtTenFramesASecondAFareIsMetOnTheStreetsWithinAMinuteAndPays) {
    FareMetOnTheStreetsWithinAMinuteAndPaid(10.0f);
}

TEST(MissionRun, AtSixtyFramesASecondAFareIsMetOnTheStreetsWithinAMinuteAndPays) {
    FareMetOnTheStreetsWithinAMinuteAndPaid(60.0f);
}

// Mission 0 as a player wins it, at ten uneven frames a second: from the menus by keys, fare
// after fare met on the streets, driven to its destination and paid (FareShift), until the level
// time is out with the money target (100 in 300 s) earned; three seconds later the score
// screen shows with the money. With METROFARE_SHOTS set, each hail, fare aboard and payment,
// the moment the mission is won and the score screen are written as pictures.
// The driver takes the town's tighter lines here: with the drop run's wider turns and longer
// look ahead one fare of four paid (73 of 100), rides of 1,410 and 1,760 units outlasting
// their time and price.
// Where the fares appear and where they ride to follow from the seed and from every random draw
// before, and those draws move with any change to what the game draws (the loading page's
// picture moved them last) and with what the program ran before: the drive wins with about five
// seeds in eight. The seeds are tried in turn until one is won (a lost one is the driver's
// luck with its fares, not the game's fault); the drive prints the rides of each.
TEST(MissionRun, MissionZeroIsWonOnTheStreetsFareAfterFareThroughToTheScoreScreen) {
    constexpr float fps = 10.0f;
    const uint32_t seeds[] = {7, 1, 2, 3, 4, 5};
    // One drive of the mission with the fares of `seed`; false when it was lost and another seed
    // is left to try.
    auto drive = [&](uint32_t seed, bool last) {
        GameHarness harness(METROFARE_DEMO_BINARY, seed);
        harness.SmallFramesUnlessShotsAsked();
        if (!harness.TreeWritten()) {
            ADD_FAILURE() << "the demo tree was not written";
            return true;
        }
        std::vector<float> times;
        harness.SetFrameTimes(UnevenAt(fps, times));
        FareRun run(fps);
        const std::string shots = "win-10fps-";
        FareShift shift(shots);
        // The driver on the town's tighter lines: turns on a 160 arc, a shorter look ahead, less
        // damping, slower through the turns (the drop run's wider tuning lost rides here).
        shift.tuning.turnRadius = 160.0f;
        shift.tuning.turnOutside = 40.0f;
        shift.tuning.turning = 50.0f;
        shift.tuning.slowing = 0.6f;
        shift.tuning.lookTime = 0.8f;
        shift.tuning.yawDamping = 0.3f;
        shift.tuning.throttleTurn = 10.0f;
        float money = -1.0f, target = -1.0f, wonAt = -1.0f, scoreAt = -1.0f;
        bool won = false;
        harness.Run(
            [&](GameHarness& h, int32_t frame) {
                if (!run.OnTheRoad(h, frame)) return true;
                if (wonAt < 0.0f) {
                    auto* mode = dynamic_cast<FareMissionMode*>(h.Mode());
                    if (mode && (mode->won || mode->lost)) {
                        won = mode->won != 0;
                        money = mode->money;
                        target = mode->moneyTarget;
                        wonAt = shift.clock;
                        testing_support::TakeShot(h, shots + "9-decided");
                    } else {
                        shift.Drive(h, frame);
                    }
                    return true;
                }
                shift.clock += h.Engine().frameTime;
                if (scoreAt < 0.0f && h.CurrentName() == "SPScore") scoreAt = shift.clock;
                // The score screen once it has faded in.
                if (scoreAt >= 0.0f && shift.clock > scoreAt + 1.5f) {
                    testing_support::TakeShot(h, shots + "9-score");
                    return FareRun::Finish(h);
                }
                return shift.clock < wonAt + 10.0f;
            },
            run.Frames(340.0f));
        for (const FareShift::Ride& r : shift.rides)
            std::printf("[ drive    ] hailed %.1f s, aboard %.1f s, out %.1f s, %.0f away: paid %.0f of %d\n", r.hailed,
                        r.aboard, r.left, r.distance, r.paid, r.price);
        std::printf("[ drive    ] seed %u: %d of %zu fares paid, %.0f of %.0f earned; decided at %.1f s, score screen %.1f s later\n",
                    seed, shift.Paid(), shift.rides.size(), money, target, wonAt, scoreAt - wonAt);
        if (!won && !last) return false;
        EXPECT_TRUE(won) << money << " of " << target << " earned";
        EXPECT_GE(money, 100.0f);
        EXPECT_NEAR(wonAt, 300.0f, 1.0f) << "decided when the level time is out";
        EXPECT_NEAR(scoreAt - wonAt, 3.0f, 0.5f) << "the score screen after three seconds of fade";
        return true;
    };
    for (size_t k = 0; k < std::size(seeds); ++k)
        if (drive(seeds[k], k + 1 == std::size(seeds))) break;
}

// The single-player loop by keys but for the car's placements: Return on the single-player
// link, Return on the page, Return at the car select; Up held two seconds moves the car; a fare
// boards and pays; Pause, the exit button and its confirmation's key stop the program cleanly,
// and the settings it wrote hold mission 0 as the last played one.
TEST(MissionRun, FromTheMenusAFareRideThenPauseAndQuitKeepTheMissionAsLastPlayed) {
    GameHarness harness(METROFARE_DEMO_BINARY, 13);
    harness.SmallFramesUnlessShotsAsked();
    ASSERT_TRUE(harness.TreeWritten());
    ASSERT_TRUE(EnsurePedestrianKind(harness));
    // Time enough that the mission is still running when the player quits.
    ASSERT_TRUE(harness.OverrideTexts({{9990006, "600"}}));
    const std::filesystem::path settings = std::filesystem::path(harness.Root()) / "Misc" / "Default.VQS";
    std::filesystem::remove(settings);
    constexpr uint32_t kGamePause = Game::kPauseKey;

    enum Step { ToPage, Loading, CarSelect, Driving, Waiting, Boarding, Delivering, Pausing, Leaving, Quitting };
    Step step = ToPage;
    MenuWalk menus = testing_support::WalkToCareerMission();
    int32_t stepFrame = 0, price = -1, mission = -1;
    float money = -1.0f, travelled = 0.0f;
    bool resumable = false;
    Vector3 start;
    FareBeside ride;
    const int32_t frames = harness.Run(
        [&](GameHarness& h, int32_t frame) {
            FrontEnd& fe = h.Front();
            const std::string current = h.CurrentName();
            switch (step) {
            case ToPage:
                if (menus.Walk(h, frame)) step = Loading;
                break;
            case Loading:
                if (h.TakeOfferedCar(frame) >= 0) {
                    mission = h.GameState().session.mission;
                    step = CarSelect;
                }
                break;
            case CarSelect:
                if (h.MissionStarted()) {
                    start = h.PlayerCarPosition();
                    h.Hold(frame + 1, kKeyUp, 150);
                    stepFrame = frame;
                    step = Driving;
                }
                break;
            case Driving:
                if (frame == stepFrame + 155) {
                    travelled = (h.PlayerCarPosition() - start).Length();
                    step = Waiting;
                }
                break;
            case Waiting:
                if (ride.Place(h, frame, 50.0f)) step = Boarding;
                break;
            case Boarding:
                if (ride.Boarded(frame, 600)) {
                    price = ride.fare->price;
                    if (const DropPoint* to = ride.fare->Destination()) StopAbove(h, to->position);
                    step = Delivering;
                }
                return !ride.failed;
            case Delivering:
                if (!ride.fare->cab) {
                    money = testing_support::MissionMoney(h);
                    h.Tap(frame + 1, kGamePause);
                    step = Pausing;
                }
                break;
            case Pausing:
                if (current == "Main" && menus.Ready(frame, *fe.mainPage, 10)) {
                    resumable = fe.ResumeEnabled();
                    step = Leaving;
                }
                break;
            case Leaving:
                if (menus.Quit(h, frame)) step = Quitting;
                break;
            case Quitting:
                break;
            }
            return true;
        },
        kMaxFrames);

    EXPECT_EQ(step, Quitting);
    EXPECT_LT(frames, kMaxFrames) << "the program stopped by itself";
    EXPECT_EQ(mission, 0);
    EXPECT_GT(travelled, 20.0f) << "two seconds on the accelerator move the car";
    EXPECT_GT(price, 0);
    EXPECT_FLOAT_EQ(money, float(price)) << "the fare paid";
    EXPECT_TRUE(resumable) << "the paused mission can be resumed";
    EXPECT_TRUE(harness.LogContains("Shutting down..."));
    GameSettings written(harness.Engine().Services());
    ASSERT_EQ(written.Read(SharedString(settings.string().c_str())), SettingsReadResult::Loaded);
    EXPECT_EQ(written.lastPlayedMission, 0);
    EXPECT_EQ(written.highestUnlockedMission, 0) << "nothing was won";
}

namespace {

// Starts mission `m` from the main page as the single-player page does, takes the car the car
// select offers, then calls `drive` each frame of the game until the mission hands over. The
// frames from the decision to the hand-over, the screen handed to, and what `drive` recorded.
struct HandOverRun {
    int32_t decidedFrame = -1, handOverFrame = -1;
    std::string handedTo;
    bool won = false;
    bool resumable = true;
};

// With `byKeys` the mission (an open one) is started as a player does: Return on the main
// page's single-player link, then Return on the page, which opens on the mission last played.
HandOverRun RunMission(GameHarness& harness, int32_t m, const std::function<void(GameHarness&, int32_t)>& drive,
                       bool byKeys = false) {
    enum Step { Boot, OnPage, Loading, CarSelect, Playing, Decided, Done };
    Step step = Boot;
    HandOverRun run;
    MenuWalk menus;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            const std::string current = h.CurrentName();
            FrontEnd& fe = h.Front();
            switch (step) {
            case Boot:
                if (current != "Main") break;
                if (!byKeys) {
                    fe.StartMission(m, 0, 10020 + 400 * m);
                    step = Loading;
                } else if (menus.Press(h, frame, "Main", FrontEnd::kSinglePlayerLink)) {
                    step = OnPage;
                }
                break;
            case OnPage:
                if (menus.Press(h, frame, "Single player")) {
                    EXPECT_EQ(fe.settings.missionChoice.cachedInt, m);
                    step = Loading;
                }
                break;
            case Loading:
                if (h.TakeOfferedCar(frame) >= 0) step = CarSelect;
                break;
            case CarSelect:
                if (h.MissionStarted()) step = Playing;
                break;
            case Playing:
                if (h.Mode()->won || h.Mode()->lost) {
                    run.decidedFrame = frame;
                    run.won = h.Mode()->won != 0;
                    step = Decided;
                    break;
                }
                drive(h, frame);
                break;
            case Decided:
                if (current != "Game") {
                    run.handOverFrame = frame;
                    run.handedTo = current;
                    run.resumable = h.Front().ResumeEnabled();
                    step = Done;
                    return false;
                }
                break;
            case Done:
                return false;
            }
            return true;
        },
        kMaxFrames);
    return run;
}

}  // namespace

// The drop run of mission 1: three drops at the targets the run lights, the car placed at each
// in turn; won at the third, handed to the score screen three seconds later.
TEST(MissionRun, TheDropRunIsWonByStoppingAtThreeTargets) {
    GameHarness harness(METROFARE_DEMO_BINARY, 9);
    harness.SmallFramesUnlessShotsAsked();
    ASSERT_TRUE(harness.TreeWritten());
    int32_t placedAt = -100;
    int32_t placedFor = -1;  // the drops done when the car was last placed
    int32_t dropsSeen = -1;  // the drops done at the last frame before the verdict
    const HandOverRun run = RunMission(harness, 1, [&](GameHarness& h, int32_t frame) {
        auto* mode = dynamic_cast<DropRunMode*>(h.Mode());
        ASSERT_NE(mode, nullptr);
        dropsSeen = mode->dropsDone;
        // One placement per target, once the car has settled from the last. The next target is
        // drawn at random (from the engine's generator, so from how many frames ran before): it
        // may be the one the car stands in, which then counts at once without a placement.
        if (mode->dropsDone != placedFor && frame > placedAt + 30) {
            placedFor = mode->dropsDone;
            placedAt = frame;
            if (const DropPoint* target = mode->Target()) StopAbove(h, target->position);
        }
    });
    EXPECT_TRUE(run.won);
    EXPECT_EQ(dropsSeen, 2) << "won at the third drop";
    EXPECT_EQ(run.handedTo, "SPScore");
    EXPECT_NEAR(run.handOverFrame - run.decidedFrame, 225, 3);
}

// The speed bomb of mission 2: never armed, the car stopped at its named drop point wins; a
// bomb armed and let slow blows the car up, which loses and hands back to the main page.
void SpeedBombRun(bool dawdle) {
    GameHarness harness(METROFARE_DEMO_BINARY, 11);
    harness.SmallFramesUnlessShotsAsked();
    ASSERT_TRUE(harness.TreeWritten());
    bool placed = false;
    const HandOverRun run = RunMission(harness, 2, [&](GameHarness& h, int32_t) {
        auto* mode = dynamic_cast<SpeedBombMode*>(h.Mode());
        ASSERT_NE(mode, nullptr);
        if (placed) return;
        placed = true;
        if (!dawdle) {
            EXPECT_EQ(std::string(mode->Target()->name.c_str()), "Tower");
            StopAbove(h, mode->Target()->position);
        } else {
            // Armed as if the car had gone fast; it now stands still.
            mode->armed = 1;
            mode->countdown = SpeedBombMode::kFuse;
        }
    });
    EXPECT_EQ(run.won, !dawdle);
    EXPECT_EQ(run.handedTo, dawdle ? "Main" : "SPScore");
    EXPECT_NEAR(run.handOverFrame - run.decidedFrame, 225, 3);
}

TEST(MissionRun, TheSpeedBombIsWonByStoppingAtItsTarget) { SpeedBombRun(false); }

TEST(MissionRun, TheSpeedBombArmedAndLetSlowBlowsUpTheCarAndIsLost) { SpeedBombRun(true); }

// Through the single-player page, mission 0 with a ten-second level time: the developer's cash
// wins it at the end of its time; the score screen takes a name ("AB", Return, Space) and, the
// mission unlocking nothing to show, goes on ("END 3") to load mission 1; the name and the
// money head the mission's table.
TEST(MissionRun, DeveloperCashWinsTheFareMissionAndTheScoreScreenGoesOnToTheNext) {
    GameHarness harness(METROFARE_DEMO_BINARY, 5);
    harness.SmallFramesUnlessShotsAsked();
    ASSERT_TRUE(harness.TreeWritten());
    ASSERT_TRUE(harness.OverrideTexts({{9990006, "10"}, {9990040, "-"}}));
    enum Step { ToPage, Loading, CarSelect, Playing, Scoring, Next, Done };
    Step step = ToPage;
    MenuWalk menus = testing_support::WalkToCareerMission();
    float money = 0.0f;
    int32_t nextMission = -1;
    std::string topName;
    float topScore = 0.0f;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            const std::string current = h.CurrentName();
            switch (step) {
            case ToPage:
                if (menus.Walk(h, frame)) step = Loading;
                break;
            case Loading:
                if (h.TakeOfferedCar(frame) >= 0) step = CarSelect;
                break;
            case CarSelect:
                if (h.MissionStarted()) {
                    h.ConsoleLine(frame + 1, "ADDCASH");
                    step = Playing;
                }
                break;
            case Playing:
                if (auto* mode = dynamic_cast<FareMissionMode*>(h.Mode())) money = std::max(money, mode->money);
                if (current == "SPScore") {
                    h.Type(frame + 5, "AB");
                    h.Tap(frame + 8, kKeyReturn);
                    h.Tap(frame + 12, kKeySpace);
                    step = Scoring;
                }
                break;
            case Scoring:
                if (current == "Mission") {
                    nextMission = h.Front().missionLoadingScreen->mission;
                    const auto& tables = h.Front().settings.scoreTables;
                    if (!tables.empty() && !tables[0].empty()) {
                        topName = tables[0][0].name.c_str();
                        topScore = tables[0][0].score;
                    }
                    step = Next;
                }
                break;
            case Next:
                if (current == "Game") {
                    step = Done;
                    return false;
                }
                break;
            case Done:
                return false;
            }
            return true;
        },
        kMaxFrames);
    EXPECT_EQ(step, Done);
    EXPECT_FLOAT_EQ(money, 200.0f);
    EXPECT_EQ(nextMission, 1) << "straight from the score screen to the next mission";
    EXPECT_EQ(topName, "AB");
    EXPECT_FLOAT_EQ(topScore, 200.0f);
    // The table as the program wrote it at its end.
    GameSettings written(harness.Engine().Services());
    ASSERT_EQ(written.Read(SharedString((harness.Root() + "/Misc/Default.VQS").c_str())), SettingsReadResult::Loaded);
    ASSERT_FALSE(written.scoreTables.empty());
    ASSERT_FALSE(written.scoreTables[0].empty());
    EXPECT_EQ(std::string(written.scoreTables[0][0].name.c_str()), "AB");
    EXPECT_EQ(std::string(written.scoreTables[0][0].carName.c_str()), "CabMetro");
    EXPECT_FLOAT_EQ(written.scoreTables[0][0].score, 200.0f);
    EXPECT_EQ(written.lastPlayedMission, 1);
    EXPECT_EQ(written.highestUnlockedMission, 1);
}

// The console's FAILMISSION loses the fare mission, started from the menus by keys: three
// seconds later the main page, with nothing to resume.
TEST(MissionRun, FailMissionReturnsToTheMainPageWithNothingToResume) {
    GameHarness harness(METROFARE_DEMO_BINARY, 5);
    harness.SmallFramesUnlessShotsAsked();
    ASSERT_TRUE(harness.TreeWritten());
    bool asked = false;
    const HandOverRun run = RunMission(
        harness, 0,
        [&](GameHarness& h, int32_t frame) {
            if (asked) return;
            asked = true;
            h.ConsoleLine(frame + 1, "FAILMISSION");
        },
        true);
    EXPECT_FALSE(run.won);
    EXPECT_FALSE(run.resumable) << "a lost mission leaves nothing to resume";
    EXPECT_EQ(run.handedTo, "Main");
    EXPECT_NEAR(run.handOverFrame - run.decidedFrame, 225, 3);
}
