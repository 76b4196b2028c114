#include "engine/net/ObjectChannel.h"

#include <algorithm>

#include "engine/core/Debugger.h"
#include "engine/net/PayloadReader.h"
#include "engine/net/ZKClient.h"
#include "engine/net/ZKServer.h"

// What a frame runs (see platform/net/NetHost.cpp) is marked hot, to lie with the rest of it.

ObjectChannel::ObjectChannel() : ClientChannel(kObjectChannelId), ServerChannel(kObjectChannelId) {
    LimitFrames(kStatesPerSecond, kStatesPerSecond);
}

ObjectChannel::~ObjectChannel() {
    // The server mutex is held for the whole of a relay, so once removed nothing runs here.
    if (ZKServer* server = GetServer()) server->RemoveChannel(this);
    if (ZKClient* client = GetClient()) client->RemoveChannel(this);
}

void ObjectChannel::Register(NetObject* object, uint32_t owner) {
    if (!object) return;
    object->objectId = nextObjectId_++;
    object->owner = owner;
    objects_.push_back(object);
    NoteOwner(*object);
}

void ObjectChannel::Adopt(NetObject* object) {
    if (object && std::find(objects_.begin(), objects_.end(), object) == objects_.end()) {
        objects_.push_back(object);
        NoteOwner(*object);
    }
}

void ObjectChannel::SetOwner(NetObject* object, uint32_t owner) {
    if (!object) return;
    object->owner = owner;
    if (std::find(objects_.begin(), objects_.end(), object) != objects_.end()) NoteOwner(*object);
}

[[gnu::hot]] void ObjectChannel::NoteHost() {
    ZKClient* client = GetClient();
    const uint32_t host = client && client->IsConnected() ? client->GetClientNumber() : NetObject::kShared;
    // Written only when it changes: the server's thread reads it for every relayed state, and a
    // store every frame would take its line from that thread's cache each time.
    if (hostNumber_.load(std::memory_order_relaxed) != host) hostNumber_.store(host);
}

void ObjectChannel::NoteOwner(const NetObject& object) {
    NoteHost();
    ZKServer* server = GetServer();
    if (server) server->Lock();
    auto at = std::lower_bound(known_.begin(), known_.end(), object.objectId,
                               [](const Known& k, uint32_t id) { return k.id < id; });
    const Known entry{object.objectId, object.owner, std::clamp(object.largestState, 0, kMaxStateSize)};
    if (at != known_.end() && at->id == object.objectId) *at = entry;
    else known_.insert(at, entry);
    if (server) server->Unlock();
}

void ObjectChannel::Forget(NetObject* object) {
    // The object may be on its way out (its own parts already gone): only its address is used.
    if (std::erase(objects_, object) == 0) return;
    // An id stays known while an object of this machine still has it.
    ZKServer* server = GetServer();
    if (server) server->Lock();
    std::erase_if(known_, [this](const Known& k) {
        for (const NetObject* o : objects_)
            if (o->objectId == k.id) return false;
        return true;
    });
    if (server) server->Unlock();
}

void ObjectChannel::Clear() {
    objects_.clear();
    nextObjectId_ = 0;
    ZKServer* server = GetServer();
    if (server) server->Lock();
    known_.clear();
    if (server) server->Unlock();
}

[[gnu::hot]] void ObjectChannel::Update(float dt) {
    (void)dt;
    NoteHost();
    const float interval = interval_.load();
    if (ZKClient* client = GetClient()) {
        // The states are written into one buffer per thread, which the send copies out of
        // before the next is written: channels updated one after another (a client's and the
        // host's own) find it in the cache. Each channel still offers its writers the room of
        // its own buffer (sendSize_), so what a writer is asked does not hang on the states
        // other channels on the thread wrote before.
        thread_local std::vector<uint8_t> sendBuffer;
        if (sendBuffer.size() < size_t(sendSize_)) sendBuffer.resize(size_t(sendSize_));
        for (NetObject* o : objects_) {
            if (!(o->flags & NetObject::kSendEveryUpdate)) continue;
            // A state sent once (the last of a ride) is guaranteed; the others may be lost. All
            // keep their order: none comes after one sent later.
            const bool once = (o->flags & NetObject::kSendOnce) != 0;
            if (once) o->flags &= uint8_t(~NetObject::kSendEveryUpdate);
            int32_t space = sendSize_ - 5;
            int32_t n = o->WriteState(sendBuffer.data() + 5, space);
            while (n > space && n <= kMaxStateSize) {
                sendSize_ = n + 5;
                if (sendBuffer.size() < size_t(sendSize_)) sendBuffer.resize(size_t(sendSize_));
                space = n;
                n = o->WriteState(sendBuffer.data() + 5, space);
            }
            if (n > space || n < 0) {
                // A state larger than any message the session carries, or a broken writer.
                if (!oversizeLogged_)
                    Debugger::Instance().Log(1, "ZKNET: Object %u state of %d bytes not sent", o->objectId, n);
                oversizeLogged_ = true;
                continue;
            }
            if (n == 0) continue;
            sendBuffer[0] = kObjectChannelId;
            for (int i = 0; i < 4; ++i) sendBuffer[size_t(1 + i)] = uint8_t(o->objectId >> (8 * i));
            client->SendInOrder(sendBuffer.data(), uint32_t(n + 5), 4.0f * interval, once);
        }
    }

    uint32_t queued = 0;
    if (ZKServer* server = GetServer())
        queued = server->GetMaxSendQueueLength();
    else if (ZKClient* client = GetClient())
        queued = client->GetSendQueueLength();
    interval_.store(AdaptInterval(interval, queued));
}

[[gnu::hot]] float ObjectChannel::AdaptInterval(float interval, uint32_t queued) {
    if (queued > 15) return interval + kIntervalStep;
    if (queued <= 4) return std::max(kMinInterval, interval - kIntervalStep);
    return interval;
}

[[gnu::hot]] void ObjectChannel::Receive(const uint8_t* payload, int32_t size) {
    PayloadReader r(payload, size < 0 ? 0 : size_t(size));
    if (!r.ExpectAtLeast(4)) return;
    uint32_t id = r.u32();
    for (NetObject* o : objects_) {
        if (o->objectId == id) {
            // This machine alone writes what its own player owns: a state of it from elsewhere is
            // someone else's word for it.
            ZKClient* client = GetClient();
            if (o->owner != NetObject::kShared && client && o->owner == client->GetClientNumber()) {
                if (!ownStateLogged_)
                    Debugger::Instance().Log(1, "ZKCLIENT: A state of object %u, which this player owns, came in and was ignored",
                                             id);
                ownStateLogged_ = true;
                return;
            }
            o->ReadState(payload + 4, size - 4);
            return;
        }
    }
}

[[gnu::hot]] bool ObjectChannel::MayRelay(int32_t senderIndex, uint32_t id, int32_t stateSize) {
    ZKServer* server = GetServer();
    const std::vector<PlayerRecord>& players = server->GetPlayers();
    // A sender without a record in the table is nobody's machine.
    const uint32_t sender = InRange(senderIndex, players) ? players[size_t(senderIndex)].number : NetObject::kShared;
    const uint32_t host = hostNumber_.load();
    auto at = std::lower_bound(known_.begin(), known_.end(), id, [](const Known& k, uint32_t i) { return k.id < i; });
    const Known* known = at != known_.end() && at->id == id ? &*at : nullptr;
    if (!known) {
        // A relay without the game's objects passes on what it does not know; the host's
        // channel has every object of the game, and the rest are nobody's to write.
        if (host == NetObject::kShared) return true;
        if (server->FirstOffence(senderIndex, ZKServer::Offence::UnknownObject, kObjectChannelId))
            Debugger::Instance().Log(1, "ZKNET: Client %u sent the state of object %u, which the game does not have; dropped",
                                     sender, id);
        return false;
    }
    if (known->owner != NetObject::kShared && (known->owner != sender || sender == NetObject::kShared)) {
        if (server->FirstOffence(senderIndex, ZKServer::Offence::ForeignObject, kObjectChannelId))
            Debugger::Instance().Log(1, "ZKNET: Client %u sent the state of object %u, which client %u owns; dropped", sender,
                                     id, known->owner);
        return false;
    }
    if (known->owner == NetObject::kShared && host != NetObject::kShared && sender != host) {
        if (server->FirstOffence(senderIndex, ZKServer::Offence::HostsObject, kObjectChannelId))
            Debugger::Instance().Log(1, "ZKNET: Client %u sent the state of object %u, which only the host writes; dropped",
                                     sender, id);
        return false;
    }
    if (stateSize > known->largestState) {
        if (server->FirstOffence(senderIndex, ZKServer::Offence::OversizeState, kObjectChannelId))
            Debugger::Instance().Log(1, "ZKNET: Client %u sent a state of %d bytes for object %u, whose states are at most %d; dropped",
                                     sender, stateSize, id, known->largestState);
        return false;
    }
    return true;
}

[[gnu::hot]] void ObjectChannel::Receive(int32_t senderIndex, const uint8_t* payload, int32_t size) {
    ZKServer* server = GetServer();
    if (!server || size < 4) return;  // at least the object id
    const uint32_t id = PayloadReader(payload, size_t(size)).u32();
    if (!MayRelay(senderIndex, id, size - 4)) return;
    // Straight from the received packet into each outgoing one, guaranteed as it came.
    server->RelayInOrder(senderIndex, kObjectChannelId, payload, uint32_t(size), 4.0f * interval_.load(),
                         server->IncomingGuaranteed());
}
