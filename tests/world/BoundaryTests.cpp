/*
 * Loads a flat test world into a World and steps it in fixed frames of 1/75 s. Tests then check
 * how its boundary treats triangle mission variants, contact damage and falls. A box of category
 * 0x80, owned by a Hurtable, is placed with MakeBox and stepped with Frames. Damage is read as
 * health lost from 1e5, and kill-plane calls are read from the recording handler.
 */
#include <gtest/gtest.h>

#include <memory>

#include "game/world/DamageReceiver.h"
#include "game/world/KillPlaneHandler.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/WorldTestSupport.h"

using namespace world_testing;

namespace {

// One frame, 1/75 s; 75 frames make one second.
constexpr float H = 1.0f / 75.0f;

struct Hurtable : GeomOwner {
    // The starting health of 1e5 is also the baseline Damage() subtracts from.
    DamageReceiver health{1e5f, 0, 0.0f};
    DamageReceiver* GetDamageReceiver() override { return &health; }
};

struct RecordingKillPlane : KillPlaneHandler {
    // Records each call in order, so tests look at the first hit.
    void OnKillPlane(GeomOwner& owner) override { hits.push_back(&owner); }
    std::vector<GeomOwner*> hits;
};

class BoundaryTest : public ::testing::Test {
protected:
    BoundaryTest() {
        world = std::make_unique<World>(session, testing_support::NoEngine());
        EXPECT_FALSE(LoadWorld(*world, FlatWorld(1000.0f)).failed);
        world->boundary->killPlaneHandler = &killPlane;
    }
    // Detaches the geom from the body before the members go; body is declared last and is
    // destroyed first.
    ~BoundaryTest() override {
        if (body) body->SetGeom(nullptr);
    }
    // A damageable box of the vehicles' category.
    void MakeBox(const Vector3& at, uint32_t extraCategory = 0) {
        geom = std::make_unique<BoxGeom>(Vector3(10, 5, 20));
        // An extra category bit, such as NoWallDamage, is added to 0x80.
        geom->SetCategoryBits(0x80 | extraCategory);
        geom->SetCollideBits(1 | 8);
        geom->SetOwner(&owner);
        body = std::make_unique<RigidBody>(world->physics);
        body->SetMass(100.0f);
        body->SetBoxInertia(Vector3(10, 5, 20));
        body->SetGeom(geom.get());
        body->SetPosition(at);
        geom->AddToWorld(world->physics);
        body->Enable();
    }
    float Damage() const { return 1e5f - owner.health.GetHealth(); }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) world->Update(nullptr, H);
    }

    testing_support::TempWorkDir dir;
    testing_support::LogCapture log{3};
    GameSession session;
    std::unique_ptr<World> world;
    Hurtable owner;
    RecordingKillPlane killPlane;
    std::unique_ptr<BoxGeom> geom;
    std::unique_ptr<RigidBody> body;
};

} // namespace

TEST_F(BoundaryTest, TrianglesCollideOnlyInTheirMissionVariant) {
    struct Case {
        int32_t triangle, session;
        bool skipped;
    };
    // Triangle 0 is never skipped. Triangle 2 is kept only in session 1. Triangle 1 is kept in
    // session 0.
    const Case cases[] = {{0, -1, false}, {0, 3, false}, {2, 1, false}, {2, 0, true}, {2, -1, true}, {1, 0, false}};
    BoundaryPlane& b = *world->boundary;
    for (const Case& c : cases) {
        b.triangleVariants[0] = c.triangle;
        session.missionVariant = c.session;
        EXPECT_EQ(b.IgnoreTriangle(nullptr, &b, 0), c.skipped) << c.triangle << " in " << c.session;
    }
}

// The loaded city has every triangle in every mission; once its triangles are given to one
// variant, a box dropped in another mission falls through them to the kill plane.
TEST_F(BoundaryTest, ACityOfAnotherMissionVariantLetsABoxFallThrough) {
    BoundaryPlane& b = *world->boundary;
    b.triangleVariants.assign(b.triangleVariants.size(), 2); // mission variant 1 only
    // The boundary is told of the new variants before the box is created.
    b.TriangleVariantsChanged();
    session.missionVariant = 0;
    MakeBox({0, 20, 0});
    // At most 300 frames (4 s), stopping at the first kill-plane hit.
    for (int i = 0; i < 300 && killPlane.hits.empty(); ++i) Frames(1);
    ASSERT_FALSE(killPlane.hits.empty());
    EXPECT_EQ(killPlane.hits.front(), &owner);
}

TEST_F(BoundaryTest, RestingCostsNextToNothingACrashCostsMuch) {
    MakeBox({0, 5, 0});
    Frames(75);
    const float resting = Damage();
    // Resting for 75 frames (1 s) must cost under 0.05.
    EXPECT_LT(resting, 0.05f);
    body->SetPosition(Vector3(0, 600, 0));
    body->SetLinearVelocity(Vector3());
    for (int i = 0; i < 300 && body->GetPosition().y > 6.0f; ++i) Frames(1);
    // Two more frames after y reaches 6, so the landing contact is processed.
    Frames(2);
    EXPECT_GT(Damage() - resting, 1.0f);
    EXPECT_TRUE(world->boundary->contacts.empty()); // emptied every frame
}

TEST_F(BoundaryTest, Category0x400TakesNoWallDamage) {
    MakeBox({0, 600, 0}, BoundaryPlane::NoWallDamage);
    Frames(200);
    // A landing is confirmed first, so zero damage cannot come from never touching.
    EXPECT_LT(body->GetPosition().y, 10.0f); // it did land
    EXPECT_EQ(Damage(), 0.0f);
}

TEST_F(BoundaryTest, AFallReachesTheKillPlane) {
    // x = 3000 lies outside the 1000-unit flat world, so nothing is under the box.
    MakeBox({3000, 0, 0}); // beside the city
    for (int i = 0; i < 300 && killPlane.hits.empty(); ++i) Frames(1);
    ASSERT_FALSE(killPlane.hits.empty());
    EXPECT_EQ(killPlane.hits.front(), &owner);
    EXPECT_LT(body->GetPosition().y, -340.0f);
}
