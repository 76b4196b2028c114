// Channel 102 frames from the host: the first byte picks how many currency pedestrians are in
// the street before the frame, the rest is a frame as the client hands it over. A frame that is
// not one of the two messages, or names a node, free-list entry or drop point this machine lacks,
// changes nothing; a spawn that fits moves exactly one pedestrian into the street and a removal of
// a known id exactly one out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Engine.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/NetPedestrianController.h"
#include "game/traffic/PedestrianType.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/World.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/EngineDoubles.h"

namespace {

constexpr int kNodes = 8;
constexpr int kPedestrians = 6;

struct Machine {
    Machine() : type(SharedString("PED01.VQP"), engine.services), context(world, session) {
        ZKEngine::Instance().mainThread = Thread::Current();
        world.physics.CreateSpace(Vector3(), Vector3(4000, 1000, 4000), 4, SpaceKind::Hash);
        world.Create(Vector3(), Vector3(4000, 1000, 4000), 5);
        world.graphs.pedestrian = std::make_unique<RoadGraph>();
        world.graphs.pedestrian->Resize(kNodes);
        // The last node leads nowhere.
        for (int i = 0; i < kNodes; ++i) {
            world.graphs.pedestrian->nodes[size_t(i)].position = Vector3(float(i) * 100.0f, 0, 0);
            if (i + 1 < kNodes)
                world.graphs.pedestrian->nodes[size_t(i)].links.push_back(&world.graphs.pedestrian->nodes[size_t(i + 1)]);
        }
        for (int i = 0; i < 3; ++i) {
            DropPoint d;
            d.position = Vector3(float(i) * 500.0f, 0, 300);
            world.dropPoints.push_back(d);
        }
        site.world = &world;
        // No kinds on disk: a few hand-made pedestrians of one kind stand in for the twelve.
        crowd = std::make_unique<NetPedestrianController>(world, people, &context, nullptr);
        for (int i = 0; i < kPedestrians; ++i) {
            crowd->currency.push_back(std::make_unique<CurrencyPedestrian>(type, site));
            crowd->free.push_back(crowd->currency.back().get());
        }
    }
    testing_support::EngineDoubles engine;
    GameSession session;
    World world{session, engine.services};
    PedestrianType type;
    PedestrianSite site;
    VehicleContext context;
    PedestrianCrowd people;
    std::unique_ptr<NetPedestrianController> crowd;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz_support::Check;
    using Message = NetPedestrianController::Message;
    fuzz_support::DiscardLog();
    if (size < 1) return 0;
    static Machine* m = new Machine;
    NetPedestrianController& crowd = *m->crowd;
    crowd.Reset();
    // 0..5 pedestrians in the street, ids 0x10000 on.
    for (uint32_t i = 0; i < uint32_t(data[0] % kPedestrians); ++i) {
        Message spawn;
        spawn.node = i;
        spawn.objectId = NetPedestrianController::kFirstObjectId + i;
        Check(crowd.Spawn(spawn));
    }
    const std::vector<CurrencyPedestrian*> active = crowd.active;
    const size_t freeCount = crowd.free.size();

    const uint8_t* payload = data + 1;
    const int32_t n = int32_t(size - 1);
    Message message;
    const bool decoded = NetPedestrianController::Decode(payload, n, message);
    Check(!decoded || n == 27 || n == 19);
    crowd.Receive(payload, n);

    const bool known = decoded && crowd.IndexOfCurrencyPedestrian(message.objectId) < crowd.active.size();
    const bool spawns = decoded && message.code == Message::Spawn && message.node < uint32_t(kNodes - 1) &&
                        message.freeIndex < freeCount && message.dropPoint < 3 &&
                        message.objectId - NetPedestrianController::kFirstObjectId >= uint32_t(active.size());
    const bool removes = decoded && message.code == Message::Remove &&
                         message.objectId - NetPedestrianController::kFirstObjectId < uint32_t(active.size());
    if (spawns) Check(crowd.active.size() == active.size() + 1 && known);
    else if (removes) Check(crowd.active.size() == active.size() - 1 && !known);
    else Check(crowd.active == active);
    Check(crowd.active.size() + crowd.free.size() == size_t(kPedestrians));
    return 0;
}
