// A fare riding in the demo's cab, both as metrofare-demo writes them, on flat ground with the
// real GL device (offscreen) for the kind's animated body: the fare walks to the cab's door,
// gets in and rides through the world's own update, and its body as drawn (the kind's mesh posed
// by the get-in animation as it plays and after, placed where the draw puts it) lies inside the
// cab's body box in every frame of the ride, however the cab is turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/render/D3D8AnimatedMesh.h"
#include "engine/render/D3D8RenderFacility.h"
#include "game/traffic/Fare.h"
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
        // Out of the world before the fare and the world go, whatever stops the case.
        struct Leave {
            std::function<void()> out;
            ~Leave() { out(); }
        } leave{[&] {
            if (car->cab.passenger) car->DropPassenger();
            flat.world.Remove(fare.get());
            flat.world.physics.RemoveObject(fare.get());
            flat.world.Remove(car);
            flat.world.physics.RemoveObject(car);
        }};
        int frames = 0;
        while (fare->GetState() != Fare::InCab && frames++ < 75 * 20) flat.Frame();
        ASSERT_EQ(fare->GetState(), Fare::InCab) << "the fare got in";
        ASSERT_EQ(car->cab.passenger, fare.get());
        // The ride from the frame it got in: the get-in animation plays out and its last pose
        // holds. The body as the draw places it: the posed vertices turned by the fare's
        // orientation and moved to its draw point, seen in the cab's own frame.
        auto* pose = dynamic_cast<D3D8AnimatedMesh*>(fare->Pose());
        ASSERT_NE(pose, nullptr);
        Vector3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
        for (int i = 0; i < 150; ++i) {
            flat.Frame();
            pose->Step(1.0f / 75.0f);
            ASSERT_EQ(fare->GetState(), Fare::InCab);
            ASSERT_NE(pose->Output(), nullptr);
            const gfx::Mesh& skinned = *pose->Output();
            Matrix4 placed = fare->GetOrientation().ToMatrix();
            const Vector3 p = fare->GetPosition() + placed.TransformNormal(type.footOffset);
            placed.Translate(p.x, p.y, p.z);
            Matrix4 carToWorld = car->GetOrientation().ToMatrix(), worldToCar;
            const Vector3 c = car->GetPosition();
            carToWorld.Translate(c.x, c.y, c.z);
            ASSERT_TRUE(carToWorld.Invert(worldToCar));
            for (uint32_t v = 0; v < skinned.VertexCount(); ++v) {
                Vector3 local;
                std::memcpy(&local, skinned.Vertices() + size_t(v) * skinned.Stride(), sizeof local);
                const Vector3 inCar = worldToCar.TransformCoord(placed.TransformCoord(local));
                low = Vector3(std::min(low.x, inCar.x), std::min(low.y, inCar.y), std::min(low.z, inCar.z));
                high = Vector3(std::max(high.x, inCar.x), std::max(high.y, inCar.y), std::max(high.z, inCar.z));
            }
        }
        const Vector3 bodyLow = body.centre - body.halfExtents, bodyHigh = body.centre + body.halfExtents;
        EXPECT_GE(low.x, bodyLow.x) << "out through the right side";
        EXPECT_LE(high.x, bodyHigh.x) << "out through the left side";
        EXPECT_GE(low.y, bodyLow.y) << "through the floor";
        EXPECT_LE(high.y, bodyHigh.y) << "through the roof";
        EXPECT_GE(low.z, bodyLow.z) << "through the front";
        EXPECT_LE(high.z, bodyHigh.z) << "through the back";

    }
}

} // namespace
