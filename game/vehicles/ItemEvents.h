#pragma once
// The network events of the car items: every item kind announces its use on a channel of its
// own (34 to 39) and the server relays each frame to every player.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/net/Channel.h"
#include "engine/net/ChannelIds.h"

struct VehicleContext;

// The item channels, and the size of their whole frames (channel byte included).
constexpr uint8_t MissileChannel = channelid::kMissile;
constexpr uint8_t RocketChannel = channelid::kRocket;
constexpr uint8_t ChainGunChannel = channelid::kChainGun;
constexpr uint8_t GrenadeChannel = channelid::kGrenade;
constexpr uint8_t FlamerChannel = channelid::kFlamer;
constexpr uint8_t SpecialChannel = channelid::kSpecial;
constexpr uint8_t FirstItemChannel = MissileChannel;
constexpr int32_t ItemChannelCount = 6;
// 0 for a channel that is not an item channel.
int32_t ItemFrameSize(uint8_t channel);

// A special switched on or off on a player's car (16 bytes: channel, 3 unused, player id, on,
// index in the car's special list).
struct SpecialEvent {
    static constexpr int32_t FrameSize = 16;
    int32_t playerId = 0;
    int32_t on = 0;
    int32_t index = -1;
};
void EncodeSpecialEvent(const SpecialEvent& event, uint8_t* frame);
// payload is the frame after its channel byte. False for anything but a whole event.
bool DecodeSpecialEvent(const uint8_t* payload, int32_t size, SpecialEvent& out);
// Starts or stops the special on the sender's car. Unknown players, the local player's own car
// (the server echoes its frames) and indices outside the list are ignored.
void ApplySpecialEvent(VehicleContext& context, const SpecialEvent& event);

// The receive and relay channels of the six item ids; the game set-up registers them with its
// client and server.
//
// The host passes an event on only when it speaks for the sender's own car, that car as the
// host has it holds the item (a weapon of the channel's kind with ammunition for a use, a
// special at the index), the sender keeps within the item's own rate, and an event that names
// a place starts where the host's copy of the car was lately (StateTrail). The relay takes the
// frames on the server's thread; the checks and the sending out run on the main thread
// (PassOn), where the cars are. Until a game turns the checks on (CheckSenders) the relay sends
// each whole frame straight back out: the channels alone know no players' cars.
class ItemEventChannels {
public:
    // The most frames of one channel the host relays from one sender in a second.
    static constexpr int32_t RelayFramesPerSecond = 400;
    // Any item's events of one sender: a use and its end at a key's press and release.
    static constexpr float EventsPerSecond = 20.0f;
    static constexpr float EventBurst = 10.0f;
    // Uses of an item: one a reload (an item without one: a key press, at most ten a second),
    // two back to back (the network brings two uses a reload apart closer together now and
    // then). An item switched off (a horn, a siren, the chain gun, the flamer) is switched off
    // only after a use.
    static constexpr float UseBurst = 2.0f;
    static constexpr float PressInterval = 0.1f;
    // How far from its car's reference point an item's event may start (its mount on the car).
    static constexpr float MountReach = 30.0f;
    // Events held for the main thread at most.
    static constexpr size_t MostHeld = 1024;
    // What the host did with the events it was sent.
    struct Counts {
        int64_t passed = 0;
        int64_t refused = 0;
    };
    // What a weapon kind does with a received frame of its channel (payload after the channel
    // byte, already checked for its size).
    using WeaponHandler = std::function<void(const uint8_t* payload, int32_t size)>;

    explicit ItemEventChannels(VehicleContext& context);
    void SetWeaponHandler(uint8_t channel, WeaponHandler handler);
    ClientChannel& Receiver(uint8_t channel) { return receivers_[size_t(channel - FirstItemChannel)]; }
    ServerChannel& Relay(uint8_t channel) { return relays_[size_t(channel - FirstItemChannel)]; }

    // The client side (main thread, inside the client's update).
    void Receive(uint8_t channel, const uint8_t* payload, int32_t size);

    void CheckSenders(bool on) { checked_ = on; }
    // Host, main thread, every frame: the events held since the last call, each sent out to
    // everyone or refused (each sender's first refusal on a channel is logged).
    void PassOn(float dt);
    Counts GetCounts() const;

private:
    struct Held {
        uint32_t sender;
        uint8_t channel;
        int32_t size;
        uint8_t payload[128];
    };
    // One sender's allowance on one channel.
    struct Gate {
        uint32_t sender = 0;
        uint8_t channel = 0;
        float events = EventBurst;
        // Seconds of reload in hand: a use of an item with a reload takes one reload's worth.
        float useCredit = 1.0e6f;
        // The last event passed was a use: a stop passes only after one.
        bool started = false;
        bool logged = false;
    };
    // Network thread, under the server's lock: a whole frame from the sender, held.
    void Hold(uint32_t sender, uint8_t channel, const uint8_t* payload, int32_t size);
    // Why the event may not go out; null when it may.
    const char* Check(const Held& held, Gate& gate);
    Gate& GateOf(uint32_t sender, uint8_t channel);

    class ReceiveChannel : public ClientChannel {
    public:
        void Receive(const uint8_t* payload, int32_t size) override { owner->Receive(clientChannelId_, payload, size); }
        void Bind(ItemEventChannels* o, uint8_t id) {
            owner = o;
            clientChannelId_ = id;
        }
        ItemEventChannels* owner = nullptr;
    };
    // Runs on the server's network thread: whole frames go back out unchanged to everyone. Honest
    // play sends a few frames a second; the server drops what a sender sends past
    // RelayFramesPerSecond on the channel (logged once per sender), so one client cannot make
    // the host send without limit.
    class RelayChannel : public ServerChannel {
    public:
        RelayChannel() { LimitFrames(RelayFramesPerSecond, RelayFramesPerSecond); }
        void Receive(int32_t senderIndex, const uint8_t* payload, int32_t size) override;
        void Bind(ItemEventChannels* o, uint8_t id) {
            owner = o;
            serverChannelId_ = id;
        }
        ItemEventChannels* owner = nullptr;
    };

    VehicleContext& context_;
    std::atomic<bool> checked_{false};
    std::mutex heldLock_;
    std::vector<Held> held_, passing_;
    std::vector<Gate> gates_;
    std::atomic<int64_t> passed_{0}, refused_{0};
    std::array<ReceiveChannel, ItemChannelCount> receivers_;
    std::array<RelayChannel, ItemChannelCount> relays_;
    std::array<WeaponHandler, ItemChannelCount> weaponHandlers_;
};
