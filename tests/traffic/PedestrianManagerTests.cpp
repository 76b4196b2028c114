// The crowd's manager on a hand-made pavement graph: the pool made once, one pedestrian placed
// per update in the ring round a player's circle, recycled once every circle is 2500 away, and
// everyone back in the pool after a reset; the crowd made again under a new renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "engine/render/Mesh.h"
#include "engine/render/MeshFactory.h"
#include "game/traffic/PedestrianManager.h"
#include "game/world/GameSession.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/RenderTestSupport.h"
#include "tests/support/WorldTestSupport.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"

namespace {

class PedestrianManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MeshFactory::Instance().ClearForTests();
        plat::SetEngineRandSeed(11);
        for (const char* name : {"PED01", "PED02", "TONY"}) {
            dir.WriteBytes(std::string("Pedestrians/") + name + ".VQP", "");
            std::filesystem::create_directories(std::string("Pedestrians/") + name);
            ASSERT_TRUE(tools::WriteZkm(SharedString::Format("Pedestrians/%s/Body.ZKM", name), tools::FigureModel("F.ZKT")));
            ASSERT_TRUE(tools::WriteZka(SharedString::Format("Pedestrians/%s/Walk.ZKA", name), tools::WaveAnimation(4, 0.25f)));
        }
        world = std::make_unique<World>(session, engine.services);
        world_testing::PavementRing(*world);
    }
    void TearDown() override { MeshFactory::Instance().ClearForTests(); }
    static SpawnCircle Player(const Vector3& at) {
        return {at, PedestrianManager::kSpawnOuterSquared, PedestrianManager::kSpawnInnerSquared};
    }

    testing_support::TempWorkDir dir;
    testing_support::EngineDoubles engine;
    GameSession session;
    std::unique_ptr<World> world;
    PedestrianCrowd crowd;
};

TEST_F(PedestrianManagerTest, ThePoolIsMadeOnceOfOrdinaryKinds) {
    {
        PedestrianManager first(*world, crowd, nullptr, nullptr);
        ASSERT_EQ(crowd.pool.size(), 64u);
        EXPECT_EQ(crowd.free.size(), 64u);
        for (const auto& p : crowd.pool) EXPECT_TRUE(p->Type().IsOrdinary()) << p->Type().name.c_str();
    }
    const Pedestrian* firstOne = crowd.pool[0].get();
    PedestrianManager second(*world, crowd, nullptr, nullptr);
    EXPECT_EQ(crowd.pool.size(), 64u);
    EXPECT_EQ(crowd.pool[0].get(), firstOne) << "the second manager reuses the pool";
}

TEST_F(PedestrianManagerTest, OnePerUpdateInThePlayersRingAndNoneAtZeroDensity) {
    PedestrianManager m(*world, crowd, nullptr, nullptr);
    const std::vector<SpawnCircle> player = {Player(Vector3())};
    m.Populate(player);
    EXPECT_TRUE(crowd.active.empty()) << "density 0 places nobody";
    m.density = 0.5f;
    for (int i = 0; i < 40; ++i) m.Populate(player);
    EXPECT_EQ(crowd.active.size(), 32u) << "half the pool, one per update";
    for (Pedestrian* p : crowd.active) {
        const Vector3 at = p->GetPosition();
        const float d2 = at.x * at.x + at.z * at.z;
        EXPECT_GT(d2, 1400.0f * 1400.0f);
        EXPECT_LT(d2, 2000.0f * 2000.0f);
        EXPECT_EQ(p->GetState(), Pedestrian::Walking);
        EXPECT_GE(p->SideOffset(), 5.0f);
        EXPECT_LE(p->SideOffset(), 20.0f);
    }
    // A car that is not a player's keeps them alive but admits nobody new.
    m.density = 1.0f;
    const size_t before = crowd.active.size();
    m.Populate({SpawnCircle{Vector3(), 0.0f, PedestrianManager::kSpawnInnerSquared}});
    EXPECT_EQ(crowd.active.size(), before);
    m.Reset();
    EXPECT_TRUE(crowd.active.empty());
    EXPECT_EQ(crowd.free.size(), 64u);
}

TEST_F(PedestrianManagerTest, RecycledAt2500ButNotAt2499Point9) {
    PedestrianManager m(*world, crowd, nullptr, nullptr);
    m.density = 1.0f;
    m.Populate({Player(Vector3())});
    ASSERT_EQ(crowd.active.size(), 1u);
    const Vector3 at = crowd.active[0]->GetPosition();
    m.density = 0.0f;
    m.Populate({Player(at + Vector3(2499.9f, 0, 0))});
    EXPECT_EQ(crowd.active.size(), 1u);
    m.Populate({Player(at + Vector3(2500.0f, 0, 0))});
    EXPECT_TRUE(crowd.active.empty());
    EXPECT_EQ(crowd.free.size(), 64u);
}

TEST_F(PedestrianManagerTest, WithOneFreeAndDensityNearlyOneItIsPlaced) {
    PedestrianManager m(*world, crowd, nullptr, nullptr);
    m.density = 1.0f;
    for (int i = 0; i < 63; ++i) m.Populate({Player(Vector3())});
    ASSERT_EQ(crowd.free.size(), 1u);
    m.density = 0.99f;
    m.Populate({Player(Vector3())});
    EXPECT_TRUE(crowd.free.empty());
}

// The crowd outlives a game but not the renderer that built its bodies (real GL, offscreen): a
// game under the next renderer makes people, special ones too, of that renderer's meshes,
// whether the old renderer went after the last manager or while one still held the crowd.
TEST_F(PedestrianManagerTest, TheCrowdIsMadeAgainUnderTheNextRenderer) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "a manager held the crowd as its renderer went" : "the renderer went after the managers");
        crowd.Release();
        auto first = world_testing::OffscreenFacility(64, 64);
        ASSERT_TRUE(first->DeviceReady());
        auto on = std::make_unique<world_testing::EngineOn>(first.get());
        auto firstWorld = std::make_unique<World>(session, on->Services());
        auto manager = std::make_unique<PedestrianManager>(*firstWorld, crowd, nullptr, nullptr);
        ASSERT_EQ(crowd.pool.size(), 64u);
        ASSERT_NE(crowd.types.front()->body, nullptr);
        ASSERT_EQ(crowd.types.front()->body->Facility(), first.get());
        // The world's own drawing goes before its renderer; a manager with nobody out in the
        // world may outlive it.
        if (!held) manager.reset();
        firstWorld.reset();
        on.reset();
        first.reset();
        if (held) {
            EXPECT_EQ(crowd.pool.size(), 64u) << "the people of a manager still there stay";
            for (const auto& t : crowd.types) EXPECT_EQ(t->body, nullptr) << t->name.c_str();
            manager.reset();
        }

        auto second = world_testing::OffscreenFacility(64, 64);
        ASSERT_TRUE(second->DeviceReady());
        world_testing::EngineOn onSecond(second.get());
        World secondWorld(session, onSecond.Services());
        PedestrianManager next(secondWorld, crowd, nullptr, nullptr);
        ASSERT_EQ(crowd.pool.size(), 64u);
        ASSERT_FALSE(crowd.types.empty());
        // As the special people are made while the game runs.
        Pedestrian special(*crowd.types.back(), *crowd.site);
        ASSERT_NE(special.Pose(), nullptr);
        EXPECT_EQ(special.Pose()->Facility(), second.get());
        for (const auto& t : crowd.types) {
            ASSERT_NE(t->body, nullptr) << t->name.c_str();
            EXPECT_EQ(t->body->Facility(), second.get()) << t->name.c_str();
        }
        for (const auto& p : crowd.pool) {
            ASSERT_NE(p->Pose(), nullptr);
            EXPECT_EQ(p->Pose()->Facility(), second.get());
        }
        crowd.Release();
    }
}

}  // namespace
