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

    // The owner of an object none of the players owns: only the host's machine sends its state.
    static constexpr uint32_t kShared = 0xFFFFFFFFu;
    // The largest state any object writes unless it says otherwise.
    static constexpr int32_t kLargestState = 16000;

    uint32_t objectId = 0;  // given at registration; set from the wire by some owners
    // The client number of the player whose machine alone sends the object's state (his car, or
    // the fare his car carries), or kShared. Set through the object channel (Register,
    // SetOwner), which the server asks.
    uint32_t owner = kShared;
    // The longest state the object writes: the host refuses a longer one as its state.
    int32_t largestState = kLargestState;
    uint8_t flags = 0;
};

// Replicates networked objects. On a client it sends the states of the objects flagged to send
// and routes received states by object id; on the server it relays each state to every other
// player. An object a player owns is written by that player alone: the server relays its state
// only from its owner, and a client never takes a received state for an object its own player
// owns (each refusal logged once per player). One channel may be registered with a client and
// a server at once (the host): the client side runs on the main thread, the relay on the
// server's network thread. The host's channel, which has the game's objects, relays only what
// the game has: a state of an object it does not have, of one nobody owns from another machine
// than the host's, or longer than its object's largest state is dropped (once logged per
// player); a relay without a client of its own passes on the states of objects it does not know.
// States of one object from one machine pass in the order they were sent: a state that comes
// later than a newer one is dropped, here and on every client.
class ObjectChannel : public ClientChannel, public ServerChannel {
public:
    static constexpr float kStartInterval = 0.05f;
    static constexpr float kMinInterval = 0.025f;
    static constexpr float kIntervalStep = 0.0001f;
    // Largest state a client sends; larger writes are refused and logged.
    static constexpr int32_t kMaxStateSize = NetObject::kLargestState;
    // The most states the server takes from one player in a second (and at once): a player's
    // machine sends its car, a fare and at most a dozen pedestrians 20 times a second.
    static constexpr uint32_t kStatesPerSecond = 600;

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
    // The player whose machine alone writes the object from now on (NetObject::kShared: the
    // host's). The host gives a fare to the player whose car it rides with.
    void SetOwner(NetObject* object, uint32_t owner);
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
    // Notes the object's owner and largest state where the server's relay finds them.
    void NoteOwner(const NetObject& object);
    // The host's own player, once its client has a number (the relay's host writes what nobody
    // owns).
    void NoteHost();
    // Whether the relay passes the state on from the player at senderIndex (server lock held).
    bool MayRelay(int32_t senderIndex, uint32_t id, int32_t stateSize);

    // What the relay knows of each object the game has, in id order: written on the main thread
    // and read on the server's, under the server lock.
    struct Known {
        uint32_t id;
        uint32_t owner;
        int32_t largestState;
    };
    std::vector<Known> known_;
    std::vector<NetObject*> objects_;
    // The host's own player's client number (kShared: this channel has no connected client).
    std::atomic<uint32_t> hostNumber_{NetObject::kShared};
    std::atomic<float> interval_{kStartInterval};
    uint32_t nextObjectId_ = 0;
    // The channel's send buffer size: 32 bytes at first, grown by the states it has written.
    // The bytes themselves live in a buffer per thread of at least this size.
    int32_t sendSize_ = 32;
    bool oversizeLogged_ = false;
    bool ownStateLogged_ = false;
};
