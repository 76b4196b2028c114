// Seeds for channel 102: a spawn and a removal as the codec writes them (less the channel byte,
// as the client hands them over), each after a state byte, and frames a byte short and long.
#include <vector>

#include "game/traffic/NetPedestrianController.h"
#include "tests/fuzz/FuzzSupport.h"

int main(int argc, char** argv) {
    const fuzz_support::SeedDir seeds(argc, argv);
    using Message = NetPedestrianController::Message;
    auto frame = [](uint8_t state, const Message& m, int extra) {
        uint8_t bytes[NetPedestrianController::kSpawnSize];
        const size_t size = NetPedestrianController::Encode(m, bytes);
        std::vector<uint8_t> out{state};
        out.insert(out.end(), bytes + 1, bytes + size);
        if (extra > 0) out.push_back(0);
        if (extra < 0) out.pop_back();
        return out;
    };
    Message spawn;
    spawn.code = Message::Spawn;
    spawn.node = 3;
    spawn.freeIndex = 1;
    spawn.dropPoint = 2;
    spawn.sideOffset = 12.5f;
    spawn.objectId = NetPedestrianController::kFirstObjectId + 4;
    Message remove;
    remove.code = Message::Remove;
    remove.objectId = NetPedestrianController::kFirstObjectId + 1;
    seeds.Write("spawn", frame(0x02, spawn, 0));
    seeds.Write("remove", frame(0x03, remove, 0));
    seeds.Write("spawn-long", frame(0x01, spawn, 1));
    seeds.Write("remove-short", frame(0x04, remove, -1));
    return 0;
}
