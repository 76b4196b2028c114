/*
 * Keeps a fixed pool of network currency pedestrians in step across machines over channel 102.
 * Only the host decides: its Update sends a Remove for each active pedestrian far from every car
 * and at most one Spawn, then waits until every counted frame has come back. Every machine, the
 * host included, acts only on frames it receives, moving pedestrians between the free and active
 * lists; `currency` owns them all. A Spawn names its pedestrian by its place in the free list, so
 * all machines must apply the same frames in the same order.
 */
#include "game/traffic/NetPedestrianController.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/Debugger.h"
#include "engine/net/PayloadReader.h"
#include "engine/net/ZKServer.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/LevelData.h"
#include "game/world/GameSession.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

// ---------------------------------------------------------------------------------------------
// Channel 102

size_t NetPedestrianController::Encode(const Message& m, uint8_t* out) {
    // Zero-filled first, so unused bytes go out as 0. Byte 0 is the channel and the code sits at
    // 4. A Spawn carries node, free index, drop point, the side offset's float bits and the id at
    // 8, 12, 16, 20 and 24; a Remove carries only the id at 16.
    const size_t size = m.code == Message::Spawn ? kSpawnSize : kRemoveSize;
    std::memset(out, 0, size);
    out[0] = kChannel;
    StoreU32(out + 4, m.code);
    if (m.code == Message::Spawn) {
        StoreU32(out + 8, m.node);
        StoreU32(out + 12, m.freeIndex);
        StoreU32(out + 16, m.dropPoint);
        uint32_t bits;
        // The float is copied bit for bit into an integer so it travels as four bytes.
        std::memcpy(&bits, &m.sideOffset, 4);
        StoreU32(out + 20, bits);
        StoreU32(out + 24, m.objectId);
    } else {
        StoreU32(out + 16, m.objectId);
    }
    return size;
}

bool NetPedestrianController::Decode(const uint8_t* payload, int32_t size, Message& out) {
    // The payload starts one byte into the frame: the unused bytes, then the code.
    PayloadReader r(payload, size < 0 ? 0 : size_t(size));
    // Frame bytes 1 to 3 are skipped, so the code read is the one Encode put at byte 4.
    r.skip(3);
    Message m;
    m.code = r.u32();
    if (!r.ok()) return false;
    if (m.code == Message::Spawn) {
        // Each code demands its exact frame length, less the channel byte, which the payload does
        // not hold.
        r.ExpectExactly(kSpawnSize - 1);
        m.node = r.u32();
        m.freeIndex = r.u32();
        m.dropPoint = r.u32();
        m.sideOffset = r.f32Finite();
        m.objectId = r.u32();
        // The side offset must be finite and within the spawn range, or the message is rejected.
        if (r.ok() && (m.sideOffset < kMinSideOffset || m.sideOffset > kMaxSideOffset)) r.fail();
    } else if (m.code == Message::Remove) {
        r.ExpectExactly(kRemoveSize - 1);
        // Skips the Remove frame's zeroed bytes 8 to 15 to reach the id.
        r.skip(8);
        m.objectId = r.u32();
    } else {
        // Unknown codes are rejected, and out is written only on success.
        return false;
    }
    if (!r.ok()) return false;
    out = m;
    return true;
}

void NetPedestrianController::Receive(const uint8_t* payload, int32_t size) {
    // Only the host sends on 102: on the host every frame here is one of its own coming back,
    // carried out or not, so the next may leave.
    if (IsHost() && inFlight_ > 0) --inFlight_;
    Message m;
    if (!Decode(payload, size, m)) {
        // Adding 1 to the size logs the frame's length with its channel byte.
        Debugger::Instance().Message("PEDS: dropped a malformed channel-102 message of %d bytes", size + 1);
        return;
    }
    if (m.code == Message::Spawn) Spawn(m);
    else Remove(m.objectId);
}

void NetPedestrianController::Receive(int32_t, const uint8_t*, int32_t) {}

void NetPedestrianController::Send(const Message& m) {
    ZKServer* server = GetServer();
    if (!server) return;
    uint8_t frame[kSpawnSize];
    const size_t size = Encode(m, frame);
    // Only a frame SendTo returns 0 for counts as in flight; without a server nothing is sent or
    // counted.
    if (server->SendTo(frame, uint32_t(size), -1, 0.0f, false, true, true) == 0) ++inFlight_;
}

// ---------------------------------------------------------------------------------------------

NetPedestrianController::NetPedestrianController(World& world, PedestrianCrowd& crowd, VehicleContext* vehicles,
                                                 StreetEvents* events)
    : PedestrianManager(world, crowd, vehicles, events), ClientChannel(kChannel), ServerChannel(kChannel) {
    site_.world = &world;
    site_.vehicles = vehicles;
    site_.events = events;
    // Room for the spawn-node and circle searches, and for the whole pool in both lists.
    nodes_.reserve(256);
    circles_.reserve(16);
    active.reserve(kCurrencyCount);
    free.reserve(kCurrencyCount);
}

NetPedestrianController::~NetPedestrianController() {
    // Reset takes every active pedestrian out of the world, physics and object channel before the
    // pool is freed.
    Reset();
    active.clear();
    free.clear();
    currency.clear();
    // The bodies belong to this world's physics.
    site_.freeBodies.clear();
    site_.bodies.clear();
}

void NetPedestrianController::SetEvents(StreetEvents* events) {
    PedestrianManager::SetEvents(events);
    // Kept in step because every pedestrian reports through site_.
    site_.events = events;
}

void NetPedestrianController::Init() {
    PedestrianCrowd& crowd = Crowd();
    // The pool is built once, and only when pedestrian types and drop points exist. Types are
    // cycled: with 3 types the pedestrians take types 0, 1, 2, 0 and so on. Each starts in the
    // free list.
    if (currency.empty() && !crowd.types.empty() && !GetWorld().dropPoints.empty()) {
        for (int32_t i = 0; i < kCurrencyCount; ++i) {
            PedestrianType& type = *crowd.types[size_t(i) % crowd.types.size()];
            currency.push_back(std::make_unique<CurrencyPedestrian>(type, site_));
            free.push_back(currency.back().get());
        }
    }
    PedestrianManager::Init();
}

void NetPedestrianController::TakeOut(size_t index) {
    World& world = GetWorld();
    CurrencyPedestrian* p = active[index];
    // It leaves any cab quietly and is removed from world, physics and object channel before going
    // to the end of the free list. Later entries of active shift down one place.
    p->LeaveCabQuietly();
    world.Remove(p);
    world.physics.RemoveObject(p);
    world.objectChannel.Forget(p);
    active.erase(active.begin() + std::ptrdiff_t(index));
    free.push_back(p);
}

void NetPedestrianController::Reset() {
    PedestrianManager::Reset();
    while (!active.empty()) TakeOut(0);
    // Zeroed so the host can decide again at once.
    inFlight_ = 0;
}

size_t NetPedestrianController::IndexOfCurrencyPedestrian(uint32_t objectId) const {
    for (size_t i = 0; i < active.size(); ++i)
        if (active[i]->objectId == objectId) return i;
    // active.size() means not found.
    return active.size();
}

void NetPedestrianController::Update() {
    PedestrianManager::Update();
    // Clients never decide; the host waits while any frame is still in flight.
    if (!IsHost() || inFlight_ > 0) return;
    // This game's cars (the crowd's circles follow whichever game made the shared crowd last).
    circles_.clear();
    if (site_.vehicles)
        for (Vehicle* car : site_.vehicles->vehicles) {
            if (!car) continue;
            SpawnCircle c;
            // Each circle is centred half a second ahead of its car; only human players' cars get
            // an outer radius, the rest get 0.
            c.centre = car->GetPosition() + car->GetLinearVelocity() * 0.5f;
            c.outerSquared = IsHumanPlayer(*car) ? kSpawnOuterSquared : 0.0f;
            c.innerSquared = kSpawnInnerSquared;
            circles_.push_back(c);
        }
    const std::vector<SpawnCircle>& circles = circles_;
    for (CurrencyPedestrian* p : active) {
        const Vector3 at = p->GetPosition();
        bool near = false;
        for (const SpawnCircle& c : circles)
            if ((at - c.centre).LengthSquared() < kDespawnSquared) near = true;
        // The pedestrian stays active until this Remove comes back through Receive.
        if (!near) Send(Message{Message::Remove, 0, 0, 0, kMinSideOffset, p->objectId});
    }
    if (free.empty()) return;
    World& world = GetWorld();
    RoadGraph* graph = world.graphs.pedestrian.get();
    if (!graph) return;
    graph->FindSpawnNodes(circles, nodes_);
    if (nodes_.empty()) return;
    const int32_t node = nodes_[RandomBelow(nodes_.size())];
    // The mission's drop-point group, counted from 1 (0: every drop point).
    // Each machine stands the fare somewhere on the node's first link: a destination whose
    // arrival zone reaches the link would take it in and set it down at once, so none is
    // placed this time.
    const int32_t group = world.session.missionVariant < 0 ? 0 : world.session.missionVariant + 1;
    // Group from missionVariant: -1 gives 0, every drop point; variant 2 gives group 3.
    const RoadNode& from = graph->nodes[size_t(node)];
    if (from.links.empty() || !from.links[0]) return;
    const float minTrip = std::max(kMinTripSquared, DropPoint::ArrivalRadiusSquared);
    const int32_t destination = world.PickDropPointAwayFrom(group, from.position, from.links[0]->position, minTrip);
    if (destination < 0) return;
    Message m;
    m.code = Message::Spawn;
    m.node = uint32_t(node);
    m.dropPoint = uint32_t(destination);
    // Drawn here but resolved on each machine when the frame comes back, so it names the same
    // pedestrian only while the free lists match.
    m.freeIndex = RandomBelow(free.size());
    m.sideOffset = RandomFloat(kMinSideOffset, kMaxSideOffset);
    // Ids come from the host's running sequence, so each spawn gets a new one.
    m.objectId = sequence++;
    Send(m);
}

bool NetPedestrianController::Spawn(const Message& m) {
    World& world = GetWorld();
    RoadGraph* graph = world.graphs.pedestrian.get();
    // A spawn is refused, with a log line, when the node or its first link is missing, the free
    // index or drop point is out of range, the id is already active, or the offset is not finite.
    const bool nodeOk = graph && InRange(int64_t(m.node), graph->nodes) && !graph->nodes[m.node].links.empty() &&
                        graph->nodes[m.node].links[0] != nullptr;
    const bool known = IndexOfCurrencyPedestrian(m.objectId) < active.size();
    if (!nodeOk || !InRange(int64_t(m.freeIndex), free) || !InRange(int64_t(m.dropPoint), world.dropPoints) || known ||
        !std::isfinite(m.sideOffset)) {
        Debugger::Instance().Message("PEDS: spawn of pedestrian %u (free %u, node %u, drop point %u) refused", m.objectId,
                                     m.freeIndex, m.node, m.dropPoint);
        return false;
    }
    RoadNode& node = graph->nodes[m.node];
    CurrencyPedestrian* p = free[m.freeIndex];
    // Placed on the node's first link at the sent offset, and given its destination and id before
    // it enters physics and the world.
    p->PutOnRoute(&node, node.links[0], m.sideOffset);
    p->SetDestination(int32_t(m.dropPoint));
    p->objectId = m.objectId;
    world.physics.AddObject(p);
    world.Add(p);
    // Nobody's until the host gives its ride to a player: standing in the street each machine's
    // copy is its own, and only the machine whose car the host let it board sends its state
    // records (the game mode sets them going).
    p->owner = NetObject::kShared;
    // Both send flags are cleared, so no copy sends records by itself.
    p->flags &= uint8_t(~(NetObject::kSendEveryUpdate | NetObject::kSendOnce));
    world.objectChannel.Adopt(p);
    p->ResumeWalking();
    // Erasing shifts the free list, so a later spawn's index refers to the list after this one.
    free.erase(free.begin() + std::ptrdiff_t(m.freeIndex));
    active.push_back(p);
    return true;
}

bool NetPedestrianController::Remove(uint32_t objectId) {
    bool any = false;
    // Every active entry with the id is taken out. i advances only when nothing was removed, since
    // TakeOut shifts the next entry into place.
    for (size_t i = 0; i < active.size();) {
        if (active[i]->objectId == objectId) {
            TakeOut(i);
            any = true;
        } else {
            ++i;
        }
    }
    // False when the id was not active, as when it was already removed.
    return any;
}
