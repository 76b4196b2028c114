#include <algorithm>
#include <memory>
#include <set>

#include <ode/ode.h>

#include "tests/physics/PhysicsFixture.h"
#include "tests/support/FrameSchedule.h"

namespace {

using TriMeshTest = PhysicsFixture;

// Two stacked square floors (y = 0 and y = 5), two triangles each, facing up.
void FillStackedFloors(TriMeshGeom& mesh) {
    mesh.Vertices() = {-10, 0, -10, 10, 0, -10, 10, 0, 10, -10, 0, 10,
                       -10, 5, -10, 10, 5, -10, 10, 5, 10, -10, 5, 10};
    mesh.Indices() = {0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6};
}

struct RayHits : CollisionListener {
    RayHits() : CollisionListener(AskFilterContact) {}
    std::vector<std::pair<float, float>> hits; // (depth, y)
    bool FilterContact(PhysicsGeom*, PhysicsGeom*, Vector3* position, Vector3*, float* depth) override {
        hits.emplace_back(*depth, position->y);
        return true;
    }
};

struct TriangleVeto : CollisionListener {
    TriangleVeto() : CollisionListener(AskRayTriangle | AskIgnoreTriangle) {}
    std::set<int32_t> blocked;
    std::vector<int32_t> asked;
    bool AcceptRayTriangle(PhysicsGeom*, PhysicsGeom*, int32_t triangle, float, float) override {
        asked.push_back(triangle);
        return !blocked.count(triangle);
    }
    bool IgnoreTriangle(PhysicsGeom*, PhysicsGeom*, int32_t triangle) override { return blocked.count(triangle) != 0; }
};

TEST_F(TriMeshTest, RayReportsTheNearestHitAsTheDeepest) {
    TriMeshGeom mesh;
    FillStackedFloors(mesh);
    ASSERT_TRUE(mesh.Build());
    EXPECT_EQ(mesh.TriangleCount(), 4);
    TriangleVeto veto;
    mesh.listeners.push_back(&veto);

    for (bool closestHit : {false, true}) {
        SCOPED_TRACE(closestHit);
        RayGeom ray(30.0f);
        ray.flags = PhysicsGeom::OneSided | PhysicsGeom::AlwaysCollide;
        ray.Set(Vector3(1, 20, 2), Vector3(0, -1, 0));
        ray.SetParams(false, false);
        ray.SetClosestHit(closestHit);
        RayHits hits;
        ray.listeners.push_back(&hits);
        ASSERT_TRUE(world.TestPair(&ray, &mesh));
        ASSERT_FALSE(hits.hits.empty());
        const auto deepest = *std::max_element(hits.hits.begin(), hits.hits.end());
        EXPECT_NEAR(deepest.second, 5.0f, 1e-4f);   // the upper floor is nearer
        EXPECT_NEAR(deepest.first, 30.0f - 15.0f, 1e-4f);
        for (const auto& h : hits.hits) EXPECT_NEAR(h.first, 30.0f - (20.0f - h.second), 1e-4f);
    }
    EXPECT_FALSE(veto.asked.empty());

    // A ray listener on the mesh can drop triangles: with the upper floor refused, the lower
    // one is the nearest hit.
    veto.blocked = {2, 3};
    RayGeom ray(30.0f);
    ray.flags = PhysicsGeom::OneSided | PhysicsGeom::AlwaysCollide;
    ray.Set(Vector3(1, 20, 2), Vector3(0, -1, 0));
    RayHits hits;
    ray.listeners.push_back(&hits);
    ASSERT_TRUE(world.TestPair(&ray, &mesh));
    const auto deepest = *std::max_element(hits.hits.begin(), hits.hits.end());
    EXPECT_NEAR(deepest.second, 0.0f, 1e-4f);
    world.Step(H);
}

// A floor whose triangles belong to another mission variant: a dropped sphere rests on it only
// while the variant is active; the sphere's listener hears which triangles it touches.
TEST_F(TriMeshTest, IgnoredTrianglesLetASphereFallThrough) {
    struct Toucher : CollisionListener {
        Toucher() : CollisionListener(AskOnTriangles) {}
        int notified = 0;
        void OnTriangles(PhysicsGeom* mesh, PhysicsGeom*, const int32_t* triangles, int32_t count) override {
            EXPECT_TRUE(mesh->IsTriMesh());
            EXPECT_GT(count, 0);
            EXPECT_GE(triangles[0], 0);
            ++notified;
        }
    };
    for (bool variantActive : {true, false}) {
        SCOPED_TRACE(variantActive);
        TriMeshGeom mesh;
        mesh.Vertices() = {-10, 0, -10, 10, 0, -10, 10, 0, 10, -10, 0, 10};
        mesh.Indices() = {0, 2, 1, 0, 3, 2};
        ASSERT_TRUE(mesh.Build());
        TriangleVeto variant;
        if (!variantActive) variant.blocked = {0, 1};
        mesh.listeners.push_back(&variant);
        mesh.AddToWorld(world);
        SphereGeom ball(1.0f);
        Toucher toucher;
        ball.listeners.push_back(&toucher);
        RigidBody body(world);
        body.SetGeom(&ball);
        body.SetPosition(Vector3(1, 3, 1));
        ball.AddToWorld(world);
        body.Enable();
        Run(75);
        if (variantActive) {
            EXPECT_NEAR(body.GetPosition().y, 1.0f, 0.1f);
            EXPECT_GT(toucher.notified, 0);
        } else {
            EXPECT_LT(body.GetPosition().y, -50.0f);
        }
        body.SetGeom(nullptr);
    }
}

// A closed box of triangles facing out (a thick wall) and, in the same mesh as in a city, the
// floor y = 0 in front of it from x = -500.
void FillWall(TriMeshGeom& mesh, const Vector3& low, const Vector3& high) {
    mesh.Vertices().clear();
    for (int i = 0; i < 8; ++i) {
        mesh.Vertices().push_back((i & 1) ? high.x : low.x);
        mesh.Vertices().push_back((i & 2) ? high.y : low.y);
        mesh.Vertices().push_back((i & 4) ? high.z : low.z);
    }
    const int32_t quads[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    mesh.Indices().clear();
    for (const auto& q : quads)
        for (int32_t k : {q[0], q[1], q[2], q[0], q[2], q[3]}) mesh.Indices().push_back(k);
    // Turn each triangle to face away from the box's middle.
    const Vector3 middle = (low + high) * 0.5f;
    auto vertex = [&](int32_t i) {
        const float* v = &mesh.Vertices()[size_t(i) * 3];
        return Vector3(v[0], v[1], v[2]);
    };
    for (size_t t = 0; t < mesh.Indices().size(); t += 3) {
        const Vector3 a = vertex(mesh.Indices()[t]), b = vertex(mesh.Indices()[t + 1]), c = vertex(mesh.Indices()[t + 2]);
        if (Vector3::Dot(Vector3::Cross(b - a, c - a), (a + b + c) * (1.0f / 3.0f) - middle) < 0.0f)
            std::swap(mesh.Indices()[t + 1], mesh.Indices()[t + 2]);
    }
    for (float v : {-500.0f, 0.0f, low.z, low.x, 0.0f, low.z, low.x, 0.0f, high.z, -500.0f, 0.0f, high.z})
        mesh.Vertices().push_back(v);
    for (int32_t k : {8, 10, 9, 8, 11, 10}) mesh.Indices().push_back(k);
}

// A ball (a car's wheel: radius 3.5) driven at a thick wall moves more than its radius in a step
// at speed; the mesh reports nothing for a ball whose centre is behind a face, so without more it
// could pass the face between two collisions and sit inside the wall or come out beyond. It stops
// in front of the wall, head on or at a slant, at uneven frame times.
TEST_F(TriMeshTest, AFastBallStopsAtAThickWallAtUnevenFrameTimes) {
    struct Case {
        const char* name;
        float mass, speed, slant; // slant: radians off head-on, in the floor's plane
    };
    const Case cases[] = {
        {"slow", 1.0f, 200.0f, 0.0f},          // less than its radius a step: the mesh alone holds it
        {"fast", 1.0f, 830.0f, 0.0f},
        {"fast at a slant", 1.0f, 830.0f, 0.6f},
        {"very fast", 1.0f, 2500.0f, 0.0f},
    };
    const float front = 100.0f, radius = 3.5f;
    TriMeshGeom wall;
    FillWall(wall, Vector3(front, 0, -1000), Vector3(front + 40.0f, 60, 1000));
    ASSERT_TRUE(wall.Build());
    wall.AddToWorld(world);
    const testing_support::FrameSchedule frames = testing_support::UnevenFrames();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SphereGeom ball(radius);
        RigidBody body(world);
        body.SetMass(c.mass);
        body.SetSphereInertia(radius);
        body.SetGeom(&ball);
        body.SetPosition(Vector3(front - 150.0f, radius, 0));
        ball.AddToWorld(world);
        body.Enable();
        body.SetLinearVelocity(Vector3(std::cos(c.slant), 0, std::sin(c.slant)) * c.speed);
        float furthest = -1e9f;
        for (int32_t f = 0; f < frames.FrameAt(1.0f); ++f) {
            world.Simulate(frames(f), 75.0f, 1.0f);
            furthest = std::max(furthest, body.GetPosition().x);
        }
        // Its centre never passes the face: it is not inside the wall or beyond it.
        EXPECT_LT(furthest, front);
        EXPECT_GT(body.GetPosition().y, 0.0f);
        body.SetGeom(nullptr);
        ball.RemoveFromWorld(world);
    }
}

// A car's chassis box (mass 250, 44 x 14 x 18) slid into a wall on the floor before it, square or
// turned, against a mesh as in a city and against planes, with and without a listener filtering
// its contacts (which hands them on in single precision, as a car's own listener does): pressed
// flat to the wall and the floor at four corners each, with friction bounded by the surfaces' force
// limit, it never leaves the library's exact solver a system it cannot solve.
TEST_F(TriMeshTest, ABoxPressedFlatToAWallAndTheFloorLeavesTheSolverSound) {
    struct Passer : CollisionListener {
        Passer() : CollisionListener(AskFilterContact) {}
        bool FilterContact(PhysicsGeom*, PhysicsGeom*, Vector3*, Vector3*, float*) override { return true; }
    } passer;
    SurfaceMaterial ground(100.0f), metal(100.0f); // a force limit of 10000 a friction row
    const float front = 100.0f;
    const Vector3 half(22, 7, 9);
    const testing_support::FrameSchedule frames = testing_support::UnevenFrames();
    for (bool mesh : {true, false}) {
        TriMeshGeom city;
        std::unique_ptr<PlaneGeom> floorPlane, wallPlane;
        if (mesh) {
            FillWall(city, Vector3(front, 0, -1000), Vector3(front + 40.0f, 60, 1000));
            ASSERT_TRUE(city.Build());
            city.SetSurface(&ground);
            city.AddToWorld(world);
        } else {
            floorPlane = std::make_unique<PlaneGeom>(0.0f, 1.0f, 0.0f, 0.0f);
            wallPlane = std::make_unique<PlaneGeom>(-1.0f, 0.0f, 0.0f, -front);
            for (PlaneGeom* plane : {floorPlane.get(), wallPlane.get()}) {
                plane->SetSurface(&ground);
                plane->AddToWorld(world);
            }
        }
        for (bool filtered : {false, true}) {
            for (float speed : {200.0f, 300.0f, 400.0f}) {
                for (float yaw : {0.0f, 0.3f}) {
                    SCOPED_TRACE(testing::Message() << (mesh ? "mesh" : "planes") << (filtered ? ", filtered" : "")
                                                    << ", " << speed << " u/s, yaw " << yaw);
                    Box& box = MakeBox(Vector3(front - half.x - 0.5f * speed, half.y - 0.1f, 0), half, 250.0f);
                    box.geom->SetSurface(&metal);
                    if (filtered) box.geom->listeners.push_back(&passer);
                    box.body->SetOrientation(Quaternion(Vector3(0, 1, 0), yaw));
                    box.body->SetLinearVelocity(Vector3(speed, 0, 0));
                    for (int32_t f = 0; f < frames.FrameAt(1.5f); ++f) world.Simulate(frames(f), 75.0f, 1.0f);
                    EXPECT_FALSE(log.Contains("LCP internal error"));
                    EXPECT_LT(box.body->GetPosition().x, front);
                    log.Clear();
                    box.geom->RemoveFromWorld(world);
                    box.body->SetGeom(nullptr);
                    boxes.clear();
                }
            }
        }
        if (mesh) city.RemoveFromWorld(world);
        for (PlaneGeom* plane : {floorPlane.get(), wallPlane.get()})
            if (plane) plane->RemoveFromWorld(world);
    }
}

// One scene of every kind of pair a street has: a ball driven at a wall fast enough for the
// swept contact, a box dropped on the floor, a small no-response box dropped on it, a ball with no
// material rolling along the floor, all on a mesh with a soft, bouncy surface. With silentListener
// each moving geom has a listener that asks nothing.
struct StreetScene {
    struct Thing {
        std::unique_ptr<PhysicsGeom> geom;
        std::unique_ptr<RigidBody> body;
    };
    SurfaceMaterial ground{1.0f}, rubber{0.9f};
    TriMeshGeom wall;
    std::vector<Thing> things;
    CollisionListener silent{0};

    StreetScene(PhysicsWorld& world, bool silentListener) {
        ground.bounce = 0.2f;
        ground.bounceVelocity = 10.0f;
        ground.softErp = 0.3f;
        ground.softCfm = 0.001f;
        rubber.slip = 0.01f;
        FillWall(wall, Vector3(100, 0, -1000), Vector3(140, 60, 1000));
        EXPECT_TRUE(wall.Build());
        wall.SetSurface(&ground);
        wall.AddToWorld(world);
        auto add = [&](std::unique_ptr<PhysicsGeom> geom, const Vector3& at, const Vector3& velocity, bool material,
                       bool noResponse) {
            Thing t;
            t.geom = std::move(geom);
            t.body = std::make_unique<RigidBody>(world);
            t.body->SetMass(2.0f);
            t.body->SetSphereInertia(3.5f);
            t.body->SetGeom(t.geom.get());
            t.body->SetPosition(at);
            if (material) t.geom->SetSurface(&rubber);
            if (silentListener) t.geom->listeners.push_back(&silent);
            t.geom->AddToWorld(world);
            t.body->Enable();
            if (noResponse) t.body->SetNoResponse();
            t.body->SetLinearVelocity(velocity);
            things.push_back(std::move(t));
        };
        add(std::make_unique<SphereGeom>(3.5f), Vector3(-50, 3.5f, 0), Vector3(900, 0, 0), true, false);
        add(std::make_unique<BoxGeom>(Vector3(4, 4, 4)), Vector3(0, 6, 40), Vector3(0, 0, 0), true, false);
        add(std::make_unique<BoxGeom>(Vector3(1.5f, 1.5f, 1.5f)), Vector3(0.5f, 20, 40.5f), Vector3(0, 0, 0), true, true);
        add(std::make_unique<SphereGeom>(3.0f), Vector3(-200, 3.0f, -40), Vector3(60, 0, 10), false, false);
    }
    ~StreetScene() {
        for (Thing& t : things) t.body->SetGeom(nullptr);
    }
};

// A pair nobody listens to takes a shorter way from the library's contacts to joints; it must
// make exactly the joints the general way makes. Two worlds step the same scene at uneven frame
// times, one with a listener that asks nothing on every moving geom (the general way), and
// every body stays bit for bit where its twin is.
TEST_F(TriMeshTest, PairsNobodyListensToMoveExactlyAsPairsWithASilentListener) {
    PhysicsWorld twin;
    twin.CreateSpace(Vector3(0, 0, 0), Vector3(2000, 2000, 2000), 5);
    twin.SetGravity(Vector3(0, -Gravity, 0));
    StreetScene plain(world, false), listened(twin, true);
    const testing_support::FrameSchedule frames = testing_support::UnevenFrames();
    uint32_t joints = 0;
    for (int32_t f = 0; f < frames.FrameAt(1.5f); ++f) {
        world.Simulate(frames(f), 75.0f, 1.0f);
        twin.Simulate(frames(f), 75.0f, 1.0f);
        ASSERT_EQ(world.Stats().joints, twin.Stats().joints) << "frame " << f;
        joints += world.Stats().joints;
        for (size_t i = 0; i < plain.things.size(); ++i) {
            SCOPED_TRACE(i);
            RigidBody& a = *plain.things[i].body;
            RigidBody& b = *listened.things[i].body;
            ASSERT_EQ(a.GetPosition().x, b.GetPosition().x) << "frame " << f;
            ASSERT_EQ(a.GetPosition().y, b.GetPosition().y) << "frame " << f;
            ASSERT_EQ(a.GetPosition().z, b.GetPosition().z) << "frame " << f;
            ASSERT_EQ(a.GetLinearVelocity().x, b.GetLinearVelocity().x) << "frame " << f;
            ASSERT_EQ(a.GetLinearVelocity().y, b.GetLinearVelocity().y) << "frame " << f;
        }
    }
    EXPECT_GT(joints, 0u);
    // The scene did what it is for: the fast ball was stopped in front of the wall; the
    // no-response box, which the big one meets as a fixed obstacle but never pushes, went
    // through it to the floor.
    EXPECT_LT(plain.things[0].body->GetPosition().x, 100.0f);
    EXPECT_NEAR(plain.things[2].body->GetPosition().y, 1.5f, 0.1f);
}

// The mesh asks per triangle only while somebody listens: listeners that join a pair already
// colliding are heard from the next step, and the mesh forgets the ones that leave.
TEST_F(TriMeshTest, ListenersJoiningAndLeavingAMeshInContactAreHeard) {
    struct Toucher : CollisionListener {
        Toucher() : CollisionListener(AskOnTriangles) {}
        int notified = 0;
        void OnTriangles(PhysicsGeom*, PhysicsGeom*, const int32_t*, int32_t) override { ++notified; }
    };
    TriMeshGeom mesh;
    mesh.Vertices() = {-10, 0, -10, 10, 0, -10, 10, 0, 10, -10, 0, 10};
    mesh.Indices() = {0, 2, 1, 0, 3, 2};
    ASSERT_TRUE(mesh.Build());
    mesh.AddToWorld(world);
    SphereGeom ball(1.0f);
    RigidBody body(world);
    body.SetGeom(&ball);
    body.SetPosition(Vector3(1, 1.5f, 1));
    ball.AddToWorld(world);
    body.Enable();
    Run(30); // resting, nobody listening
    ASSERT_NEAR(body.GetPosition().y, 1.0f, 0.1f);

    Toucher toucher;
    ball.listeners.push_back(&toucher);
    Run(5);
    EXPECT_GT(toucher.notified, 0);
    ball.listeners.clear();
    const int heard = toucher.notified;
    Run(5);
    EXPECT_EQ(toucher.notified, heard);
    EXPECT_NEAR(body.GetPosition().y, 1.0f, 0.1f);

    TriangleVeto veto;
    veto.blocked = {0, 1};
    mesh.listeners.push_back(&veto);
    Run(75);
    EXPECT_LT(body.GetPosition().y, -50.0f);
    body.SetGeom(nullptr);
}

TEST_F(TriMeshTest, BuildValidatesTheArrays) {
    // Empty: builds without collision data and stays out of every space.
    TriMeshGeom empty;
    EXPECT_TRUE(empty.Build());
    EXPECT_FALSE(empty.IsBuilt());
    empty.AddToWorld(world);
    world.PreStep();
    EXPECT_EQ(world.Stats().geoms, 0u);
    world.Collide();
    EXPECT_EQ(empty.GetTriangleNormal(0), Vector3());

    const struct {
        const char* name;
        std::vector<float> vertices;
        std::vector<int32_t> indices;
    } broken[] = {
        {"index past the vertices", {0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 1, 3}},
        {"negative index", {0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, -1, 2}},
        {"index count not a multiple of 3", {0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 1, 2, 0}},
        {"ragged vertex array", {0, 0, 0, 1, 0}, {0, 0, 0}},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        TriMeshGeom mesh;
        mesh.Vertices() = b.vertices;
        mesh.Indices() = b.indices;
        log.Clear();
        EXPECT_FALSE(mesh.Build());
        EXPECT_FALSE(mesh.IsBuilt());
        EXPECT_TRUE(log.Contains("Triangle mesh refused"));
    }

    TriMeshGeom mesh;
    mesh.Vertices() = {0, 0, 0, 3, 0, 0, 0, 0, 3};
    mesh.Indices() = {0, 2, 1};
    ASSERT_TRUE(mesh.Build());
    // Emptied and rebuilt: leaves the space and its old triangles with it; filled again, it
    // comes back into the world it was added to.
    mesh.AddToWorld(world);
    world.PreStep();
    EXPECT_EQ(world.Stats().geoms, 1u);
    mesh.Indices().clear();
    EXPECT_TRUE(mesh.Build());
    EXPECT_FALSE(mesh.IsBuilt());
    world.PreStep();
    EXPECT_EQ(world.Stats().geoms, 0u);
    EXPECT_EQ(mesh.GetTriangleNormal(0), Vector3());
    mesh.Indices() = {0, 2, 1};
    ASSERT_TRUE(mesh.Build());
    world.PreStep();
    EXPECT_EQ(world.Stats().geoms, 1u);
    mesh.RemoveFromWorld(world);
    EXPECT_TRUE(mesh.IsTriMesh());
    EXPECT_FALSE(mesh.IsRay());
    const Vector3 n = mesh.GetTriangleNormal(0);
    EXPECT_NEAR(n.y, 1.0f, 1e-6f);
    const Vector3 c = mesh.GetTriangleCentre(0);
    EXPECT_NEAR(c.x, 1.0f, 1e-6f);
    EXPECT_NEAR(c.z, 1.0f, 1e-6f);
    EXPECT_EQ(mesh.GetTriangleCentre(1), Vector3());
}

// An owner's shape wrapped in a geometry transform: shape questions go to the shape inside,
// placement and spaces to the transform.
struct TransformedRay : PhysicsGeom {
    explicit TransformedRay(float length) {
        flags |= Transformed;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        dGeomID transform = dCreateGeomTransform(nullptr);
        dGeomTransformSetCleanup(transform, 1);
        dGeomTransformSetGeom(transform, dCreateRay(nullptr, length));
#pragma GCC diagnostic pop
        Adopt(transform);
    }
};

TEST_F(TriMeshTest, TransformedGeomAnswersForTheShapeInside) {
    TransformedRay wrapped(12.0f);
    EXPECT_TRUE(wrapped.IsRay());
    EXPECT_FALSE(wrapped.IsTriMesh());
    EXPECT_NE(wrapped.GetOdeGeom(), wrapped.GetOuterGeom());
    EXPECT_EQ(PhysicsGeom::FromOde(wrapped.GetOdeGeom()), &wrapped);
    EXPECT_EQ(dGeomRayGetLength(wrapped.GetOdeGeom()), 12.0);
    wrapped.SetPosition(Vector3(1, 2, 3));
    EXPECT_EQ(wrapped.GetPosition(), Vector3(1, 2, 3));
    wrapped.AddToWorld(world);
    world.PreStep();
    EXPECT_EQ(world.Stats().geoms, 1u);
    wrapped.RemoveFromWorld(world);
}

TEST_F(TriMeshTest, GeomBoundsAndShapes) {
    BoxGeom box(Vector3(1, 2, 3));
    EXPECT_EQ(box.GetHalfExtents(), Vector3(1, 2, 3));
    BoundingBox bounds;
    box.GetBounds(bounds);
    EXPECT_EQ(bounds.halfExtents, Vector3(1, 2, 3));
    SphereGeom sphere(1.0f);
    sphere.SetPosition(Vector3(10, 0, 0));
    sphere.GetBounds(bounds);
    EXPECT_EQ(bounds.centre, Vector3(10, 0, 0));
    EXPECT_EQ(bounds.halfExtents, Vector3(1, 1, 1));
    RayGeom ray(7.0f);
    EXPECT_TRUE(ray.IsRay());
    EXPECT_EQ(ray.GetLength(), 7.0f);
    // A plane cannot be moved or bound; asking must not kill the process.
    PlaneGeom plane(0, 1, 0, 0);
    RigidBody body(world);
    plane.SetPosition(Vector3(1, 2, 3));
    plane.SetBody(&body);
    EXPECT_EQ(plane.GetBody(), nullptr);
    // Adding twice, removing twice.
    sphere.AddToWorld(world);
    sphere.AddToWorld(world);
    world.PreStep();
    EXPECT_EQ(world.Stats().geoms, 1u);
    sphere.RemoveFromWorld(world);
    sphere.RemoveFromWorld(world);
    world.PreStep();
    EXPECT_EQ(world.Stats().geoms, 0u);
}

} // namespace
