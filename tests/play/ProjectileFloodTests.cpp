// A peer that floods the game with grenades: the work of making and removing projectiles grows
// with their number, never with its square, and the game's end after a flood is prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "game/play/Game.h"
#include "game/vehicles/Explosion.h"
#include "game/vehicles/ProjectileLaunchers.h"
#include "game/vehicles/Projectiles.h"
#include "game/vehicles/WeaponEvents.h"
#include "game/world/RigidBody.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FakeMenuExits.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WorldTestSupport.h"
#include "tools/writers/WorldWriter.h"

using testing_support::FakeMenuExits;
using testing_support::RecordingFrontEndServices;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// This thread's processor time: a run that waits for a processor on a busy machine is not
// counted as slower.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The loaded game on a small flat world, without devices.
class ProjectileFlood : public ::testing::Test {
protected:
    void SetUp() override {
        dir.WriteBytes("Maps/World.VQW", "");
        ASSERT_TRUE(tools::WriteWorld(dir.Path() + "/Maps/World.VQW", world_testing::FlatWorld()));
        game = std::make_unique<Game>(engine.services, &exits, &services);
        for (int calls = 0; !game->IsReady() && calls < 1000; ++calls) game->Load();
        ASSERT_TRUE(game->IsReady());
        ASSERT_NE(game->vehicles.launchers, nullptr);
    }
    void TearDown() override { game.reset(); }

    // A grenade event's three grenades as a peer's event lands them: the longest fuse, thrown up
    // from above the middle of the world.
    void Event(int32_t n) {
        for (int32_t g = 0; g < 3; ++g) {
            const float spread = float((n * 3 + g) % 97) - 48.0f;
            game->vehicles.launchers->LaunchGrenade(nullptr, Vector3(spread, 60.0f, -spread), Vector3(spread, 40.0f, 10.0f),
                                                    GrenadeEvent::MaxFuse);
        }
    }

    testing_support::TempWorkDir dir;
    FakeMenuExits exits;
    RecordingFrontEndServices services;
    testing_support::EngineDoubles engine;
    std::unique_ptr<Game> game;
};

} // namespace

// Making and removing projectiles takes time in proportion to their number: four times as many
// take at most 8 times as long, in the thread's processor time (in proportion: 4; a removal that
// walks the list for each one: 16). Each count runs nine times and the quickest run counts, so a
// busy machine's pauses do not decide. Its shared caches still do: twice as many took 3.39 times
// as long once with two cores running the test suite, which is why the counts are four apart and
// the bound lies halfway (on the log scale) between the two growths.
TEST_F(ProjectileFlood, MakingAndRemovingFourTimesAsManyTakesAtMostEightTimesAsLong) {
    const struct {
        const char* name;
        int32_t count;
        std::function<void(int32_t)> run;
    } rows[] = {
        {"grenades launched, then every live one released", 5000,
         [this](int32_t count) {
             for (int32_t n = 0; n < count; ++n)
                 game->vehicles.launchers->LaunchGrenade(nullptr, Vector3(float(n % 50), 60.0f, 0.0f),
                                                         Vector3(0.0f, 40.0f, 10.0f), GrenadeEvent::MaxFuse);
             ProjectileKinds::ReleaseAll(game->vehicles);
         }},
        {"bodies made in the physics world, then freed in the order made", 5000,
         [this](int32_t count) {
             std::vector<std::unique_ptr<RigidBody>> bodies;
             bodies.reserve(size_t(count));
             for (int32_t n = 0; n < count; ++n) bodies.push_back(std::make_unique<RigidBody>(game->world.physics));
             for (std::unique_ptr<RigidBody>& b : bodies) b.reset();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The two counts take turns, so whatever the process gathers from run to run (the
        // allocator's quarantine, the game's lists) weighs on both alike.
        double once = 1e9, four = 1e9;
        for (int repeat = 0; repeat < 9; ++repeat)
            for (const int32_t factor : {1, 4}) {
                const double start = ThreadSeconds();
                row.run(factor * row.count);
                double& best = factor == 1 ? once : four;
                best = std::min(best, ThreadSeconds() - start);
            }
        RecordProperty(std::string(row.name) + " (s, count and four times)", std::to_string(once) + " " + std::to_string(four));
        EXPECT_LE(four, 8.0 * once) << row.count << ": " << once << " s, " << 4 * row.count << ": " << four << " s";
    }
}

// The grenades a flooding peer gets relayed in the longest fuse (400 events a second, three
// grenades each), launched over frames of the game: the grenades made stay within the pool's
// capacity (the oldest flight gives way to the newest), and the game's end that follows takes
// less than two seconds.
TEST_F(ProjectileFlood, TheGamesEndAfterAFloodIsPrompt) {
    const int32_t events = int32_t(ItemEventChannels::RelayFramesPerSecond * GrenadeEvent::MaxFuse);
    engine.frameTime = 1.0f / 75.0f;
    int32_t sent = 0;
    for (int32_t frame = 0; sent < events; ++frame) {
        for (int32_t n = 0; n < events / 20 + 1 && sent < events; ++n) Event(sent++);
        game->Update();
    }
    const ProjectilePool<GrenadeProjectile>& grenades = ProjectileKinds::Of(game->vehicles).grenades;
    EXPECT_GT(3 * events, int32_t(grenades.Capacity()));
    EXPECT_LE(grenades.Made(), grenades.Capacity());
    EXPECT_EQ(grenades.Live().size(), grenades.Capacity()) << "every grenade of the flood is still in flight";
    const Clock::time_point start = Clock::now();
    game.reset();
    const double seconds = SecondsSince(start);
    RecordProperty("end_seconds", std::to_string(seconds));
    EXPECT_LT(seconds, 2.0);
}
