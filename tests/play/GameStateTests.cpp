// The in-game state on a small written world without a device: loading once per program, the
// resets, pause and fade, the kind table, the mode base's rules and the developer commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/core/FileStream.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "engine/render/D3D8TextureManager.h"
#include "engine/render/EnvironmentCube.h"
#include "game/play/CarCameraEditor.h"
#include "game/play/Game.h"
#include "game/play/GameKinds.h"
#include "game/play/MissionLoadingScreen.h"
#include "game/play/StartBarrier.h"
#include "game/vehicles/CarCamera.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "game/world/LensFlare.h"
#include "game/world/ParticleSystem.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/FakeInputDevice.h"
#include "tests/support/FakeMenuExits.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/RecordingCanvas.h"
#include "tests/support/RecordingFacility.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestSupport.h"
#include "game/vehicles/Explosion.h"
#include "game/vehicles/Projectiles.h"
#include "game/vehicles/VehicleDriver.h"
#include "game/vehicles/Weapons.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/support/WorldTestSupport.h"
#include "tools/writers/WorldWriter.h"

using testing_support::FakeInputDevice;
using testing_support::FakeMenuExits;
using testing_support::RecordingFrontEndServices;

namespace {

// A mode whose rules are the base's.
class PlainMode final : public GameMode {
public:
    // Passes the game straight to GameMode and overrides nothing, so Succeed, Fail, Start, Update,
    // Init and the ticker run exactly as the base defines them. Tests build several of these in
    // turn against one game, each starting undecided.
    explicit PlainMode(Game& g) : GameMode(g) {}
};

// Draws nothing and holds no state. It only gives the world non-null traffic and pedestrian
// pointers, so the reset test can see whether a reset clears them.
class CountingPopulation final : public WorldPopulation {
public:
    void Draw(World&, const Camera&) override {}
};

// Each test gets a scratch work directory holding a world file written from the flat test world, a
// fake input device hooked into the engine doubles, fake menu exits, recording front-end services,
// and a Game built on all of them. The game is built in SetUp, before any test body. Tests that
// need a renderer, or a different text table read at construction, replace it with a new one.
class GameStateTest : public ::testing::Test {
protected:
    // Held by a test that draws on a device of its own: the game goes before the device does.
    struct GameFirst {
        std::unique_ptr<Game>& game;
        EngineServices& services;
        // Destroyed before the test's recording device, because it is declared after it. It resets
        // the game while the facility still exists and then clears the renderer pointer, so the
        // fixture's later teardown finds no facility left in the services.
        ~GameFirst() {
            game.reset();
            services.renderer = nullptr;
        }
    };

    // A placeholder file is written at the world's path before WriteWorld fills it. The input
    // device goes into the services before the Game is constructed, so the game is built against
    // the fake input.
    void SetUp() override {
        dir.WriteBytes("Maps/World.VQW", "");
        ASSERT_TRUE(tools::WriteWorld(dir.Path() + "/Maps/World.VQW", world_testing::FlatWorld()));
        engine.services.input = &input;
        game = std::make_unique<Game>(engine.services, &exits, &services);
    }
    // The game is destroyed while the fake input is still hooked into the services. Only then is
    // the pointer cleared.
    void TearDown() override {
        game.reset();
        engine.services.input = nullptr;
    }
    // Runs Load until the game is ready; the number of calls it took.
    int LoadAll() {
        int calls = 0;
        // Capped at 1000 calls. A load that never completes ends the loop and shows up as a failed
        // IsReady check or a wrong call count, rather than hanging the test.
        while (!game->IsReady() && calls < 1000) {
            game->Load();
            ++calls;
        }
        return calls;
    }
    // An ASSERT in a void helper returns only from the helper. A command the game does not
    // recognise fails the test, but the calling test body goes on to its later checks.
    void Command(const char* name, const char* arguments = "") {
        ASSERT_TRUE(game->ExecuteCommand(SharedString(name), SharedString(arguments))) << name;
    }

    testing_support::TempWorkDir dir;
    FakeInputDevice input;
    FakeMenuExits exits;
    RecordingFrontEndServices services;
    // Supplies the services, the text table, the frame time and the MLP state stack that the tests
    // set or read directly.
    testing_support::EngineDoubles engine;
    // Declared last, so it is the first member destroyed. By then TearDown has already reset it,
    // unless a test's own guard did so earlier.
    std::unique_ptr<Game> game;
};

} // namespace

TEST_F(GameStateTest, TheWorldLoadsForTheFirstGameOnlyAndASecondGameIsReadyAtItsFirstLoad) {
    EXPECT_EQ(game->name, "Game");
    // The first game loads the world in several steps. On completion the step index has reached
    // the step count and the world reports no failed load.
    EXPECT_GE(LoadAll(), 7) << "six world steps (some take several calls) and the completing call";
    EXPECT_EQ(game->LoadStepIndex(), game->LoadStepCount());
    EXPECT_FALSE(game->world.LoadFailed());
    // Reset with objects, followed by zeroing the loaded counter, is how a second game begins
    // here. The world stays loaded, so a single Load call makes the game ready.
    game->Reset(true);
    game->loaded = 0;
    EXPECT_EQ(LoadAll(), 1);
}

// The first load makes one item of each pooled kind, each with its HUD icon: the specials, then
// the cop siren, then the weapons.
TEST_F(GameStateTest, TheFirstLoadPreloadsTheSpecialsThenTheSirenThenTheWeapons) {
    // A recording facility stands in for a device, so icon textures are loaded through a renderer
    // and their file names reach the captured log.
    testing_support::RecordingFacility device(640, 480);
    engine.services.renderer = device.facility.get();
    game = std::make_unique<Game>(engine.services, &exits, &services);
    // Declared after the device, so the game is destroyed before the facility it drew with.
    GameFirst gameGoesFirst{game, engine.services};
    testing_support::LogCapture log;
    LoadAll();
    ASSERT_TRUE(game->IsReady());
    std::vector<std::string> icons;
    for (std::string line : log.Lines()) {
        // Uppercased so the case of logged paths does not matter. The icon name is cut from HUD_
        // up to .ZKT, so a line ending in hud_boost.zkt gives HUD_BOOST. If a line has no .ZKT,
        // find returns npos and substr takes the rest of the line.
        std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        const size_t at = line.find("HUD_");
        if (at == std::string::npos) continue;
        const std::string icon = line.substr(at, line.find(".ZKT", at) - at);
        // Only the first sighting of each icon is kept, so the list records the order of first
        // loads and ignores repeats.
        if (std::find(icons.begin(), icons.end(), icon) == icons.end()) icons.push_back(icon);
    }
    EXPECT_EQ(icons, (std::vector<std::string>{"HUD_BOOST", "HUD_ROCK", "HUD_JUMP", "HUD_SLOW", "HUD_COP",
                                                "HUD_GRENADE", "HUD_ROCKET", "HUD_MISSILE", "HUD_FLAMER",
                                                "HUD_CHAINGUN"}));
}

// A network game's client hears the world's objects and the six item channels once loaded.
TEST_F(GameStateTest, ANetworkGamesClientGetsTheObjectAndItemChannels) {
    ZKClient client;
    game->client = &client;
    LoadAll();
    EXPECT_EQ(game->world.objectChannel.GetClient(), &client);
    // The int cast makes a failing id print as a number rather than as a character.
    for (uint8_t id = FirstItemChannel; id < FirstItemChannel + ItemChannelCount; ++id)
        EXPECT_EQ(game->itemChannels.Receiver(id).GetClient(), &client) << int(id);
    // Cleared before the local client goes out of scope, because the game outlives this test body.
    game->client = nullptr;
}

TEST_F(GameStateTest, ResetWithObjectsDeletesTheModeAndDropsTrafficAndPedestrians) {
    CountingPopulation traffic, pedestrians;
    // A free drive stands in for any mode here.
    game->SetMode(std::make_unique<FreeDriveMode>(*game));
    game->world.traffic = &traffic;
    game->world.pedestrians = &pedestrians;
    // A reset without objects keeps the mode. The traffic and pedestrian pointers are set again
    // after it, so that the clearing done by Reset(true) is seen on its own.
    game->Reset(false);
    EXPECT_NE(game->mode, nullptr) << "the mode stays until the game is over";
    game->world.traffic = &traffic;
    game->world.pedestrians = &pedestrians;
    game->Reset(true);
    EXPECT_EQ(game->mode, nullptr);
    EXPECT_EQ(game->world.traffic, nullptr);
    EXPECT_EQ(game->world.pedestrians, nullptr);
}

// A reset in mid-flight: no grenade, missile, rocket or explosion stays live, drawn or in the
// physics world. Each frame lowers the two explosion-sound cooldowns by its time.
TEST_F(GameStateTest, ResetReleasesEveryProjectileInFlightAndFramesLowerTheSoundCooldowns) {
    LoadAll();
    ASSERT_TRUE(game->IsReady());
    VehicleContext& context = game->vehicles;
    const int clients = game->world.physics.ClientCount();
    const size_t drawables = game->world.drawables.size();
    // The four launches, made before the frame, each add one physics client. After a frame this
    // shows as clients + 4.
    GrenadeProjectile::Launch(context, nullptr, Vector3(0, 50, 0), Vector3(10, 20, 0), 3.0f);
    HomingMissile::Launch(context, nullptr, Vector3(0, 50, 0), Vector3(0, 0, -1), Vector3(0, 1, 0), 100.0f, nullptr);
    RocketProjectile::Launch(context, nullptr, Vector3(0, 50, 0), Vector3(0, 0, -1), Vector3(0, 1, 0), 100.0f, 0.0f);
    Explosion::Spawn(context, nullptr, Vector3(0, 50, 0), 5.0f, 200.0f, 50000.0f, false);
    context.grenadeSoundCooldown = 0.25f;
    context.rocketSoundCooldown = 0.25f;
    // With a 0.1 s frame, each cooldown of 0.25 falls to 0.15 in one Update.
    engine.frameTime = 0.1f;
    game->Update();
    EXPECT_NEAR(context.grenadeSoundCooldown, 0.15f, 1e-6f);
    EXPECT_NEAR(context.rocketSoundCooldown, 0.15f, 1e-6f);
    EXPECT_EQ(game->world.physics.ClientCount(), clients + 4);

    // After Reset(false), nothing is live in any projectile kind or in the explosion pool. The
    // three projectiles sit in their free lists, one each, three in all. Physics clients and
    // drawables are back to their counts from before the launches.
    game->Reset(false);
    ProjectileKinds& kinds = ProjectileKinds::Of(context);
    EXPECT_TRUE(kinds.grenades.Live().empty());
    EXPECT_TRUE(kinds.missiles.Live().empty());
    EXPECT_TRUE(kinds.rockets.Live().empty());
    EXPECT_TRUE(ExplosionPool::Of(context).pool.Live().empty());
    EXPECT_EQ(kinds.grenades.Free().size() + kinds.missiles.Free().size() + kinds.rockets.Free().size(), 3u);
    EXPECT_EQ(game->world.physics.ClientCount(), clients);
    EXPECT_EQ(game->world.drawables.size(), drawables);
    // A frame runs with nothing in flight after the reset. The frame time is then put back to
    // zero.
    game->Update();
    engine.frameTime = 0.0f;
}

// The game is built with the menus, long before a session: its particle systems (five pools
// with their vertex buffers) come with its first load, at most one a call so the loading
// screen keeps returning to the frame, and stay for the next sessions.
TEST_F(GameStateTest, TheParticleSystemsComeWithTheFirstLoadOneACallNotWithTheGame) {
    // Addresses of the five particle systems in a fixed order, so two snapshots can be compared
    // element by element.
    auto all = [this] {
        const ParticleSystems& s = game->world.particles;
        return std::vector<const void*>{s.blood.get(), s.fire.get(), s.smoke.get(), s.sparks.get(),
                                        s.triangleSparks.get()};
    };
    // Counts how many of the five systems exist so far.
    auto made = [&] {
        const std::vector<const void*> systems = all();
        return std::count_if(systems.begin(), systems.end(), [](const void* p) { return p != nullptr; });
    };
    EXPECT_EQ(made(), 0);
    // Stops once the game is ready or five systems exist. The variable before is refreshed after
    // each call, so each Load may add at most one system over the previous count.
    for (long before = 0; !game->IsReady() && before < 5; before = made()) {
        game->Load();
        EXPECT_LE(made(), before + 1) << "one particle system a call";
    }
    EXPECT_EQ(made(), 5);
    // A full load, a reset with objects and a second load must leave the very same five objects in
    // place, compared by address.
    const std::vector<const void*> first = all();
    LoadAll();
    game->Reset(true);
    game->loaded = 0;
    LoadAll();
    EXPECT_EQ(all(), first);
}

TEST_F(GameStateTest, PauseIsBlockedByEitherPausedByteAndALoadStepClearsThem) {
    // Each paused byte alone blocks the pause key: with either set, HandleInput calls no exit.
    for (int blocked = 0; blocked < 2; ++blocked) {
        game->paused[blocked] = 1;
        input.pressed = {Game::kPauseKey};
        game->HandleInput();
        EXPECT_TRUE(exits.calls.empty()) << "paused byte " << blocked;
        game->paused[blocked] = 0;
    }
    // With both bytes set, a single Load clears both.
    game->paused[0] = game->paused[1] = 1;
    game->Load();
    EXPECT_EQ(game->paused[0] + game->paused[1], 0);
    // input.pressed still holds the pause key from the loop, so this call now reaches PauseToMenu.
    game->HandleInput();
    EXPECT_EQ(exits.calls, std::vector<std::string>{"PauseToMenu"});
    // A mode that freezes input takes the pause key too.
    exits.calls.clear();
    game->SetMode(std::make_unique<FreeDriveMode>(*game));
    // The pause key stays pressed from before. A nonzero inputFreeze on the mode is enough to stop
    // it.
    game->mode->inputFreeze = 1;
    game->HandleInput();
    EXPECT_TRUE(exits.calls.empty());
}

TEST_F(GameStateTest, EnteringRestartsASpentVolumeFadeAndLeavingRestoresTheMenus) {
    // A spent fade of 0 restarts at 0.01 on Activate. A fade already under way at 0.7 is left as
    // it is.
    game->volumeFade = 0.0f;
    game->Activate();
    EXPECT_FLOAT_EQ(game->volumeFade, 0.01f);
    game->volumeFade = 0.7f;
    game->Activate();
    EXPECT_FLOAT_EQ(game->volumeFade, 0.7f);
    game->Deactivate();
    // Each Activate applies the game's video mode and Deactivate applies the menus' mode, so the
    // calls are two game entries and then one menu entry.
    EXPECT_EQ(exits.calls, (std::vector<std::string>{"ApplyGameVideoMode", "ApplyGameVideoMode", "ApplyMenuVideoMode"}));
}

// Each case gives a keyword, the kind it maps to, and the fields expected in that kind's row.
// Matching is case sensitive: 'bonus5', the empty string and an unknown string all fall back to
// kind 0, the CAB row.
TEST(GameKinds, KeywordsAndTheirObjects) {
    const struct {
        const char* keyword;
        int32_t kind;
        PedestrianObject pedestrians;
        ModeKind mode;
        bool traffic;
        int32_t gameType;
    } cases[] = {
        {"CAB", 0, PedestrianObject::Controller, ModeKind::FareMission, true, 0},
        {"BONUS1", 8, PedestrianObject::Manager, ModeKind::SpeedBomb, true, 8},
        {"BONUS2", 9, PedestrianObject::Controller, ModeKind::DropRun, true, 9},
        {"BONUS3", 10, PedestrianObject::Controller, ModeKind::FareMission, true, 10},
        {"BONUS4", 11, PedestrianObject::None, ModeKind::None, false, -1},
        {"BONUS5", 12, PedestrianObject::Manager, ModeKind::FreeDrive, true, 12},
        {"bonus5", 0, PedestrianObject::Controller, ModeKind::FareMission, true, 0},
        {"", 0, PedestrianObject::Controller, ModeKind::FareMission, true, 0},
        {"Undefined key 9990801", 0, PedestrianObject::Controller, ModeKind::FareMission, true, 0},
    };
    for (const auto& c : cases) {
        const int32_t kind = KindFromKeyword(SharedString(c.keyword));
        EXPECT_EQ(kind, c.kind) << c.keyword;
        const KindRow* row = FindKindRow(kind);
        ASSERT_NE(row, nullptr) << c.keyword;
        EXPECT_EQ(row->pedestrians, c.pedestrians) << c.keyword;
        EXPECT_EQ(row->mode, c.mode) << c.keyword;
        EXPECT_EQ(row->traffic, c.traffic) << c.keyword;
        EXPECT_EQ(row->gameType, c.gameType) << c.keyword;
    }
    // Kinds 15 and 17 both report game type 14, and 17 uses the network controller for
    // pedestrians. No row exists for kind 13, so FindKindRow returns null for it.
    EXPECT_EQ(FindKindRow(15)->gameType, 14);
    EXPECT_EQ(FindKindRow(17)->gameType, 14);
    EXPECT_EQ(FindKindRow(17)->pedestrians, PedestrianObject::NetController);
    EXPECT_EQ(FindKindRow(13), nullptr);
    // Only the lobby's kinds are network games.
    for (int32_t kind : {0, 8, 9, 10, 11, 12}) EXPECT_FALSE(FindKindRow(kind)->network) << kind;
    for (int32_t kind : {14, 15, 16, 17}) EXPECT_TRUE(FindKindRow(kind)->network) << kind;
}

// The game shows blood unless its language says "No blood" (text 666); a language without the
// text has blood.
TEST_F(GameStateTest, TheBloodFlagFollowsTheLanguage) {
    struct Case {
        const char* text; // null: the language lacks it
        uint8_t blood;
    };
    // The game is rebuilt for each case because the blood flag is read when the game is
    // constructed. Text 666 is erased first, so a case without the text does not inherit the
    // previous case's entry. Only the exact "No blood" turns blood off; "Blood" leaves it on.
    for (const Case& c : {Case{nullptr, 1}, Case{"No blood", 0}, Case{"Blood", 1}}) {
        SCOPED_TRACE(c.text ? c.text : "no text");
        game.reset();
        engine.texts.entries.erase(666);
        if (c.text) engine.SetText(666, c.text);
        game = std::make_unique<Game>(engine.services, &exits, &services);
        EXPECT_EQ(game->session.bloodEnabled, c.blood);
    }
}

TEST_F(GameStateTest, SucceedAndFailDecideOnceAndSucceedAdvancesTheCareer) {
    // Starting from career {1, 3, 1, 3}, one success moves both currentEpisode and furthestEpisode
    // to 2 and writes Misc\Default.VQS once.
    game->career = {1, 3, 1, 3};
    PlainMode mode(*game);
    mode.Succeed();
    EXPECT_TRUE(mode.won);
    EXPECT_EQ(game->career.currentEpisode, 2);
    EXPECT_EQ(game->career.furthestEpisode, 2);
    EXPECT_EQ(services.writes, std::vector<std::string>{"Misc\\Default.VQS"});
    // Failing after a win changes neither flag, however often it is called.
    mode.Fail();
    mode.Fail();
    EXPECT_FALSE(mode.lost) << "a won game is not lost afterwards";

    // A fresh mode against the same game. Two failures mark it lost. A later Succeed neither wins,
    // nor advances the career, nor writes, so the write count stays at one.
    PlainMode other(*game);
    other.Fail();
    other.Fail();
    EXPECT_TRUE(other.lost);
    other.Succeed();
    EXPECT_FALSE(other.won);
    EXPECT_EQ(game->career.currentEpisode, 2) << "a lost game advances nothing";
    EXPECT_EQ(services.writes.size(), 1u);
}

TEST_F(GameStateTest, FreeDriveCannotEndAndShowsNoHealthBar) {
    game->SetMode(std::make_unique<FreeDriveMode>(*game));
    // Game type 12 is the free drive's, as in the kind table's BONUS5 row.
    game->session.gameType = 12;
    Command("NEXTMISSION");
    Command("FAILMISSION");
    EXPECT_FALSE(game->mode->won);
    EXPECT_FALSE(game->mode->lost);
    EXPECT_TRUE(services.writes.empty());
    // The free drive allows dropping, resetting and random respawns.
    EXPECT_TRUE(game->mode->dropAllowed && game->mode->resetAllowed && game->mode->randomRespawns);
    game->mode->DrawHud();
    EXPECT_FALSE(game->mode->drewHealthBar);
    // Under the same mode object, game type 9 makes DrawHud draw the bar. The choice follows the
    // session's game type, not the mode's class.
    game->session.gameType = 9;
    game->mode->DrawHud();
    EXPECT_TRUE(game->mode->drewHealthBar);
}

TEST(GameModeHud, HealthBarLengthAndColour) {
    // HealthFraction clamps into 0..1 and gives 0 when the maximum is zero or negative. So 150/100
    // gives 1, while 50/0 and 50/-5 give 0. HealthColour is pure green at 1 and pure red at 0,
    // with blue at 0 in every case.
    const struct {
        float health, maximum, fraction;
        uint8_t r, g;
    } cases[] = {
        {100, 100, 1.0f, 0, 255}, {0, 100, 0.0f, 255, 0}, {50, 0, 0.0f, 255, 0},
        {50, -5, 0.0f, 255, 0},   {150, 100, 1.0f, 0, 255},
    };
    for (const auto& c : cases) {
        const float r = GameMode::HealthFraction(c.health, c.maximum);
        EXPECT_FLOAT_EQ(r, c.fraction) << c.health << "/" << c.maximum;
        const Color colour = GameMode::HealthColour(r);
        EXPECT_EQ(colour.r, c.r);
        EXPECT_EQ(colour.g, c.g);
        EXPECT_EQ(colour.b, 0);
    }
    // Half health is q = 0.25: red with half green.
    const Color half = GameMode::HealthColour(0.5f);
    EXPECT_EQ(half.r, 255);
    EXPECT_EQ(half.g, 127);
}

TEST_F(GameStateTest, DebugDrawingToggles) {
    // Each case first sets the flag to from and then runs the command. An empty argument toggles,
    // ' 1' sets and ' 0' clears, leading spaces included. 'x' is only checked from true, where it
    // ends false.
    const struct {
        const char* argument;
        bool from, to;
    } cases[] = {{"", false, true}, {"", true, false}, {"  1", false, true}, {" 0", true, false}, {"x", true, false}};
    for (const auto& c : cases) {
        for (const char* name : {"SHOWNODES", "SHOWRESPAWNS", "SHOWSOUNDS"}) {
            // Binds by reference to the world field named by the command, so assigning from and
            // reading the result both go straight to the world.
            bool& flag = std::string(name) == "SHOWNODES"      ? game->world.showNodes
                         : std::string(name) == "SHOWRESPAWNS" ? game->world.showRespawns
                                                               : game->world.showSounds;
            flag = c.from;
            Command(name, c.argument);
            EXPECT_EQ(flag, c.to) << name << " '" << c.argument << "'";
        }
    }
    // FREECAM switches the game camera to the free camera's index.
    Command("FREECAM");
    EXPECT_EQ(game->camera.CameraIndex(), Game::kFreeCamera);
}

TEST_F(GameStateTest, LightCommands) {
    const struct {
        const char* argument;
        int32_t light;
    } selections[] = {{"0", 0}, {"-1", 0}, {"2", 1}, {"9", 2}, {"", 0}};
    for (const auto& s : selections) {
        Command("SETLIGHT", s.argument);
        EXPECT_EQ(game->lightSet.current, s.light) << s.argument;
    }
    // Light 1 is now current, so each value command below writes into lights[1], which the table's
    // pointers name.
    Command("SETLIGHT", "2");
    GameLight& light = game->lightSet.lights[1];
    const struct {
        const char* command;
        float* value;
        bool marksChanged;
    } values[] = {
        {"AMBIENTR", &light.ambient[0], true},   {"AMBIENTG", &light.ambient[1], true},
        {"AMBIENTB", &light.ambient[2], true},   {"DIFFUSER", &light.diffuse[0], true},
        {"DIFFUSEG", &light.diffuse[1], true},   {"DIFFUSEB", &light.diffuse[2], true},
        {"SPECULARR", &light.specular[0], true}, {"SPECULARG", &light.specular[1], false},
        {"SPECULARB", &light.specular[2], false}, {"SETINT", &light.intensity, true},
    };
    // changed is cleared before each command. The argument 51 becomes 0.2 for every value, and
    // each command marks the light changed except SPECULARG and SPECULARB.
    for (const auto& v : values) {
        light.changed = 0;
        Command(v.command, "51");
        EXPECT_FLOAT_EQ(*v.value, 0.2f) << v.command;
        EXPECT_EQ(light.changed, v.marksChanged ? 1 : 0) << v.command;
    }
    Command("LIGHTEDIT");
    EXPECT_EQ(game->lightSet.editorOn, 1);
    dir.WriteBytes("Misc/Default.VQS", "");
    // SAVELIGHT names its file after the session's time of day: with 2 it writes Misc/2.LIT, 211
    // bytes long.
    game->session.timeOfDay = 2;
    Command("SAVELIGHT");
    EXPECT_EQ(dir.ReadBytes("Misc/2.LIT").size(), 211u);
}

TEST_F(GameStateTest, ASkyWithoutAFlarePointShowsNoFlareAndTheLightEditorShowsOne) {
    // Morning has a flare point straight ahead and up a little; the night sky has none. A game
    // that showed the morning flare shows none at night, not the morning's left where it was.
    const std::vector<uint8_t> css = tools::CssBytes(Vector3(0, 200, -1000));
    dir.WriteBytes("Misc/0.CSS", std::string(css.begin(), css.end()));
    testing_support::RecordingFacility device(640, 480);
    engine.services.renderer = device.facility.get();
    game = std::make_unique<Game>(engine.services, &exits, &services);
    GameFirst gameGoesFirst{game, engine.services};
    LoadAll();
    // Sky 0 has the point from the written 0.CSS file, while sky 3 has none.
    ASSERT_TRUE(game->world.skies[0].hasFlarePoint);
    ASSERT_FALSE(game->world.skies[3].hasFlarePoint);
    engine.frameTime = 0.05f;
    game->camera.SetViewport(Rect{0, 0, 640, 480});
    game->camera.RebuildView();
    game->camera.RebuildProjection();
    struct Case {
        int32_t timeOfDay;
        bool editor;
        bool flare;
    };
    // The cases run in order. The night case without the editor follows a morning frame that drew
    // a flare, and the last morning case follows the editor's night flare.
    const Case cases[] = {{0, false, true}, {3, false, false}, {3, true, true}, {0, false, true}};
    for (const Case& c : cases) {
        game->session.timeOfDay = c.timeOfDay;
        game->lightSet.editorOn = c.editor ? 1 : 0;
        // The edited light stands ahead, up a little, as the morning's flare point does.
        Quaternion ahead(0, 1, 0, 0); // +z to -z
        ahead.PreRotateX(0.2f);       // then up a little
        game->lightSet.lights[0].rotation = ahead;
        // lastDrawn is zeroed before each of the four renders, so only the fourth render's count
        // is judged.
        for (int i = 0; i < 4; ++i) {
            game->lensFlare->lastDrawn = 0;
            game->Render();
        }
        EXPECT_EQ(game->lensFlare->lastDrawn > 0, c.flare) << "time " << c.timeOfDay << ", editor " << c.editor;
    }
}

TEST_F(GameStateTest, TheLightEditorTurnsTheCurrentLightWhileItsKeysAreHeld) {
    // With a 0.3 s frame, one held frame of a light key turns the light by the 0.1 rad checked
    // below.
    engine.frameTime = 0.3f;
    GameLight& light = game->lightSet.lights[1];
    const Vector3 start = LightSet::TowardLight(light.rotation);
    auto hold = [&](uint32_t key) {
        input.held = {key};
        game->HandleInput();
        return LightSet::TowardLight(light.rotation);
    };
    hold(Game::kLightYawLeft);
    EXPECT_EQ(light.rotation, LightSet().lights[1].rotation) << "the editor is off";
    Command("LIGHTEDIT");
    Command("SETLIGHT", "2");
    // The change flags are cleared so the next hold can be seen to set both of them.
    light.changed = light.rotationChanged = 0;
    // Yaw swings the light round at its height; pitch changes the height; each key undoes its
    // opposite.
    const Vector3 left = hold(Game::kLightYawLeft);
    EXPECT_TRUE(light.changed && light.rotationChanged);
    EXPECT_NEAR(left.y, start.y, 1e-5f);
    // Compared in the horizontal plane only. std::min keeps acos from receiving a dot just above 1
    // from rounding.
    const Vector3 a = Vector3(start.x, 0, start.z).Normalized(), b = Vector3(left.x, 0, left.z).Normalized();
    EXPECT_NEAR(std::acos(std::min(1.0f, a.Dot(b))), 0.1f, 1e-3f) << "a tenth of a radian round the vertical";
    EXPECT_NEAR((hold(Game::kLightYawRight) - start).Length(), 0.0f, 1e-5f);
    const Vector3 up = hold(Game::kLightPitchUp);
    // asin of the unit vector's y is its elevation. Pitch up changes it by 0.1 rad while yaw kept
    // it fixed.
    EXPECT_NEAR(std::fabs(std::asin(up.y) - std::asin(start.y)), 0.1f, 1e-4f);
    EXPECT_NEAR((hold(Game::kLightPitchDown) - start).Length(), 0.0f, 1e-5f);
    EXPECT_EQ(game->lightSet.lights[0].rotation, LightSet().lights[0].rotation) << "only the current light";
    input.held.clear();
}

// LENSFLARE gives the current sky a flare and turns its point while the keys are held; FLARESAVE
// writes that sky's file, which the world reads back; a save that cannot write says so.
TEST_F(GameStateTest, TheLensFlareEditorTurnsTheSkysPointAndSavesItForTheWorld) {
    LoadAll();
    game->session.timeOfDay = 2;
    SkyRecord& sky = game->world.skies[2];
    // Sky 2 has no flare yet. A point is planted so the editor has something to turn.
    ASSERT_FALSE(sky.hasFlarePoint);
    sky.flarePoint = Vector3(100.0f, 50.0f, 0.0f);
    engine.frameTime = 0.3f;
    input.held = {car_camera_editor::kXUp};
    game->HandleInput();
    EXPECT_EQ(sky.flarePoint, Vector3(100.0f, 50.0f, 0.0f)) << "the editor is off";
    // LENSFLARE sets the flag on the current sky only. One held frame of kXUp at 0.3 s then turns
    // (100, 50, 0) by 0.1 rad about the vertical and keeps y at 50.
    Command("LENSFLARE");
    EXPECT_TRUE(sky.hasFlarePoint);
    EXPECT_FALSE(game->world.skies[1].hasFlarePoint) << "only the current sky";
    game->HandleInput();
    input.held.clear();
    const Vector3 turned = sky.flarePoint;
    EXPECT_FLOAT_EQ(turned.y, 50.0f);
    EXPECT_NEAR(std::fabs(std::atan2(turned.z, turned.x)), 0.1f, 1e-4f) << "a tenth of a radian round the vertical";

    testing_support::LogCapture log;
    Command("FLARESAVE");
    EXPECT_TRUE(log.Contains("Could not save the flare point")) << "no Misc folder to write to";
    EXPECT_FALSE(log.Contains("Saved"));
    // The folder is created in the current directory, so the second FLARESAVE can write
    // Misc\2.CSS.
    std::filesystem::create_directories("Misc");
    log.Clear();
    Command("FLARESAVE");
    EXPECT_TRUE(log.Contains("Saved the flare point to Misc\\2.CSS"));
    // A new World over a default session reads the skies back from disk. Sky 2 carries exactly the
    // point the editor turned.
    GameSession session;
    World reread(session, testing_support::NoEngine());
    EXPECT_TRUE(reread.skies[2].hasFlarePoint);
    EXPECT_EQ(reread.skies[2].flarePoint, turned);
}

TEST_F(GameStateTest, LoadingScreenGivesUpOnAKindWithoutModeAndOnAnEmptyCarCatalogue) {
    testing_support::LogCapture log;
    // The keyword text is set before the screen is built. BONUS4's row has ModeKind::None, so the
    // screen gives up within five updates, logs it and leaves for the main page.
    engine.texts.entries[(7 + 99900) * 100 + 1] = SharedString("BONUS4");
    MissionLoadingScreen noMode(*game, &exits, 7, 0, 0);
    for (int i = 0; i < 5 && !noMode.abandoned; ++i) noMode.Update();
    EXPECT_TRUE(noMode.abandoned);
    EXPECT_TRUE(log.Contains("Mission 7 has no game mode"));
    EXPECT_EQ(exits.calls, std::vector<std::string>{"ReturnToMainPage"});

    // Free drive in a tree without cars: the car select has nothing to offer.
    exits.calls.clear();
    // BONUS5 is the free drive. With no car written in this work directory, up to 100 updates end
    // in abandonment, a return to the main page and a null mode.
    engine.texts.entries[(8 + 99900) * 100 + 1] = SharedString("BONUS5");
    MissionLoadingScreen noCar(*game, &exits, 8, 0, 10020);
    for (int i = 0; i < 100 && !noCar.abandoned; ++i) noCar.Update();
    EXPECT_TRUE(noCar.abandoned);
    EXPECT_TRUE(log.Contains("No playercars available"));
    EXPECT_EQ(exits.calls, std::vector<std::string>{"ReturnToMainPage"});
    EXPECT_EQ(game->mode, nullptr);
}

// A network game's loading screen hears the others' ready messages from the moment the front
// end makes it: a machine that loads faster than the host sends its ready before the host's
// set-up, and a message for a channel nobody has registered would be dropped.
TEST_F(GameStateTest, ANetworkLoadingScreenHearsReadyMessagesBeforeItsSetUp) {
    testing_support::LogCapture log{3};
    ZKServer server(SharedString("host"), SharedString("Race"), 0, 4);
    ASSERT_TRUE(server.IsRunning());
    ZKClient own, quick;
    // Pumps the traffic of both clients until done returns true.
    auto pumpUntil = [&](const std::function<bool()>& done) {
        return testing_support::PumpUntil(done, {&own, &quick}, {30.0});
    };
    // Both clients must join before anything is sent.
    for (ZKClient* c : {&own, &quick}) ASSERT_TRUE(testing_support::Join(*c, server.GetPort(), pumpUntil));
    // Frames on a channel of the test's own follow the ready message: once one is in, so is it.
    struct Probe final : ServerChannel {
        Probe() : ServerChannel(201) {}
        void Receive(int32_t, const uint8_t*, int32_t) override { ++heard; }
        std::atomic<int> heard{0};
    } probe;
    // Registered on the server so the byte sent after the ready message has a receiver the test
    // can watch.
    server.AddChannel(&probe);
    game->client = &own;
    game->server = &server;
    {
        // The screen lives only inside this block and is built before either message is sent. The
        // ready byte and then a probe byte go from the second client. Once the probe has counted
        // its byte, the log can be checked for a dropped ready message.
        MissionLoadingScreen screen(*game, &exits, 12, 0, 10020 + 400 * 12);
        const uint8_t ready = StartBarrier::kChannel, after = 201;
        quick.Send(&ready, 1, 0.0f, false, true, true);
        quick.Send(&after, 1, 0.0f, false, true, true);
        ASSERT_TRUE(pumpUntil([&] { return probe.heard.load() == 1; }));
        EXPECT_FALSE(log.Contains("dropped")) << "the ready message found no receiver";
    }
    // Cleared after the screen is destroyed at the block's end, and before the clients and the
    // server, which are locals of this test, go away while the game lives on.
    game->client = nullptr;
    game->server = nullptr;
    // The probe is declared after the server, so it is destroyed first. It is removed here so the
    // server holds no pointer to it.
    server.RemoveChannel(&probe);
}

// The hand-over to the game: a random "Audio\*.OGG" track plays when the tree has one; without
// any the game starts all the same, silent.
TEST_F(GameStateTest, TheLoadingScreenHandsOverWithATrackOrWithoutAny) {
    // A written Taxi in the loaded catalogue gives the free drive's car select a car to offer, so
    // the screen can reach the game.
    vehicle_test::EngineThread thread;
    vehicle_test::WriteCar("Taxi", vehicle_test::Taxi());
    CarDefinition::LoadAll();
    testing_support::FakeAudioDevice sound;
    engine.services.sound = &sound;
    engine.frameTime = 0.5f;
    engine.texts.entries[(8 + 99900) * 100 + 1] = SharedString("BONUS5");
    // The pass without a track runs first. The second pass then writes a track file that the fake
    // device only records and does not decode.
    for (const bool withTrack : {false, true}) {
        SCOPED_TRACE(withTrack);
        if (withTrack) dir.WriteBytes("Audio/Drive.OGG", "not decoded by the fake device");
        sound.requested.clear();
        MissionLoadingScreen screen(*game, &exits, 8, 0, 10020);
        // Up to 500 updates, stopping when the game becomes the current page or the screen gives
        // up.
        for (int i = 0; i < 500 && engine.states.CurrentMLP() != game.get() && !screen.abandoned; ++i) screen.Update();
        EXPECT_FALSE(screen.abandoned);
        EXPECT_EQ(engine.states.CurrentMLP(), game.get());
        // The track is requested exactly once, under its backslash path, and only when the file
        // exists. A music voice exists only in that pass.
        const bool asked = std::count(sound.requested.begin(), sound.requested.end(), "Audio\\Drive.OGG") == 1;
        EXPECT_EQ(asked, withTrack);
        EXPECT_EQ(MusicVoice() != nullptr, withTrack);
        // Pops the game so the next pass hands over from the same stack as the first.
        engine.states.PopMLP();
    }
    // The music voice goes back to the fake device, and its slot is emptied while the device is
    // still in place.
    if (AudioVoice*& music = MusicVoice()) {
        sound.ReleaseVoice(music);
        music = nullptr;
    }
    game->Reset(true);  // the cars' voices go back to the device while it is still there
    engine.services.sound = nullptr;
    engine.frameTime = 0.0f;
}

// The briefing's four lines under the mission's picture are in the game's 10-point font,
// measured in it, centred on the 800-unit screen and spaced by its height.
TEST_F(GameStateTest, TheLoadingScreensBriefingIsInTheTenPointFont) {
    testing_support::RecordingFacility device(640, 480);
    engine.services.renderer = device.facility.get();
    game = std::make_unique<Game>(engine.services, &exits, &services);
    // The texts drawn, each with its font.
    struct Canvas : testing_support::RecordingCanvas {
        // Records each text with its position and font, so the test can check both where a line
        // was drawn and in which font.
        void DrawText(const SharedString& text, const Vector2& at, int32_t, const Color*, const Font* font, bool) override {
            testing_support::DrawCall d;
            d.kind = "text";
            d.what = text.c_str();
            d.x = at.x;
            d.y = at.y;
            d.font = font;
            calls.push_back(d);
        }
    } canvas;
    // Declared after the canvas, so it runs before the canvas is destroyed. The menu canvas
    // pointer is cleared while the canvas still exists, then the game goes, then the renderer
    // pointer.
    struct Restore {
        std::unique_ptr<Game>& game;
        EngineServices& services;
        ~Restore() {
            SetMenuCanvas(nullptr);
            game.reset();
            services.renderer = nullptr;
        }
    } restore{game, engine.services};
    SetMenuCanvas(&canvas);
    LoadAll();
    const Font* ten = game->HudFont(10);
    ASSERT_NE(ten, nullptr);
    // Five units a character make the centring exact: 'Take the mayor' has 14 characters, 70 units
    // wide, so its x is 400 - 35 = 365. Line i sits at 70 + 12.5 i, so the fourth line is at
    // 107.5.
    canvas.charWidths[ten] = 5;
    canvas.fontSizes[ten] = 10;
    constexpr int32_t kMission = 5;
    dir.WriteBytes("Menu/Mission5.ZKT", "a picture");
    const char* lines[] = {"Take the mayor", "to the harbour", "before the boat", "sails"};
    // The four lines go at consecutive text keys, for i from 0 to 3.
    for (int32_t i = 0; i < 4; ++i) engine.texts.entries[(kMission + 99900) * 100 + 21 + i] = SharedString(lines[i]);
    MissionLoadingScreen screen(*game, &exits, kMission, 0, 0);
    screen.Render();
    const std::vector<testing_support::DrawCall> texts = canvas.Of("text");
    ASSERT_EQ(texts.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(texts[i].what, lines[i]);
        EXPECT_EQ(texts[i].font, ten);
        EXPECT_FLOAT_EQ(texts[i].x, 400.0f - float(std::strlen(lines[i]) * 5) / 2.0f);
        EXPECT_FLOAT_EQ(texts[i].y, 70.0f + float(i) * 12.5f);
    }
}

TEST_F(GameStateTest, TheFreeCameraMovesTheWayItLooks) {
    engine.frameTime = 1.0f / 75.0f;
    game->camera.SetCameraIndex(Game::kFreeCamera);
    // Forward (0x16), back (0x12), left (0), right (3) in the camera's own view space; up (0x4B)
    // in the world.
    const struct {
        uint32_t key;
        Vector3 along;
    } moves[] = {{0x16, {0, 0, 1}}, {0x12, {0, 0, -1}}, {0, {-1, 0, 0}}, {3, {1, 0, 0}}, {0x4B, {0, 1, 0}}};
    // Four yaws, negative ones and ones beyond a quarter turn included, with a fixed 0.3 pitch.
    // Each move is checked against the camera's own axes, so it must follow the orientation
    // whatever it is.
    for (float yaw : {0.0f, 0.7f, 2.0f, -2.5f}) {
        for (const auto& m : moves) {
            game->camera.orientation = Quaternion();
            game->camera.orientation.RotateY(yaw);
            game->camera.orientation.PreRotateX(0.3f);
            game->camera.position = Vector3(10, 20, 30);
            // The dirty flags make Apply rebuild the view from the reset pose. The view is
            // captured before the move.
            game->camera.orientationDirty = game->camera.positionDirty = 1;
            game->camera.Apply();
            const Matrix4 view = game->camera.view;
            input.held = {m.key};
            game->HandleInput();
            // The displacement is normalised. For the four view-relative keys it is carried into
            // view space, and for the up key it stays in world space. A dot of 1 with the expected
            // axis means it moved exactly along it.
            const Vector3 world = (game->camera.position - Vector3(10, 20, 30)).Normalized();
            const Vector3 moved = m.key == 0x4B ? world : view.TransformNormal(world);
            EXPECT_NEAR(moved.Dot(m.along), 1.0f, 1e-3f) << "key " << m.key << " yaw " << yaw;
        }
    }
    input.held.clear();
    // The mouse turns it: right turns right, down looks down, and no roll builds up.
    game->camera.orientation = Quaternion();
    const Vector3 startRight = CameraRight(game->camera);
    // Six frames of mouse movement (20, 6). After each, the camera's right axis must stay level,
    // which is what keeps roll out.
    for (int frame = 0; frame < 6; ++frame) {
        input.mouse.x = 20.0f;
        input.mouse.y = 6.0f;
        game->HandleInput();
        EXPECT_NEAR(CameraRight(game->camera).y, 0.0f, 1e-4f) << "frame " << frame;
    }
    input.mouse.x = input.mouse.y = 0.0f;
    const Vector3 forward = CameraForward(game->camera);
    EXPECT_GT(forward.Dot(startRight), 0.5f) << "turned right";
    // Six frames of 6 units at 0.0175 each give 0.63 rad of pitch, so forward.y should be -sin
    // 0.63, about -0.589.
    EXPECT_NEAR(forward.y, -std::sin(6 * 6.0f * 0.0175f), 1e-3f) << "looking down";
}

TEST_F(GameStateTest, TheGuideArrowPointsAtTheTargetAheadOfTheCamera) {
    Camera& camera = game->camera;
    camera.orientation = Quaternion();
    // Yawed 0.8, so the expected arrow origin, 100 along the camera's forward and 35 above, is off
    // the world axes.
    camera.orientation.PreRotateY(0.8f);
    camera.position = Vector3(10, 20, 30);
    const Vector3 ahead = camera.position + CameraForward(camera) * 100.0f + Vector3(0, 35, 0);
    // Directions with vertical parts. The tip must match the flattened horizontal direction, so
    // (0, 5, -2) points straight along -z, while the arrow's up stays world up.
    for (const Vector3& direction : {Vector3(1, 0, 0), Vector3(0, 5, -2), Vector3(-3, -1, 4), Vector3(0.5f, 0, 0.5f)}) {
        const Matrix4 m = GameMode::GuideArrowMatrix(camera, direction);
        const Vector3 tip = m.TransformNormal(Vector3(0, 0, -1));
        const Vector3 flat = Vector3(direction.x, 0, direction.z).Normalized();
        EXPECT_NEAR((tip - flat).Length(), 0.0f, 1e-5f) << direction.x << " " << direction.z;
        EXPECT_NEAR(m.TransformNormal(Vector3(0, 1, 0)).y, 1.0f, 1e-6f) << "kept upright";
        EXPECT_NEAR((m.TransformCoord(Vector3()) - ahead).Length(), 0.0f, 1e-3f);
    }
}

TEST_F(GameStateTest, TheTickerScrollsItsFrontTextOffAndStartsTheNextAtItsStart) {
    PlainMode mode(*game);
    mode.Update(1.0f);
    EXPECT_FLOAT_EQ(mode.tickerX, GameMode::kTickerStart) << "an empty ticker stands still";
    mode.PushTickerText(SharedString("first"));
    mode.PushTickerText(SharedString("second"));
    // One second moves the front text left by kTickerSpeed. Both texts stay queued.
    mode.Update(1.0f);
    EXPECT_FLOAT_EQ(mode.tickerX, GameMode::kTickerStart - GameMode::kTickerSpeed);
    EXPECT_EQ(mode.ticker.size(), 2u);
    // Without a font the text has no width: it goes once its start has passed the left edge.
    mode.Update(1.0f);
    ASSERT_EQ(mode.ticker.size(), 1u);
    EXPECT_EQ(mode.ticker.front(), "second");
    EXPECT_FLOAT_EQ(mode.tickerX, GameMode::kTickerStart);
    // Init empties the ticker queue.
    mode.Init();
    EXPECT_TRUE(mode.ticker.empty());
}

TEST_F(GameStateTest, AnyButtonGoesOnFromAScoreScreen) {
    const struct {
        std::set<uint32_t> keys;
        int joystickButton;  // pressed on the second joystick; -1 none
        bool any;
    } cases[] = {
        {{}, -1, false},   {{kKeyReturn}, -1, true}, {{kKeySpace}, -1, true}, {{kKeyPadEnter}, -1, true},
        {{kKeyUp}, -1, false}, {{}, 31, true},        {{}, 0, true},
    };
    // Two joysticks, so that index 1 exists. They are cleared at the end.
    input.joysticks.resize(2);
    for (const auto& c : cases) {
        input.pressed = c.keys;
        input.joysticks[1].pressed.clear();
        if (c.joystickButton >= 0) input.joysticks[1].pressed.insert(uint32_t(c.joystickButton));
        EXPECT_EQ(game->AnyButtonPressed(), c.any) << c.joystickButton;
    }
    // Held from an earlier frame is not a press.
    input.pressed.clear();
    input.joysticks[1].pressed.clear();
    input.held = {kKeyReturn};
    EXPECT_FALSE(game->AnyButtonPressed());
    input.held.clear();
    input.joysticks.clear();
}

namespace {

// Three taxis in the loaded game's physics and car list, 50 apart; the second is the local
// player's.
class GameWithCarsTest : public GameStateTest {
protected:
    void SetUp() override {
        // The base SetUp builds the game first. The Taxi is written and the catalogue loaded
        // before the world loads, and only then are the cars made.
        GameStateTest::SetUp();
        vehicle_test::WriteCar("Taxi", vehicle_test::Taxi());
        CarDefinition::LoadAll();
        const CarDefinition* taxi = CarCatalogue::Instance().FindByName(SharedString("Taxi"));
        ASSERT_NE(taxi, nullptr);
        LoadAll();
        // Three taxis at x = 0, 50 and 100, each added to physics and to the car list. Each is
        // flagged as a player's network car with player id 7, so renumbering and flag clearing can
        // both be seen.
        for (int i = 0; i < 3; ++i) {
            game->vehicles.ownedVehicles.push_back(Vehicle::Create(game->vehicles, taxi));
            Vehicle* car = game->vehicles.ownedVehicles.back().get();
            ASSERT_NE(car, nullptr);
            game->world.physics.AddObject(car);
            car->SetPosition(Vector3(float(i) * 50.0f, 5.0f, 0.0f));
            car->network.flagWord |= VehicleNetwork::PlayerCarFlag | VehicleNetwork::NetworkCarFlag;
            car->network.networkPlayerId = 7;
            game->vehicles.vehicles.push_back(car);
        }
        // The local driver steers car 1, so commands acting on the player's car act on this one.
        driver.vehicle = game->vehicles.vehicles[1];
        game->vehicles.localDriver = &driver;
    }
    void TearDown() override {
        // The cars are released by Reset(true) before the base teardown destroys the game.
        game->Reset(true);
        GameStateTest::TearDown();
    }

    vehicle_test::EngineThread thread;
    VehicleDriver driver;
};

} // namespace

TEST_F(GameWithCarsTest, StartNumbersTheCarsAndADecidedGameTakesThePlayersNetworkBit) {
    // Succeed, Fail, and each after the other has decided: the player's bit goes every time.
    for (const bool succeedFirst : {true, false}) {
        PlainMode mode(*game);
        mode.Start();
        // Start renumbers the three cars 0, 1 and 2, replacing the 7 given in SetUp.
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(game->vehicles.vehicles[i]->network.networkPlayerId, int32_t(i));
        for (int call = 0; call < 2; ++call) {
            // The bit is set again before each call, so the second call, made after the mode has
            // decided, is checked on its own.
            driver.vehicle->network.flagWord |= VehicleNetwork::NetworkCarFlag;
            if ((call == 0) == succeedFirst) mode.Succeed();
            else mode.Fail();
            EXPECT_EQ(driver.vehicle->network.flagWord & VehicleNetwork::NetworkCarFlag, 0u) << succeedFirst << call;
        }
        EXPECT_NE(game->vehicles.vehicles[0]->network.flagWord & VehicleNetwork::NetworkCarFlag, 0u) << "other cars keep theirs";
    }
}

TEST_F(GameWithCarsTest, TeleportPutsThePlayersCarAtTheCamera) {
    testing_support::LogCapture log;
    engine.texts.entries[1001] = SharedString("Cheat activated");
    // TELEPORT moves car 1 onto the camera's position and logs text 1001. Car 0 stays at (0, 5,
    // 0).
    game->camera.position = Vector3(120, 40, -75);
    Command("TELEPORT");
    EXPECT_NEAR((driver.vehicle->GetPosition() - Vector3(120, 40, -75)).Length(), 0.0f, 1e-3f);
    EXPECT_NEAR((game->vehicles.vehicles[0]->GetPosition() - Vector3(0, 5, 0)).Length(), 0.0f, 1e-3f)
        << "only the player's car";
    EXPECT_TRUE(log.Contains("Cheat activated"));
    // Without a car of the player's nothing moves.
    game->vehicles.localDriver = nullptr;
    game->camera.position = Vector3(0, 500, 0);
    Command("TELEPORT");
    EXPECT_NEAR(driver.vehicle->GetPosition().y, 40.0f, 1e-3f);
}

// The environment option the front end hands the game decides whether the cube around the
// player's car is redrawn and how much of the world its faces show; a car whose models do not
// show the cube, or a view that does not show the car, leaves it as it is.
TEST_F(GameWithCarsTest, TheEnvironmentOptionDecidesWhatTheCubeAroundThePlayersCarDraws) {
    testing_support::RecordingFacility device;
    // Made by the recording facility's texture manager and set as the global cube for Update. The
    // guard below clears the global at scope end.
    EnvironmentCube* cube = device.facility->GetTextureManager()->CreateEnvironmentCube(EnvironmentCube::kSize);
    ASSERT_NE(cube, nullptr);
    EnvironmentCube::SetGlobal(cube);
    struct Clear {
        ~Clear() { EnvironmentCube::SetGlobal(nullptr); }
    } clearGlobal;
    // Something of the tree beside the car, counting the cube faces that cull and draw it.
    struct Counting : QuadTreeItem {
        void GetBounds(BoundingBox& out) const override { out = {at, Vector3(10, 10, 10)}; }
        bool Cull(ObjectQuadTree&, const Camera& c) override {
            // Counts only culls from cameras whose viewport right edge equals the cube size, which
            // are the cube faces' cameras. It returns true for every camera.
            faceCulls += c.viewport.right == EnvironmentCube::kSize;
            return true;
        }
        void Draw(ObjectQuadTree&, const Camera&) override { ++draws; }
        Vector3 at;
        int faceCulls = 0, draws = 0;
    } item;
    item.at = driver.vehicle->GetPosition();
    item.itemFlags = QuadTreeItem::Culled | QuadTreeItem::TreeDrawn;
    game->world.Add(&item);
    // The definition is the catalogue's shared Taxi, changed here through const_cast. Its switch
    // is put back after the cases.
    auto* definition = const_cast<CarDefinition*>(driver.vehicle->definition);
    ASSERT_EQ(definition->environmentMap, 1) << "a car's models load with the environment switch";
    engine.frameTime = 1.0f / 75.0f;
    struct Case {
        int32_t option;
        float time;
        bool carShowsCube, viewShowsCar;
        int faces, faceCulls, draws;
    };
    const Case cases[] = {
        {0, 0.5f, true, true, 6, 0, 0},  // the first second: the sky only
        {0, 2.0f, true, true, 0, 0, 0},  // then frozen
        {1, 2.0f, true, true, 6, 0, 0},  // every frame, the sky only
        {2, 2.0f, true, true, 6, 6, 0},  // the static city and objects: the faces cull
        {3, 2.0f, true, true, 6, 6, 6},  // everything: the tree's items too
        {3, 2.0f, false, true, 0, 0, 0},
        {3, 2.0f, true, false, 0, 0, 0},
    };
    // Each case sets the option, the game time, the car's environment switch and whether the view
    // shows the car, then runs one Update. faces counts the switches of the cube render target.
    for (const Case& c : cases) {
        game->session.environmentOption = c.option;
        game->timeCurrent = c.time;
        definition->environmentMap = c.carShowsCube ? 1 : 0;
        game->camera.viewCar = c.viewShowsCar;
        item.faceCulls = item.draws = 0;
        device.device->ClearCalls();
        game->Update();
        SCOPED_TRACE(::testing::Message() << "option " << c.option << " at " << c.time << " s, car "
                                          << c.carShowsCube << ", view " << c.viewShowsCar);
        EXPECT_EQ(device.device->Count("SetRenderTarget cube"), c.faces);
        EXPECT_EQ(item.faceCulls, c.faceCulls);
        EXPECT_EQ(item.draws, c.draws);
    }
    // Restores the shared definition and the camera, and takes the item out of the world before it
    // goes out of scope.
    definition->environmentMap = 1;
    game->camera.viewCar = true;
    game->world.Remove(&item);
}

TEST_F(GameWithCarsTest, GodMakesOnlyPlayersCarsUntouchable) {
    // Car 0 is a player's, car 1 a player's already untouchable, car 2 not a player's.
    std::vector<Vehicle*>& cars = game->vehicles.vehicles;
    cars[1]->SetCollisionFlag(true);
    cars[2]->network.flagWord &= ~VehicleNetwork::PlayerCarFlag;
    Command("GOD");
    // Untouchable needs both the DrivenCarBit category on the chassis box and the collision bit in
    // the network flag word.
    const auto untouchable = [](const Vehicle* car) {
        return (car->body.chassisBox->GetCategoryBits() & VehicleBody::DrivenCarBit) != 0 &&
               (car->network.flagWord & VehicleNetwork::CollisionFlagBit) != 0;
    };
    EXPECT_TRUE(untouchable(cars[0]));
    EXPECT_TRUE(untouchable(cars[1]));
    EXPECT_FALSE(untouchable(cars[2])) << "a car without the player's bit is left alone";
}

TEST_F(GameWithCarsTest, CarCameraCommandsEditTheFollowedKindAndSaveItsTenFiles) {
    CarDefinition* taxi = CarCatalogue::Instance().FindByName(SharedString("Taxi"));
    ASSERT_NE(taxi, nullptr);
    // Taxi's camera 3 and the shared default camera, kept for comparison and for restoring.
    const CarCamera before[2] = {taxi->cameras[3], ChaseCamera::DefaultCarCamera()};
    // A fresh, empty folder, so the save checks start with no camera files.
    std::filesystem::remove_all("Vehicles/Taxi");
    std::filesystem::create_directories("Vehicles/Taxi");

    // No followed car, the shared views and the free camera: nothing changes and a line says so.
    testing_support::LogCapture log;
    // Each of the three set commands and the save must leave both records untouched, log both
    // refusals and write no 0.CAM.
    const auto nothing = [&](const char* what) {
        log.Clear();
        Command("CARCAMSETLERP", "0.25");
        Command("CARCAMSETVIEWCAR", "0");
        Command("CARCAMSETATTACHED", "1");
        Command("SAVECARCAM");
        EXPECT_TRUE(taxi->cameras[3] == before[0]) << what;
        EXPECT_TRUE(ChaseCamera::DefaultCarCamera() == before[1]) << what;
        EXPECT_TRUE(log.Contains("No car camera to set")) << what;
        EXPECT_TRUE(log.Contains("No car camera to save")) << what;
        EXPECT_FALSE(std::filesystem::exists("Vehicles/Taxi/0.CAM")) << what;
    };
    game->camera.SetCameraIndex(3);
    nothing("no followed car");
    game->camera.SetTarget(driver.vehicle);
    // With a target but a shared view or the free camera, the commands still change nothing.
    for (const uint32_t view : {uint32_t(ChaseCamera::DefaultView), uint32_t(ChaseCamera::WorldView), Game::kFreeCamera}) {
        game->camera.SetCameraIndex(view);
        nothing(std::to_string(view).c_str());
    }

    // With a target and view 3, the commands edit the Taxi definition's own record. The car reads
    // that record through CameraRecord.
    game->camera.SetCameraIndex(3);
    Command("CARCAMSETLERP", "0.25");
    Command("CARCAMSETVIEWCAR", "0");
    Command("CARCAMSETATTACHED", "1");
    EXPECT_FLOAT_EQ(taxi->cameras[3].lerp, 0.25f);
    EXPECT_FALSE(taxi->cameras[3].viewCar);
    EXPECT_TRUE(taxi->cameras[3].attached);
    EXPECT_FLOAT_EQ(driver.vehicle->CameraRecord(3).lerp, 0.25f) << "the car reads its kind's record";

    Command("SAVECARCAM");
    // One file for each of kPerCar cameras, 45 bytes each, and each must read back equal to the
    // definition's record.
    for (int32_t n = 0; n < CarCamera::kPerCar; ++n) {
        const std::string path = "Vehicles/Taxi/" + std::to_string(n) + ".CAM";
        ASSERT_EQ(std::filesystem::file_size(path), 45u) << n;
        EXPECT_TRUE(ReadCarCamera(CarCameraPath(SharedString("Taxi"), n)) == taxi->cameras[n]) << n;
    }
    EXPECT_TRUE(log.Contains("Saved the ten cameras of Taxi"));

    // A save that cannot write says so, not that it saved.
    std::filesystem::remove_all("Vehicles/Taxi");
    log.Clear();
    Command("SAVECARCAM");
    EXPECT_TRUE(log.Contains("Could not save the cameras of Taxi"));
    EXPECT_FALSE(log.Contains("Saved"));
    // Only camera 3 was changed, so only it is put back.
    taxi->cameras[3] = before[0];
}

TEST_F(GameWithCarsTest, TheSharedViewsTakeTheMouseWithTheEditorOffCarViewsOnlyWithItOn) {
    game->camera.SetTarget(driver.vehicle);
    CarDefinition* taxi = CarCatalogue::Instance().FindByName(SharedString("Taxi"));
    CarCamera& shared = ChaseCamera::DefaultCarCamera();
    const CarCamera before[2] = {taxi->cameras[0], shared};
    // Selects a view, starts a new input frame and sets the wheel amount for exactly one
    // HandleInput.
    const auto wheel = [&](uint32_t view, float amount) {
        game->camera.SetCameraIndex(view);
        input.NextFrame();
        input.mouse.wheel = amount;
        game->HandleInput();
    };
    wheel(0, 100.0f);
    EXPECT_EQ(taxi->cameras[0].distance, before[0].distance) << "the switch is off";
    // A very large wheel on the shared view leaves its distance at 300, so 300 is where it stops.
    wheel(ChaseCamera::DefaultView, 10000.0f);
    EXPECT_EQ(shared.distance, 300.0f);
    Command("CARCAMEDIT");
    // With the editor on, 100 wheel units add 10 to car view 0's distance.
    wheel(0, 100.0f);
    EXPECT_FLOAT_EQ(taxi->cameras[0].distance, before[0].distance + 10.0f);
    // Both records are shared by later code, so both are put back.
    taxi->cameras[0] = before[0];
    shared = before[1];
}

// The car-camera editor's marker stands 10 above where the chase camera looks: the pivot of a
// record view (the car's or the shared one), the look-at view's point; no marker for the free
// camera or a record view without a car.
TEST_F(GameWithCarsTest, TheCarCameraMarkerStandsAboveWhereTheCameraLooks) {
    ChaseCamera& camera = game->camera;
    camera.SetTarget(driver.vehicle);
    camera.SetCameraIndex(0);
    // One update at 0.02 s places the pivot for the car's view 0.
    camera.Update(0.02f);
    const Vector3 up(0.0f, 10.0f, 0.0f);
    Vector3 point;
    ASSERT_TRUE(car_camera_editor::MarkerPoint(camera, point));
    EXPECT_EQ(point, camera.pivot + up);
    EXPECT_NEAR((camera.pivot - driver.vehicle->GetPosition()).Length(),
                CarCatalogue::Instance().FindByName(SharedString("Taxi"))->cameras[0].position.Length(), 1e-3f)
        << "the pivot is the car's camera position in the car's frame";
    camera.SetCameraIndex(ChaseCamera::WorldView);
    camera.Update(0.02f);
    ASSERT_TRUE(car_camera_editor::MarkerPoint(camera, point));
    EXPECT_EQ(point, camera.pivot + up);
    // Set directly. The marker is this point raised by 10, so y 4 becomes 14.
    camera.lookAtPoint = Vector3(300.0f, 4.0f, -20.0f);
    camera.SetCameraIndex(ChaseCamera::LookAtView);
    ASSERT_TRUE(car_camera_editor::MarkerPoint(camera, point));
    EXPECT_EQ(point, Vector3(300.0f, 14.0f, -20.0f));
    camera.SetCameraIndex(Game::kFreeCamera);
    EXPECT_FALSE(car_camera_editor::MarkerPoint(camera, point));
    camera.SetCameraIndex(3);
    // A record view whose target is cleared gives no marker.
    camera.target = nullptr;
    EXPECT_FALSE(car_camera_editor::MarkerPoint(camera, point));
}

// Drawn in the game's 3-D pass only while the editor is on: three crossed lines, in sight.
TEST_F(GameStateTest, TheCarCameraEditorDrawsItsMarkerOnlyWhileItIsOn) {
    testing_support::RecordingFacility device(640, 480);
    engine.services.renderer = device.facility.get();
    game = std::make_unique<Game>(engine.services, &exits, &services);
    GameFirst gameGoesFirst{game, engine.services};
    LoadAll();
    engine.frameTime = 0.02f;
    ChaseCamera& camera = game->camera;
    camera.SetViewport(Rect{0, 0, 640, 480});
    camera.RebuildProjection();
    // Looking from 100 behind at a point 10 under the marker.
    camera.lookAtPoint = Vector3(0.0f, 0.0f, -100.0f);
    camera.SetCameraIndex(ChaseCamera::LookAtView);
    camera.position = Vector3(0.0f, 10.0f, 0.0f);
    camera.orientation = Quaternion();
    camera.positionDirty = camera.orientationDirty = 1;
    camera.Apply();
    // The draw call the marker's lines are counted by.
    const std::string line = "DrawPrimitiveUP " + std::to_string(gfx::prim::LINELIST) + " 1 16";
    const auto lines = [&] {
        device.device->ClearCalls();
        game->Render();
        return device.device->Count(line);
    };
    // A count taken with the editor off, so other line lists in the scene do not affect the check.
    const int without = lines();
    game->carCameraEditorOn = 1;
    EXPECT_EQ(lines(), without + 3);
    camera.SetCameraIndex(Game::kFreeCamera);
    EXPECT_EQ(lines(), without) << "the free camera looks at nothing";
}

namespace {

// The loaded game with one shipped camera shot in "Misc\CameraData.cut".
class CameraEditorGameTest : public GameStateTest {
protected:
    void SetUp() override {
        // One shot, for mission 2, episode 1, index 4 with Intro.WAV, is written before loading,
        // so the editor starts with one record.
        GameStateTest::SetUp();
        std::filesystem::create_directories("Misc");
        CameraRecord shipped;
        shipped.mission = 2;
        shipped.episode = 1;
        shipped.index = 4;
        shipped.sample = SharedString("Intro.WAV");
        ASSERT_TRUE(tools::WriteCameraData("Misc/CameraData.cut", {shipped}));
        LoadAll();
        ASSERT_TRUE(game->IsReady());
    }
    // The key is pressed for exactly one HandleInput, with a fresh input frame before and after
    // it.
    void Press(uint32_t key) {
        input.NextFrame();
        input.pressed = {key};
        game->HandleInput();
        input.NextFrame();
    }
    // Reads a camera file back with the reader the world uses. A read that fails is reported but
    // still returns what was read.
    static std::vector<CameraRecord> ReadBack(const char* path) {
        std::vector<CameraRecord> records;
        FileReader in{SharedString(path)};
        EXPECT_TRUE(ReadCameraRecords(in, records));
        return records;
    }
};

} // namespace

TEST_F(CameraEditorGameTest, FromTheFreeCameraShotsAreAddedEditedSteppedAndDumpedForTheWorldReader) {
    CameraEditor& editor = game->cameraEditor;
    ASSERT_EQ(editor.records.size(), 1u) << "the editor starts from the world's shots";
    EXPECT_EQ(editor.current, -1);

    // Off, or on but not in the free camera: the keys do nothing.
    Press(CameraEditor::kAddKey);
    Command("CAMERAEDITOR");
    EXPECT_EQ(editor.on, 1);
    Press(CameraEditor::kAddKey);
    EXPECT_EQ(editor.records.size(), 1u);

    // No current shot: the tag commands do nothing.
    Command("CUTINDEX", "9");
    Command("CUTEPISODE", "9");
    Command("CUTMISSION", "9");
    Command("CUTSAMPLE", "Other.WAV");
    EXPECT_EQ(editor.records[0].index, 4);
    EXPECT_EQ(editor.records[0].episode, 1);
    EXPECT_EQ(editor.records[0].mission, 2);
    EXPECT_STREQ(editor.records[0].sample.c_str(), "Intro.WAV");

    // Two adds in the free camera at two positions give three records, with the newest current at
    // index 2.
    Command("FREECAM");
    game->camera.position = Vector3(10.0f, 20.0f, 30.0f);
    Press(CameraEditor::kAddKey);
    game->camera.position = Vector3(40.0f, 50.0f, 60.0f);
    Press(CameraEditor::kAddKey);
    ASSERT_EQ(editor.records.size(), 3u);
    EXPECT_EQ(editor.current, 2);
    // These tags act on the current shot. CUTEPISODE 1 stores 0 and CUTMISSION 3 stores 2, so both
    // are stored one lower, while CUTINDEX 1 is stored as typed.
    Command("CUTEPISODE", "1");
    Command("CUTMISSION", "3");
    Command("CUTINDEX", "1");
    Command("CUTSAMPLE", "Chase.WAV");
    EXPECT_EQ(editor.records[2].episode, 0);
    EXPECT_EQ(editor.records[2].mission, 2);
    EXPECT_EQ(editor.records[2].index, 1);

    // Stepping puts the camera at the shot.
    Press(CameraEditor::kPreviousKey);
    EXPECT_EQ(editor.current, 1);
    EXPECT_EQ(game->camera.position.x, 10.0f);
    EXPECT_EQ(game->camera.positionDirty, 1);
    std::vector<SharedString> lines;
    // Eight status lines: the first gives the shot count and the third the current shot's
    // position.
    CameraEditorLines(editor, lines);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_STREQ(lines[0].c_str(), "Number of Cameras :3");
    EXPECT_STREQ(lines[2].c_str(), "Camera Position : 10.0,20.0,30.0");

    // Dump writes CamOut.pcd in the form ReadCameraRecords reads. The loaded shot keeps its tags
    // and the edited shot keeps its stored values.
    Press(CameraEditor::kDumpKey);
    const std::vector<CameraRecord> back = ReadBack("CamOut.pcd");
    ASSERT_EQ(back.size(), 3u);
    EXPECT_STREQ(back[0].sample.c_str(), "Intro.WAV");
    EXPECT_EQ(back[0].mission, 2);
    EXPECT_EQ(back[0].episode, 1);
    EXPECT_EQ(back[2].position.z, 60.0f);
    EXPECT_EQ(back[2].mission, 2);
    EXPECT_EQ(back[2].episode, 0);
    EXPECT_STREQ(back[2].sample.c_str(), "Chase.WAV");

    Command("CAMERAEDITOR");
    EXPECT_EQ(editor.on, 0);
}

// The editor left on in one game is off in the next once its loading completes.
TEST_F(CameraEditorGameTest, TheNextGamesLoadingSwitchesTheEditorOff) {
    vehicle_test::EngineThread thread;
    vehicle_test::WriteCar("Taxi", vehicle_test::Taxi());
    CarDefinition::LoadAll();
    engine.frameTime = 0.5f;
    engine.texts.entries[(8 + 99900) * 100 + 1] = SharedString("BONUS5");
    // Switched on before the free drive's loading screen runs through to the hand-over.
    Command("CAMERAEDITOR");
    ASSERT_EQ(game->cameraEditor.on, 1);
    MissionLoadingScreen screen(*game, &exits, 8, 0, 10020);
    for (int i = 0; i < 500 && engine.states.CurrentMLP() != game.get() && !screen.abandoned; ++i) screen.Update();
    ASSERT_EQ(engine.states.CurrentMLP(), game.get());
    EXPECT_EQ(game->cameraEditor.on, 0);
    // The game is popped and reset so the fixture's teardown starts from an empty stack and no
    // cars.
    engine.states.PopMLP();
    game->Reset(true);
    engine.frameTime = 0.0f;
}

TEST_F(CameraEditorGameTest, AStepRateOfZeroOrLessIsRefusedAndTheWorldKeepsSteppingUnevenFrames) {
    testing_support::LogCapture log;
    struct Case {
        const char* argument;
        float rate;
    };
    // '0', '-5' and an empty argument are refused and keep the last accepted rate, 60. '120' is
    // taken.
    const Case cases[] = {{"60", 60.0f}, {"0", 60.0f}, {"-5", 60.0f}, {"", 60.0f}, {"120", 120.0f}};
    for (const Case& c : cases) {
        Command("SETSTEPSIZE", c.argument);
        EXPECT_EQ(game->session.physicsRate, c.rate) << "'" << c.argument << "'";
        // What the world's update makes of uneven frames at the rate kept: sub-steps that
        // cover the frame.
        for (const float dt : {0.0131f, 0.0217f, 0.0342f}) {
            // At 60 per second a 0.0342 s frame is more than two 1/60 s steps (0.0333 s). Full
            // steps times the step size plus the last step must still total 0.0342, with at least
            // one sub-step.
            const FrameSplit split = SplitFrame(dt, game->session.physicsRate, 1.0f);
            ASSERT_GT(split.SubSteps(), 0) << c.argument;
            EXPECT_NEAR(float(split.fullSteps) * split.stepSize + split.lastStep, dt, 1e-5f) << c.argument;
        }
    }
    EXPECT_TRUE(log.Contains("refused"));
}

// A refused rate leaves the world stepping: a car let go 60 up falls through the world's own
// update at uneven frame times, as it does at the rate the command last took.
TEST_F(GameWithCarsTest, AfterARefusedStepRateACarStillFallsThroughTheWorldsUpdate) {
    const testing_support::FrameSchedule frames = testing_support::UnevenFrames();
    Vehicle* car = game->vehicles.vehicles[0];
    for (const char* argument : {"0", "-5", "90"}) {
        Command("SETSTEPSIZE", argument);
        // '0' and '-5' leave the fresh game's 75 and '90' is taken, so the car is dropped once at
        // each kept rate.
        EXPECT_EQ(game->session.physicsRate, argument[0] == '9' ? 90.0f : 75.0f) << argument;
        car->SetPosition(Vector3(0.0f, 60.0f, 0.0f));
        // The number of frames that covers 0.3 s of the uneven schedule. Each frame's own time
        // goes to world.Update.
        const int32_t n = frames.FrameAt(0.3f);
        for (int32_t i = 0; i < n; ++i) game->world.Update(&game->camera, frames(i));
        // A fall of more than 2 from 60, with a downward speed above 1, shows that the world
        // stepped.
        EXPECT_LT(car->GetPosition().y, 58.0f) << "the world froze after SETSTEPSIZE " << argument;
        EXPECT_LT(car->GetLinearVelocity().y, -1.0f) << argument;
    }
}

TEST_F(GameWithCarsTest, AWeaponCommandArmsThePlayerOnceAndFlipsItsSwitch) {
    // Typed twice: one weapon (text 1001), then only the switch goes off again (text 1002); the
    // switch is the kind's unlimited ammunition. Without a player's car the weapon stays in its
    // pool.
    testing_support::LogCapture log;
    engine.texts.entries[1001] = SharedString("Cheat activated");
    engine.texts.entries[1002] = SharedString("Cheat deactivated");
    struct Case {
        const char* command;
        int32_t kind;
        ItemKind pool;
    };
    const Case cases[] = {{"ROCKET", WeaponRocket, ItemKind::RocketLauncher},
                          {"MINIGUN", WeaponChainGun, ItemKind::ChainGun},
                          {"FLAMER", WeaponFlamer, ItemKind::Flamer},
                          {"GRENADE", WeaponGrenade, ItemKind::GrenadeThrower},
                          {"MISSILE", WeaponMissile, ItemKind::MissileLauncher}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The switch is cleared and the car disarmed first, so the first command always arms it.
        game->session.unlimitedAmmo[c.kind] = 0;
        driver.vehicle->SetWeapon(nullptr);
        Command(c.command);
        auto* weapon = dynamic_cast<Weapon*>(driver.vehicle->items.weapon);
        ASSERT_NE(weapon, nullptr);
        EXPECT_EQ(weapon->weaponKind, c.kind);
        EXPECT_EQ(game->session.unlimitedAmmo[c.kind], 1);
        Command(c.command);
        EXPECT_EQ(driver.vehicle->items.weapon, weapon) << "the second call gives nothing";
        EXPECT_EQ(game->session.unlimitedAmmo[c.kind], 0);
        // No player car: the weapon goes back to its pool.
        game->vehicles.localDriver = nullptr;
        driver.vehicle->SetWeapon(nullptr);
        const size_t idle = game->vehicles.itemPools[c.pool].Size();
        Command(c.command);
        EXPECT_EQ(game->vehicles.itemPools[c.pool].Size(), idle);
        EXPECT_EQ(driver.vehicle->items.weapon, nullptr);
        Command(c.command);
        game->vehicles.localDriver = &driver;
    }
    const std::vector<std::string> lines = log.Lines();
    const auto count = [&](const std::string& text) { return std::count(lines.begin(), lines.end(), text); };
    // Each case logs two activations and two deactivations, so ten of each over five cases.
    EXPECT_EQ(count("Cheat activated"), 10);
    EXPECT_EQ(count("Cheat deactivated"), 10);
}

TEST_F(GameWithCarsTest, ASpecialCommandGivesEveryOtherCallAndNothingIsLostWithoutACar) {
    // Typed twice: one special (text 1001), then only the switch flips back (text 1002). Without
    // a player's car the special stays in its pool.
    testing_support::LogCapture log;
    engine.texts.entries[1001] = SharedString("Cheat activated");
    engine.texts.entries[1002] = SharedString("Cheat deactivated");
    struct Case {
        const char* command;
        ItemKind pool;
    };
    const Case cases[] = {{"SPEED", ItemKind::Boost}, {"ROCK", ItemKind::Rock}, {"JUMP", ItemKind::Jump}, {"CANNON", ItemKind::Cannon}};
    Vehicle* car = driver.vehicle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const size_t before = car->items.specials.size();
        Command(c.command);
        ASSERT_EQ(car->items.specials.size(), before + 1);
        // The newest special is at the front. It comes from the kind's pool and is not yet active.
        CarItem* given = car->items.specials.front();
        EXPECT_EQ(given->pool, &game->vehicles.itemPools[c.pool]);
        EXPECT_EQ(given->active, 0);
        Command(c.command);
        EXPECT_EQ(car->items.specials.size(), before + 1) << "the second call gives nothing";
        // Removed from the car, so the calls without a car start from the car's original specials.
        car->RemoveSpecial(given);
        game->vehicles.localDriver = nullptr;
        const size_t idle = game->vehicles.itemPools[c.pool].Size();
        Command(c.command);
        EXPECT_EQ(game->vehicles.itemPools[c.pool].Size(), idle) << "back in its pool";
        Command(c.command);
        game->vehicles.localDriver = &driver;
    }
    const std::vector<std::string> lines = log.Lines();
    // Each case logs two of each text, so eight of each over four cases.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cheat activated"), 8);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cheat deactivated"), 8);
}

TEST_F(GameWithCarsTest, TheEndOfAMissionStopsThePlayersChainGunAndFlamer) {
    for (const bool succeed : {true, false}) {
        PlainMode mode(*game);
        // A chain gun is taken from its pool and set firing. The mode's decision must stop it.
        driver.vehicle->SetWeapon(game->vehicles.itemPools[ItemKind::ChainGun].Take());
        auto* gun = WeaponOf<ChainGunWeapon>(driver.vehicle);
        ASSERT_NE(gun, nullptr);
        gun->StartFiring();
        ASSERT_EQ(gun->firing, 1);
        if (succeed) mode.Succeed();
        else mode.Fail();
        EXPECT_EQ(gun->firing, 0) << succeed;
        // A lit flamer on the same car. A fresh mode decides, so the check does not rest on the
        // first mode's state.
        driver.vehicle->SetWeapon(game->vehicles.itemPools[ItemKind::Flamer].Take());
        auto* flamer = WeaponOf<FlamerWeapon>(driver.vehicle);
        flamer->StartFiring();
        ASSERT_TRUE(flamer->Burning());
        PlainMode next(*game);
        if (succeed) next.Succeed();
        else next.Fail();
        EXPECT_FALSE(flamer->Burning()) << succeed;
        // The car is disarmed so the next pass takes new weapons from the pools.
        driver.vehicle->SetWeapon(nullptr);
    }
}
