/*
 * Keeps the shared pedestrian crowd and places its people round the cars. A PedestrianCrowd
 * outlives managers: it holds the kinds, the pool of ordinary pedestrians, their free and active
 * lists and the site, and records which manager owns it. Each new manager loads what is missing,
 * points the site at its world and takes ownership; its destructor hands the site back emptied.
 * Each update builds spawn circles from the cars, recycles far pedestrians and places at most one,
 * then keeps special pedestrians standing at their spots while a human player is near. Draw
 * renders and empties each kind's draw list.
 */
#include "game/traffic/PedestrianManager.h"

#include <cmath>

#include "engine/core/Debugger.h"
#include "engine/render/Mesh.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/MeshFactory.h"
#include "game/traffic/SpecialPedestrians.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

namespace {

// Builds one kind of special pedestrian; Update passes its instances as the SpecialMaker for each
// category.
template <class Kind>
std::unique_ptr<Pedestrian> Make(PedestrianType& type, PedestrianSite& site) {
    return std::make_unique<Kind>(type, site);
}

// Whether a body of the kinds or a pedestrian's pose of one was built by the renderer.
bool BuiltBy(const PedestrianCrowd& crowd, const RenderFacility* renderer) {
    // A null mesh counts as not built by this renderer.
    auto by = [renderer](const D3D8Mesh* m) { return m && m->MadeBy(renderer); };
    for (const auto& t : crowd.types)
        if (by(t->body)) return true;
    for (const auto& p : crowd.pool)
        if (by(p->Pose())) return true;
    return false;
}

}  // namespace

PedestrianCrowd::PedestrianCrowd() {
    // The kinds' bodies go with the renderer that built them. With no manager holding the
    // crowd it goes whole, and the next manager makes it again under the renderer of the time;
    // a manager still holding it keeps its people (their poses draw nothing from now on), the
    // kinds let go of their bodies at once, and the crowd is made again after that manager.
    disconnectListener_ = MeshFactory::Instance().AddDisconnectListener([this](const RenderFacility* renderer) {
        // Another renderer's disconnection leaves the crowd as it is.
        if (!BuiltBy(*this, renderer)) return;
        if (!owner) {
            Release();
            return;
        }
        for (const auto& t : types) {
            // Only the kinds' bodies go; pooled pedestrians keep their poses, and rendererGone
            // makes the next manager rebuild the crowd once this one has given it up.
            delete t->body;
            t->body = nullptr;
        }
        rendererGone = true;
    });
}

PedestrianCrowd::~PedestrianCrowd() {
    MeshFactory::Instance().RemoveDisconnectListener(disconnectListener_);
    Release();
}

void PedestrianCrowd::Release() {
    // The raw pointer lists go first, then the pool, and only then the kinds and the site that
    // each pooled pedestrian refers to.
    free.clear();
    active.clear();
    pool.clear();
    mobs.clear();
    shows.clear();
    gunmen.clear();
    types.clear();
    site.reset();
    // Owner and renderer flag are cleared, so the next manager starts from nothing and loads the
    // kinds again.
    owner = nullptr;
    rendererGone = false;
}

bool PedestrianManager::IsHumanPlayer(const Vehicle& car) {
    return (car.network.flagWord & VehicleNetwork::PlayerCarFlag) != 0;
}

void PedestrianManager::SetEvents(StreetEvents* events) {
    PedestrianCrowd& crowd = crowd_;
    // A manager that no longer owns the crowd cannot redirect the current owner's events.
    if (crowd.site && crowd.owner == this) crowd.site->events = events;
}

PedestrianManager::PedestrianManager(World& world, PedestrianCrowd& crowd, VehicleContext* vehicles,
                                     StreetEvents* events)
    : world_(world), crowd_(crowd) {
    // A crowd whose renderer left while a manager held it is rebuilt here, now that no manager
    // holds it.
    if (crowd.rendererGone && !crowd.owner) crowd.Release();
    Debugger::Instance().Log(3, "PEDS 1");
    if (crowd.types.empty()) crowd.types = LoadPedestrianTypes(world.engine);
    Debugger::Instance().Log(3, "PEDS 2");
    if (!crowd.site) crowd.site = std::make_unique<PedestrianSite>();
    // The site is pointed at this world even when reused, so pedestrians made under an earlier
    // manager reach the current game.
    crowd.site->world = &world;
    crowd.site->vehicles = vehicles;
    crowd.site->events = events;
    crowd.owner = this;
    // The pool is filled once per crowd and reused by later managers; kinds are chosen as for the
    // fares: ordinary ones at random, else in turn.
    if (!crowd.types.empty() && crowd.pool.empty()) {
        std::vector<PedestrianType*> ordinary;
        for (const auto& t : crowd.types)
            if (t->IsOrdinary()) ordinary.push_back(t.get());
        for (int32_t i = 0; i < kPoolSize; ++i) {
            PedestrianType* type = ordinary.empty() ? crowd.types[size_t(i) % crowd.types.size()].get()
                                                    : ordinary[size_t(RandomBelow(int32_t(ordinary.size())))];
            crowd.pool.push_back(std::make_unique<Pedestrian>(*type, *crowd.site));
            crowd.free.push_back(crowd.pool.back().get());
        }
    }
    Debugger::Instance().Log(3, "PEDS 3");
    circles_.reserve(16);
    spawnNodes_.reserve(256);
    playerPoints_.reserve(16);
    ReadSpecialSpots();
}

void PedestrianManager::ReadSpecialSpots() {
    // Reads once: any spot already listed means the records were taken. Records of other type
    // flags are skipped.
    if (!gunmanSpots_.empty() || !mobSpots_.empty() || !showSpots_.empty()) return;
    for (const PedestrianSpotRecord& r : world_.records.pedestrianSpots) {
        if (r.typeFlag == PedestrianType::kGunman) gunmanSpots_.push_back(SpecialSpot{r.position, nullptr});
        else if (r.typeFlag == PedestrianType::kMob) mobSpots_.push_back(SpecialSpot{r.position, nullptr});
        else if (r.typeFlag == PedestrianType::kShow) showSpots_.push_back(SpecialSpot{r.position, nullptr});
    }
}

PedestrianManager::~PedestrianManager() {
    Reset();
    PedestrianCrowd& crowd = crowd_;
    // Only the owner clears the site; a manager constructed later has already taken the crowd over
    // and keeps it.
    if (crowd.site && crowd.owner == this) {
        crowd.owner = nullptr;
        // The bodies belong to this world's physics.
        crowd.site->freeBodies.clear();
        // freeBodies is cleared first since it points into bodies.
        crowd.site->bodies.clear();
        crowd.site->world = nullptr;
        crowd.site->vehicles = nullptr;
        crowd.site->events = nullptr;
    }
}

void PedestrianManager::Init() {
    Debugger::Instance().Log(3, "PEDS INIT 1");
    PedestrianCrowd& crowd = crowd_;
    // Each category list is filled once from the kinds whose flags have its bit; a list already
    // filled is kept.
    auto fill = [&](std::vector<PedestrianType*>& list, uint8_t flag) {
        if (!list.empty()) return;
        for (const auto& t : crowd.types)
            if (t->flags & flag) list.push_back(t.get());
    };
    fill(crowd.mobs, PedestrianType::kMob);
    fill(crowd.shows, PedestrianType::kShow);
    fill(crowd.gunmen, PedestrianType::kGunman);
    // A game's set-up makes its manager before the world is read: the places come with it.
    ReadSpecialSpots();
    Debugger::Instance().Log(3, "PEDS INIT 7");
}

void PedestrianManager::Reset() {
    PedestrianCrowd& crowd = crowd_;
    while (!crowd.active.empty()) RecyclePedestrian(0);
    for (SpecialSpot& s : gunmanSpots_) RemoveSpecial(s, freeGunmen_);
    for (SpecialSpot& s : mobSpots_) RemoveSpecial(s, freeMobs_);
    for (SpecialSpot& s : showSpots_) RemoveSpecial(s, freeShows_);
    // Draw lists are emptied too, so no pedestrian taken out of the world stays listed to draw.
    for (const auto& t : crowd.types) t->drawList.clear();
}

void PedestrianManager::RecyclePedestrian(size_t index) {
    PedestrianCrowd& crowd = crowd_;
    // Out of range: nothing happens.
    if (index >= crowd.active.size()) return;
    Pedestrian* p = crowd.active[index];
    world_.Remove(p);
    world_.physics.RemoveObject(p);
    crowd.active.erase(crowd.active.begin() + std::ptrdiff_t(index));
    crowd.free.push_back(p);
}

void PedestrianManager::Update() {
    circles_.clear();
    playerPoints_.clear();
    PedestrianCrowd& crowd = crowd_;
    if (crowd.site && crowd.site->vehicles) {
        for (Vehicle* car : crowd.site->vehicles->vehicles) {
            if (!car) continue;
            if (IsHumanPlayer(*car)) playerPoints_.push_back(car->GetPosition());
            SpawnCircle c;
            // The circle sits where the car will be in half a second: a car at (0,0,0) going 20 a
            // second along x centres it at (10,0,0).
            c.centre = car->GetPosition() + car->GetLinearVelocity() * 0.5f;
            // Only human players' cars get an outer radius; other cars' circles have 0 there.
            c.outerSquared = IsHumanPlayer(*car) ? kSpawnOuterSquared : 0.0f;
            c.innerSquared = kSpawnInnerSquared;
            circles_.push_back(c);
        }
    }
    Populate(circles_);
    // Special pedestrians are placed only by the manager that owns the crowd and its site.
    if (crowd.site && crowd.owner == this) {
        PlaceSpecialPedestrians(mobSpots_, freeMobs_, crowd.mobs, playerPoints_, kSpecialRadiusSquared, &Make<RocketThrower>);
        PlaceSpecialPedestrians(showSpots_, freeShows_, crowd.shows, playerPoints_, kSpecialRadiusSquared, &Make<ShowPedestrian>);
        PlaceSpecialPedestrians(gunmanSpots_, freeGunmen_, crowd.gunmen, playerPoints_, kSpecialRadiusSquared, &Make<Gunman>);
    }
}

void PedestrianManager::RemoveSpecial(SpecialSpot& spot, std::vector<Pedestrian*>& free) {
    if (!spot.pedestrian) return;
    world_.Remove(spot.pedestrian);
    world_.physics.RemoveObject(spot.pedestrian);
    free.push_back(spot.pedestrian);
    spot.pedestrian = nullptr;
}

void PedestrianManager::PlaceSpecialPedestrians(std::vector<SpecialSpot>& spots, std::vector<Pedestrian*>& free,
                                                const std::vector<PedestrianType*>& category,
                                                const std::vector<Vector3>& points, float radiusSquared,
                                                SpecialMaker make) {
    PedestrianCrowd& crowd = crowd_;
    for (SpecialSpot& spot : spots) {
        bool near = false;
        // Near means within the radius of some human player's current car position, not of the
        // predicted spawn circles.
        for (const Vector3& p : points) near = near || (spot.position - p).LengthSquared() < radiusSquared;
        if (!near) {
            RemoveSpecial(spot, free);
            continue;
        }
        // An occupied spot keeps its pedestrian.
        if (spot.pedestrian) continue;
        Pedestrian* p = nullptr;
        if (!free.empty()) {
            p = free.front();
            free.erase(free.begin());
        } else {
            // With no kind of the category or no site, placing stops for all remaining spots this
            // update.
            if (category.empty() || !crowd.site) return;
            // New specials are owned by this manager's specialPool_ and come back through its free
            // list after removal.
            specialPool_.push_back(make(*category[size_t(RandomBelow(int32_t(category.size())))], *crowd.site));
            p = specialPool_.back().get();
        }
        // No route: it stays where it is put.
        p->PutOnRoute(nullptr, nullptr);
        world_.physics.AddObject(p);
        world_.Add(p);
        const float angle = RandomFloat(0.0f, 6.2831853f);
        // Angle 0 faces (0,0,-1), the default facing; an angle of pi/2 faces (1,0,0). The
        // orientation turns the body about y by the same angle, sign matched.
        p->Face(Vector3(std::sin(angle), 0.0f, -std::cos(angle)));
        p->SetOrientation(Quaternion(Vector3(0.0f, 1.0f, 0.0f), -angle));
        p->SetPosition(spot.position + Vector3(0.0f, 10.0f, 0.0f));
        spot.pedestrian = p;
    }
}

void PedestrianManager::Populate(const std::vector<SpawnCircle>& circles) {
    PedestrianCrowd& crowd = crowd_;
    // Backwards, since each recycle erases and shifts the later entries.
    for (size_t i = crowd.active.size(); i-- > 0;) {
        const Vector3 at = crowd.active[i]->GetPosition();
        bool near = false;
        for (const SpawnCircle& c : circles) {
            const float dx = at.x - c.centre.x, dy = at.y - c.centre.y, dz = at.z - c.centre.z;
            // Full 3-D squared distance to each circle centre; a single near circle keeps it.
            if (dx * dx + dy * dy + dz * dz < kDespawnSquared) near = true;
        }
        if (!near) RecyclePedestrian(i);
    }
    // Places only while more than (1 - density) of the pool is free: at density 0.75 with a pool
    // of 40, more than 10 must be free, so at most about 30 walk.
    if (!((1.0f - density) * float(kPoolSize) < float(crowd.free.size()))) return;
    RoadGraph* graph = world_.graphs.pedestrian.get();
    if (!graph) return;
    graph->FindSpawnNodes(circles, spawnNodes_);
    if (spawnNodes_.empty()) return;
    // A random spawn node; it must have a first link to walk toward.
    RoadNode& node = graph->nodes[size_t(spawnNodes_[size_t(RandomBelow(int32_t(spawnNodes_.size())))])];
    if (node.links.empty() || !node.links[0]) return;
    const size_t pick = size_t(RandomBelow(int32_t(crowd.free.size())));
    Pedestrian* p = crowd.free[pick];
    // Side offset between 5 and 20 beside the nodes.
    p->PutOnRoute(&node, node.links[0], RandomFloat(5.0f, 20.0f));
    world_.physics.AddObject(p);
    world_.Add(p);
    p->ResumeWalking();
    // At most one pedestrian joins per update.
    crowd.free.erase(crowd.free.begin() + std::ptrdiff_t(pick));
    crowd.active.push_back(p);
}

void PedestrianManager::Draw(World& world, const Camera& camera) {
    for (const auto& t : crowd_.types) {
        // Each kind's draw list is drawn and then emptied, ready for the next frame.
        for (Pedestrian* p : t->drawList) p->Draw(world, camera);
        t->drawList.clear();
    }
}
