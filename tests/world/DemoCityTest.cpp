// The demo city as metrofare-demo writes it, loaded headless, with a four-wheeled rig on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "game/world/LevelData.h"
#include "game/world/World.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/WheelRig.h"
#include "tests/support/WorldLoading.h"
#include "tests/support/WorldTestSupport.h"
#include "tests/support/DemoTree.h"

using namespace world_testing;

namespace {

constexpr float H = 1.0f / 75.0f;
using testing_support::WheelRig;

} // namespace

TEST(DemoCity, LoadsAndCarriesACarThatWakesACrateStack) {
    testing_support::TempWorkDir dir;
    testing_support::LogCapture log{3};
    ASSERT_TRUE(testing_support::CopyDemoTree(METROFARE_DEMO_BINARY, "."));
    GameSession session;
    World city(session, testing_support::NoEngine());
    ASSERT_TRUE(city.LoadHeader());
    int textureCalls = 1;
    while (!city.LoadShadowTexture()) ++textureCalls;
    ASSERT_TRUE(city.LoadStaticGeometry());
    ASSERT_TRUE(city.LoadObjects());
    ASSERT_TRUE(city.LoadRoutes());
    ASSERT_TRUE(city.FinishLoading());
    ASSERT_FALSE(city.LoadFailed()) << ::testing::PrintToString(log.Lines());

    // The demo city as described.
    EXPECT_EQ(textureCalls, 15 + 2);
    EXPECT_EQ(city.staticGeometry->materials.size(), 14u);
    // The city's 80 and 140 fields round it, which are seen only: the world's box is the city's
    // and its wall's, 40 thick outwards.
    EXPECT_EQ(city.staticGeometry->groups.size(), 222u);
    EXPECT_NEAR(city.worldBox.halfExtents.x, 2040.0f, 1e-3);
    EXPECT_NEAR(city.worldBox.halfExtents.z, 2040.0f, 1e-3);
    EXPECT_GE(city.objects->ObjectCount(), 105);
    EXPECT_LE(city.objects->ObjectCount(), 115);
    EXPECT_EQ(city.graphs.traffic->Count(), 400);
    EXPECT_EQ(city.graphs.pedestrian->Count(), 128);
    EXPECT_EQ(city.graphs.path->Count(), 8);
    EXPECT_EQ(city.dropPoints.size(), 6u);
    EXPECT_EQ(city.records.lights.size(), 28u);
    EXPECT_EQ(city.records.trafficLights.size(), 2u);
    EXPECT_EQ(city.records.crates.size(), 6u);
    EXPECT_EQ(city.records.emitters.size(), 2u);
    // Three parked cars for the first mission and three for the free drive.
    ASSERT_EQ(city.placements.parkedCars().size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(city.placements.parkedCars()[i].mission, i < 3 ? 0 : 8);
    EXPECT_EQ(city.waterVolumes.size(), 1u);
    EXPECT_EQ(city.missionTable.At(0, 0)->cameras.size(), 4u);
    EXPECT_TRUE(city.skies[0].hasFlarePoint);
    EXPECT_FALSE(city.skies[3].hasFlarePoint);

    // The rig on the pavement strip along block 0's west edge drives 10 s: towards the first
    // crate stack at (-1881, -1700) until the stack wakes, then back.
    Camera camera = MakeCamera({-1881, 300, -1360});
    WheelRig rig(city.physics, {-1880, 2, -1600});
    rig.Drive(3.0f);
    auto stackWoken = [&] {
        int n = 0;
        for (int i = 0; i < 3; ++i) n += city.objects->Object(i).Body() != nullptr;
        return n;
    };
    auto frame = [&] {
        city.objects->BeginFrame(&camera);
        city.Update(&camera, H);
    };
    float lowest = 1e9f;
    bool reversed = false;
    for (int f = 0; f < 750; ++f) {
        frame();
        lowest = std::min(lowest, rig.chassis.GetPosition().y);
        if (!reversed && stackWoken() > 0) {
            rig.Drive(-10.0f);
            reversed = true;
        }
    }
    EXPECT_GT(lowest, 3.0f) << "the car stayed on its wheels on the ground";
    EXPECT_EQ(stackWoken(), 3);
    EXPECT_FALSE(log.Contains("Fixing body"));
    // Stopped: each crate comes to rest where it lies, or, knocked out of range, goes home once
    // the camera leaves its home too.
    rig.Drive(0.0f);
    for (int f = 0; f < 450; ++f) frame();
    for (int i = 0; i < 3; ++i) {
        const WorldObject& crate = city.objects->Object(i);
        EXPECT_TRUE(crate.far || (crate.Body() && !crate.Body()->IsEnabled())) << "crate " << i;
    }
    camera.position = Vector3(30000, 300, 30000);
    frame();
    for (int i = 0; i < 3; ++i) {
        const WorldObject& crate = city.objects->Object(i);
        EXPECT_EQ(crate.Body(), nullptr) << "crate " << i << " home";
        EXPECT_EQ(crate.GetPosition(), Vector3(-1881, 2.0f + 32.0f * float(i), -1700));
    }
}

// The demo's six drop points: each in a place of its own (the drop run picks one at random and
// the player must find it), each beside a lane the cars may drive (a drop counts within 150).
TEST(DemoCity, EachDropPointHasAPlaceOfItsOwnBesideALaneACarDrives) {
    testing_support::TempWorkDir dir;
    testing_support::LogCapture log{3};
    ASSERT_TRUE(testing_support::CopyDemoTree(METROFARE_DEMO_BINARY, "."));
    GameSession session;
    World city(session, testing_support::NoEngine());
    ASSERT_TRUE(testing_support::LoadWholeWorld(city));
    // The points take their places from their posts as a game starts.
    city.Reset();
    ASSERT_EQ(city.dropPoints.size(), 6u);
    ASSERT_TRUE(city.graphs.driver);
    auto flat = [](const Vector3& a, const Vector3& b) { return std::hypot(a.x - b.x, a.z - b.z); };
    for (size_t i = 0; i < city.dropPoints.size(); ++i) {
        const DropPoint& point = city.dropPoints[i];
        SCOPED_TRACE(point.name.c_str());
        for (size_t j = i + 1; j < city.dropPoints.size(); ++j)
            EXPECT_GT(flat(point.position, city.dropPoints[j].position), 500.0f) << "shares its place with " << city.dropPoints[j].name.c_str();
        float nearest = 1e9f;
        for (const RoadNode& node : city.graphs.driver->nodes)
            if (!(node.occupancy & RoadNode::Restricted) && !node.links.empty()) nearest = std::min(nearest, flat(node.position, point.position));
        EXPECT_LT(nearest, 150.0f);
    }
}
