// A pedestrian's life on flat ground with real cars and the world's update: run over, dead and
// told in the frame of the hit, taken away, and back from the pool whole to be run over again;
// how a hit sets its body turning.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/MeshFactory.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/Pedestrian.h"
#include "game/traffic/PedestrianType.h"
#include "game/traffic/SpecialPedestrians.h"
#include "game/traffic/StreetEvents.h"
#include "game/world/LevelData.h"
#include "game/world/RigidBody.h"
#include "platform/sys/Random.h"
#include "tests/support/TrafficDoubles.h"
#include "tests/support/VehicleTestSupport.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"

namespace {

using vehicle_test::VehicleTest;

using HitLog = testing_support::RecordingStreetEvents;

// Person-sized kinds: an ordinary one and a gunman; a drop point for the currency pedestrians.
class PedestrianLifeTest : public VehicleTest {
protected:
    void SetUp() override {
        VehicleTest::SetUp();
        MeshFactory::Instance().ClearForTests();
        plat::SetEngineRandSeed(3);
        for (const char* name : {"PED01", "PED05"}) {
            std::filesystem::create_directories(std::string("Pedestrians/") + name);
            ASSERT_TRUE(tools::WriteZkm(SharedString::Format("Pedestrians/%s/Body.ZKM", name), tools::PersonModel("F.ZKT")));
            for (const char* a : {"Walk", "Idle", "Fire"})
                ASSERT_TRUE(tools::WriteZka(SharedString::Format("Pedestrians/%s/%s.ZKA", name, a), tools::WaveAnimation(4, 0.5f)));
        }
        ordinary = std::make_unique<PedestrianType>(SharedString("PED01.VQP"), flat.engine.services);
        gunmen = std::make_unique<PedestrianType>(SharedString("PED05.VQP"), flat.engine.services);
        DropPoint d;
        d.position = Vector3(3000, 0, 0);
        d.name = SharedString("Harbour");
        flat.world.dropPoints.push_back(d);
        site.world = &flat.world;
        site.vehicles = &flat.context;
        site.events = &log;
    }
    void TearDown() override {
        while (!placed_.empty()) TakeAway(*placed_.back());
        people_.clear();
        flat.context.vehicles.clear();
        flat.context.ownedVehicles.clear();
        MeshFactory::Instance().ClearForTests();
    }

    // Kept until the test's end.
    template <class Kind>
    Kind& Keep(std::unique_ptr<Kind> p) {
        Kind& kept = *p;
        people_.push_back(std::move(p));
        return kept;
    }
    // Into the world as the managers put people there, standing at the place facing -z.
    void Place(Pedestrian& p, const Vector3& feet) {
        placed_.push_back(&p);
        flat.world.physics.AddObject(&p);
        flat.world.Add(&p);
        p.SetOrientation(Quaternion());
        p.SetPosition(feet);
        p.StandAt(Vector3(0, 0, -1));
    }
    // Out of it as the managers take people away.
    void TakeAway(Pedestrian& p) {
        std::erase(placed_, &p);
        flat.world.Remove(&p);
        flat.world.physics.RemoveObject(&p);
    }
    // A car 40 behind the pedestrian, rolling at it at 150 a second.
    Vehicle* Ram(Pedestrian& p) {
        const Vector3 at = p.GetPosition();
        Vehicle* car = flat.AddCar(taxi, at.x, at.z + 40.0f);
        const Vector3 v(0, 0, -150);
        car->ChassisBody()->SetLinearVelocity(v);
        for (auto& wheel : car->body.wheelBodies) {
            wheel->SetLinearVelocity(v);
            wheel->SetAngularVelocity(Vector3(-150.0f / vehicle_test::WheelRadius, 0, 0));
        }
        return car;
    }
    void RemoveCar(Vehicle* car) {
        std::erase(flat.context.vehicles, car);
        std::erase_if(flat.context.ownedVehicles, [&](auto& owned) { return owned.get() == car; });
    }
    void Frame() {
        ++flat.engine.frameNumber;
        flat.Frame();
    }

    HitLog log;
    std::unique_ptr<PedestrianType> ordinary, gunmen;
    PedestrianSite site;

private:
    std::vector<std::unique_ptr<Pedestrian>> people_;
    std::vector<Pedestrian*> placed_;
};

// Run over, a pedestrian is dead and told in the frame of the hit, and a second later taken away
// with its death told once; put back, it is whole and a car kills it again just the same. For
// the crowd's walkers, the currency pedestrians and the gunman.
TEST_F(PedestrianLifeTest, RunOverItDiesAtOnceAndBackFromThePoolItIsWholeAndDiesAgain) {
    const struct {
        const char* name;
        std::function<std::unique_ptr<Pedestrian>()> make;
    } kinds[] = {
        {"a walker", [&] { return std::make_unique<Pedestrian>(*ordinary, site); }},
        {"a currency pedestrian",
         [&] {
             auto p = std::make_unique<LocalCurrencyPedestrian>(*ordinary, site);
             p->SetDestination(0);
             return std::unique_ptr<Pedestrian>(std::move(p));
         }},
        {"a gunman", [&] { return std::make_unique<Gunman>(*gunmen, site); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        log.hits.clear();
        Pedestrian* p = &Keep(kind.make());
        for (int life = 0; life < 2; ++life) {
            SCOPED_TRACE(life == 0 ? "first time out" : "back from the pool");
            Place(*p, Vector3(0, 0, 0));
            EXPECT_EQ(p->GetHealth(), p->GetMaxHealth());
            EXPECT_NE(p->GetState(), Pedestrian::Knocked);
            EXPECT_NE(p->GetState(), Pedestrian::Dead);
            Vehicle* car = Ram(*p);
            int32_t hitAt = -1, deadAt = -1, toldAt = -1;
            for (int32_t f = 0; f < 150 && toldAt < 0; ++f) {
                Frame();
                if (hitAt < 0 && (p->GetState() == Pedestrian::Knocked || p->GetState() == Pedestrian::Dead)) hitAt = f;
                if (deadAt < 0 && p->GetState() == Pedestrian::Dead) deadAt = f;
                if (toldAt < 0 && log.hits.size() > size_t(life)) toldAt = f;
            }
            ASSERT_GE(hitAt, 0) << "the car never hit it";
            EXPECT_EQ(deadAt, hitAt) << "killed by the hit";
            EXPECT_EQ(toldAt, hitAt) << "told in the frame of the hit";
            ASSERT_EQ(log.hits.size(), size_t(life) + 1);
            EXPECT_EQ(log.hits.back().pedestrian, p);
            EXPECT_EQ(log.hits.back().hitter, car) << "the car is named";
            EXPECT_NE(p->Body(), nullptr) << "thrown";
            for (int i = 0; i < 75; ++i) Frame();
            TakeAway(*p);
            EXPECT_EQ(log.hits.size(), size_t(life) + 1) << "told once";
            RemoveCar(car);
        }
    }
}

// Killed outside a step (a blast between frames) and taken away before the frame's update: the
// death is told all the same, once.
TEST_F(PedestrianLifeTest, KilledAndTakenAwayBeforeTheFramesUpdateItsDeathIsStillTold) {
    Pedestrian& p = Keep(std::make_unique<Pedestrian>(*ordinary, site));
    Place(p, Vector3(0, 0, 0));
    Frame();
    p.TakeDamage(1.0f, DamageBlast, nullptr);
    EXPECT_EQ(p.GetState(), Pedestrian::Dead);
    TakeAway(p);
    ASSERT_EQ(log.hits.size(), 1u);
    EXPECT_EQ(log.hits[0].pedestrian, &p);
    Place(p, Vector3(0, 0, 0));
    Frame();
    EXPECT_EQ(log.hits.size(), 1u);
}

// A hit of any kind but a blast or bullets sets the body turning: in the air, where nothing else
// turns it, after the frame of the hit.
TEST_F(PedestrianLifeTest, AnyHitButABlastOrBulletsSetsItsBodyTurning) {
    const struct {
        const char* name;
        float amount;
        int32_t kind;
        bool turns;
    } rows[] = {
        {"a lick of flame", 0.1f, DamageFlame, true},
        {"an impact", 1.0f, DamageImpact, true},
        {"a blast", 1.0f, DamageBlast, false},
        {"a bullet", 1.0f, DamageBullet, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Pedestrian& p = Keep(std::make_unique<Pedestrian>(*ordinary, site));
        p.ThrowOnDamage();
        Place(p, Vector3(0, 200, 0));
        Frame();
        p.TakeDamage(row.amount, row.kind, nullptr);
        Frame();
        ASSERT_NE(p.Body(), nullptr);
        const float turning = p.Body()->GetAngularVelocity().Length();
        if (row.turns) {
            EXPECT_GT(turning, 0.1f);
        } else {
            EXPECT_LT(turning, 1e-4f);
        }
        TakeAway(p);
    }
}

}  // namespace
