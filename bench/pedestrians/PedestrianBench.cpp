// The crowd's frame: 64 pedestrians on the pavements of the demo city round 8 player cars; per
// frame the manager's update, one physics sub-step of their bounds updates, their frame update
// (dodging the cars) and the cull, as a share of the 13.33 ms step (thread CPU time, median of
// the frames). The spawn search on a 20,000-node pavement graph: FindSpawnNodes per call as a
// share of the step, beside a full scan of every node with the same test as the baseline.
// Sixteen gunmen aiming at players' cars along a street: their updates in a frame (one sight
// ray each, the rifles firing) as a share of the step, and their sixteen sight rays beside the
// same rays straight through the physics library against the same city and cars.
#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/support/BenchFolder.h"
#include "bench/support/BenchSupport.h"
#include "engine/core/Camera.h"
#include "engine/core/Debugger.h"
#include "engine/core/Engine.h"
#include "engine/core/Thread.h"
#include "game/traffic/PedestrianManager.h"
#include "game/traffic/SpecialPedestrians.h"
#include "game/vehicles/Gunfire.h"
#include "game/vehicles/Rifle.h"
#include "game/world/BoundaryPlane.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/DrivingRules.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"
#include "engine/core/EngineServices.h"
#include "tests/support/WorldLoading.h"
#include "tools/writers/CarWriter.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"
#include "tools/writers/WorldWriter.h"

namespace {

using benchsupport::ThreadSeconds;
using benchsupport::Median;

constexpr float Step = 1.0f / 75.0f;
constexpr double StepMs = 1000.0 / 75.0;
constexpr int Cars = 8;

// The demo city, two kinds of people as the demo tree has them and a taxi, in a temporary
// directory.
struct BenchDir : benchsupport::ScratchFolder {
    BenchDir() : ScratchFolder("pedestrian_bench") {
        for (const char* d : {"Maps", "Pedestrians/PED01", "Pedestrians/PED02", "Pedestrians/PED05"})
            std::filesystem::create_directories(d);
        tools::CityOptions o;
        o.props = false;
        tools::WriteWorld("Maps/World.VQW", tools::GenerateCity(o));
        for (const char* kind : {"PED01", "PED02", "PED05"}) {
            std::FILE* f = std::fopen((std::string("Pedestrians/") + kind + ".VQP").c_str(), "wb");
            if (!f) std::abort();
            std::fclose(f);
            const std::string folder = std::string("Pedestrians/") + kind + "/";
            tools::WriteZkm(SharedString((folder + "Body.ZKM").c_str()), tools::PersonModel("Figure.ZKT"));
            tools::WriteZka(SharedString((folder + "Walk.ZKA").c_str()), tools::WaveAnimation(8, 0.3125f));
            tools::WriteZka(SharedString((folder + "Run.ZKA").c_str()), tools::WaveAnimation(8, 0.15625f));
            tools::WriteZka(SharedString((folder + "Jump.ZKA").c_str()), tools::WaveAnimation(6, 0.1f));
            tools::WriteZka(SharedString((folder + "Idle.ZKA").c_str()), tools::WaveAnimation(8, 0.375f));
        }
        // The gunman's own, as the demo tree has them: a shot a loop of 0.15 s.
        tools::WriteZka(SharedString("Pedestrians/PED05/Fire.ZKA"), tools::WaveAnimation(2, 0.075f));
        tools::WriteZka(SharedString("Pedestrians/PED05/Grab.ZKA"), tools::WaveAnimation(6, 1.0f / 6.0f));
        taxi = benchsupport::WriteTaxi(tools::TaxiCar("Bench taxi"), Vector3(9.0f, 3.5f, 22.0f), 3.5f);
    }
    const CarDefinition* taxi = nullptr;
};

BenchDir& Dir() {
    static BenchDir dir;
    return dir;
}

// Eight player cars in a ring of 400 round the city's centre, rolling slowly round it; the
// crowd on the pavements round them, the camera among them looking along the cars' way.
struct CrowdScene {
    // The frame clock the pedestrians read (their cull keeps one frame's list per kind).
    static const EngineServices& Clocked(uint32_t& frame) {
        static EngineServices services;
        services.frameNumber = &frame;
        return services;
    }
    CrowdScene() : world(session, Clocked(frame)), context(world, session) {
        if (!testing_support::LoadWholeWorld(world)) std::abort();
        context.rules = &rules;
        for (int i = 0; i < Cars; ++i) {
            std::unique_ptr<Vehicle> car = Vehicle::Create(context, Dir().taxi);
            world.physics.AddObject(car.get());
            const float a = float(i) * 6.2831853f / float(Cars);
            car->SetPosition(Vector3(400.0f * std::cos(a), 5.0f, 400.0f * std::sin(a)));
            car->network.flagWord |= VehicleNetwork::PlayerCarFlag;
            context.vehicles.push_back(car.get());
            context.ownedVehicles.push_back(std::move(car));
        }
        camera.SetViewport(Rect{0, 0, 800, 600});
        camera.SetFarPlane(10000.0f);
        camera.RebuildProjection();
        camera.position = Vector3(0, 60, 0);
        camera.positionDirty = camera.orientationDirty = 1;
        camera.Apply();
        manager = std::make_unique<PedestrianManager>(world, people, &context, nullptr);
        manager->Init();
        manager->density = 1.0f;
    }
    ~CrowdScene() {
        manager.reset();
        context.vehicles.clear();
        context.ownedVehicles.clear();
    }
    void Frame() {
        ++frame;
        manager->Update();
        std::vector<Pedestrian*>& active = people.active;
        for (Pedestrian* p : active) p->UpdateBounds(world.physics, Step);
        for (Pedestrian* p : active) p->Update(world, &camera, Step);
        for (Pedestrian* p : active) p->Cull(world, camera);
    }

    uint32_t frame = 0;
    GameSession session;
    World world;
    DrivingRules rules;
    VehicleContext context;
    Camera camera;
    PedestrianCrowd people;
    std::unique_ptr<PedestrianManager> manager;
};

void BM_CrowdFrame(benchmark::State& state) {
    Dir();
    plat::SetEngineRandSeed(3);
    CrowdScene scene;
    for (int i = 0; i < 150; ++i) scene.Frame();  // 64 out
    std::vector<double> times;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        scene.Frame();
        times.push_back(ThreadSeconds() - t0);
    }
    const double ms = Median(times) * 1000.0;
    size_t culled = 0;
    for (const auto& type : scene.people.types) culled += type->drawList.size();
    state.counters["crowd_ms"] = ms;
    state.counters["share_of_step_pct"] = ms / StepMs * 100.0;
    state.counters["active"] = double(scene.people.active.size());
    state.counters["culled"] = double(culled);
}
BENCHMARK(BM_CrowdFrame)->Unit(benchmark::kMillisecond)->Iterations(1500);

// A 20,000-node pavement graph: a 200 x 100 grid 40 apart, each node linked to its row
// neighbours; every tenth node held, every fifteenth restricted.
struct BigGraph {
    BigGraph() {
        graph.Resize(20000);
        for (int i = 0; i < 20000; ++i) {
            RoadNode& n = graph.nodes[size_t(i)];
            n.position = Vector3(float(i % 200) * 40.0f - 4000.0f, 0.0f, float(i / 200) * 40.0f - 2000.0f);
            if (i % 200 != 0) n.links.push_back(&graph.nodes[size_t(i - 1)]);
            if (i % 200 != 199) n.links.push_back(&graph.nodes[size_t(i + 1)]);
            if (i % 10 == 0) n.occupancy = 1;
            if (i % 15 == 0) n.occupancy |= RoadNode::Restricted;
        }
        graph.BuildStrides();
        circles = {SpawnCircle{Vector3(0, 0, 0), 2000.0f * 2000.0f, 1500.0f * 1500.0f},
                   SpawnCircle{Vector3(600, 0, 300), 2000.0f * 2000.0f, 1500.0f * 1500.0f}};
        found.reserve(20000);
    }
    // The baseline: every node, with the same test.
    void FullScan() {
        found.clear();
        for (int32_t i = 0; i < int32_t(graph.nodes.size()); ++i) {
            const RoadNode& node = graph.nodes[size_t(i)];
            if (node.occupancy != 0) continue;
            bool freeLink = false;
            for (const RoadNode* to : node.links) freeLink = freeLink || (to && (to->occupancy & RoadNode::CountMask) == 0);
            if (!freeLink) continue;
            bool inside = false, tooNear = false;
            for (const SpawnCircle& c : circles) {
                const float dx = node.position.x - c.centre.x, dz = node.position.z - c.centre.z;
                const float d2 = dx * dx + dz * dz;
                inside = inside || d2 < c.outerSquared;
                tooNear = tooNear || d2 <= c.innerSquared;
            }
            if (inside && !tooNear) found.push_back(i);
        }
    }
    RoadGraph graph;
    std::vector<SpawnCircle> circles;
    std::vector<int32_t> found;
};

void BM_FindSpawnNodes(benchmark::State& state) {
    plat::SetEngineRandSeed(5);
    BigGraph big;
    std::vector<double> searchTimes, scanTimes;
    size_t searched = 0, scanned = 0;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        big.graph.FindSpawnNodes(big.circles, big.found);
        double t1 = ThreadSeconds();
        searched = big.found.size();
        big.FullScan();
        double t2 = ThreadSeconds();
        scanned = big.found.size();
        searchTimes.push_back(t1 - t0);
        scanTimes.push_back(t2 - t1);
    }
    const double searchUs = Median(searchTimes) * 1e6, scanUs = Median(scanTimes) * 1e6;
    state.counters["find_spawn_us"] = searchUs;
    state.counters["full_scan_us"] = scanUs;
    state.counters["ratio_to_full_scan"] = scanUs > 0.0 ? searchUs / scanUs : 0.0;
    state.counters["share_of_step_pct"] = searchUs / 1000.0 / StepMs * 100.0;
    state.counters["found"] = double(searched);
    state.counters["found_by_scan"] = double(scanned);
}
BENCHMARK(BM_FindSpawnNodes)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Eight players' cars along the city's middle street 400 apart, and two gunmen on the street
// 150 either side of each, in plain sight of it down the street.
constexpr int Gunmen = 16;

struct GunmanScene {
    GunmanScene() : world(session, CrowdScene::Clocked(frame)), context(world, session) {
        if (!testing_support::LoadWholeWorld(world)) std::abort();
        context.rules = &rules;
        for (int i = 0; i < Cars; ++i) {
            std::unique_ptr<Vehicle> car = Vehicle::Create(context, Dir().taxi);
            world.physics.AddObject(car.get());
            const float x = -1600.0f + 400.0f * float(i);
            car->SetPosition(Vector3(x, 5.0f, -30.0f));
            car->network.flagWord |= VehicleNetwork::PlayerCarFlag;
            context.vehicles.push_back(car.get());
            context.ownedVehicles.push_back(std::move(car));
            for (float side : {-150.0f, 150.0f}) {
                PedestrianSpotRecord r;
                r.typeFlag = PedestrianType::kGunman;
                r.position = Vector3(x + side, 2.0f, 30.0f);
                world.records.pedestrianSpots.push_back(r);
            }
        }
        camera.SetViewport(Rect{0, 0, 800, 600});
        camera.SetFarPlane(10000.0f);
        camera.RebuildProjection();
        camera.position = Vector3(0, 60, 0);
        camera.positionDirty = camera.orientationDirty = 1;
        camera.Apply();
        manager = std::make_unique<PedestrianManager>(world, people, &context, nullptr);
        manager->Init();
        manager->Update();
        for (const SpecialSpot& spot : manager->GunmanSpots())
            if (auto* g = dynamic_cast<Gunman*>(spot.pedestrian)) gunmen.push_back(g);
        if (gunmen.size() != size_t(Gunmen)) std::abort();
    }
    ~GunmanScene() {
        SharedGunEffects(context).ReleaseAll();
        manager.reset();
        context.vehicles.clear();
        context.ownedVehicles.clear();
    }
    // The gunmen's part of a game frame (timed: thread seconds); the shots' tracers, which the
    // physics step would collide, are let go after it.
    double Frame() {
        ++frame;
        for (Gunman* g : gunmen) g->UpdateBounds(world.physics, Step);
        const double t0 = ThreadSeconds();
        for (Gunman* g : gunmen) g->Update(world, &camera, Step);
        const double t = ThreadSeconds() - t0;
        SharedGunEffects(context).ReleaseAll();
        return t;
    }
    int Aiming() const {
        int n = 0;
        for (const Gunman* g : gunmen) n += g->GetState() == Gunman::Aiming && g->firing;
        return n;
    }

    uint32_t frame = 0;
    GameSession session;
    World world;
    DrivingRules rules;
    VehicleContext context;
    Camera camera;
    PedestrianCrowd people;
    std::unique_ptr<PedestrianManager> manager;
    std::vector<Gunman*> gunmen;
};

// Each gunman's sight ray at the car he aims at, through the game's sight ray and straight
// through the library: a ray geom of the same length and flags collided with the car's chassis
// box and then, when it meets the car, with the city's static geometry; the target seen when it
// is met nearer than any wall.
struct SightProbe {
    struct Ray {
        Vector3 start, direction;
        PhysicsGeom* target;
    };
    explicit SightProbe(GunmanScene& scene) {
        for (Gunman* g : scene.gunmen) {
            Vector3 direction;
            Vehicle* car = g->FindTarget(direction);
            if (!car) std::abort();
            rays.push_back({SightStart(*g), direction, car->ChassisGeom()});
            dGeomID r = dCreateRay(nullptr, SightRay::Length);
            dGeomRaySetFirstContact(r, 1);
            dGeomRaySetBackfaceCull(r, 1);
            dGeomRaySetClosestHit(r, 1);
            raw.push_back(r);
        }
        city = reinterpret_cast<dGeomID>(scene.world.boundary->GetOuterGeom());
    }
    ~SightProbe() {
        for (dGeomID r : raw) dGeomDestroy(r);
    }
    double Game(GunmanScene& scene) {
        SightRay& ray = SharedSightRay(scene.context);
        PhysicsGeom* walls = scene.world.boundary.get();
        const double t0 = ThreadSeconds();
        seen = 0;
        for (const Ray& r : rays) {
            ray.Set(r.start, r.direction);
            ray.target = r.target;
            seen += ray.HitsTarget(scene.world.physics, walls);
        }
        const double t = ThreadSeconds() - t0;
        ray.target = nullptr;
        return t;
    }
    struct Nearest {
        dContactGeom contact;
        bool any = false;
        float depth = 0.0f;
    };
    static void Near(void* data, dGeomID a, dGeomID b) {
        auto* q = static_cast<Nearest*>(data);
        if (dGeomIsSpace(b)) {
            dSpaceCollide2(a, b, data, &Near);
            return;
        }
        if (dCollide(a, b, 1, &q->contact, sizeof(dContactGeom)) > 0 && (!q->any || q->contact.depth < q->depth)) {
            q->any = true;
            q->depth = float(q->contact.depth);
        }
    }
    double Raw() {
        const double t0 = ThreadSeconds();
        rawSeen = 0;
        for (size_t i = 0; i < rays.size(); ++i) {
            const Ray& r = rays[i];
            dGeomRaySet(raw[i], r.start.x, r.start.y, r.start.z, r.direction.x, r.direction.y, r.direction.z);
            // The car first: a car the ray misses needs no look at the walls.
            Nearest wall, car;
            Near(&car, raw[i], reinterpret_cast<dGeomID>(r.target->GetOuterGeom()));
            if (!car.any) continue;
            Near(&wall, raw[i], city);
            rawSeen += !wall.any || car.depth < wall.depth;
        }
        return ThreadSeconds() - t0;
    }

    std::vector<Ray> rays;
    std::vector<dGeomID> raw;
    dGeomID city = nullptr;
    int seen = 0, rawSeen = 0;
};

void BM_GunmenAiming(benchmark::State& state) {
    Dir();
    plat::SetEngineRandSeed(11);
    GunmanScene scene;
    // Standing, each looks round one update in ten: within a second all have found their cars.
    for (int i = 0; i < 150 && scene.Aiming() < Gunmen; ++i) scene.Frame();
    SightProbe probe(scene);
    std::vector<double> frames, game, raw;
    int aiming = Gunmen;
    for (auto _ : state) {
        frames.push_back(scene.Frame());
        aiming = std::min(aiming, scene.Aiming());
        // Game and raw rays take turns going first.
        if (frames.size() % 2) {
            game.push_back(probe.Game(scene));
            raw.push_back(probe.Raw());
        } else {
            raw.push_back(probe.Raw());
            game.push_back(probe.Game(scene));
        }
    }
    const double ms = Median(frames) * 1000.0, gameUs = Median(game) * 1e6, rawUs = Median(raw) * 1e6;
    state.counters["gunmen_ms"] = ms;
    state.counters["share_of_step_pct"] = ms / StepMs * 100.0;
    state.counters["aiming_least"] = double(aiming);
    state.counters["sight_rays_us"] = gameUs;
    state.counters["raw_rays_us"] = rawUs;
    state.counters["ratio_to_raw_ode"] = rawUs > 0.0 ? gameUs / rawUs : 0.0;
    state.counters["seen"] = double(probe.seen);
    state.counters["seen_raw"] = double(probe.rawSeen);
}
BENCHMARK(BM_GunmenAiming)->Unit(benchmark::kMillisecond)->Iterations(1500);

} // namespace
