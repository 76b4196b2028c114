#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/net/Channel.h"
#include "engine/net/ChannelIds.h"

constexpr uint8_t kObjectChannelId = channelid::kObject;

// A networked object: its state travels on the object channel under its object id.
class NetObject {
public:
    enum Flags : uint8_t {
        kSendEveryUpdate = 4,  // send the state at every object-channel update
        kSendOnce = 8,         // with kSendEveryUpdate: send once, then clear it
    };
    NetObject() = default;
    virtual ~NetObject() = default;
    // Writes the current state; returns the bytes written, 0 when there is nothing to send, or
    // the size it needs when the capacity is too small (the channel then asks again).
    virtual int32_t WriteState(uint8_t* buffer, int32_t capacity) = 0;
    virtual void ReadState(const uint8_t* data, int32_t size) = 0;

    // The owner of an object none of the players owns alone: any player's machine may send its
    // state (a pedestrian, a fare).
    static constexpr uint32_t kShared = 0xFFFFFFFFu;

    uint32_t objectId = 0;  // given at registration; set from the wire by some owners
    // The client number of the player whose machine alone sends the object's state (its car),
    // or kShared. Set through the object channel (Register), which the server asks.
    uint32_t owner = kShared;
    uint8_t flags = 0;
};

// Replicates networked objects. On a client it sends the states of the objects flagged to send
// and routes received states by object id; on the server it relays each state to every other
// player. An object a player owns is written by that player alone: the server relays its state
// only from its owner, and a client never takes a received state for an object its own player
// owns (each refusal logged once per player). One channel may be registered with a client and
// a server at once (the host): the client side runs on the main thread, the relay on the
// server's network thread.
class ObjectChannel : public ClientChannel, public ServerChannel {
public:
    static constexpr float kStartInterval = 0.05f;
    static constexpr float kMinInterval = 0.025f;
    static constexpr float kIntervalStep = 0.0001f;
    // Largest state a client sends; larger writes are refused and logged.
    static constexpr int32_t kMaxStateSize = 16000;
    // The most states the server takes from one player in a second (and at once): a player's
    // machine sends its car, a fare and at most a dozen pedestrians 20 times a second.
    static constexpr uint32_t kStatesPerSecond = 600;
    // Objects with ids below this can be owned by a player (the cars are registered first).
    static constexpr uint32_t kMaxOwnedId = 4096;

    ObjectChannel();
    // Leaves its endpoints before its buffers go: the server may be relaying on its thread.
    ~ObjectChannel() override;
    // Appends the object and gives it the next object id; `owner` is the client number of the
    // player that owns it, or NetObject::kShared.
    void Register(NetObject* object, uint32_t owner = NetObject::kShared);
    // Appends the object under the id it already has (an owner that numbers its objects itself,
    // the same on every machine); the ids Register hands out are not touched.
    void Adopt(NetObject* object);
    // Drops the object from the list (an object that goes away leaves first: the list holds raw
    // pointers). Ids already given stay as they are.
    void Forget(NetObject* object);
    // Drops every object and numbers from 0 again, so that machines that register the same
    // objects after a game reset give them the same ids.
    void Clear();
    // Sends pending states and adapts the send interval to the send queue.
    void Update(float dt);
    // The next send interval for a send queue of `queued` messages.
    static float AdaptInterval(float interval, uint32_t queued);
    float GetSendInterval() const { return interval_.load(); }
    const std::vector<NetObject*>& GetObjects() const { return objects_; }

    void Receive(const uint8_t* payload, int32_t size) override;
    void Receive(int32_t senderIndex, const uint8_t* payload, int32_t size) override;

private:
    // Notes the object's owner where the server's relay finds it.
    void NoteOwner(const NetObject& object);

    std::vector<NetObject*> objects_;
    // The owner of each object id below kMaxOwnedId that has one (kShared for the rest), for
    // the relay: written on the main thread and read on the server's, under the server lock.
    std::vector<uint32_t> owners_;
    std::atomic<float> interval_{kStartInterval};
    uint32_t nextObjectId_ = 0;
    // The channel's send buffer size: 32 bytes at first, grown by the states it has written.
    // The bytes themselves live in a buffer per thread of at least this size.
    int32_t sendSize_ = 32;
    bool oversizeLogged_ = false;
    bool ownStateLogged_ = false;
};
