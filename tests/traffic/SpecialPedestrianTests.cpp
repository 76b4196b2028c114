// The people who stand at their marked places: placed by the crowd's manager round the human
// players' cars and taken away beyond its radius; the gunman shoots at a player's car in sight
// within 500 and never through a wall; the rocket thrower throws at human players only. All on
// the real physics layer and World::Update, at uneven frame times.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>
#include <string>

#include "engine/render/Mesh.h"
#include "engine/render/MeshFactory.h"
#include "game/traffic/PedestrianManager.h"
#include "game/traffic/SpecialPedestrians.h"
#include "game/traffic/StreetEvents.h"
#include "game/vehicles/Explosion.h"
#include "game/vehicles/Projectiles.h"
#include "game/vehicles/Rifle.h"
#include "game/world/BoundaryPlane.h"
#include "platform/sys/Random.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/RenderTestSupport.h"
#include "tests/support/VehicleTestSupport.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"

namespace {

using vehicle_test::VehicleTest;

class SpecialPedestrianTest : public VehicleTest {
protected:
    void SetUp() override {
        VehicleTest::SetUp();
        MeshFactory::Instance().ClearForTests();
        plat::SetEngineRandSeed(5);
        const std::pair<const char*, std::vector<const char*>> kinds[] = {
            {"PED05", {"Idle", "Fire", "Grab"}}, {"MOB1", {"Idle", "Throw"}}, {"PED13", {"Idle", "Show1", "Show2"}}};
        for (const auto& [name, animations] : kinds) {
            dir.WriteBytes(std::string("Pedestrians/") + name + ".VQP", "");
            std::filesystem::create_directories(std::string("Pedestrians/") + name);
            ASSERT_TRUE(tools::WriteZkm(SharedString::Format("Pedestrians/%s/Body.ZKM", name), tools::FigureModel("F.ZKT")));
            // Fire lasts a tenth of a second: ten shots a second.
            for (const char* a : animations)
                ASSERT_TRUE(tools::WriteZka(SharedString::Format("Pedestrians/%s/%s.ZKA", name, a),
                                            tools::WaveAnimation(4, std::string(a) == "Fire" ? 0.1f : 0.5f)));
        }
    }
    void TearDown() override {
        flat.context.watchedPlayerCars.clear();
        manager.reset();
        flat.context.projectiles.reset();
        flat.context.explosions.reset();
        if (flat.world.boundary) flat.world.boundary->RemoveFromWorld(flat.world.physics);
        flat.world.boundary.reset();
        MeshFactory::Instance().ClearForTests();
    }
    void Spot(uint8_t kind, const Vector3& at) {
        PedestrianSpotRecord r;
        r.typeFlag = kind;
        r.position = at;
        flat.world.records.pedestrianSpots.push_back(r);
    }
    PedestrianManager& MakeManager() {
        manager = std::make_unique<PedestrianManager>(flat.world, crowd, &flat.context, nullptr);
        manager->Init();
        return *manager;
    }
    // A car at (0, z); a human player's car is this machine's own (its player controller's car,
    // which the pedestrians watch) unless `local` is false: another machine's player's.
    Vehicle* Car(float z, bool human, bool local = true) {
        Vehicle* car = flat.AddCar(taxi, 0.0f, z);
        if (car && human) car->network.flagWord |= VehicleNetwork::PlayerCarFlag;
        if (car && human && local) {
            driven_.push_back(std::make_unique<Vehicle*>(car));
            flat.context.watchedPlayerCars.push_back(driven_.back().get());
        }
        return car;
    }
    // A wall of the static city across x = -200..200, y = 0..200 at this z, seen from both sides.
    void Wall(float z) {
        auto wall = std::make_unique<BoundaryPlane>(flat.session);
        wall->Vertices() = {-200, 0, z, 200, 0, z, 200, 200, z, -200, 200, z};
        wall->Indices() = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
        ASSERT_TRUE(wall->Build());
        wall->SetCategoryBits(1);
        wall->SetCollideBits(0);
        wall->SetSurface(&flat.world.staticSurface);
        wall->AddToWorld(flat.world.physics);
        flat.world.boundary = std::move(wall);
    }
    // Game frames at the uneven times of a loaded machine: the manager, then the world.
    template <class Each>
    void Run(float seconds, Each each) {
        const testing_support::FrameSchedule frames = testing_support::UnevenFrames();
        const int32_t n = frames.FrameAt(seconds);
        for (int32_t i = 0; i < n; ++i) {
            ++flat.engine.frameNumber;
            manager->Update();
            flat.Frame(frames(i));
            each();
        }
    }

    PedestrianCrowd crowd;
    std::unique_ptr<PedestrianManager> manager;
    std::vector<std::unique_ptr<Vehicle*>> driven_;
};

struct GunmanCase {
    const char* name;
    float carZ;
    bool human, wall, shoots;
    // Another machine's player's car at (0, otherZ), nearer the gunman; 0: none.
    float otherZ = 0.0f;
};

class GunmanTest : public SpecialPedestrianTest, public ::testing::WithParamInterface<GunmanCase> {};

TEST_P(GunmanTest, ShootsOnlyAPlayersCarInSightWithinReach) {
    const GunmanCase& c = GetParam();
    Spot(PedestrianType::kGunman, Vector3(0, 0, 0));
    if (c.wall) Wall(-150.0f);
    Vehicle* car = Car(c.carZ, c.human);
    ASSERT_NE(car, nullptr);
    if (!c.human) Car(1500.0f, true);  // a player far off keeps the gunman in the world
    Vehicle* other = c.otherZ != 0.0f ? Car(c.otherZ, true, false) : nullptr;
    const float otherHealth = other ? other->damage.health : 0.0f;
    MakeManager();
    manager->Update();
    auto* gunman = dynamic_cast<Gunman*>(manager->GunmanSpots().at(0).pedestrian);
    ASSERT_NE(gunman, nullptr);
    const float health = car->damage.health;
    bool aimed = false, fired = false;
    Run(3.0f, [&] {
        aimed = aimed || gunman->GetState() == Gunman::Aiming;
        fired = fired || (gunman->rifle && gunman->rifle->firing);
    });
    EXPECT_EQ(aimed, c.shoots);
    EXPECT_EQ(fired, c.shoots);
    if (c.shoots) {
        const Vector3 muzzleToCar = (car->ChassisGeom()->GetPosition() - gunman->muzzle).Normalized();
        const Vector3 barrel = gunman->aim.ToMatrix().TransformNormal(Vector3(0, 0, -1));
        EXPECT_GT(Vector3::Dot(barrel, muzzleToCar), 0.99f) << "the rifle points at the car";
        EXPECT_LT(car->damage.health, health) << "the rifle's bullets reach the car";
        const Vector3 toCar = car->GetPosition() - gunman->GetPosition();
        EXPECT_GT(Vector3::Dot(gunman->GetFacing(), Vector3(toCar.x, 0, toCar.z).Normalized()), 0.99f) << "faces the car";
        if (other) {
            EXPECT_EQ(other->damage.health, otherHealth) << "another machine's player is not his target here";
        }
    } else {
        EXPECT_EQ(gunman->GetState(), Pedestrian::Standing);
        EXPECT_EQ(car->damage.health, health);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, GunmanTest,
                         ::testing::Values(GunmanCase{"InSightAt150", -150.0f, true, false, true},
                                           GunmanCase{"BehindAWall", -300.0f, true, true, false},
                                           GunmanCase{"At600", -600.0f, true, false, false},
                                           GunmanCase{"NoPlayersCarAt100", -100.0f, false, false, false},
                                           GunmanCase{"OwnAt150AnotherPlayerAt60", -150.0f, true, false, true, 60.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the session is decided the gunman lowers his rifle and stands, the car in plain sight.
TEST_F(SpecialPedestrianTest, GunmanHoldsFireOnceTheSessionIsDecided) {
    struct Decided : StreetEvents {
        bool SessionDecided() const override { return decided; }
        bool decided = false;
    } events;
    Spot(PedestrianType::kGunman, Vector3(0, 0, 0));
    Vehicle* car = Car(-150.0f, true);
    ASSERT_NE(car, nullptr);
    MakeManager();
    manager->SetEvents(&events);
    manager->Update();
    auto* gunman = dynamic_cast<Gunman*>(manager->GunmanSpots().at(0).pedestrian);
    ASSERT_NE(gunman, nullptr);
    bool aimed = false;
    Run(3.0f, [&] { aimed = aimed || gunman->GetState() == Gunman::Aiming; });
    ASSERT_TRUE(aimed);
    events.decided = true;
    flat.Frame(1.0f / 75.0f);
    EXPECT_EQ(gunman->GetState(), Pedestrian::Standing);
    ASSERT_NE(gunman->rifle, nullptr);
    EXPECT_EQ(gunman->rifle->firing, 0);
    const float health = car->damage.health;
    bool aimedAgain = false;
    Run(2.0f, [&] { aimedAgain = aimedAgain || gunman->GetState() == Gunman::Aiming || gunman->rifle->firing; });
    EXPECT_FALSE(aimedAgain);
    EXPECT_EQ(car->damage.health, health);
}

// A gunman hit while aiming drops his aim at once, for the knock and after it: a bullet kills
// him outright, a lick of flame knocks him down with health left and the knock ends in death
// later. The car in plain sight is hurt no more once the shots in flight have landed.
struct GunmanHitCase {
    const char* name;
    float amount;
    int32_t kind;
};

class GunmanHitTest : public SpecialPedestrianTest, public ::testing::WithParamInterface<GunmanHitCase> {};

TEST_P(GunmanHitTest, HitWhileAimingHeNeverFiresAgain) {
    const GunmanHitCase& hit = GetParam();
    Spot(PedestrianType::kGunman, Vector3(0, 0, 0));
    Vehicle* car = Car(-150.0f, true);
    ASSERT_NE(car, nullptr);
    MakeManager();
    manager->Update();
    auto* gunman = dynamic_cast<Gunman*>(manager->GunmanSpots().at(0).pedestrian);
    ASSERT_NE(gunman, nullptr);
    ASSERT_NE(gunman->rifle, nullptr);
    bool aimed = false;
    Run(3.0f, [&] { aimed = aimed || gunman->rifle->firing; });
    ASSERT_TRUE(aimed);
    ASSERT_EQ(gunman->GetState(), Gunman::Aiming);
    gunman->TakeDamage(hit.amount, hit.kind, nullptr);
    float clock = 0.0f, healthAfterFlight = 0.0f;
    bool firedAgain = false, hurtAgain = false, died = false;
    const testing_support::FrameSchedule frames = testing_support::UnevenFrames();
    for (int32_t i = 0; clock < 12.0f; ++i) {
        ++flat.engine.frameNumber;
        manager->Update();
        flat.Frame(frames(i));
        clock += frames(i);
        firedAgain = firedAgain || gunman->rifle->firing || gunman->firing;
        died = died || gunman->GetState() == Pedestrian::Dead;
        if (clock < 0.5f) healthAfterFlight = car->damage.health;
        else hurtAgain = hurtAgain || car->damage.health < healthAfterFlight;
    }
    EXPECT_TRUE(died);
    EXPECT_FALSE(firedAgain);
    EXPECT_FALSE(hurtAgain);
}

INSTANTIATE_TEST_SUITE_P(Hits, GunmanHitTest,
                         ::testing::Values(GunmanHitCase{"ABullet", 1.0f, DamageBullet},
                                           GunmanHitCase{"ALickOfFlame", 0.1f, DamageFlame}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ThrowerCase {
    const char* name;
    float carZ;
    bool human, throws;
};

class RocketThrowerTest : public SpecialPedestrianTest, public ::testing::WithParamInterface<ThrowerCase> {};

TEST_P(RocketThrowerTest, ThrowsAtHumanPlayersWithinReachOnly) {
    const ThrowerCase& c = GetParam();
    Spot(PedestrianType::kMob, Vector3(0, 0, 0));
    Car(c.carZ, c.human);
    if (!c.human) Car(1500.0f, true);
    MakeManager();
    manager->Update();
    auto* thrower = dynamic_cast<RocketThrower*>(manager->MobSpots().at(0).pedestrian);
    ASSERT_NE(thrower, nullptr);
    bool threw = false;
    Run(3.0f, [&] { threw = threw || thrower->GetState() == RocketThrower::Throwing; });
    EXPECT_EQ(threw, c.throws);
    const size_t rockets = flat.context.projectiles ? ProjectileKinds::Of(flat.context).rockets.Made() : 0;
    EXPECT_EQ(rockets > 0, c.throws);
}

INSTANTIATE_TEST_SUITE_P(Targets, RocketThrowerTest,
                         ::testing::Values(ThrowerCase{"PlayerAt600", -600.0f, true, true},
                                           ThrowerCase{"NoPlayersCarAt100", -100.0f, false, false},
                                           ThrowerCase{"PlayerAt1200", -1200.0f, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpecialPedestrianTest, PlacedWithinTheRadiusOfAHumanPlayerAndGoneBeyondIt) {
    Spot(PedestrianType::kGunman, Vector3(0, 0, 0));
    Spot(PedestrianType::kMob, Vector3(100, 0, 0));
    Spot(PedestrianType::kShow, Vector3(-100, 0, 0));
    Spot(PedestrianType::kShow, Vector3(0, 0, 5000));
    Vehicle* other = Car(-500.0f, false);
    ASSERT_NE(other, nullptr);
    MakeManager();
    auto placed = [&] {
        return int(manager->GunmanSpots()[0].pedestrian != nullptr) + int(manager->MobSpots()[0].pedestrian != nullptr) +
               int(manager->ShowSpots()[0].pedestrian != nullptr) + int(manager->ShowSpots()[1].pedestrian != nullptr);
    };
    manager->Update();
    EXPECT_EQ(placed(), 0) << "only human players' cars bring them";

    Vehicle* player = Car(-1900.0f, true);
    manager->Update();
    ASSERT_EQ(placed(), 3) << "the three within 2000, not the far one";
    EXPECT_NE(dynamic_cast<Gunman*>(manager->GunmanSpots()[0].pedestrian), nullptr);
    EXPECT_NE(dynamic_cast<RocketThrower*>(manager->MobSpots()[0].pedestrian), nullptr);
    auto* show = dynamic_cast<ShowPedestrian*>(manager->ShowSpots()[0].pedestrian);
    ASSERT_NE(show, nullptr);
    EXPECT_FALSE(show->mayBoard);
    EXPECT_FALSE(show->looksForCabs);
    EXPECT_EQ(show->GetState(), Pedestrian::Waiting);
    const Vector3 at = manager->MobSpots()[0].pedestrian->GetPosition();
    EXPECT_NEAR(at.x, 100.0f, 0.01f);
    EXPECT_NEAR(at.y, 10.0f, 0.01f);
    EXPECT_NEAR(at.z, 0.0f, 0.01f);
    Pedestrian* gunman = manager->GunmanSpots()[0].pedestrian;

    player->SetPosition(Vector3(0, 1, -2600));
    manager->Update();
    EXPECT_EQ(placed(), 0) << "gone once the player is beyond 2000";

    player->SetPosition(Vector3(0, 1, -1000));
    manager->Update();
    EXPECT_EQ(placed(), 3);
    EXPECT_EQ(manager->GunmanSpots()[0].pedestrian, gunman) << "the same gunman, back from the free list";
    flat.Frames(10);  // in the world and the tree again, without fault

    manager->Reset();
    EXPECT_EQ(placed(), 0) << "a reset takes them all away";
}

// Each act plays its animation on the real GL device (offscreen), whose bodies play them: the
// gunman fires at the player's car in sight, the thrower throws at it, and every show person
// performs one of the two shows. The gunman's body also holds his Grab.
TEST_F(SpecialPedestrianTest, EachActPlaysItsAnimation) {
    auto facility = world_testing::OffscreenFacility(64, 48);
    ASSERT_TRUE(facility->DeviceReady());
    Vehicle* car = Car(-150.0f, true);  // before the device: only the people's bodies are on it
    ASSERT_NE(car, nullptr);
    MeshFactory::Instance().ClearForTests();
    MeshFactory::Instance().Connect(facility.get());
    Spot(PedestrianType::kGunman, Vector3(0, 0, 0));
    Spot(PedestrianType::kMob, Vector3(300, 0, 0));
    for (int i = 0; i < 6; ++i) Spot(PedestrianType::kShow, Vector3(-300.0f - 40.0f * float(i), 0, 0));
    MakeManager();
    manager->Update();
    auto* gunman = dynamic_cast<Gunman*>(manager->GunmanSpots().at(0).pedestrian);
    auto* thrower = dynamic_cast<RocketThrower*>(manager->MobSpots().at(0).pedestrian);
    ASSERT_NE(gunman, nullptr);
    ASSERT_NE(thrower, nullptr);
    const PedestrianType& shows = manager->ShowSpots().at(0).pedestrian->Type();
    ASSERT_NE(shows.show1, nullptr);
    ASSERT_NE(shows.show2, nullptr);
    int show1 = 0, show2 = 0;
    for (const SpecialSpot& spot : manager->ShowSpots()) {
        ASSERT_NE(spot.pedestrian, nullptr);
        const BoneAnimation* act = spot.pedestrian->Playing();
        show1 += act == shows.show1.get();
        show2 += act == shows.show2.get();
    }
    EXPECT_EQ(show1 + show2, 6) << "every show person performs";
    EXPECT_GT(show1, 0);
    EXPECT_GT(show2, 0);
    ASSERT_NE(gunman->Pose(), nullptr);
    EXPECT_TRUE(gunman->Pose()->HasAnimation(gunman->Type().grab.get()));
    bool fired = false, threw = false;
    Run(3.0f, [&] {
        if (gunman->GetState() == Gunman::Aiming) fired = fired || gunman->Playing() == gunman->Type().fire.get();
        if (thrower->GetState() == RocketThrower::Throwing) threw = threw || thrower->Playing() == thrower->Type().throwing.get();
    });
    EXPECT_TRUE(fired) << "the gunman's Fire plays while he aims";
    EXPECT_TRUE(threw) << "the thrower's Throw plays as he throws";
    // The people's bodies go while the device is still here.
    manager.reset();
    crowd.Release();
    MeshFactory::Instance().ClearForTests();
    MeshFactory::Instance().Connect(nullptr);
}

// A game's set-up makes the manager before the world file is read; the places the world then
// brings are taken up once the game starts (Init), and a second start reads them only once.
TEST_F(SpecialPedestrianTest, PlacesReadByTheWorldAfterTheManagerIsMadeAreFilledOnceTheGameStarts) {
    manager = std::make_unique<PedestrianManager>(flat.world, crowd, &flat.context, nullptr);
    Spot(PedestrianType::kGunman, Vector3(0, 0, 0));
    Spot(PedestrianType::kShow, Vector3(-100, 0, 0));
    ASSERT_NE(Car(-300.0f, true), nullptr);
    manager->Init();
    manager->Init();
    manager->Update();
    ASSERT_EQ(manager->GunmanSpots().size(), 1u);
    ASSERT_EQ(manager->ShowSpots().size(), 1u);
    EXPECT_TRUE(manager->MobSpots().empty());
    EXPECT_NE(dynamic_cast<Gunman*>(manager->GunmanSpots()[0].pedestrian), nullptr);
    EXPECT_NE(dynamic_cast<ShowPedestrian*>(manager->ShowSpots()[0].pedestrian), nullptr);
}

}  // namespace
