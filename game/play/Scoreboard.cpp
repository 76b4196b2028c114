/*
 * Encodes and decodes the game-mode channel's messages and keeps the network game's score table.
 * Decode skips three padding bytes, reads the type, checks that type's exact size and fills `out`
 * only if the whole payload was read cleanly. Each Write function clears a reused buffer and lays
 * out a whole frame, channel id first. Scoreboard finds entries by player id and sorts them stably
 * with RanksBefore. It applies kills, writes the host's table as a scores frame, rebuilds a
 * client's table from one, and copies it out for the score screen.
 */
#include "game/play/Scoreboard.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/net/PayloadReader.h"

namespace modemsg {

namespace {

// Sizes of the payload as a channel receives it: the frame's sizes less the id byte.
constexpr size_t Payload(size_t frame) { return frame - 1; }

} // namespace

// The largest float below 2^31 and the smallest at -2^31: both convert to an int32 exactly.
constexpr float kMoneyHigh = 2147483520.0f;
constexpr float kMoneyLow = -2147483648.0f;

// The NaN test is needed because std::clamp passes NaN through: every comparison with it is false.
// Other values are held in range, for example 3e9 becomes 2147483520 and -inf becomes -2147483648.
float ClampMoney(float money) {
    if (std::isnan(money)) return 0.0f;
    return std::clamp(money, kMoneyLow, kMoneyHigh);
}

// Clamping first keeps the float-to-int conversion defined. The conversion truncates toward zero,
// so 12.9 gives 12 and -12.9 gives -12.
int32_t ScoreOfMoney(float money) { return int32_t(ClampMoney(money)); }

bool Decode(const uint8_t* payload, size_t size, Message& out) {
    PayloadReader r(payload, size);
    // The id byte is already gone, so skipping the three unused bytes puts the type at payload
    // offset 3, which is frame offset 4.
    r.skip(3);
    Message m;
    m.type = r.u32();
    // A payload too short to hold a type is refused here, before any type-specific read.
    if (!r.ok()) return false;
    switch (m.type) {
    case kKill:
        // Payload(16) is 15: three padding bytes, the type, the killer and the victim, at four
        // bytes each after the padding.
        r.ExpectExactly(Payload(16));
        m.player = r.i32();
        m.victim = r.i32();
        break;
    case kTrafficWrecked:
    case kPedestrianHit:
    case kRanOverFare:
    case kFareDelivered:
        r.ExpectExactly(Payload(12));
        m.player = r.i32();
        break;
    case kQuickMessage:
        r.ExpectExactly(Payload(20));
        m.player = r.i32();
        r.skip(4);
        m.number = r.i32();
        // A text id outside 222000..222008 fails the reader, so the ok() check below refuses the
        // whole message.
        if (m.number < kFirstQuickText || m.number > kLastQuickText) r.fail();
        break;
    case kReached:
        // Both forms share the type, so the size tells them apart. 15 bytes holds the player and
        // then the number and sets hasPlayer. Anything else must be the 11-byte form that holds
        // only the number.
        if (size == Payload(16)) {
            m.hasPlayer = true;
            m.player = r.i32();
        } else {
            r.ExpectExactly(Payload(12));
        }
        m.number = r.i32();
        break;
    case kMoney:
        r.ExpectExactly(Payload(16));
        m.player = r.i32();
        m.money = r.f32Finite();
        break;
    case kFareSpawn:
        r.ExpectExactly(Payload(48));
        m.number = r.i32();
        m.state = r.i32();
        m.victim = r.i32();  // the road node
        for (float& f : m.position) f = r.f32Finite();
        for (float& f : m.rotation) f = r.f32Finite();
        break;
    case kFareMoved:
        r.ExpectExactly(Payload(40));
        m.victim = r.i32();
        for (float& f : m.position) f = r.f32Finite();
        for (float& f : m.rotation) f = r.f32Finite();
        break;
    case kScores:
        // 211 bytes: 3 of padding, 4 for the type, 8 records x 6 words x 4 = 192, then the kind,
        // killer and victim words (12).
        r.ExpectExactly(Payload(kScoresSize));
        for (ScoreRecord& s : m.records) {
            s.playerId = r.i32();
            s.score = r.i32();
            s.deaths = r.i32();
            s.kills = r.i32();
            s.trafficWrecked = r.i32();
            s.pedestrians = r.i32();
        }
        m.kind = r.i32();
        m.killer = r.i32();
        m.scoreVictim = r.i32();
        break;
    case kFareLeft:
        r.ExpectExactly(Payload(16));
        m.player = r.i32();
        m.number = r.i32();
        break;
    case kTeamDelivery:
        r.ExpectExactly(Payload(24));
        m.player = r.i32();
        m.team = r.i32();
        m.money = r.f32Finite();
        m.total = r.f32Finite();
        // Teams are 0..7; any other team fails the reader and the message is dropped.
        if (m.team < 0 || m.team >= kTeamCount) r.fail();
        break;
    case kEnded:
        r.ExpectExactly(Payload(8));
        break;
    // An unknown type is refused without reading further.
    default:
        return false;
    }
    // Decoding goes into a local, so on any failure `out` is left as it was. A payload that is too
    // long or too short is refused even where a case set no expected size.
    if (!r.ok() || r.remaining() != 0) return false;
    out = m;
    return true;
}

// Clearing makes each write start a fresh frame. The header is 8 bytes, and each writer below adds
// its words after it, for example kill = 8 + 8 = 16.
void WriteHeader(std::vector<uint8_t>& out, uint32_t type) {
    out.clear();
    PayloadWriter w(out);
    w.u8(kChannel);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u32(type);
}

void WriteKill(std::vector<uint8_t>& out, int32_t killer, int32_t victim) {
    WriteHeader(out, kKill);
    PayloadWriter w(out);
    w.i32(killer);
    w.i32(victim);
}

void WritePlayerEvent(std::vector<uint8_t>& out, uint32_t type, int32_t player) {
    WriteHeader(out, type);
    PayloadWriter(out).i32(player);
}

void WriteQuickMessage(std::vector<uint8_t>& out, int32_t player, int32_t textId) {
    WriteHeader(out, kQuickMessage);
    PayloadWriter w(out);
    w.i32(player);
    // The unused middle word goes out as zero; Decode skips it.
    w.i32(0);
    w.i32(textId);
}

void WriteReached(std::vector<uint8_t>& out, int32_t player, int32_t number) {
    WriteHeader(out, kReached);
    PayloadWriter w(out);
    w.i32(player);
    w.i32(number);
}

// Same type as WriteReached but 12 bytes with no player word. Decode recognises this form by its
// size and leaves hasPlayer false.
void WriteNextCheckpoint(std::vector<uint8_t>& out, int32_t number) {
    WriteHeader(out, kReached);
    PayloadWriter(out).i32(number);
}

void WriteMoney(std::vector<uint8_t>& out, int32_t player, float money) {
    WriteHeader(out, kMoney);
    PayloadWriter w(out);
    w.i32(player);
    w.f32(money);
}

void WriteFareSpawn(std::vector<uint8_t>& out, int32_t pedestrianType, int32_t node, const float (&position)[3],
                    const float (&rotation)[4]) {
    WriteHeader(out, kFareSpawn);
    PayloadWriter w(out);
    w.i32(pedestrianType);
    // The state word is written as this constant; Decode hands it back as m.state.
    w.i32(11);
    w.i32(node);
    for (float f : position) w.f32(f);
    for (float f : rotation) w.f32(f);
}

void WriteFareMoved(std::vector<uint8_t>& out, int32_t node, const float (&position)[3], const float (&rotation)[4]) {
    WriteHeader(out, kFareMoved);
    PayloadWriter w(out);
    w.i32(node);
    for (float f : position) w.f32(f);
    for (float f : rotation) w.f32(f);
}

void WriteTeamDelivery(std::vector<uint8_t>& out, int32_t player, int32_t team, float earned, float total) {
    WriteHeader(out, kTeamDelivery);
    PayloadWriter w(out);
    w.i32(player);
    w.i32(team);
    w.f32(earned);
    w.f32(total);
}

void WriteFareLeft(std::vector<uint8_t>& out, int32_t player, int32_t objectId) {
    WriteHeader(out, kFareLeft);
    PayloadWriter w(out);
    w.i32(player);
    w.i32(objectId);
}

// An end frame is the header alone, 8 bytes.
void WriteEnded(std::vector<uint8_t>& out) { WriteHeader(out, kEnded); }

} // namespace modemsg

ScoreEntry* Scoreboard::Find(int32_t playerId) {
    for (ScoreEntry& e : entries)
        if (e.playerId == playerId) return &e;
    return nullptr;
}

const ScoreEntry* Scoreboard::Find(int32_t playerId) const {
    // The search does not modify anything, so reusing the non-const Find through const_cast leaves
    // the table untouched.
    return const_cast<Scoreboard*>(this)->Find(playerId);
}

// Each key decides only when all earlier keys tie. Fewer deaths ranks higher. For example, with
// equal rank key and score, 5 kills beats 3.
bool Scoreboard::RanksBefore(const ScoreEntry& a, const ScoreEntry& b) {
    if (a.rankKey != b.rankKey) return a.rankKey > b.rankKey;
    if (a.score != b.score) return a.score > b.score;
    if (a.kills != b.kills) return a.kills > b.kills;
    if (a.deaths != b.deaths) return a.deaths < b.deaths;
    if (a.trafficWrecked != b.trafficWrecked) return a.trafficWrecked > b.trafficWrecked;
    return a.pedestrians > b.pedestrians;
}

// Only a strict RanksBefore swaps, so ties never move. Tables of 0 or 1 entries skip the loop.
void Scoreboard::Sort() {
    bool swapped = entries.size() > 1;
    while (swapped) {
        swapped = false;
        for (size_t i = 1; i < entries.size(); ++i) {
            if (RanksBefore(entries[i], entries[i - 1])) {
                std::swap(entries[i], entries[i - 1]);
                swapped = true;
            }
        }
    }
}

// A suicide (killer == victim) or an unknown killer such as -1 adds only the death. A kill that
// does not count subtracts one, so kills can go below zero.
bool Scoreboard::ApplyKill(int32_t killer, int32_t victim, bool countsAsKill) {
    ScoreEntry* v = Find(victim);
    if (!v) return false;
    ++v->deaths;
    if (killer != victim) {
        if (ScoreEntry* k = Find(killer)) k->kills += countsAsKill ? 1 : -1;
    }
    return true;
}

void Scoreboard::WriteScores(std::vector<uint8_t>& out, int32_t kind, int32_t killer, int32_t victim) const {
    modemsg::WriteHeader(out, modemsg::kScores);
    PayloadWriter w(out);
    // There are always 8 records, so the frame keeps its fixed 212 bytes. Empty slots are default
    // entries (all zero), and entries past the eighth are not sent.
    for (int32_t i = 0; i < modemsg::kMaxRecords; ++i) {
        ScoreEntry e;
        if (size_t(i) < entries.size()) e = entries[size_t(i)];
        w.i32(e.playerId);
        w.i32(e.score);
        w.i32(e.deaths);
        w.i32(e.kills);
        w.i32(e.trafficWrecked);
        w.i32(e.pedestrians);
    }
    w.i32(kind);
    w.i32(killer);
    w.i32(victim);
}

bool Scoreboard::ApplyScores(const modemsg::Message& message) {
    // Only as many records as the table has players are read; the rest are ignored.
    const size_t count = std::min(entries.size(), size_t(modemsg::kMaxRecords));
    // Every record names a different player of the table, or nothing changes.
    for (size_t i = 0; i < count; ++i) {
        // Everything is checked before anything is changed, so a bad message leaves the table
        // whole.
        if (!Find(message.records[i].playerId)) return false;
        for (size_t j = 0; j < i; ++j)
            if (message.records[j].playerId == message.records[i].playerId) return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const modemsg::ScoreRecord& r = message.records[i];
        // Bring the named entry to position i; the ones before i are already placed.
        for (size_t j = i; j < entries.size(); ++j) {
            if (entries[j].playerId == r.playerId) {
                std::swap(entries[i], entries[j]);
                break;
            }
        }
        // Only the five counts come from the host; name, vehicle, rank key and money stay with the
        // entry.
        ScoreEntry& e = entries[i];
        e.score = r.score;
        e.deaths = r.deaths;
        e.kills = r.kills;
        e.trafficWrecked = r.trafficWrecked;
        e.pedestrians = r.pedestrians;
    }
    return true;
}

// The rows keep the table's current order; call Sort first for a ranked table.
MultiplayerScoreTable Scoreboard::ToTable(int32_t kind) const {
    MultiplayerScoreTable table;
    table.kind = kind;
    table.rows.reserve(entries.size());
    for (const ScoreEntry& e : entries) {
        MultiplayerScoreRow row;
        row.name = e.name;
        row.score = e.score;
        row.rankKey = e.rankKey;
        row.money = e.money;
        row.deaths = e.deaths;
        row.kills = e.kills;
        row.wrecked = e.trafficWrecked;
        row.pedestrians = e.pedestrians;
        table.rows.push_back(row);
    }
    return table;
}
