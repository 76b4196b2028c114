/*
 * Runs the cab missions' crowd: the base manager's update first, then a separate set of currency
 * pedestrians. These are made once in Init, owned by `currency`, and moved between `free` and
 * `active`. Each update recycles active fares that are far from every spawn circle and not riding
 * a cab, then places at most one free fare on a spawn node with a drop point far enough away.
 * Reset and the destructor empty `active` through Recycle, which takes a fare out of its cab, the
 * world and physics before returning it to `free`.
 */
#include "game/traffic/PedestrianController.h"

#include <algorithm>

#include "game/traffic/CurrencyPedestrian.h"
#include "game/world/GameSession.h"
#include "game/world/LevelData.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

PedestrianController::PedestrianController(World& world, PedestrianCrowd& crowd, VehicleContext* vehicles,
                                           StreetEvents* events)
    : PedestrianManager(world, crowd, vehicles, events) {
    nodes_.reserve(256);
}

PedestrianController::~PedestrianController() { Reset(); }

void PedestrianController::Init() {
    PedestrianCrowd& crowd = Crowd();
    // Only the first Init that finds kinds, a site and drop points makes fares; later calls leave
    // the existing ones alone.
    if (currency.empty() && !crowd.types.empty() && crowd.site && !GetWorld().dropPoints.empty()) {
        std::vector<PedestrianType*> ordinary;
        for (const auto& t : crowd.types)
            if (t->IsOrdinary()) ordinary.push_back(t.get());
        for (int32_t i = 0; i < kCurrencyCount; ++i) {
            // Ordinary kinds are picked at random; with none, kinds are taken in turn, fare i
            // getting kind i modulo the count of kinds.
            PedestrianType* type = ordinary.empty() ? crowd.types[size_t(i) % crowd.types.size()].get()
                                                    : ordinary[size_t(RandomBelow(ordinary.size()))];
            currency.push_back(std::make_unique<LocalCurrencyPedestrian>(*type, *crowd.site));
            free.push_back(currency.back().get());
        }
    }
    PedestrianManager::Init();
}

void PedestrianController::Recycle(size_t index) {
    World& world = GetWorld();
    LocalCurrencyPedestrian* p = active[index];
    p->LeaveCabQuietly();
    world.Remove(p);
    world.physics.RemoveObject(p);
    active.erase(active.begin() + std::ptrdiff_t(index));
    free.push_back(p);
}

void PedestrianController::Reset() {
    PedestrianManager::Reset();
    while (!active.empty()) Recycle(0);
}

void PedestrianController::Update() {
    PedestrianManager::Update();
    const std::vector<SpawnCircle>& circles = Circles();
    // Walks the list backwards so that Recycle's erase only shifts entries already checked.
    for (size_t i = active.size(); i-- > 0;) {
        const Vector3 at = active[i]->GetPosition();
        bool near = false;
        for (const SpawnCircle& c : circles)
            if ((at - c.centre).LengthSquared() < kDespawnSquared) near = true;
        // A rider goes where its car goes; only the car's leaving the game drops it.
        if (!near && !active[i]->cab) Recycle(i);
    }
    if (free.empty()) return;
    World& world = GetWorld();
    RoadGraph* graph = world.graphs.pedestrian.get();
    if (!graph) return;
    graph->FindSpawnNodes(circles, nodes_);
    if (nodes_.empty()) return;
    RoadNode& node = graph->nodes[size_t(nodes_[size_t(RandomBelow(nodes_.size()))])];
    if (node.links.empty() || !node.links[0]) return;
    // The mission's drop-point group, counted from 1 (0: every drop point). The fare stands
    // somewhere on the node's first link: a destination whose arrival zone reaches the link
    // would take it in and set it down at once, so none is placed this time.
    const int32_t group = world.session.missionVariant + 1;
    // Taking the larger of the two squared distances keeps both the minimum trip and the
    // arrival-zone rule at once.
    const float minTrip = std::max(kMinTripSquared, DropPoint::ArrivalRadiusSquared);
    const int32_t destination = world.PickDropPointAwayFrom(group, node.position, node.links[0]->position, minTrip);
    // No suitable drop point: nothing is placed this update, and the free list stays as it was.
    if (destination < 0) return;
    const size_t pick = size_t(RandomBelow(free.size()));
    LocalCurrencyPedestrian* p = free[pick];
    // Side offset between 5 and 20 beside the nodes, as the crowd's pedestrians get.
    p->PutOnRoute(&node, node.links[0], RandomFloat(5.0f, 20.0f));
    p->SetDestination(destination);
    // The route and destination are set before the fare enters physics and the world.
    world.physics.AddObject(p);
    world.Add(p);
    p->ResumeWalking();
    // Erased by the picked index only after it is in the world; at most one fare joins per update.
    free.erase(free.begin() + std::ptrdiff_t(pick));
    active.push_back(p);
}
