/*
 * Runs the traffic of one world: it spawns pooled TrafficCars on road nodes near players and
 * despawns those no player is near. It also places the mission's parked cars, and after some
 * blasts it sends a chasing car from the catalogue's kCarPolice definition. On the host, Update
 * picks one spawn or despawn at a time and Send broadcasts it on channel 118. Where the message is
 * received, Spawn or Despawn applies it and sets ready again; without a server, Send applies it at
 * once. The fleet's cars outlive this manager, while the parked cars and opponents are owned here
 * and released by Reset.
 */
#include "game/traffic/TrafficManager.h"

#include <cstring>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Debugger.h"
#include "engine/core/FileStream.h"
#include "engine/core/Memory.h"
#include "engine/net/PayloadReader.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"
#include "engine/render/TextureFactory.h"
#include "game/traffic/StreetEvents.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/DrivingRules.h"
#include "game/vehicles/VehicleDriver.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/ParticleBatch.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

#include "game/traffic/OpponentDriver.h"

namespace {

// Little-endian, assembled byte by byte, so the word needs no alignment.
uint32_t GetU32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

bool IsPlayer(const Vehicle& car) { return (car.network.flagWord & VehicleNetwork::PlayerCarFlag) != 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Channel 118

size_t TrafficManager::Encode(const Message& m, uint8_t* out) {
    // The frame is zero-filled, so bytes 1 to 3 stay zero. Byte 0 names the channel, and the kind,
    // the index and, for a spawn, the pool index are words at 4, 8 and 12.
    const size_t size = m.kind == Message::Spawn ? kSpawnSize : kDespawnSize;
    std::memset(out, 0, size);
    out[0] = kChannel;
    StoreU32(out + 4, m.kind);
    StoreU32(out + 8, m.index);
    if (m.kind == Message::Spawn) StoreU32(out + 12, m.pool);
    return size;
}

bool TrafficManager::Decode(const uint8_t* payload, int32_t size, Message& out) {
    // The payload starts one byte into the frame: the words stand at 3, 7 and 11.
    if (!payload || size < 7) return false;
    const uint32_t kind = GetU32(payload + 3);
    // Only a payload of exactly its kind's frame size less one is taken.
    if (kind == Message::Spawn && size == int32_t(kSpawnSize) - 1) {
        out = Message{Message::Spawn, GetU32(payload + 7), GetU32(payload + 11)};
        return true;
    }
    if (kind == Message::Despawn && size == int32_t(kDespawnSize) - 1) {
        out = Message{Message::Despawn, GetU32(payload + 7), 0};
        return true;
    }
    return false;
}

void TrafficManager::Receive(const uint8_t* payload, int32_t size) {
    Message m;
    if (!Decode(payload, size, m)) {
        // The logged size is the frame's, one more than the payload.
        Debugger::Instance().Message("TRAFFIC: dropped a malformed message of %d bytes", size + 1);
        return;
    }
    if (m.kind == Message::Spawn) Spawn(m);
    else Despawn(m.index);
}

void TrafficManager::Receive(int32_t, const uint8_t*, int32_t) {}

void TrafficManager::Send(const Message& m) {
    // While ready is 0, Update does nothing, so only one change is in flight at a time.
    ready = 0;
    if (ZKServer* server = vehicles_.server) {
        uint8_t frame[kSpawnSize];
        const size_t size = Encode(m, frame);
        // The frame goes to every peer; a failed send restores ready, since no Spawn or Despawn
        // would come to do it and Update would stay stopped.
        if (server->SendTo(frame, uint32_t(size), -1, 0.0f, false, true, true) != 0) ready = 1;  // nothing went out
        return;
    }
    // Without a server the change is applied here at once, which also restores ready.
    if (m.kind == Message::Spawn) Spawn(m);
    else Despawn(m.index);
}

// ---------------------------------------------------------------------------------------------

TrafficManager::TrafficManager(World& world, VehicleContext& vehicles, TrafficFleet& fleet_)
    : ClientChannel(kChannel), ServerChannel(kChannel), fleet(fleet_), world_(world), vehicles_(vehicles) {
    LogMemoryReport(SharedString("TRAFFIC 1"));
    // The kinds are loaded by the first manager of a fleet only.
    if (!fleet.typesLoaded) {
        fleet.typesLoaded = true;
        fleet.types = LoadTrafficCarTypes();
    }
    LogMemoryReport(SharedString("TRAFFIC 2"));
    fleet.world = &world;
    fleet.vehicles = &vehicles;
    // Events stay null unless the rules are StreetEvents.
    fleet.events = vehicles.rules ? dynamic_cast<StreetEvents*>(vehicles.rules) : nullptr;
    if (fleet.cars.empty()) {
        if (!fleet.haloBatch) {
            RenderFacility* renderer = world.engine.renderer;
            // The batch is made even without a renderer; only the two halo textures need one.
            fleet.haloBatch = std::make_unique<ParticleBatch>(renderer, TrafficCar::kHaloBatchQuads, false);
            fleet.haloBatch->SetMaterial(
                {TextureLayer{SharedString("Add"), 1, 6, 1}, TextureLayer{SharedString("Modulate"), 1, 6, 7}});
            if (renderer) {
                fleet.frontHalo = TextureFactory::Instance().GetByName(SharedString("Halo02.ZKT"), true);
                fleet.rearHalo = TextureFactory::Instance().GetByName(SharedString("Halo01.ZKT"), true);
            }
        }
        std::vector<TrafficCarType*> usable;
        for (const auto& t : fleet.types)
            if (t->Usable()) usable.push_back(t.get());
        if (!usable.empty()) {
            fleet.cars.reserve(TrafficFleet::kCarCount);
            fleet.pool.reserve(TrafficFleet::kCarCount);
            fleet.active.reserve(TrafficFleet::kCarCount);
            for (int32_t i = 0; i < TrafficFleet::kCarCount; ++i) {
                // Cars are dealt round-robin over the usable kinds: with three, cars 0, 3, 6 and
                // so on take the first. With none, no car is made and nothing ever spawns.
                fleet.cars.push_back(std::make_unique<TrafficCar>(*usable[size_t(i) % usable.size()], fleet));
                fleet.pool.push_back(fleet.cars.back().get());
            }
        }
        // Horns are loaded once, only with a sound device, skipping files that fail to load.
        if (AudioDevice* sound = world.engine.sound; sound && fleet.horns.empty()) {
            for (const SharedString& file : ListFiles(SharedString("Audio\\Traffic\\Horn*.WAV"), true)) {
                AudioVoice* horn = sound->CreateSound(SharedString::Format("Audio\\Traffic\\%s", file.c_str()), true);
                if (!horn) continue;
                horn->SetDistances(50.0f, 500.0f);
                fleet.horns.push_back(horn);
            }
        }
    }
    // The horns sound in the game's effects group.
    if (vehicles.effectsVolume)
        for (AudioVoice* horn : fleet.horns) vehicles.effectsVolume->AttachChild(horn);
    LogMemoryReport(SharedString("TRAFFIC 3"));
    // From here on, blasts reach OnExplosionHit; the destructor undoes both registrations.
    vehicles.explosionObserver = this;
    // A player's car may leave the game between the blast and the next update.
    vehicles.carReferences.push_back(&opponentTarget);
    circles.reserve(16);
    spawnNodes.reserve(1024);
}

TrafficManager::~TrafficManager() {
    Reset();
    std::erase(vehicles_.carReferences, &opponentTarget);
    if (vehicles_.explosionObserver == this) vehicles_.explosionObserver = nullptr;
}

void TrafficManager::PlaceParkedCars() {
    const GameSession& session = world_.session;
    for (const PlacementRecord& record : world_.placements.parkedCars()) {
        // Only records of the session's mission and episode are placed.
        if (record.mission != session.mission || record.episode != session.episode) continue;
        const CarDefinition* definition = CarCatalogue::Instance().FindByName(record.name);
        if (!definition) {
            Debugger::Instance().Log(0, "CAR %s NOT FOUND!!", record.name.c_str());
            continue;
        }
        std::unique_ptr<Vehicle> car = Vehicle::Create(vehicles_, definition);
        if (!car) continue;
        Vehicle* placed = car.get();
        owned_.push_back(std::move(car));
        placedVehicles.push_back(placed);
        world_.physics.AddObject(placed);
        world_.Add(placed);
        // The record's orientation and position, lifted by kPlacedLift, are set after Respawn.
        placed->Respawn(false);
        placed->SetOrientation(record.orientation);
        placed->SetPosition(record.position + Vector3(0.0f, kPlacedLift, 0.0f));
    }
    // Any pending opponent request is dropped, and ready lets Update run.
    opponentRequested = 0;
    ready = 1;
}

void TrafficManager::Forget(Vehicle* car) {
    world_.Remove(car);
    // The car leaves the physics world only if it is in it; erasing its owner then destroys it.
    if (car->InPhysics()) world_.physics.RemoveObject(car);
    for (auto it = owned_.begin(); it != owned_.end(); ++it)
        if (it->get() == car) {
            owned_.erase(it);
            break;
        }
}

void TrafficManager::Reset() {
    // Locally: a reset on the host must not tell the others.
    ZKClient* client = vehicles_.client;
    ZKServer* server = vehicles_.server;
    vehicles_.client = nullptr;
    vehicles_.server = nullptr;
    while (!fleet.active.empty()) Despawn(0);
    while (!placedVehicles.empty()) {
        Forget(placedVehicles.front());
        placedVehicles.erase(placedVehicles.begin());
    }
    while (!opponents.empty()) RemoveOpponent(0);
    // Cull lists left from the last frame are dropped.
    for (const auto& t : fleet.types) t->drawList.clear();
    fleet.wrecked.clear();
    opponentRequested = 0;
    opponentTarget = nullptr;
    vehicles_.client = client;
    vehicles_.server = server;
}

bool TrafficManager::NearAPlayer(const Vector3& at) const {
    for (const SpawnCircle& c : circles) {
        if (c.outerSquared <= 0.0f) continue;  // not a player's: keeps nothing alive
        // The fixed kDespawnSquared decides, not the circle's radius: anything that close to a
        // player's predicted centre is kept.
        if ((at - c.centre).LengthSquared() < kDespawnSquared) return true;
    }
    return false;
}

bool TrafficManager::CarWithin(const Vector3& at, float reach) const {
    for (const TrafficCar* car : fleet.active) {
        const Vector3 d = car->GetPosition() - at;
        // Only x and z count: a car 3 units across and 4 along, even 100 units above, is 5 away.
        if (d.x * d.x + d.z * d.z < reach * reach) return true;
    }
    for (const Vehicle* car : opponents) {
        const Vector3 d = car->GetPosition() - at;
        if (d.x * d.x + d.z * d.z < reach * reach) return true;
    }
    return false;
}

void TrafficManager::Update() {
    // Only the host, or a game without network, decides; a pure client just applies the host's
    // messages.
    if (vehicles_.client && !vehicles_.server) return;
    if (!ready) return;
    circles.clear();
    for (Vehicle* car : vehicles_.vehicles) {
        if (!car) continue;
        SpawnCircle c;
        // The centre leads the vehicle by half a second: at speed 40 it is 20 units ahead.
        c.centre = car->GetPosition() + car->GetLinearVelocity() * 0.5f;
        // Every vehicle gets the inner radius, but only players get an outer one, which
        // NearAPlayer needs.
        c.outerSquared = IsPlayer(*car) ? kSpawnSquared : 0.0f;
        c.innerSquared = kInnerSquared;
        circles.push_back(c);
    }
    // A request for a car that has left the game since the blast lapses.
    if (opponentRequested) {
        // SpawnOpponent clears the request at once, so each request is tried once only.
        if (opponentTarget) SpawnOpponent(opponentTarget, nullptr);
        else opponentRequested = 0;
    }
    // Walked from the back, so a removal does not shift the entries still to check.
    for (size_t i = opponents.size(); i-- > 0;)
        if (!NearAPlayer(opponents[i]->GetPosition())) RemoveOpponent(int32_t(i));

    for (size_t i = 0; i < fleet.active.size(); ++i) {
        // At most one far car is despawned per update, and nothing spawns in that update, so each
        // update sends at most one message.
        if (NearAPlayer(fleet.active[i]->GetPosition())) continue;
        Send(Message{Message::Despawn, uint32_t(i), 0});
        return;
    }
    const size_t free = fleet.pool.size();
    // Spawning goes on while more cars are free than (1 - density) of the 128: at density 0.25 the
    // bar is 96, so up to 32 cars drive.
    if (!((1.0f - density) * float(TrafficFleet::kCarCount) < float(free))) return;
    RoadGraph* graph = world_.graphs.traffic.get();
    if (!graph) return;
    graph->FindSpawnNodes(circles, spawnNodes);
    if (spawnNodes.empty()) return;
    // The pool index is drawn here, so every peer takes the same car from its own pool.
    const int32_t node = spawnNodes[RandomBelow(spawnNodes.size())];
    Send(Message{Message::Spawn, uint32_t(node), RandomBelow(free)});
}

void TrafficManager::Spawn(const Message& m) {
    RoadGraph* graph = world_.graphs.traffic.get();
    // Both indices are checked, as a message may come from the network.
    if (!graph || m.index >= uint32_t(graph->Count()) || m.pool >= fleet.pool.size()) {
        Debugger::Instance().Message("TRAFFIC: spawn of car %u at node %u refused (%zu free, %d nodes)", m.pool, m.index,
                                     fleet.pool.size(), graph ? graph->Count() : 0);
        return;
    }
    RoadNode& node = graph->nodes[m.index];
    TrafficCar* car = fleet.pool[m.pool];
    // A one-touch game makes every car fragile; any other gives it back its full health.
    car->TakeRoad(node, world_.session.gameType == 10 ? 0.1f : TrafficCar::kMaxHealth);
    world_.physics.AddObject(car);
    world_.Add(car);
    // Erasing by index shifts the later free cars down, as it does on every peer applying the same
    // message.
    fleet.pool.erase(fleet.pool.begin() + std::ptrdiff_t(m.pool));
    fleet.active.push_back(car);
    ready = 1;
}

void TrafficManager::Despawn(uint32_t index) {
    if (index >= fleet.active.size()) {
        Debugger::Instance().Message("TRAFFIC: despawn of car %u refused (%zu active)", index, fleet.active.size());
        return;
    }
    TrafficCar* car = fleet.active[index];
    // The car leaves the tree and the physics world before Retire.
    world_.Remove(car);
    world_.physics.RemoveObject(car);
    car->Retire();
    // Dropped from every cull list, so no draw can reach a car back in the pool.
    for (const auto& t : fleet.types) std::erase(t->drawList, car);
    std::erase(fleet.wrecked, car);
    // Later active cars move down by one, so later despawn indices count in the new order.
    fleet.active.erase(fleet.active.begin() + std::ptrdiff_t(index));
    fleet.pool.push_back(car);
    ready = 1;
}

void TrafficManager::OnExplosionHit(const Vector3&, Vehicle& vehicle) {
    // After kLastOpponentMission no opponent comes; before it, a blast on a player's car has one
    // chance in 20 while fewer than kMaxOpponents chase.
    if (world_.session.mission > kLastOpponentMission) return;
    if (plat::EngineRand() % 20 != 0 || int32_t(opponents.size()) >= kMaxOpponents) return;
    if (!IsPlayer(vehicle)) return;
    opponentRequested = 1;
    // Only recorded here; the next Update makes the opponent.
    opponentTarget = &vehicle;
}

void TrafficManager::SpawnOpponent(Vehicle* target, const Vector3* point) {
    // Cleared first, so a request failing below is not tried again.
    opponentRequested = 0;
    const CarDefinition* definition = CarCatalogue::Instance().FindByFlag(kCarPolice);
    if (!definition) return;
    // Opponents start on the driver graph, using the circles of the latest Update.
    RoadGraph* graph = world_.graphs.driver.get();
    if (!graph) return;
    graph->FindSpawnNodes(circles, spawnNodes);
    if (spawnNodes.empty()) return;
    RoadNode& node = graph->nodes[size_t(spawnNodes[RandomBelow(spawnNodes.size())])];
    std::unique_ptr<Vehicle> made = Vehicle::Create(vehicles_, definition);
    if (!made) return;
    Vehicle* car = made.get();
    owned_.push_back(std::move(made));
    world_.physics.AddObject(car);
    world_.Add(car);
    // The driver is owned through the car's controller and deleted by RemoveOpponent.
    auto* driver = new OpponentDriver(vehicles_);
    driver->vehicle = car;
    car->controller = driver;
    driver->UseGraph(graph);
    car->Respawn(false);
    driver->PlaceAt(node.position, Matrix4::Identity(), false);
    driver->ChaseTarget(target, point);
    opponents.push_back(car);
}

void TrafficManager::RemoveOpponent(int32_t index) {
    if (index < 0 || size_t(index) >= opponents.size()) return;
    Vehicle* car = opponents[size_t(index)];
    // A removed car stops being the pending target.
    if (opponentTarget == car) opponentTarget = nullptr;
    // The controller is deleted before Forget destroys the car.
    delete car->controller;
    car->controller = nullptr;
    opponents.erase(opponents.begin() + index);
    Forget(car);
}

void TrafficManager::Draw(World& world, const Camera& camera) {
    for (const auto& t : fleet.types) {
        // Each kind's culled cars are drawn together and the list emptied for the next cull;
        // wrecks come after all kinds.
        for (TrafficCar* car : t->drawList) car->Draw(world, camera);
        t->drawList.clear();
    }
    for (TrafficCar* car : fleet.wrecked) car->Draw(world, camera);
    fleet.wrecked.clear();
}
