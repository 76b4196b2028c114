#pragma once
// The crowd of the networked team game: the ordinary pedestrians, each machine its own, and
// twelve currency pedestrians that every machine shows at the same places. The host alone
// decides where one appears and when one goes, and announces it on channel 102; every machine,
// the host's own client included, carries the message out when it arrives. All machines make
// the same twelve in the same order and apply the same messages in the same order, so their
// free lists stay equal and a free-list index from the host names the same pedestrian
// everywhere.
//
// Channel 102 frames (little-endian; the channel byte, three unused bytes, then words):
//   spawn  28 bytes: code 0x65 at 4, node of the pedestrian graph at 8, index in the free list at
//                    12, destination drop point at 16, side offset (f32) at 20, object id at 24;
//   remove 20 bytes: code 0x66 at 4, object id at 16.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/Channel.h"
#include "engine/net/ChannelIds.h"
#include "game/traffic/PedestrianManager.h"

class CurrencyPedestrian;

class NetPedestrianController : public PedestrianManager, public ClientChannel, public ServerChannel {
    // The currency pedestrians' own place: this game's world and cars, whatever manager made the
    // shared crowd last. Declared first: it outlives the pedestrians that point to it.
    PedestrianSite site_;

public:
    static constexpr uint8_t kChannel = channelid::kPedestrians;
    static constexpr int32_t kCurrencyCount = 12;
    // A destination lies farther than this from where its fare is placed (kept squared, x/z).
    static constexpr float kMinTripSquared = 10.0f * 10.0f;
    static constexpr float kMinSideOffset = 5.0f;
    static constexpr float kMaxSideOffset = 20.0f;
    // The first object id the host hands out: the cars' ids on the object channel count from 0,
    // and a pedestrian sharing a car's id would take that car's state records.
    static constexpr uint32_t kFirstObjectId = 0x10000u;

    struct Message {
        enum Code : uint32_t { Spawn = 0x65, Remove = 0x66 };
        uint32_t code = Spawn;
        uint32_t node = 0;       // spawn: node of the pedestrian graph
        uint32_t freeIndex = 0;  // spawn: index in the free list, as the host holds it
        uint32_t dropPoint = 0;  // spawn: the destination
        float sideOffset = kMinSideOffset;
        uint32_t objectId = 0;
    };
    static constexpr size_t kSpawnSize = 28;
    static constexpr size_t kRemoveSize = 20;
    // The frame, channel byte first; returns its size (28 or 20).
    static size_t Encode(const Message& message, uint8_t* out);
    // A payload as the client hands it over (the frame less its channel byte): true only for one
    // of the two codes at its exact size, with a finite side offset in its range.
    static bool Decode(const uint8_t* payload, int32_t size, Message& out);

    NetPedestrianController(World& world, PedestrianCrowd& crowd, VehicleContext* vehicles, StreetEvents* events);
    ~NetPedestrianController() override;

    // The street's events reach the currency pedestrians too.
    void SetEvents(StreetEvents* events) override;

    // Makes the twelve once, when the level has kinds and drop points.
    void Init() override;
    // Locally, sending nothing: every currency pedestrian back to the free list.
    void Reset() override;
    // The crowd's update; then, on the host and while none of its messages is on its way, a
    // removal for every currency pedestrian far from every circle and at most one spawn.
    void Update() override;

    // Carrying out a message on this machine. A spawn naming a node, free-list entry or drop
    // point this machine does not have, or an id already in the world, changes nothing; so does
    // a removal of an id that is not.
    bool Spawn(const Message& message);
    bool Remove(uint32_t objectId);
    // The index in the active list of the pedestrian with that id; the list's size when absent.
    size_t IndexOfCurrencyPedestrian(uint32_t objectId) const;
    // Whether this machine decides (registered with a server).
    bool IsHost() const { return GetServer() != nullptr; }
    // The host's messages sent and not yet back on its own client.
    uint32_t InFlight() const { return inFlight_; }

    // Channel 102 as a client hears it; the host's server hears nothing on it.
    void Receive(const uint8_t* payload, int32_t size) override;
    void Receive(int32_t senderIndex, const uint8_t* payload, int32_t size) override;

    // Every currency pedestrian in the order made (the same on every machine).
    std::vector<std::unique_ptr<CurrencyPedestrian>> currency;
    std::vector<CurrencyPedestrian*> active, free;
    // The object id of the next spawn (host).
    uint32_t sequence = kFirstObjectId;

private:
    void Send(const Message& message);
    void TakeOut(size_t activeIndex);

    std::vector<int32_t> nodes_;
    std::vector<SpawnCircle> circles_;
    uint32_t inFlight_ = 0;
};
