// The demo city as metrofare-demo writes it, drawn headless at 800 x 600 from the first respawn
// point: sky above, road below, a picture with detail in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "engine/core/Camera.h"
#include "engine/render/QuadBatchRenderer.h"
#include "game/world/Decals.h"
#include "game/world/World.h"
#include "tests/support/WorldLoading.h"
#include "tests/support/RenderTestSupport.h"
#include "tests/support/WorldTestSupport.h"
#include "tests/support/DemoTree.h"

using namespace world_testing;

namespace {

constexpr int kW = 800, kH = 600;

// The morning's lighting: a low sun from the east and a soft sky.
void MorningLights(GameSession& session) {
    SceneLight& sun = session.lights[0];
    Matrix4 m;
    const Vector3 z = Vector3(0.6f, 0.7f, 0.3f).Normalized();
    const Vector3 x = Vector3::Cross(Vector3(0, 1, 0), z).Normalized();
    const Vector3 y = Vector3::Cross(z, x);
    const Vector3 rows[3] = {x, y, z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[i][j] = rows[i][j];
    sun.orientation = Quaternion(m);
    sun.intensity = 1.0f;
    const float ambient[4] = {0.45f, 0.42f, 0.42f, 1.0f}, diffuse[4] = {0.6f, 0.55f, 0.5f, 1.0f};
    for (int k = 0; k < 4; ++k) {
        sun.ambient[k] = ambient[k];
        sun.diffuse[k] = diffuse[k];
    }
}

// The demo city as metrofare-demo writes it, loaded whole on the real GL device at kW x kH, in
// the morning's light.
class DemoCity : public ::testing::Test {
protected:
    bool LoadCity() {
        facility = testing_support::OffscreenFacility(kW, kH);
        if (!facility->DeviceReady()) return false;
        if (!testing_support::CopyDemoTree(METROFARE_DEMO_BINARY, ".")) return false;
        engine = std::make_unique<EngineOn>(facility.get());
        MorningLights(session);
        city = std::make_unique<World>(session, engine->Services());
        return testing_support::LoadWholeWorld(*city);
    }

    testing_support::TempWorkDir dir;
    std::unique_ptr<D3D8RenderFacility> facility;
    std::unique_ptr<EngineOn> engine;
    GameSession session;
    std::unique_ptr<World> city;
};

TEST_F(DemoCity, FromTheFirstRespawnPointSkyAboveRoadBelow) {
    ASSERT_TRUE(LoadCity());
    World& world = *city;
    {
        ASSERT_FALSE(world.respawnZones.empty());
        ASSERT_FALSE(world.respawnZones[0].points.empty());
        const RespawnPoint& start = world.respawnZones[0].points[0];
        // Behind and above the car, looking where it faces (its forward is -z).
        const Vector3 forward = start.orientation.ToMatrix().TransformNormal(Vector3(0, 0, -1));
        Camera camera = LookingCamera(start.position - forward * 60.0f + Vector3(0, 30, 0), forward + Vector3(0, -0.12f, 0), kW,
                                      kH, 4000.0f);
        camera.EnableFog(true);
        camera.SetFogRange(0.75f, 1.0f);
        for (int frame = 0; frame < 2; ++frame) {
            DrawWorldFrame(world, *facility, camera);
        }
        EXPECT_GT(world.staticGeometry->IndicesWritten(), 0u);
        const std::vector<uint32_t> shot = facility->GrabScreen(true);
        ASSERT_EQ(shot.size(), size_t(kW * kH));
        const uint32_t sky = shot[size_t(kW / 2 + 20 * kW)], road = shot[size_t(kW / 2 + (kH - 20) * kW)];
        const auto blue = [](uint32_t c) { return int(c & 0xFF); };
        const auto grey = [](uint32_t c) { return (int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF)) / 3; };
        EXPECT_NE(sky, road);
        EXPECT_GT(grey(sky), grey(road)) << std::hex << sky << " " << road; // a bright morning over a dark road
        EXPECT_GT(blue(sky), 100);
        std::set<uint32_t> colours(shot.begin(), shot.end());
        EXPECT_GT(colours.size(), 50u);
    }
}

// From high over the city, looking level past its wall, at every time of day and with the
// camera's own fog off as the game's camera has it above water: the fields beyond the wall reach
// the far plane and fade there into the sky's colour, so the horizon has no hard edge: down the
// middle of the picture, from the horizon to below the fields' far edge, no row differs much
// from the next; the fields nearer by show their own colour.
TEST_F(DemoCity, TheFieldsFadeIntoTheSkyAtTheHorizonAtEveryTimeOfDay) {
    ASSERT_TRUE(LoadCity());
    World& world = *city;
    // The game's far plane at the middle view distance.
    constexpr float kFar = 1500.0f + 8500.0f * 0.5f, kHeight = 900.0f;
    const Vector3 eye(0, kHeight, 0), ahead(1, 0, 0);
    const auto channel = [](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
    const auto step = [&](uint32_t a, uint32_t b) {
        int most = 0;
        for (int shift : {0, 8, 16}) most = std::max(most, std::abs(channel(a, shift) - channel(b, shift)));
        return most;
    };
    for (int time = 0; time < 4; ++time) {
        SCOPED_TRACE(time);
        session.timeOfDay = time;
        Camera camera = LookingCamera(eye, ahead, kW, kH, kFar);
        ASSERT_FALSE(camera.FogEnabled());
        // The sky gives the camera its colour, which the next frame clears to.
        for (int frame = 0; frame < 2; ++frame) {
            DrawWorldFrame(world, *facility, camera);
        }
        const std::vector<uint32_t> shot = facility->GrabScreen(true);
        ASSERT_EQ(shot.size(), size_t(kW * kH));
        const auto at = [&](int row) { return shot[size_t(kW / 2 + row * kW)]; };
        const int horizon = int(camera.Project(eye + ahead * 1e5f).y);
        const int edge = int(camera.Project(Vector3(kFar * 0.99f, 0, 0)).y);
        const int near = int(camera.Project(Vector3(kFar * 0.6f, 0, 0)).y);
        ASSERT_LT(horizon, edge);
        ASSERT_LT(edge + 10, near);
        ASSERT_LT(near, kH);
        int worst = 0, worstRow = 0;
        for (int row = horizon - 10; row < edge + 10; ++row)
            if (step(at(row), at(row + 1)) > worst) {
                worst = step(at(row), at(row + 1));
                worstRow = row;
            }
        EXPECT_LE(worst, 12) << "a hard edge at row " << worstRow << " (horizon " << horizon << ", fields' edge " << edge
                             << "): " << std::hex << at(worstRow) << " over " << at(worstRow + 1);
        const Color fog = world.skies[size_t(time)].colour;
        const uint32_t sky = 0xFF000000u | uint32_t(fog.r) << 16 | uint32_t(fog.g) << 8 | fog.b;
        EXPECT_LE(step(at(edge - 2), sky), 16) << std::hex << at(edge - 2) << " against the sky's " << sky;
        if (time != 3) { EXPECT_GT(step(at(near), sky), 30) << std::hex << at(near) << " against the sky's " << sky; }
    }
}

// The park's railings with the city's stages registered again, as every start of a game does:
// looking at them level from the street, the park shows between the bars (the gaps' texels are
// clear black; drawn solid, most of the row would be black).
TEST_F(DemoCity, TheParkShowsBetweenTheBarsOfItsRailings) {
    ASSERT_TRUE(LoadCity());
    World& world = *city;
    world.staticGeometry->RecreateShaders();
    // The railing along the park's near side stands at z = -864 from x = -864 to -96, 2 to 22
    // high, facing -z.
    Camera camera = LookingCamera(Vector3(-480, 12, -1000), Vector3(0, 0, 1), kW, kH, 4000.0f);
    for (int frame = 0; frame < 2; ++frame) {
        DrawWorldFrame(world, *facility, camera);
    }
    const std::vector<uint32_t> shot = facility->GrabScreen(true);
    ASSERT_EQ(shot.size(), size_t(kW * kH));
    const int row = int(camera.Project(Vector3(-480, 12, -864)).y);
    ASSERT_GT(row, 0);
    ASSERT_LT(row, kH);
    int black = 0, bar = 0;
    for (int x = 0; x < kW; ++x) {
        const uint32_t c = shot[size_t(x + row * kW)];
        const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
        black += r < 8 && g < 8 && b < 8;
        bar += std::abs(r - 0x50) < 40 && std::abs(g - 0x54) < 40 && std::abs(b - 0x58) < 40 && std::abs(r - b) < 16;
    }
    EXPECT_LT(black, kW / 20) << "the gaps drawn solid";
    EXPECT_GT(bar, kW / 20) << "no railing in front of the park";
}

// Over the city from 50 to 600 up, looking level or down by up to 80 degrees, at a few headings:
// wherever the top of a block (its pavement, the park's lawn, the pool) lies in the view, near
// enough not to fade, its pixel shows the block or a building in front of it, never the colour
// the frame was cleared to. The sky is left out, so that nothing but that colour lies under the
// blocks. The blocks are the demo's 4 x 4 of 800 between roads 160 wide; the points lie on an
// inset grid over each.
TEST_F(DemoCity, EveryBlockInViewIsDrawnFromHighAboveLookingDown) {
    ASSERT_TRUE(LoadCity());
    World& world = *city;
    ASSERT_EQ(session.timeOfDay, 0);
    world.skyFeatures[0].reset();
    const Color clear = Color::FromBytes(255, 0, 255, 255);
    constexpr float kFar = 4000.0f, kPi = 3.14159265f;
    std::vector<Vector3> tops;
    for (int bz = 0; bz < 4; ++bz)
        for (int bx = 0; bx < 4; ++bx)
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j)
                    tops.push_back({-1840.0f + float(bx) * 960.0f + 60.0f + float(i) * 136.0f, 2.0f,
                                    -1840.0f + float(bz) * 960.0f + 60.0f + float(j) * 136.0f});
    // Where each heading looks: a block's middle.
    const struct {
        float degrees;
        Vector3 target;
    } headings[] = {{20, {-480, 2, 480}}, {135, {480, 2, -480}}, {250, {-1440, 2, -480}}};
    const float heights[] = {50, 150, 300, 450, 600};
    const float pitches[] = {0, 25, 45, 65, 80};
    // The cull still leaves out what is not in view: a steep view from low down lists few of the
    // tree's blocks that hold anything.
    int32_t holding = 0;
    for (int32_t i = 0; i < world.BlockCount(); ++i) holding += world.Block(i).first != nullptr;
    size_t checked = 0, mostListedSteep = 0;
    for (const auto& heading : headings)
        for (float height : heights)
            for (float pitch : pitches) {
                const float yaw = heading.degrees * kPi / 180.0f, down = pitch * kPi / 180.0f;
                const Vector3 look(std::sin(yaw) * std::cos(down), -std::sin(down), std::cos(yaw) * std::cos(down));
                // Level, from 1500 back; else the middle of the view on the target.
                const Vector3 eye = pitch == 0.0f ? heading.target - look * 1500.0f + Vector3(0, height, 0)
                                                  : heading.target - look * ((height - heading.target.y) / std::sin(down));
                Camera camera = LookingCamera(eye, look, kW, kH, kFar);
                camera.SetFogColor(clear);
                world.decals->BeginFrame(&camera, 0.0f);
                world.BeginFrame(camera);
                world.Cull(camera);
                if (height <= 150 && pitch >= 65) mostListedSteep = std::max(mostListedSteep, world.VisibleBlocks().size());
                facility->PushState(&camera);
                facility->Clear(kClearTarget | kClearDepth);
                world.Draw(camera);
                facility->PopState();
                const std::vector<uint32_t> shot = facility->GrabScreen(true);
                ASSERT_EQ(shot.size(), size_t(kW * kH));
                int seen = 0, missing = 0;
                std::string where;
                for (const Vector3& top : tops) {
                    const Vector3 to = top - eye;
                    if (Vector3::Dot(to, look) < 2.0f || to.Length() > 0.7f * kFar) continue;
                    const Vector2 at = camera.Project(top);
                    const int x = int(at.x), y = int(at.y);
                    if (x < 2 || y < 2 || x >= kW - 2 || y >= kH - 2) continue;
                    ++seen;
                    const uint32_t c = shot[size_t(x + y * kW)];
                    const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
                    if (r == int(clear.r) && g == int(clear.g) && b == int(clear.b)) {
                        ++missing;
                        if (where.size() < 200) where += " (" + std::to_string(int(top.x)) + ", " + std::to_string(int(top.z)) + ")";
                    }
                }
                checked += size_t(seen);
                EXPECT_EQ(missing, 0) << "heading " << heading.degrees << ", " << height << " up, " << pitch
                                      << " degrees down: " << missing << " of " << seen << " block points show the clear colour:" << where;
            }
    EXPECT_GT(checked, 1000u);
    EXPECT_LT(mostListedSteep * 4, size_t(holding)) << mostListedSteep << " of " << holding;
}


// The square's pool and the park's railings as a player sees them, from high over the pool and
// from the street by it, and from above the park's north railing: every point of the pool shows
// its water (blue-green), not the paving's grey nor the dark of a sheer drop; and the lawn shows
// between the railing's bars over most of the railing, with no black veil over it. (The pool's
// water was not drawn and its floor was paved like the square: from the street it was a square
// of dark slots, its sheer sides. The railing's texture lay once over its whole length: a few
// wide blurred bars, a dark band over the lawn.)
TEST_F(DemoCity, ThePoolShowsItsWaterAndTheParkItsLawnThroughItsRailings) {
    ASSERT_TRUE(LoadCity());
    World& world = *city;
    world.staticGeometry->RecreateShaders();
    const auto channel = [](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
    struct View {
        const char* name;
        Vector3 eye, look;
    };
    // The pool: 400 wide round (493.5, 493.5), its water 1 high.
    for (const View& view : {View{"from above", {493.5f, 700, 483.5f}, {0, -1, 0.002f}}, View{"from the street", {493.5f, 60, 157.5f}, {0, -0.3f, 1}}}) {
        SCOPED_TRACE(view.name);
        Camera camera = LookingCamera(view.eye, view.look, kW, kH, 4000.0f);
        for (int frame = 0; frame < 2; ++frame) DrawWorldFrame(world, *facility, camera);
        const std::vector<uint32_t> shot = facility->GrabScreen(true);
        ASSERT_EQ(shot.size(), size_t(kW * kH));
        int seen = 0, water = 0;
        std::string other;
        for (int i = -4; i <= 4; ++i)
            for (int j = -4; j <= 4; ++j) {
                const Vector2 at = camera.Project(Vector3(493.5f + float(i) * 45.0f, 1.0f, 493.5f + float(j) * 45.0f));
                const int x = int(at.x), y = int(at.y);
                if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
                ++seen;
                const uint32_t c = shot[size_t(x + y * kW)];
                const int r = channel(c, 16), g = channel(c, 8), b = channel(c, 0);
                if (g > r + 30 && b > r + 30) ++water;
                else if (other.size() < 120) other += " " + std::to_string(x) + "," + std::to_string(y) + ":" + std::to_string(r) + "/" +
                                                     std::to_string(g) + "/" + std::to_string(b);
            }
        EXPECT_GT(seen, 40);
        EXPECT_EQ(water, seen) << "points of the pool that show no water (pixel: r/g/b):" << other;
    }
    // The park's north railing: z = -66 from x = -909 to -66, 2 to 22 high, its top rail the
    // top two; seen from above the street beside it, looking down over it onto the lawn (from
    // over the street, so the house front across it stands out of the view).
    Camera camera = LookingCamera(Vector3(-487.5f, 250, 40), Vector3(0, -240, -106), kW, kH, 4000.0f);
    for (int frame = 0; frame < 2; ++frame) DrawWorldFrame(world, *facility, camera);
    const std::vector<uint32_t> shot = facility->GrabScreen(true);
    ASSERT_EQ(shot.size(), size_t(kW * kH));
    const auto pixel = [&](const Vector3& p, uint32_t& out) {
        const Vector2 at = camera.Project(p);
        const int px = int(at.x), py = int(at.y);
        if (px < 0 || py < 0 || px >= kW || py >= kH) return false;
        out = shot[size_t(px + py * kW)];
        return true;
    };
    const auto green = [&](uint32_t c) { return channel(c, 8) > channel(c, 16) + 25 && channel(c, 8) > channel(c, 0) + 25; };
    // The lawn's own green, beyond the railing.
    int open = 0, openGreen = 0;
    for (float x = -905.0f; x <= -70.0f; x += 1.0f) {
        uint32_t c = 0;
        if (!pixel(Vector3(x, 2.0f, -100.0f), c) || !green(c)) continue;
        ++open;
        openGreen += channel(c, 8);
    }
    ASSERT_GT(open, 100);
    const int lawnGreen = openGreen / open;
    // Along the railing at four heights, a unit apart: the longest stretch that hides the lawn.
    int seen = 0, longest = 0;
    float longestAt = 0.0f, longestHeight = 0.0f;
    for (const float height : {5.0f, 9.0f, 13.0f, 17.0f}) {
        int run = 0;
        for (float x = -905.0f; x <= -70.0f; x += 1.0f) {
            uint32_t c = 0;
            if (!pixel(Vector3(x, height, -66.0f), c)) {
                run = 0;
                continue;
            }
            ++seen;
            // The lawn as bright as beyond the railing, not darkened.
            const bool lawn = green(c) && channel(c, 8) * 100 >= lawnGreen * 75;
            run = lawn ? 0 : run + 1;
            if (run > longest) longest = run, longestAt = x, longestHeight = height;
        }
    }
    ASSERT_GT(seen, 2000);
    EXPECT_LE(longest, 6) << "the railing hides the lawn over " << longest << " units, up to x = " << longestAt << ", "
                          << longestHeight << " high";
}

} // namespace
