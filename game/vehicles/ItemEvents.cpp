/*
 * Carries car item events (weapon fire, specials switched on or off) over six channels: it encodes
 * and decodes the special event, applies received frames on clients, and gates what the host
 * relays. A client frame reaches Receive through a ReceiveChannel. Specials are applied directly,
 * and every other channel goes to the weapon handler set for it. On the host, RelayChannel takes
 * frames on the network thread and, with checks off, echoes them at once. With checks on, it
 * copies them into held_ under heldLock_, and PassOn on the main thread swaps that buffer out,
 * tests each event with Check against a per-sender, per-channel Gate, and sends out what passes.
 */
#include "game/vehicles/ItemEvents.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "engine/core/Debugger.h"
#include "engine/net/PayloadReader.h"
#include "engine/net/ZKServer.h"
#include "game/vehicles/CarItem.h"
#include "game/vehicles/Launchers.h"
#include "game/vehicles/WeaponEvents.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/GameSession.h"

// Sizes count the channel byte, so payload checks compare against this minus one; a non-item
// channel gives 0, so an expected payload size of -1 rejects any real payload.
int32_t ItemFrameSize(uint8_t channel) {
    switch (channel) {
    case MissileChannel: return 56;
    case RocketChannel: return 72;
    case ChainGunChannel: return 12;
    case GrenadeChannel: return 68;
    case FlamerChannel: return 12;
    case SpecialChannel: return SpecialEvent::FrameSize;
    default: return 0;
    }
}

// Fills a whole 16-byte frame: channel, three zero bytes, then the three fields as low-byte-first
// int32 at offsets 4, 8 and 12, e.g. playerId 258 becomes 02 01 00 00.
void EncodeSpecialEvent(const SpecialEvent& event, uint8_t* frame) {
    const auto put = [frame](int32_t at, int32_t value) {
        const uint32_t v = uint32_t(value);
        for (int32_t i = 0; i < 4; ++i) frame[at + i] = uint8_t(v >> (8 * i));
    };
    frame[0] = SpecialChannel;
    frame[1] = frame[2] = frame[3] = 0;
    put(4, event.playerId);
    put(8, event.on);
    put(12, event.index);
}

// The payload lacks the channel byte, so a whole event is 15 bytes: 3 skipped, then three int32. A
// negative size is refused before the size_t cast would wrap it; out is written only on success.
bool DecodeSpecialEvent(const uint8_t* payload, int32_t size, SpecialEvent& out) {
    if (size < 0) return false;
    PayloadReader r(payload, size_t(size));
    r.ExpectExactly(SpecialEvent::FrameSize - 1);
    r.skip(3);
    SpecialEvent e;
    e.playerId = r.i32();
    e.on = r.i32();
    e.index = r.i32();
    if (!r.ok()) return false;
    out = e;
    return true;
}

// Only on == 1 starts the special; any other value, e.g. 0 or 2, stops it.
void ApplySpecialEvent(VehicleContext& context, const SpecialEvent& event) {
    Vehicle* car = Vehicle::FindByNetworkPlayerId(context, event.playerId);
    if (!car || car->IsLocalPlayerCar()) return;
    if (!InRange(event.index, car->items.specials)) return;
    auto* special = dynamic_cast<CarSpecial*>(car->items.specials[size_t(event.index)]);
    if (!special) return;
    if (event.on == 1) {
        special->Start();
    } else {
        special->Stop();
    }
}

// Array slot i serves channel FirstItemChannel + i, so a channel id maps back to its slot by
// subtraction. Hold never lets held_ pass MostHeld, so with this reserve neither buffer grows
// under the lock.
ItemEventChannels::ItemEventChannels(VehicleContext& context) : context_(context) {
    for (int32_t i = 0; i < ItemChannelCount; ++i) {
        receivers_[size_t(i)].Bind(this, uint8_t(FirstItemChannel + i));
        relays_[size_t(i)].Bind(this, uint8_t(FirstItemChannel + i));
    }
    held_.reserve(MostHeld);
    passing_.reserve(MostHeld);
    gates_.reserve(64);
}

// Channels outside [FirstItemChannel, SpecialChannel) are ignored, since Receive handles specials
// itself.
void ItemEventChannels::SetWeaponHandler(uint8_t channel, WeaponHandler handler) {
    if (channel < FirstItemChannel || channel >= SpecialChannel) return;
    weaponHandlers_[size_t(channel - FirstItemChannel)] = std::move(handler);
}

void ItemEventChannels::Receive(uint8_t channel, const uint8_t* payload, int32_t size) {
    if (channel == SpecialChannel) {
        SpecialEvent event;
        if (DecodeSpecialEvent(payload, size, event)) ApplySpecialEvent(context_, event);
        return;
    }
    // A wrong size drops the frame before the channel is used as an index.
    if (size != ItemFrameSize(channel) - 1) return;
    const WeaponHandler& handler = weaponHandlers_[size_t(channel - FirstItemChannel)];
    if (handler) handler(payload, size);
}

void ItemEventChannels::RelayChannel::Receive(int32_t senderIndex, const uint8_t* payload, int32_t size) {
    const int32_t frameSize = ItemFrameSize(serverChannelId_);
    ZKServer* server = GetServer();
    // frame below holds 128 bytes, and the largest item frame is 72.
    if (size != frameSize - 1 || !server) return;
    if (owner && owner->checked_.load()) {
        // The receivers run under the server's lock: the player list is stable here.
        const std::vector<PlayerRecord>& players = server->GetPlayers();
        // Held under the sender's player number, not its index in the list, which is what Check
        // compares with each car's owner.
        if (InRange(senderIndex, players)) owner->Hold(players[size_t(senderIndex)].number, serverChannelId_, payload, size);
        return;
    }
    uint8_t frame[128];
    frame[0] = serverChannelId_;
    std::memcpy(frame + 1, payload, size_t(size));
    server->SendTo(frame, uint32_t(frameSize), -1, 0.0f, false, true, true);
}

// Runs on the network thread while PassOn swaps buffers on the main thread, hence the lock. When
// the buffer is full, the frame is dropped and counted as refused.
void ItemEventChannels::Hold(uint32_t sender, uint8_t channel, const uint8_t* payload, int32_t size) {
    std::lock_guard<std::mutex> lock(heldLock_);
    if (held_.size() >= MostHeld) {
        ++refused_;
        return;
    }
    Held& h = held_.emplace_back();
    h.sender = sender;
    h.channel = channel;
    h.size = size;
    std::memcpy(h.payload, payload, size_t(size));
}

// New gates start with a full allowance. Past 256, the oldest is erased, and its sender later gets
// a fresh one. The returned reference lasts only until the next call, because erase and
// emplace_back move elements.
ItemEventChannels::Gate& ItemEventChannels::GateOf(uint32_t sender, uint8_t channel) {
    for (Gate& g : gates_)
        if (g.sender == sender && g.channel == channel) return g;
    // Players come and go in a session: the oldest allowance makes room.
    if (gates_.size() >= 256) gates_.erase(gates_.begin());
    Gate& g = gates_.emplace_back();
    g.sender = sender;
    g.channel = channel;
    return g;
}

// The two counters are read one after the other, so they need not come from the same moment.
ItemEventChannels::Counts ItemEventChannels::GetCounts() const { return Counts{passed_.load(), refused_.load()}; }

namespace {

// The car's weapon when it is of that kind, else null.
Weapon* WeaponOfKind(const Vehicle& car, int32_t kind) {
    auto* weapon = dynamic_cast<Weapon*>(car.items.weapon);
    return weapon && weapon->weaponKind == kind ? weapon : nullptr;
}

} // namespace

// Tests run cheapest first. The event token is taken before decoding, so broken or refused frames
// still use up the sender's event rate.
const char* ItemEventChannels::Check(const Held& h, Gate& gate) {
    Vehicle* car = nullptr;
    // If several cars match, the last one in the list is used.
    for (Vehicle* v : context_.vehicles)
        if (v && v->owner == h.sender && (v->network.flagWord & VehicleNetwork::PlayerCarFlag)) car = v;
    if (!car) return "he has no car here";
    PayloadReader r(h.payload, size_t(h.size));
    r.skip(3);
    // Every item payload carries the sender's network player id right after the three padding
    // bytes.
    if (r.i32() != car->network.networkPlayerId) return "it speaks for another player's car";
    if (gate.events < 1.0f) return "more events than any item makes";
    gate.events -= 1.0f;
    bool use = false;
    float interval = 0.0f;
    const Vector3* at = nullptr;
    Weapon* weapon = nullptr;
    GrenadeEvent grenade;
    MissileEvent missile;
    RocketEvent rocket;
    switch (h.channel) {
    case SpecialChannel: {
        SpecialEvent e;
        if (!DecodeSpecialEvent(h.payload, h.size, e)) return "a broken event";
        auto* special = InRange(e.index, car->items.specials) ? dynamic_cast<CarSpecial*>(car->items.specials[size_t(e.index)])
                                                              : nullptr;
        if (!special) return "his car holds no such special";
        use = e.on == 1;
        interval = special->UseInterval();
        break;
    }
    case FlamerChannel:
    case ChainGunChannel: {
        WeaponSwitchEvent e;
        if (!DecodeWeaponSwitch(h.payload, h.size, e)) return "a broken event";
        weapon = WeaponOfKind(*car, h.channel == FlamerChannel ? WeaponFlamer : WeaponChainGun);
        if (!weapon) return "his car holds no such weapon";
        use = e.on != 0;
        // Only a use needs ammunition: a stop passes even when the weapon is empty.
        if (use && !(weapon->ammo > 0.0f)) return "his weapon is empty";
        break;
    }
    case GrenadeChannel:
        if (!DecodeGrenadeEvent(h.payload, h.size, grenade)) return "a broken event";
        weapon = WeaponOfKind(*car, WeaponGrenade);
        if (!weapon) return "his car holds no such weapon";
        if (!(weapon->ammo > 0.0f)) return "his weapon is empty";
        use = true;
        at = &grenade.point;
        break;
    case MissileChannel:
        if (!DecodeMissileEvent(h.payload, h.size, missile)) return "a broken event";
        weapon = WeaponOfKind(*car, WeaponMissile);
        if (!weapon) return "his car holds no such weapon";
        // A launcher holds one missile (-1) until it fires it.
        if (weapon->ammo == 0.0f) return "his weapon is empty";
        use = true;
        at = &missile.point;
        break;
    case RocketChannel:
        if (!DecodeRocketEvent(h.payload, h.size, rocket)) return "a broken event";
        weapon = WeaponOfKind(*car, WeaponRocket);
        if (!weapon) return "his car holds no such weapon";
        if (!(weapon->ammo > 0.0f)) return "his weapon is empty";
        use = true;
        interval = RocketWeapon::Reload;
        at = &rocket.position;
        break;
    default:
        return "not an item's channel";
    }
    // A stop passes only after the last passed event on this gate was a use.
    if (!use && !gate.started) return "it stops what was not started";
    if (at && !car->network.trail.Passes(car->GetPosition(), car->GetLinearVelocity().Length(), *at, MountReach))
        return "it starts away from his car";
    // Items without a reload still cost 0.1 s a use, at most ten a second.
    interval = std::max(interval, PressInterval);
    if (use) {
        // Clamping caps saved credit at two intervals: the first use trims the initial 1e6 to 2 x
        // interval, allowing two uses back to back, then one per interval. Stops spend nothing.
        gate.useCredit = std::min(gate.useCredit, UseBurst * interval);
        if (gate.useCredit < interval) return "faster than the item's reload";
        gate.useCredit -= interval;
    }
    // What the echo takes from the host's copy by itself (the missile, the rockets) it takes
    // again harmlessly; the grenades it throws without counting.
    const bool unlimitedAmmo = weapon && weapon->weaponKind >= 0 &&
                               weapon->weaponKind < int32_t(std::size(context_.session.unlimitedAmmo)) &&
                               context_.session.unlimitedAmmo[weapon->weaponKind] != 0;
    // The host's copy loses a grenade per throw, never going below 0, and its missile is marked
    // fired.
    if (!unlimitedAmmo && h.channel == GrenadeChannel) weapon->ammo = std::max(0.0f, weapon->ammo - 1.0f);
    if (!unlimitedAmmo && h.channel == MissileChannel) weapon->ammo = 0.0f;
    gate.started = use;
    return nullptr;
}

void ItemEventChannels::PassOn(float dt) {
    for (Gate& g : gates_) {
        // Each call refills the gate's allowance: at dt = 0.016 a gate gains 0.32 events, capped
        // at 10, and 0.016 s of reload credit.
        g.events = std::min(EventBurst, g.events + dt * EventsPerSecond);
        g.useCredit = std::min(1.0e6f, g.useCredit + dt);
    }
    {
        std::lock_guard<std::mutex> lock(heldLock_);
        // The swap keeps the lock short. The network thread goes on filling the emptied vector
        // that passing_ held after its last clear.
        passing_.swap(held_);
    }
    for (const Held& h : passing_) {
        Gate& gate = GateOf(h.sender, h.channel);
        if (const char* why = Check(h, gate)) {
            ++refused_;
            // Logged once per gate; an evicted and recreated gate can log again.
            if (!gate.logged)
                Debugger::Instance().Log(1, "Network game: client %u's item event on channel %u refused: %s", h.sender,
                                         uint32_t(h.channel), why);
            gate.logged = true;
            continue;
        }
        ++passed_;
        ZKServer* server = relays_[size_t(h.channel - FirstItemChannel)].GetServer();
        if (!server) continue;
        uint8_t frame[128];
        frame[0] = h.channel;
        std::memcpy(frame + 1, h.payload, size_t(h.size));
        // h.size + 1 restores the whole frame, channel byte included.
        server->SendTo(frame, uint32_t(h.size + 1), -1, 0.0f, false, true, true);
    }
    passing_.clear();
}
