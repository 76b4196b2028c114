#pragma once
// Every channel id of the game's session, in one place: two channels registered with one
// endpoint never share an id, and the check below keeps two parts of the game from choosing
// the same one. The endpoints refuse a second channel under a taken id at run time as well.
#include <cstddef>
#include <cstdint>

namespace channelid {

constexpr uint8_t kChat = 0;
constexpr uint8_t kObject = 1;
// The car items, one channel each.
constexpr uint8_t kMissile = 34;
constexpr uint8_t kRocket = 35;
constexpr uint8_t kChainGun = 36;
constexpr uint8_t kGrenade = 37;
constexpr uint8_t kFlamer = 38;
constexpr uint8_t kSpecial = 39;
constexpr uint8_t kPedestrians = 102;
constexpr uint8_t kMode = 117;  // the multiplayer modes' messages
constexpr uint8_t kTraffic = 118;
constexpr uint8_t kStartBarrier = 136;
constexpr uint8_t kLobbyStart = 255;

constexpr uint8_t kAll[] = {kChat,    kObject, kMissile,     kRocket, kChainGun,      kGrenade,   kFlamer,
                            kSpecial, kPedestrians, kMode, kTraffic, kStartBarrier, kLobbyStart};

constexpr bool AllDistinct() {
    for (size_t i = 0; i < sizeof kAll; ++i)
        for (size_t j = i + 1; j < sizeof kAll; ++j)
            if (kAll[i] == kAll[j]) return false;
    return true;
}
static_assert(AllDistinct(), "two of the game's channels share an id");

} // namespace channelid
