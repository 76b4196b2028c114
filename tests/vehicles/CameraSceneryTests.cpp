// The chase camera in the demo city as metrofare-demo writes it: a car of each body size
// driven at the park's trees, through and beside the glass panes on the road by the park, along
// the pavements by the houses and towers, into a block's corner, across the pool's plaza and
// the park, and creeping up to a house's front, at slow, uneven and fast frame times. At every
// frame the camera stands outside the city's walls and roofs with its near plane on its side of
// them, outside every tree (its trunk and its crown) and glass pane, and for the views that
// show the car outside its body and far enough off that the car does not fill the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/vehicles/ChaseCamera.h"
#include "game/world/WorldObjectManager.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/support/WorldLoading.h"
#include "tests/support/DemoTree.h"

using namespace vehicle_test;

namespace {

// The demo tree written and its city loaded once for the program, with every car of the
// catalogue.
struct City {
    testing_support::TempWorkDir dir;
    EngineThread engine;
    testing_support::LogCapture log{3};
    GameSession session;
    World world{session, testing_support::NoEngine()};
};

class CameraScenery : public testing::Test {
protected:
    static void SetUpTestSuite() {
        city_ = new City;
        ASSERT_TRUE(testing_support::CopyDemoTree(METROFARE_DEMO_BINARY, "."));
        ASSERT_TRUE(testing_support::LoadWholeWorld(city_->world));
        CarDefinition::LoadAll();
    }
    static void TearDownTestSuite() {
        delete city_;
        city_ = nullptr;
    }
    static City* city_;
};
City* CameraScenery::city_ = nullptr;

// The car on the ground at (x, 10, z), its nose along the level direction `heading`, rolling
// that way at `speed`.
void Launch(Vehicle& car, float x, float z, const Vector3& heading, float speed) {
    car.SetPosition({x, 10.0f, z});
    float best = -2.0f;
    Quaternion facing;
    for (int k = 0; k < 64; ++k) {
        const Quaternion q(Vector3(0, 1, 0), float(k) * 6.2831853f / 64.0f);
        car.SetOrientation(q);
        const float along = Vector3::Dot(car.ChassisBody()->GetForward(), heading);
        if (along > best) best = along, facing = q;
    }
    car.SetOrientation(facing);
    for (RigidBody* body : {car.ChassisBody(), car.WheelBody(0), car.WheelBody(1), car.WheelBody(2), car.WheelBody(3)}) {
        body->SetLinearVelocity(heading * speed);
        body->SetAngularVelocity({0, 0, 0});
    }
}

// Whether a world point lies in the box round one drawn part of a placed object (a tree's trunk
// or its crown, a pane, a post), as the object stands.
bool InsideObjectPart(WorldObjectManager& objects, const WorldObject& object, const Vector3& point) {
    const ObjectMesh& mesh = objects.Meshes()[size_t(object.kind->mesh)];
    const Matrix4 turn = object.GetOrientation().ToMatrix();
    const Vector3 d = point - object.GetPosition();
    Vector3 local;
    for (int axis = 0; axis < 3; ++axis) local[axis] = d.x * turn.m[axis][0] + d.y * turn.m[axis][1] + d.z * turn.m[axis][2];
    for (const ObjectPart& part : object.kind->parts) {
        Vector3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
        for (int32_t v = part.range[2]; v < part.range[2] + part.range[3]; ++v)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], mesh.vertices[size_t(v)].position[a]);
                hi[a] = std::max(hi[a], mesh.vertices[size_t(v)].position[a]);
            }
        if (local.x > lo.x && local.x < hi.x && local.y > lo.y && local.y < hi.y && local.z > lo.z && local.z < hi.z) return true;
    }
    return false;
}

// The share of an 800 x 600 picture that the screen rectangle round the car's body covers (1
// when a corner of the body is behind the near plane).
float PictureShare(const Camera& camera, Vehicle& car) {
    const BoundingBox& box = car.Definition().chassisBox;
    Matrix4 pose = car.GetOrientation().ToMatrix();
    const Vector3 p = car.GetPosition();
    pose.m[3][0] = p.x;
    pose.m[3][1] = p.y;
    pose.m[3][2] = p.z;
    float left = 800.0f, right = 0.0f, top = 600.0f, bottom = 0.0f;
    for (int c = 0; c < 8; ++c) {
        const Vector3 local(box.centre.x + ((c & 1) ? box.halfExtents.x : -box.halfExtents.x),
                            box.centre.y + ((c & 2) ? box.halfExtents.y : -box.halfExtents.y),
                            box.centre.z + ((c & 4) ? box.halfExtents.z : -box.halfExtents.z));
        const Vector3 world = pose.TransformCoord(local);
        if (camera.planes[Camera::kPlaneNear].Distance(world) <= 0.0f) return 1.0f;
        const Vector2 s = camera.Project(world);
        left = std::min(left, s.x);
        right = std::max(right, s.x);
        top = std::min(top, s.y);
        bottom = std::max(bottom, s.y);
    }
    return (std::clamp(right, 0.0f, 800.0f) - std::clamp(left, 0.0f, 800.0f)) *
           (std::clamp(bottom, 0.0f, 600.0f) - std::clamp(top, 0.0f, 600.0f)) / (800.0f * 600.0f);
}

// Whether a corner of the camera's near plane lies beyond the city's geometry as seen from the
// camera: there the picture shows the inside of a wall, a floor or a roof.
bool NearPlaneCutsTheCity(World& world, const Camera& camera, const PhysicsGeom* skip) {
    const float halfHeight = camera.nearPlane * std::tan(camera.fov * 0.5f), halfWidth = halfHeight * 800.0f / 600.0f;
    const Quaternion facing(-camera.orientation.x, -camera.orientation.y, -camera.orientation.z, camera.orientation.w);
    const Matrix4 look = facing.ToMatrix();
    for (int c = 0; c < 4; ++c) {
        const Vector3 corner =
            look.TransformNormal(Vector3((c & 1) ? halfWidth : -halfWidth, (c & 2) ? halfHeight : -halfHeight, -camera.nearPlane));
        RayHit hit;
        if (world.physics.CastRay(camera.position, corner, corner.Length(), ChaseCamera::SightRayBits, skip, hit)) return true;
    }
    return false;
}

// One drive: from (x, z) along the level `heading`, or, with `gap` > 0, from `gap` short of the
// first wall met along the heading (measured from the car's nose), so the drive ends at it.
struct Drive {
    const char* name;
    float x, z;
    Vector3 heading;
    float kmh, seconds;
    std::vector<uint32_t> views;
    float gap = 0.0f;
};

// What the frames of one drive showed: frames with the camera behind a wall as seen from the
// car or under something of the city, with the near plane through a wall, in a placed object,
// in the car's body, and the largest share of the picture the car took.
struct Seen {
    int32_t walled = 0, roofed = 0, cut = 0, inObject = 0, inBody = 0;
    float largestShare = 0.0f;
    Vector3 first;
};

TEST_F(CameraScenery, AtEveryFrameTheCameraStandsOutsideTheCityItsObjectsAndTheCar) {
    World& world = city_->world;
    WorldObjectManager& objects = *world.objects;
    VehicleContext context(world, city_->session);
    testing_support::TestDrivingRules rules;
    context.rules = &rules;
    city_->session.lightDetail = 0;
    ChaseCamera camera(testing_support::NoEngine(), &world.physics);
    camera.SetViewport(Rect{0, 0, 800, 600});

    // The park's fountain stands in the middle of the trees' ring (310 round it); the two glass
    // panes stand on the road north of the park at z = -910, x = -680 and -560; the pool's
    // plaza is the block from (86, 86) to (874, 874); houses and towers start 40 in from a
    // block's edge. Views: 0 the chase, 1 the high chase, 2 the bonnet, 8 the low orbit.
    const Vector3 fountain(-474.0f, 2.0f, -474.0f);
    const float a = 0.2618f;
    const std::vector<Drive> drives = {
        {"out through a tree of the ring", fountain.x + 190 * std::cos(a), fountain.z + 190 * std::sin(a), {std::cos(a), 0, std::sin(a)}, 40, 3, {0, 8}},
        {"across the park past the trees", -840, -300, {1, 0, 0}, 50, 5, {0, 8}},
        {"through the glass panes", -760, -910, {1, 0, 0}, 40, 4, {0, 2, 8}},
        {"beside the glass panes", -760, -925, {1, 0, 0}, 40, 4, {0, 2}},
        {"along the pavement by the houses", -1900, -1818, {1, 0, 0}, 50, 4, {0, 1}},
        {"along the pavement by the towers", -1900, 102, {1, 0, 0}, 50, 4, {0, 1}},
        {"into a block's corner", -1900, -1880, {0.8f, 0, 0.6f}, 50, 4, {0}},
        {"across the pool's plaza", 0, 200, {1, 0, 0}, 60, 5, {0, 8}},
        {"across the pool's plaza the other way", 200, 0, {0, 0, 1}, 60, 4, {0}},
        // Up to a front at walking pace, as a player does with one press of the throttle.
        {"creeping up to a house's front", -1440, 40, {0, 0, -1}, 8, 4, {2, 0}, 6.0f},
        {"creeping up to a front across the street", -1440, 40, {0, 0, 1}, 8, 4, {2}, 6.0f},
    };
    const std::vector<testing_support::FrameSchedule> schedules = {
        testing_support::SteadyFrames("1/10", 0.1f), testing_support::UnevenFrames(), testing_support::SteadyFrames("1/75", 1.0f / 75.0f)};
    // One car of each body size: the low racer, the cab, the tall ambulance.
    for (const testing_support::FrameSchedule& schedule : schedules)
        for (const char* name : {"RacerZZ", "CabMetro", "AmbulanceVan"}) {
            const CarDefinition* definition = CarCatalogue::Instance().FindByName(SharedString(name));
            ASSERT_NE(definition, nullptr) << name;
            for (const Drive& drive : drives)
                for (const uint32_t view : drive.views) {
                    SCOPED_TRACE(std::string(schedule.name) + ", " + name + ", view " + std::to_string(view) + ", " + drive.name);
                    std::unique_ptr<Vehicle> car = Vehicle::Create(context, definition);
                    ASSERT_NE(car, nullptr);
                    world.physics.AddObject(car.get());
                    world.Add(car.get());
                    context.vehicles.push_back(car.get());
                    Vector3 start(drive.x, 10.0f, drive.z);
                    if (drive.gap > 0.0f) {
                        RayHit wall;
                        ASSERT_TRUE(world.physics.CastRay(start, drive.heading, 1500.0f, ChaseCamera::SightRayBits, nullptr, wall));
                        const BoundingBox& box = definition->chassisBox;
                        start = wall.position - drive.heading * (drive.gap + box.halfExtents.z - box.centre.z);
                    }
                    Launch(*car, start.x, start.z, drive.heading, drive.kmh / 0.36f);
                    camera.Reset();
                    camera.SetTarget(car.get());
                    camera.SetCameraIndex(view);
                    const bool showsCar = car->CameraRecord(view).viewCar;
                    Seen seen;
                    for (int32_t f = 0; f < schedule.FrameAt(drive.seconds); ++f) {
                        // Creeping drives keep their pace; the others drive on at full throttle.
                        car->ApplyControls({.throttle = drive.gap > 0.0f ? (car->GetLinearVelocity().Length() < drive.kmh / 0.36f ? 0.3f : 0.0f) : 1.0f});
                        world.Update(&camera, schedule(f));
                        camera.Update(schedule(f));
                        // The camera swings round behind the car in its first half second.
                        if (f < schedule.FrameAt(0.5f)) continue;
                        const Vector3 from = car->GetPosition(), to = camera.position;
                        const float length = (to - from).Length();
                        RayHit hit;
                        // A car whose own centre a crash drove into a house has no outside for
                        // the camera to keep to: such frames are the walls' to answer for.
                        if (world.physics.CastRay(from + Vector3(0, 3000, 0), Vector3(0, -1, 0), 3000.0f, ChaseCamera::SightRayBits,
                                                  car->Space(), hit))
                            continue;
                        bool fault = false;
                        if (length > 0.0f && world.physics.CastRay(from, to - from, length, ChaseCamera::SightRayBits, car->Space(), hit))
                            ++seen.walled, fault = true;
                        // Straight down onto the camera from high above: a roof, a floor or a
                        // kerb met on the way is above it.
                        if (world.physics.CastRay(to + Vector3(0, 3000, 0), Vector3(0, -1, 0), 3000.0f, ChaseCamera::SightRayBits,
                                                  car->Space(), hit))
                            ++seen.roofed, fault = true;
                        if (NearPlaneCutsTheCity(world, camera, car->Space())) ++seen.cut, fault = true;
                        for (int32_t i = 0; i < objects.ObjectCount(); ++i) {
                            const WorldObject& object = objects.Object(i);
                            // The trees (trunk and crown) and the glass panes; a crate the car
                            // knocked about may end anywhere.
                            if (!object.kind || object.Shattered() || (object.GetPosition() - to).LengthSquared() > 200.0f * 200.0f) continue;
                            if (object.kind->parts.size() < 2 && !(object.kind->flags & WorldObjectKind::Shatters)) continue;
                            if (InsideObjectPart(objects, object, to)) ++seen.inObject, fault = true;
                        }
                        if (showsCar) {
                            const BoundingBox& box = car->Definition().chassisBox;
                            const Matrix4 turn = car->GetOrientation().ToMatrix();
                            const Vector3 d = to - from;
                            bool inside = true;
                            for (int axis = 0; axis < 3; ++axis) {
                                const float along = d.x * turn.m[axis][0] + d.y * turn.m[axis][1] + d.z * turn.m[axis][2];
                                inside = inside && std::fabs(along - box.centre[axis]) < box.halfExtents[axis] + camera.nearPlane;
                            }
                            if (inside) ++seen.inBody, fault = true;
                            seen.largestShare = std::max(seen.largestShare, PictureShare(camera, *car));
                        }
                        if (fault && seen.first == Vector3()) seen.first = to;
                    }
                    const std::string where = " (first at " + std::to_string(int(seen.first.x)) + ", " + std::to_string(int(seen.first.y)) +
                                              ", " + std::to_string(int(seen.first.z)) + ")";
                    EXPECT_EQ(seen.walled, 0) << "frames with the camera behind a wall" << where;
                    EXPECT_EQ(seen.roofed, 0) << "frames with the camera under the city's geometry" << where;
                    EXPECT_EQ(seen.cut, 0) << "frames with the near plane through a wall" << where;
                    EXPECT_EQ(seen.inObject, 0) << "frames with the camera in a tree or a glass pane" << where;
                    EXPECT_EQ(seen.inBody, 0) << "frames with the camera in the car's body" << where;
                    EXPECT_LT(seen.largestShare, 0.67f) << "the car filled the picture";
                    camera.SetTarget(nullptr);
                    context.vehicles.clear();
                    car.reset();
                }
        }
}

} // namespace
