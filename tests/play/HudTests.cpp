// The free drive's HUD drawn by the real GL device (offscreen) with the demo tree's art: each
// needle points where its dial's numbers put the reading it shows, and the map window shows the
// city round the car, the car's own spot under the arrow. Each test makes its own device: the
// HUD's art is loaded again with it, never drawn from a device that is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/Font.h"
#include "engine/render/SpriteRenderer.h"
#include "game/play/DropRunMode.h"
#include "game/play/FareMissionMode.h"
#include "game/play/Game.h"
#include "game/play/CheckpointMode.h"
#include "game/play/TeamMode.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/CarItem.h"
#include "game/vehicles/Specials.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleDriver.h"
#include "game/world/LevelData.h"
#include "tests/support/FakeInputDevice.h"
#include "tests/support/FakeMenuExits.h"
#include "tests/support/TestSupport.h"
#include "tests/support/RenderTestSupport.h"
#include "tests/support/DemoTree.h"
#include "tools/writers/WorldWriter.h"

namespace {

constexpr int kW = 400, kH = 300, kMapSize = 256;

int Channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

class HudTest : public ::testing::Test {
protected:
    HudTest() : HudTest(kW, kH) {}
    HudTest(int w, int h) : width(w), height(h), facility(world_testing::OffscreenFacility(w, h)) {}
    void SetUp() override {
        ASSERT_TRUE(facility->DeviceReady());
        ASSERT_TRUE(testing_support::CopyDemoTree(METROFARE_DEMO_BINARY, "."));
        engine = std::make_unique<world_testing::EngineOn>(facility.get());
        engine->doubles.services.input = &input;
        game = std::make_unique<Game>(engine->Services(), &exits, &services);
        for (int calls = 0; !game->IsReady() && calls < 10000; ++calls) game->Load();
        ASSERT_TRUE(game->IsReady());
        ASSERT_FALSE(game->world.LoadFailed());
        game->session.gameType = 12;
        game->SetMode(std::make_unique<FreeDriveMode>(*game));
    }
    void TearDown() override {
        game.reset();
        ZKEngine::Instance().defaultFont = nullptr;
        font.reset();
        engine.reset();
    }
    // The engine's default font, for the texts drawn in it.
    void UseDefaultFont() {
        font.reset(Font::Create(facility->GetTextureManager(), kFontAll, SharedString("Arial"), 15, false, false));
        ASSERT_NE(font, nullptr);
        engine->doubles.services.defaultFont = font.get();
        ZKEngine::Instance().defaultFont = font.get();
    }
    // The pixels of a rectangle that are bright and nearly white (text), and those that are lit
    // at all.
    int WhiteIn(int x0, int y0, int x1, int y1) {
        std::vector<uint32_t> pixels(size_t((x1 - x0) * (y1 - y0)));
        EXPECT_TRUE(facility->Device()->ReadPixels(false, x0, y0, x1 - x0, y1 - y0, pixels.data()));
        int n = 0;
        for (uint32_t p : pixels) n += Channel(p, 16) > 200 && Channel(p, 8) > 200 && Channel(p, 0) > 200;
        return n;
    }

    // The HUD over a black screen, twice, as the game would show it.
    void DrawHud() {
        for (int frame = 0; frame < 2; ++frame) {
            facility->BeginScene();
            facility->Clear(kClearTarget | kClearDepth);
            game->mode->DrawHud();
            facility->EndScene();
        }
    }
    // A pixel of the presented picture, (0, 0) the top left.
    uint32_t At(float x, float y) {
        uint32_t p = 0;
        EXPECT_TRUE(facility->Device()->ReadPixels(false, int32_t(std::lround(x)), int32_t(std::lround(y)), 1, 1, &p));
        return p;
    }
    // Whether the needle's red shows at the pixel or next to it (its edges are filtered).
    bool Red(float x, float y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const uint32_t p = At(x + float(dx), y + float(dy));
                if (Channel(p, 16) > 180 && Channel(p, 8) < 90 && Channel(p, 0) < 90) return true;
            }
        return false;
    }

    const int width, height;
    static bool Blue(uint32_t p) { return Channel(p, 0) > 180 && Channel(p, 16) < 120; }
    static bool RedLight(uint32_t p) { return Channel(p, 16) > 180 && Channel(p, 8) < 90 && Channel(p, 0) < 90; }

    testing_support::TempWorkDir dir;
    std::unique_ptr<D3D8RenderFacility> facility;
    std::unique_ptr<Font> font;
    std::unique_ptr<world_testing::EngineOn> engine;
    testing_support::FakeInputDevice input;
    testing_support::FakeMenuExits exits;
    testing_support::RecordingFrontEndServices services;
    std::unique_ptr<Game> game;
};

// The HUD at the size of the game's own window.
class WideHudTest : public HudTest {
protected:
    WideHudTest() : HudTest(800, 600) {}
};

} // namespace

// The dials are numbered in kilometres an hour (a unit is a tenth of a metre) and thousands of
// revolutions a minute, at the angles the HUD turns its needles to: 0.85 degrees a km/h from
// -120, and 24 degrees a thousand from -125 (no lower than -120), clockwise from straight up.
TEST_F(HudTest, TheNeedlesPointAtTheReadingsTheyShow) {
    struct Case {
        float kmh, revs;
    };
    for (const Case c : {Case{0, 0}, Case{100, 3}, Case{250, 8.5f}}) {
        SCOPED_TRACE(::testing::Message() << c.kmh << " km/h, " << c.revs << " thousand");
        game->hud.speed = c.kmh / 0.36f;
        game->hud.revolutions = c.revs;
        DrawHud();
        struct Dial {
            float x, y, radius, degrees;
        } dials[2] = {{64, kH - 64.0f, 30, c.kmh * 0.85f - 120}, {160, kH - 32.0f, 15, std::fmax(c.revs * 24 - 125, -120.0f)}};
        for (const Dial& d : dials) {
            const float a = d.degrees * 3.14159265f / 180.0f;
            EXPECT_TRUE(Red(d.x + std::sin(a) * d.radius, d.y - std::cos(a) * d.radius)) << "dial at " << d.x;
            EXPECT_FALSE(Red(d.x - std::sin(a) * d.radius, d.y + std::cos(a) * d.radius))
                << "dial at " << d.x << ": the needle points the other way";
        }
    }
}

// The map is the city from above over the world's box; in the window the car's own point is
// under the arrow (61 pixels in from the screen's corner) and the city lies round it as round
// the car. Car positions on the map's pixel grid keep the comparison texel for pixel.
TEST_F(HudTest, TheMapWindowShowsTheCityRoundTheCar) {
    const std::vector<uint32_t> map = tools::CityMapPicture(tools::GenerateCity(tools::CityOptions{}), kMapSize);
    const BoundingBox& box = game->world.worldBox;
    const float scale = 2.0f * std::fmax(box.halfExtents.x, box.halfExtents.z) / float(kMapSize);
    for (const auto& [kx, ky] : {std::pair{0, 0}, std::pair{-70, 40}, std::pair{90, -90}}) {
        SCOPED_TRACE(::testing::Message() << "car " << kx << ", " << ky << " map pixels from the centre");
        game->hud.position = Vector3(box.centre.x + float(kx) * scale, 2.0f, box.centre.z - float(ky) * scale);
        DrawHud();
        std::set<uint32_t> seen;
        int wrong = 0;
        for (int dy = -50; dy <= 50; dy += 10)
            for (int dx = -50; dx <= 50; dx += 10) {
                if (std::abs(dx) < 12 && std::abs(dy) < 12) continue;  // the arrow
                const int mx = kMapSize / 2 + kx + dx, my = kMapSize / 2 + ky + dy;
                if (mx < 0 || my < 0 || mx >= kMapSize || my >= kMapSize) continue;  // beyond the map's edge
                const uint32_t want = map[size_t(my) * kMapSize + size_t(mx)];
                const uint32_t got = At(float(kW - 61 + dx), float(kH - 61 + dy));
                seen.insert(want);
                bool same = true;
                for (int shift : {16, 8, 0}) same = same && std::abs(Channel(got, shift) - Channel(want, shift)) <= 8;
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << "offset " << dx << ", " << dy << ": " << std::hex << got << " on the screen, " << want << " on the map";
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GE(seen.size(), 2u) << "the window spans more than one kind of ground";
    }
}

// A point of the world falls where the game's own map puts it, so that a picture marking a
// place on the city's plan (the speed bomb's drop point) marks it where the HUD's map would.
TEST_F(HudTest, APointOnTheCitysPlanIsWhereTheGamesMapPutsIt) {
    const tools::WorldFile city = tools::GenerateCity(tools::CityOptions{});
    const BoundingBox& box = game->world.worldBox;
    const float scale = 2.0f * std::fmax(box.halfExtents.x, box.halfExtents.z) / float(kMapSize);
    for (const Vector3& p : {box.centre, Vector3(box.centre.x + 900.0f, 2.0f, box.centre.z - 1300.0f),
                             Vector3(box.centre.x - 1700.0f, 0.0f, box.centre.z + 400.0f)}) {
        float x = 0.0f, y = 0.0f;
        ASSERT_TRUE(tools::CityMapPoint(city, kMapSize, p, x, y));
        EXPECT_NEAR(x, float(kMapSize) * 0.5f + (p.x - box.centre.x) / scale, 0.05f) << p.x << ", " << p.z;
        EXPECT_NEAR(y, float(kMapSize) * 0.5f - (p.z - box.centre.z) / scale, 0.05f) << p.x << ", " << p.z;
    }
    float x = 0.0f, y = 0.0f;
    EXPECT_FALSE(tools::CityMapPoint(tools::WorldFile{}, kMapSize, box.centre, x, y)) << "a world with no mesh has no plan";
}

// A police car sent after the player shows on the map as a light bar, blue on the left and
// red on the right, that flashes by turning mirrored while sin(time x 10) is above 0; a
// wrecked one does not show.
TEST_F(HudTest, ThePoliceCarsAfterThePlayerFlashMirroredOnTheMap) {
    const std::vector<uint32_t> map = tools::CityMapPicture(tools::GenerateCity(tools::CityOptions{}), kMapSize);
    const BoundingBox& box = game->world.worldBox;
    const float scale = 2.0f * std::fmax(box.halfExtents.x, box.halfExtents.z) / float(kMapSize);
    game->hud.position = Vector3(box.centre.x, 2.0f, box.centre.z);
    game->traffic = std::make_unique<TrafficManager>(game->world, game->vehicles, game->trafficFleet);
    CarDefinition::LoadAll();
    std::unique_ptr<Vehicle> cop = Vehicle::Create(game->vehicles, CarCatalogue::Instance().FindByFlag(kCarPolice));
    ASSERT_NE(cop, nullptr);
    game->world.physics.AddObject(cop.get());
    game->traffic->opponents.push_back(cop.get());
    const int dx = 30, dy = 20;
    cop->SetPosition(Vector3(box.centre.x + float(dx) * scale, 2.0f, box.centre.z - float(dy) * scale));
    struct Case {
        float time;
        float health;
        enum { Plain, Mirrored, Gone } shows;
    } cases[] = {{0.05f, 1.0f, Case::Mirrored}, {0.4f, 1.0f, Case::Plain}, {1.30f, 1.0f, Case::Mirrored},
                 {0.5f, 1.0f, Case::Plain},     {0.05f, 0.0f, Case::Gone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << c.time << " s, health " << c.health);
        game->timeCurrent = c.time;
        cop->damage.health = cop->damage.maxHealth * c.health;
        DrawHud();
        const uint32_t left = At(float(kW - 61 + dx - 2), float(kH - 61 + dy)), right = At(float(kW - 61 + dx + 1), float(kH - 61 + dy));
        EXPECT_EQ(Blue(left), c.shows == Case::Plain);
        EXPECT_EQ(RedLight(right), c.shows == Case::Plain);
        EXPECT_EQ(RedLight(left), c.shows == Case::Mirrored);
        EXPECT_EQ(Blue(right), c.shows == Case::Mirrored);
    }
    game->traffic->opponents.clear();
    game->traffic.reset();
    game->world.physics.RemoveObject(cop.get());
}

// In the team game every other player's car shows on the map: a police car by a light bar that
// flashes mirrored as the police cars' do, any other car by a steady icon.
TEST_F(HudTest, TheTeamGameShowsTheOtherPlayersCarsOnTheMapThePoliceCarFlashing) {
    const std::vector<uint32_t> map = tools::CityMapPicture(tools::GenerateCity(tools::CityOptions{}), kMapSize);
    const BoundingBox& box = game->world.worldBox;
    const float scale = 2.0f * std::fmax(box.halfExtents.x, box.halfExtents.z) / float(kMapSize);
    game->hud.position = Vector3(box.centre.x, 2.0f, box.centre.z);
    auto team = std::make_unique<TeamMode>(*game);
    TeamMode& mode = *team;
    game->SetMode(std::move(team));
    CarDefinition::LoadAll();
    const CarDefinition* police = CarCatalogue::Instance().FindByFlag(kCarPolice);
    const CarDefinition* other = nullptr;
    for (const CarDefinition* d : CarCatalogue::Instance().Entries())
        if (!d->HasFlag(kCarPolice)) other = d;
    ASSERT_NE(police, nullptr);
    ASSERT_NE(other, nullptr);
    std::unique_ptr<Vehicle> cop = Vehicle::Create(game->vehicles, police);
    std::unique_ptr<Vehicle> mob = Vehicle::Create(game->vehicles, other);
    ASSERT_TRUE(cop && mob);
    game->world.physics.AddObject(cop.get());
    game->world.physics.AddObject(mob.get());
    // Spots right of and below the car on the map, where the map is not white.
    auto spot = [&](int dx, int dy) {
        for (; dx < 55; dx += 3) {
            const uint32_t under = map[size_t(kMapSize / 2 + dy) * kMapSize + size_t(kMapSize / 2 + dx)];
            if (Channel(under, 16) < 200 || Channel(under, 8) < 200 || Channel(under, 0) < 200) break;
        }
        return dx;
    };
    const int copX = spot(30, 20), copY = 20, mobX = spot(30, -25), mobY = -25;
    cop->SetPosition(Vector3(box.centre.x + float(copX) * scale, 2.0f, box.centre.z - float(copY) * scale));
    mob->SetPosition(Vector3(box.centre.x + float(mobX) * scale, 2.0f, box.centre.z - float(mobY) * scale));
    {
        std::lock_guard<std::mutex> lock(mode.tableLock);
        ScoreEntry a, b;
        a.playerId = 1;
        a.vehicle = cop.get();
        b.playerId = 2;
        b.vehicle = mob.get();
        mode.scores.entries = {a, b};
    }
    auto white = [&](uint32_t p) { return Channel(p, 16) > 230 && Channel(p, 8) > 230 && Channel(p, 0) > 230; };
    struct Case {
        float time;
        bool mirrored;
    } cases[] = {{0.05f, true}, {0.4f, false}, {1.30f, true}, {1.45f, true}, {0.5f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << c.time << " s");
        game->timeCurrent = c.time;
        DrawHud();
        const uint32_t left = At(float(kW - 61 + copX - 2), float(kH - 61 + copY));
        const uint32_t right = At(float(kW - 61 + copX + 1), float(kH - 61 + copY));
        EXPECT_EQ(Blue(left), !c.mirrored);
        EXPECT_EQ(RedLight(right), !c.mirrored);
        EXPECT_EQ(RedLight(left), c.mirrored);
        EXPECT_EQ(Blue(right), c.mirrored);
        EXPECT_TRUE(white(At(float(kW - 61 + mobX), float(kH - 61 + mobY))));
    }
    {
        std::lock_guard<std::mutex> lock(mode.tableLock);
        mode.scores.entries.clear();
    }
    game->world.physics.RemoveObject(cop.get());
    game->world.physics.RemoveObject(mob.get());
}

// The network game's score panel is the demo tree's sprite at the screen's right edge: 11 pixels
// of it while its key is up, all of it (its light rim and dark inside) while the key is held.
TEST_F(HudTest, TheNetworkScorePanelShowsAtTheRightEdgeAndSlidesOut) {
    auto race = std::make_unique<CheckpointMode>(*game);
    CheckpointMode& mode = *race;
    game->SetMode(std::move(race));
    auto rim = [](uint32_t p) {
        return std::abs(Channel(p, 16) - 220) <= 8 && std::abs(Channel(p, 8) - 220) <= 8 && std::abs(Channel(p, 0) - 220) <= 8;
    };
    // The panel is 160 x 144 and stands 60 pixels down.
    struct Case {
        float alpha;
        int rimLeft;  // its left rim's column
    } cases[] = {{0.0f, kW - 11}, {1.0f, kW - 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "shown " << c.alpha);
        mode.panelAlpha = c.alpha;
        DrawHud();
        EXPECT_TRUE(rim(At(float(c.rimLeft), 130.0f))) << std::hex << At(float(c.rimLeft), 130.0f);
        EXPECT_TRUE(rim(At(float(kW - 5), 60.0f))) << "its top rim";
        EXPECT_FALSE(rim(At(float(c.rimLeft + 6), 130.0f))) << "its inside is dark";
        EXPECT_FALSE(rim(At(float(c.rimLeft - 6), 130.0f))) << "nothing left of it";
    }
}

// On the network game's map another player's car is the green rival spot, not the red cross
// the checkpoint is marked with.
TEST_F(HudTest, OnTheNetworkMapARivalsCarIsNotTheTargetsCross) {
    const BoundingBox& box = game->world.worldBox;
    const float scale = 2.0f * std::fmax(box.halfExtents.x, box.halfExtents.z) / float(kMapSize);
    game->hud.position = Vector3(box.centre.x, 2.0f, box.centre.z);
    auto race = std::make_unique<CheckpointMode>(*game);
    CheckpointMode& mode = *race;
    game->SetMode(std::move(race));
    CarDefinition::LoadAll();
    ASSERT_FALSE(CarCatalogue::Instance().Entries().empty());
    std::unique_ptr<Vehicle> rival = Vehicle::Create(game->vehicles, CarCatalogue::Instance().Entries().front());
    ASSERT_TRUE(rival);
    game->world.physics.AddObject(rival.get());
    // The rival 30 map pixels right of the car, the checkpoint 30 left.
    rival->SetPosition(Vector3(box.centre.x + 30.0f * scale, 2.0f, box.centre.z));
    DropPoint target;
    target.position = Vector3(box.centre.x - 30.0f * scale, 0.0f, box.centre.z);
    target.name = SharedString("Target");
    game->world.dropPoints = {target};
    mode.checkpoint = 0;
    {
        std::lock_guard<std::mutex> lock(mode.tableLock);
        ScoreEntry e;
        e.playerId = 7;
        e.vehicle = rival.get();
        mode.scores.entries = {e};
    }
    DrawHud();
    const uint32_t rivalAt = At(float(kW - 61 + 30), float(kH - 61));
    const uint32_t targetAt = At(float(kW - 61 - 30), float(kH - 61));
    auto red = [](uint32_t p) { return Channel(p, 16) > 200 && Channel(p, 8) < 60 && Channel(p, 0) < 60; };
    auto green = [](uint32_t p) { return Channel(p, 8) > 200 && Channel(p, 16) < 60 && Channel(p, 0) < 90; };
    EXPECT_TRUE(red(targetAt)) << std::hex << targetAt;
    EXPECT_TRUE(green(rivalAt)) << std::hex << rivalAt;
    {
        std::lock_guard<std::mutex> lock(mode.tableLock);
        mode.scores.entries.clear();
    }
    game->world.physics.RemoveObject(rival.get());
}

// In a drop run the player is told where to go: "<caption>: <name>" on the line resting on the
// screen's bottom edge, centred, right of the dials and left of the map, and the target's cross
// on the map where the target lies from the car; the cross shows while the player still waits
// for a passenger, and no cross where there is no target.
TEST_F(WideHudTest, TheDropRunNamesItsTargetOnTheBottomLineAndCrossesItOnTheMap) {
    UseDefaultFont();
    engine->doubles.SetText(DropRunMode::kTargetCaption, "Drop at");
    const BoundingBox& box = game->world.worldBox;
    const float scale = 2.0f * std::fmax(box.halfExtents.x, box.halfExtents.z) / float(kMapSize);
    game->hud.position = Vector3(box.centre.x, 2.0f, box.centre.z);
    auto run = std::make_unique<DropRunMode>(*game);
    DropRunMode& mode = *run;
    game->SetMode(std::move(run));
    game->session.gameType = 9;
    const int dx = 25, dy = -20;
    DropPoint target;
    target.position = Vector3(box.centre.x + float(dx) * scale, 0.0f, box.centre.z - float(dy) * scale);
    target.name = SharedString("Harbour Street by the Old Lighthouse");
    game->world.dropPoints.push_back(target);
    mode.dropIndex = int32_t(game->world.dropPoints.size()) - 1;
    mode.Target()->Activate();
    mode.waitingForPassenger = 1;
    const float mapX = float(width - 61 + dx), mapY = float(height - 61 + dy);
    auto red = [&](float x, float y) {
        for (int oy = -1; oy <= 1; ++oy)
            for (int ox = -1; ox <= 1; ++ox)
                if (RedLight(At(x + float(ox), y + float(oy)))) return true;
        return false;
    };
    struct Case {
        const char* what;
        bool ticker;
        bool line;
    } cases[] = {{"an empty ticker", false, true}, {"a ticker text", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mode.ticker.clear();
        if (c.ticker) mode.PushTickerText(SharedString("Pick up a passenger"));
        DrawHud();
        const int lineText = WhiteIn(200, height - 32, 640, height);
        if (c.line) {
            EXPECT_GT(lineText, 40) << "the target's line shows";
        } else {
            EXPECT_EQ(lineText, 0) << "the ticker has the say";
        }
        EXPECT_TRUE(red(mapX, mapY)) << "the cross's middle";
        EXPECT_TRUE(red(mapX - 3.0f, mapY - 3.0f) && red(mapX + 3.0f, mapY - 3.0f)) << "its arms";
        EXPECT_FALSE(red(mapX + 5.0f, mapY)) << "a cross, not a spot";
    }
    mode.dropIndex = -1;
    DrawHud();
    EXPECT_FALSE(red(mapX, mapY)) << "no target, no cross";
    EXPECT_EQ(WhiteIn(200, height - 32, 640, height), 0);
}

// The drop run's target line at the game's window sizes, the demo's own target name and a long
// one: every pixel the line draws (the frame with it against the frame where the ticker has the
// say) lies outside the dials and the map with its frame, and the line shows whole, as wide as
// its text. On an 800-pixel screen the centred 500-pixel band would start under the rev dial.
class DropLineHudTest : public HudTest, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    DropLineHudTest() : HudTest(GetParam().first, GetParam().second) {}
    std::vector<uint32_t> Frame() {
        DrawHud();
        std::vector<uint32_t> pixels(size_t(width * height));
        EXPECT_TRUE(facility->Device()->ReadPixels(false, 0, 0, width, height, pixels.data()));
        return pixels;
    }
};

TEST_P(DropLineHudTest, TheTargetLineStandsClearOfTheDialsAndTheMapAndShowsWhole) {
    UseDefaultFont();
    engine->doubles.SetText(DropRunMode::kTargetCaption, "Drop at");
    auto run = std::make_unique<DropRunMode>(*game);
    DropRunMode& mode = *run;
    game->SetMode(std::move(run));
    game->session.gameType = 9;
    const BoundingBox& box = game->world.worldBox;
    game->hud.position = Vector3(box.centre.x, 2.0f, box.centre.z);
    // The demo art's places: the speedometer (128 square) and the rev dial (64 square) from the
    // bottom-left corner, the map's frame (128 square) in the bottom-right one.
    struct Area {
        const char* what;
        int x0, y0, x1, y1;
    } const covered[] = {{"the speedometer", 0, height - 128, 128, height},
                         {"the rev dial", 128, height - 64, 192, height},
                         {"the map", width - 128, height - 128, width, height}};
    for (const char* name : {"Gardens", "Harbour Street by the Old Lighthouse"}) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height << ", " << name);
        game->world.dropPoints.clear();
        DropPoint target;
        target.position = Vector3(box.centre.x + 50.0f, 0.0f, box.centre.z);
        target.name = SharedString(name);
        game->world.dropPoints.push_back(target);
        mode.dropIndex = 0;
        mode.Target()->Activate();
        mode.ticker.clear();
        const std::vector<uint32_t> with = Frame();
        mode.PushTickerText(SharedString("Pick up a passenger"));
        const std::vector<uint32_t> without = Frame();
        int inCovered[3] = {0, 0, 0}, lineLeft = width, lineRight = -1;
        for (int y = height - 40; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t i = size_t(y * width + x);
                if (with[i] == without[i]) continue;
                lineLeft = std::min(lineLeft, x);
                lineRight = std::max(lineRight, x);
                for (int a = 0; a < 3; ++a)
                    inCovered[a] += x >= covered[a].x0 && x < covered[a].x1 && y >= covered[a].y0 && y < covered[a].y1;
            }
        for (int a = 0; a < 3; ++a) EXPECT_EQ(inCovered[a], 0) << "the line's pixels over " << covered[a].what;
        ASSERT_GE(lineRight, 0) << "the line shows";
        const SharedString text = SharedString::Format("Drop at: %s", name);
        const int textWidth = int(font->GetTextWidth(text));
        EXPECT_GE(lineRight - lineLeft + 1, textWidth - 12) << "the whole text, " << textWidth << " pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, DropLineHudTest, ::testing::Values(std::pair{800, 600}, std::pair{1280, 1024}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// The guide arrow of the demo tree, seen from a chase camera behind and above the car as the
// guide draws it for a target in many directions: its picture shows a yellow head, wider than
// the orange shaft behind it, and from the shaft to the head it points, on the screen, where the
// target's direction runs from the arrow's middle (within 10 degrees). Targets within 45 degrees
// of straight ahead or behind are left out: there the arrow points along the view.
TEST_F(HudTest, TheGuideArrowPointsAtItsTargetFromTheChaseView) {
    auto run = std::make_unique<DropRunMode>(*game);
    DropRunMode& mode = *run;
    game->SetMode(std::move(run));
    for (const float pitch : {0.22f, 0.4f}) {
        for (const float yawDegrees : {50.0f, 70.0f, 90.0f, 110.0f, 130.0f, -60.0f, -90.0f, -125.0f}) {
            SCOPED_TRACE(::testing::Message() << "pitch " << pitch << ", target " << yawDegrees << " degrees off the view");
            const float heading = 0.7f;
            const Vector3 look(std::sin(heading) * std::cos(pitch), -std::sin(pitch), -std::cos(heading) * std::cos(pitch));
            Camera camera = world_testing::LookingCamera(Vector3(100.0f, 40.0f, -50.0f), look, kW, kH);
            const float yaw = heading + yawDegrees * 3.14159265f / 180.0f;
            const Vector3 toTarget(std::sin(yaw) * 500.0f, -20.0f, -std::cos(yaw) * 500.0f);
            for (int frame = 0; frame < 2; ++frame) {
                facility->BeginScene();
                facility->Clear(kClearTarget | kClearDepth);
                facility->PushState(&camera);
                mode.DrawGuideArrow(camera, toTarget);
                facility->PopState();
                facility->EndScene();
            }
            std::vector<uint32_t> pixels(size_t(kW * kH));
            ASSERT_TRUE(facility->Device()->ReadPixels(false, 0, 0, kW, kH, pixels.data()));
            // The head's pixels are yellow (green at least 0.68 of red), the shaft's orange.
            struct Part {
                std::vector<std::pair<double, double>> at;
                double x = 0, y = 0;
            } head, shaft;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const uint32_t p = pixels[size_t(y * kW + x)];
                    const int r = Channel(p, 16), g = Channel(p, 8);
                    if (r < 60) continue;
                    Part& part = g >= r * 0.68 ? head : shaft;
                    part.at.emplace_back(x, y);
                    part.x += x;
                    part.y += y;
                }
            ASSERT_GT(head.at.size(), 80u) << "the head shows";
            ASSERT_GT(shaft.at.size(), 20u) << "the shaft shows";
            for (Part* part : {&head, &shaft}) {
                part->x /= double(part->at.size());
                part->y /= double(part->at.size());
            }
            const double px = head.x - shaft.x, py = head.y - shaft.y, length = std::sqrt(px * px + py * py);
            ASSERT_GT(length, 5.0);
            // Across the arrow the head spreads wider than the shaft.
            auto spread = [&](const Part& part) {
                double lo = 1e9, hi = -1e9;
                for (const auto& [x, y] : part.at) {
                    const double across = (-(x - head.x) * py + (y - head.y) * px) / length;
                    lo = std::fmin(lo, across);
                    hi = std::fmax(hi, across);
                }
                return hi - lo;
            };
            EXPECT_GT(spread(head), 1.5 * spread(shaft)) << "a head wider than the shaft";
            const Vector3 at = GameMode::GuideArrowMatrix(camera, toTarget).TransformCoord(Vector3());
            const Vector3 flat = Vector3(toTarget.x, 0.0f, toTarget.z).Normalized();
            const Vector2 from = camera.Project(at), to = camera.Project(at + flat * 10.0f);
            const double wantX = to.x - from.x, wantY = to.y - from.y;
            const double cosine = (px * wantX + py * wantY) / (length * std::sqrt(wantX * wantX + wantY * wantY));
            EXPECT_GT(cosine, std::cos(10.0 * 3.14159265 / 180.0)) << "off by " << std::acos(std::fmin(cosine, 1.0)) * 180.0 / 3.14159265
                                                                    << " degrees";
        }
    }
}

// The fare mission shows the car's own special's icon at (-201, 60) from the top right while
// the special works: it fades in over a second, stays, and fades out over a second after.
TEST_F(HudTest, TheFareMissionShowsTheCarsOwnSpecialFadingInAndOut) {
    CarDefinition::LoadAll();
    std::unique_ptr<Vehicle> car = Vehicle::Create(game->vehicles, CarCatalogue::Instance().FindByFlag(kCarPolice));
    ASSERT_NE(car, nullptr);
    // The police car's own siren, as the car gets it in the world.
    auto* siren = new CopSirenSpecial(game->vehicles);
    siren->permanent = 1;
    car->AddSpecial(siren);
    ASSERT_NE(siren->hudIcon, nullptr) << "the siren has an icon";
    VehicleDriver driver;
    driver.vehicle = car.get();
    game->vehicles.localDriver = &driver;
    auto fares = std::make_unique<FareMissionMode>(*game);
    FareMissionMode& mode = *fares;
    game->SetMode(std::move(fares));
    game->session.gameType = 0;
    // The icon's light bar: blue on the left, red on the right of its middle row.
    const float top = 60.0f, right = float(kW - 201);
    auto blueLevel = [&] { return Channel(At(right - 25.0f, top + 16.0f), 0); };
    auto redLevel = [&] { return Channel(At(right - 7.0f, top + 16.0f), 16); };
    struct Step {
        bool active;
        float frameTime;
        int low, high;  // the blue channel's range
    } steps[] = {{false, 0.5f, 0, 20}, {true, 0.5f, 100, 170}, {true, 0.5f, 220, 255}, {true, 0.5f, 220, 255},
                 {false, 0.25f, 170, 215}, {false, 0.5f, 40, 130}, {false, 0.5f, 0, 20}};
    for (const Step& s : steps) {
        siren->active = s.active ? 1 : 0;
        engine->doubles.frameTime = s.frameTime;
        facility->BeginScene();
        facility->Clear(kClearTarget | kClearDepth);
        mode.DrawHud();
        facility->EndScene();
        SCOPED_TRACE(::testing::Message() << "active " << s.active << ", fade " << mode.specialIconAlpha);
        EXPECT_GE(blueLevel(), s.low);
        EXPECT_LE(blueLevel(), s.high);
        if (s.low > 200) {
            EXPECT_GT(redLevel(), 200);
        }
    }
    engine->doubles.frameTime = 0.0f;
    game->vehicles.localDriver = nullptr;
}

// The camera editor's texts are drawn over the fade that opens a game, so they read while the
// picture is still black; without the editor the fade covers everything.
TEST_F(HudTest, TheCameraEditorsTextsShowOverTheOpeningFade) {
    UseDefaultFont();
    game->camera.SetViewport(Rect{0, 0, kW, kH});
    game->camera.RebuildProjection();
    game->volumeFade = Game::kVolumeFadeStart;
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "editor on" : "editor off");
        game->cameraEditor.on = on ? 1 : 0;
        for (int frame = 0; frame < 2; ++frame) {
            facility->BeginScene();
            game->Render();
            facility->EndScene();
        }
        const int text = WhiteIn(10, 40, 200, 60);
        if (on) {
            EXPECT_GT(text, 20) << "\"Number of Cameras\" reads";
        } else {
            EXPECT_EQ(text, 0);
        }
        EXPECT_EQ(WhiteIn(0, 100, kW, kH), 0) << "the rest stays black";
    }
}
