// A fare riding in the demo's cab, both as metrofare-demo writes them, on flat ground with the
// real GL device (offscreen) for the kind's animated body: the fare walks to the cab's door,
// gets in and rides through the world's own update, and its body as drawn (the kind's mesh posed
// by the get-in animation as it plays and after, placed where the draw puts it) lies inside the
// cab's body box in every frame of the ride, however the cab is turned; so does the body of
// another machine's copy of it, which the rider's records move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/render/D3D8AnimatedMesh.h"
#include "engine/render/D3D8RenderFacility.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/Fare.h"
#include "game/traffic/PedestrianRecord.h"
#include "game/traffic/PedestrianType.h"
#include "game/traffic/StreetEvents.h"
#include "game/world/GameSession.h"
#include "game/world/World.h"
#include "platform/gfx/Mesh.h"
#include "platform/sys/Random.h"
#include "tests/support/RenderTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VehicleTestSupport.h"
#include "tools/demo/DemoTree.h"

namespace {

bool WriteDemoStep(const char* name) {
    for (const tools::DemoStep& step : tools::DemoSteps())
        if (std::string(step.name) == name) return step.write(".");
    return false;
}

class NoEvents : public StreetEvents {};

TEST(SeatedFare, TheRiderOfTheDemoCabStaysInsideItsBody) {
    vehicle_test::EngineThread thread;
    testing_support::TempWorkDir dir;
    auto facility = world_testing::OffscreenFacility(64, 64);
    ASSERT_TRUE(facility->DeviceReady());
    world_testing::EngineOn engine{facility.get()};
    ASSERT_TRUE(WriteDemoStep("cars"));
    ASSERT_TRUE(WriteDemoStep("pedestrians"));
    CarDefinition::LoadAll();
    const CarDefinition* cab = CarCatalogue::Instance().FindByName(SharedString("CabMetro"));
    ASSERT_NE(cab, nullptr);
    const BoundingBox body = cab->chassisBox;
    plat::SetEngineRandSeed(3);
    PedestrianType type(SharedString("PED01.VQP"), engine.Services());
    ASSERT_NE(type.body, nullptr);
    ASSERT_NE(type.getIn, nullptr);

    for (const float heading : {0.0f, 0.7f, -2.0f}) {
        SCOPED_TRACE(::testing::Message() << "the cab turned " << heading);
        vehicle_test::FlatWorld flat(engine.Services());
        NoEvents events;
        PedestrianSite site;
        site.world = &flat.world;
        site.vehicles = &flat.context;
        site.events = &events;
        Vehicle* car = flat.AddCar(cab);
        ASSERT_NE(car, nullptr);
        const Quaternion turn(Vector3(0, 1, 0), heading);
        car->SetOrientation(turn);
        car->SetPosition(Vector3(0, 2.0f, 0));
        car->cab.singlePassenger = 1;
        flat.Frames(150);

        // A fare on the pavement beside the cab's door, standing.
        auto fare = std::make_unique<Fare>(type, site);
        const Vector3 door = car->GetDoorPoint(0);
        fare->SetPosition(door + (door - car->GetPosition()).Normalized() * 30.0f);
        fare->Hold(Pedestrian::Standing);
        flat.world.physics.AddObject(fare.get());
        flat.world.Add(fare.get());
        // Another machine's copy of it, standing idle away from the cab until the rider's
        // records reach it: they sit it in the cab too. (A copy that kept its standing pose at
        // the seat showed a fare through the cab's roof on every other machine.)
        auto copy = std::make_unique<CurrencyPedestrian>(type, site);
        copy->SetPosition(door + Vector3(0.0f, 0.0f, 60.0f));
        copy->Hold(Pedestrian::Standing);
        flat.world.physics.AddObject(copy.get());
        flat.world.Add(copy.get());
        // Out of the world before the fares and the world go, whatever stops the case.
        struct Leave {
            std::function<void()> out;
            ~Leave() { out(); }
        } leave{[&] {
            if (car->cab.passenger) car->DropPassenger();
            for (Pedestrian* p : {static_cast<Pedestrian*>(fare.get()), static_cast<Pedestrian*>(copy.get())}) {
                flat.world.Remove(p);
                flat.world.physics.RemoveObject(p);
            }
            flat.world.Remove(car);
            flat.world.physics.RemoveObject(car);
        }};
        int frames = 0;
        while (fare->GetState() != Fare::InCab && frames++ < 75 * 20) flat.Frame();
        ASSERT_EQ(fare->GetState(), Fare::InCab) << "the fare got in";
        ASSERT_EQ(car->cab.passenger, fare.get());
        ASSERT_NE(copy->Pose(), nullptr);

        // The ride from the frame it got in: the get-in animation plays out and its last pose
        // holds. The body as the draw places it: the posed vertices turned by the fare's
        // orientation and moved to its draw point, seen in the cab's own frame.
        struct Extent {
            Vector3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
        } rider, other;
        auto measure = [&](Fare& who, Extent& e) {
            auto* pose = dynamic_cast<D3D8AnimatedMesh*>(who.Pose());
            ASSERT_NE(pose, nullptr);
            pose->Step(1.0f / 75.0f);
            ASSERT_NE(pose->Output(), nullptr);
            const gfx::Mesh& skinned = *pose->Output();
            Matrix4 placed = who.GetOrientation().ToMatrix();
            const Vector3 p = who.GetPosition() + placed.TransformNormal(type.footOffset);
            placed.Translate(p.x, p.y, p.z);
            Matrix4 carToWorld = car->GetOrientation().ToMatrix(), worldToCar;
            const Vector3 c = car->GetPosition();
            carToWorld.Translate(c.x, c.y, c.z);
            ASSERT_TRUE(carToWorld.Invert(worldToCar));
            for (uint32_t v = 0; v < skinned.VertexCount(); ++v) {
                Vector3 local;
                std::memcpy(&local, skinned.Vertices() + size_t(v) * skinned.Stride(), sizeof local);
                const Vector3 inCar = worldToCar.TransformCoord(placed.TransformCoord(local));
                e.low = Vector3(std::min(e.low.x, inCar.x), std::min(e.low.y, inCar.y), std::min(e.low.z, inCar.z));
                e.high = Vector3(std::max(e.high.x, inCar.x), std::max(e.high.y, inCar.y), std::max(e.high.z, inCar.z));
            }
        };
        uint8_t record[CurrencyPedestrian::kStateSize];
        for (int i = 0; i < 150; ++i) {
            flat.Frame();
            ASSERT_EQ(fare->GetState(), Fare::InCab);
            WritePedestrianRecord(record, fare->Record());
            copy->ReadState(record, sizeof record);
            ASSERT_TRUE(copy->Riding());
            measure(*fare, rider);
            measure(*copy, other);
        }
        // The record of the ride's end stands the copy up again, with the get-out move.
        PedestrianRecord out = fare->Record();
        out.state = Pedestrian::Standing;
        WritePedestrianRecord(record, out);
        copy->ReadState(record, sizeof record);
        EXPECT_FALSE(copy->Riding());
        EXPECT_EQ(copy->Playing(), type.getOut ? type.getOut.get() : type.idle.get());
        const Vector3 bodyLow = body.centre - body.halfExtents, bodyHigh = body.centre + body.halfExtents;
        for (const auto& [who, e] : {std::pair<const char*, Extent>{"the rider", rider}, {"another machine's copy", other}}) {
            SCOPED_TRACE(who);
            EXPECT_GE(e.low.x, bodyLow.x) << "out through the right side";
            EXPECT_LE(e.high.x, bodyHigh.x) << "out through the left side";
            EXPECT_GE(e.low.y, bodyLow.y) << "through the floor";
            EXPECT_LE(e.high.y, bodyHigh.y) << "through the roof";
            EXPECT_GE(e.low.z, bodyLow.z) << "through the front";
            EXPECT_LE(e.high.z, bodyHigh.z) << "through the back";
        }
    }
}

} // namespace
