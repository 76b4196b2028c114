// The network game's score table and the messages that carry its events: the decoder on
// malformed frames (a table per type), round trips, the scores frame's bytes, the ranking and
// the kill rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "game/play/Scoreboard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The payload as the channel hands it on: the frame less its id byte.
bool DecodeFrame(const Bytes& frame, modemsg::Message& out) {
    // An empty frame has no id byte to strip, so the decoder gets a null pointer and length zero,
    // which the "empty" case expects it to refuse.
    if (frame.empty()) return modemsg::Decode(nullptr, 0, out);
    return modemsg::Decode(frame.data() + 1, frame.size() - 1, out);
}

// Writes v little-endian, low byte first: 0x1234 at 4 sets bytes 4 to 7 to 0x34, 0x12, 0, 0. The
// four bytes must already lie inside the frame, as indexing does not grow it.
void PutWord(Bytes& frame, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) frame[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The frame is taken by value, so the written original stays intact; one trailing zero byte makes
// it one byte too long.
Bytes Grown(Bytes frame) {
    frame.push_back(0);
    return frame;
}

// Drops the last byte of a copy, one byte too short; the frame must not be empty.
Bytes Shrunk(Bytes frame) {
    frame.pop_back();
    return frame;
}

// The arguments follow the ranking's key order; the name stays at its default.
ScoreEntry Entry(int32_t id, int32_t rankKey, int32_t score, int32_t kills, int32_t deaths, int32_t wrecked,
                 int32_t pedestrians) {
    ScoreEntry e;
    e.playerId = id;
    e.rankKey = rankKey;
    e.score = score;
    e.kills = kills;
    e.deaths = deaths;
    e.trafficWrecked = wrecked;
    e.pedestrians = pedestrians;
    return e;
}

} // namespace

TEST(ModeMessages, WrittenFramesDecodeToTheirFields) {
    // Each writer replaces f's contents, so the size checked after it is that writer's whole
    // frame: the 8-byte header plus 4 bytes per word.
    Bytes f;
    modemsg::Message m;

    // A player of -1, the "no killer" of KillRules, must come back as -1, so the word travels
    // signed.
    modemsg::WriteKill(f, -1, 7);
    ASSERT_EQ(f.size(), 16u);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_EQ(m.type, modemsg::kKill);
    EXPECT_EQ(m.player, -1);
    EXPECT_EQ(m.victim, 7);

    // The quick-message number is range-checked: 222000 and 222004 pass, while 221999 and 222009
    // are refused below.
    modemsg::WriteQuickMessage(f, 3, 222004);
    ASSERT_EQ(f.size(), 20u);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_EQ(m.player, 3);
    EXPECT_EQ(m.number, 222004);

    modemsg::WriteReached(f, 5, 1013904223);
    ASSERT_EQ(f.size(), 16u);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_TRUE(m.hasPlayer);
    EXPECT_EQ(m.player, 5);
    EXPECT_EQ(m.number, 1013904223);

    // The reached frame reports a player; this 12-byte frame has no player word and reports
    // hasPlayer false.
    modemsg::WriteNextCheckpoint(f, 42);
    ASSERT_EQ(f.size(), 12u);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_FALSE(m.hasPlayer);
    EXPECT_EQ(m.number, 42);

    modemsg::WriteMoney(f, 2, 1234.5f);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_EQ(m.player, 2);
    EXPECT_FLOAT_EQ(m.money, 1234.5f);

    modemsg::WritePlayerEvent(f, modemsg::kTrafficWrecked, 9);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_EQ(m.type, modemsg::kTrafficWrecked);
    EXPECT_EQ(m.player, 9);

    modemsg::WriteFareLeft(f, 4, 311);
    ASSERT_EQ(f.size(), 16u);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_EQ(m.type, modemsg::kFareLeft);
    EXPECT_EQ(m.player, 4);
    EXPECT_EQ(m.number, 311);

    // With no payload the frame is the 8-byte header alone; its word at offset 4 is the type,
    // which the unknown-type case overwrites.
    modemsg::WriteEnded(f);
    ASSERT_EQ(f.size(), 8u);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_EQ(m.type, modemsg::kEnded);
}

TEST(ModeMessages, MalformedFramesAreRefused) {
    Bytes kill, quick, money, wrecked, ended, reached, scores;
    modemsg::WriteKill(kill, 1, 2);
    modemsg::WriteQuickMessage(quick, 1, 222000);
    modemsg::WriteMoney(money, 1, 10.0f);
    modemsg::WritePlayerEvent(wrecked, modemsg::kPedestrianHit, 1);
    modemsg::WriteEnded(ended);
    modemsg::WriteReached(reached, 1, 2);
    Scoreboard board;
    // An empty board still writes a full scores frame, so the short and long scores cases have a
    // valid base.
    board.WriteScores(scores, 0, 0, 0);

    // Each bad frame is a patched copy of a good one: the quick number sits at offset 16, the
    // money float at 12, the type word at 4.
    Bytes quickLow = quick, quickHigh = quick, nanMoney = money, infMoney = money, unknown = ended;
    PutWord(quickLow, 16, 221999);
    PutWord(quickHigh, 16, 222009);
    float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    uint32_t bits;
    // memcpy gives the float's bit pattern without breaking aliasing rules; PutWord then stores it
    // in frame byte order.
    std::memcpy(&bits, &nan, 4);
    PutWord(nanMoney, 12, bits);
    std::memcpy(&bits, &inf, 4);
    PutWord(infMoney, 12, bits);
    PutWord(unknown, 4, 0x1234);

    const struct {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"empty", {}},
        {"id only", {117}},
        {"header short", Bytes{117, 0, 0, 0, 0xAD, 0xDE}},
        {"kill long", Grown(kill)},
        {"kill short", Shrunk(kill)},
        {"quick long", Grown(quick)},
        {"quick short", Shrunk(quick)},
        {"quick text below the keys", quickLow},
        {"quick text above the keys", quickHigh},
        {"money NaN", nanMoney},
        {"money infinite", infMoney},
        {"money short", Shrunk(money)},
        {"player event long", Grown(wrecked)},
        {"ended long", Grown(ended)},
        {"reached long", Grown(reached)},
        {"reached between forms", Shrunk(reached)},
        {"scores short", Shrunk(scores)},
        {"scores long", Grown(scores)},
        {"unknown type", unknown},
    };
    for (const auto& c : cases) {
        modemsg::Message m;
        // player is preset to a value no case writes, so a decoder that fills fields before
        // refusing would show up here.
        m.player = 12345;
        EXPECT_FALSE(DecodeFrame(c.frame, m)) << c.what;
        EXPECT_EQ(m.player, 12345) << c.what << ": a refused frame changes nothing";
    }
}

// The frame is the 8-byte header, eight 24-byte records from offset 8 to 200, then WriteScores'
// last three arguments as words at 200, 204 and 208.
TEST(Scoreboard, ScoresFrameBytes) {
    Scoreboard board;
    board.entries = {Entry(4, 0, 3, 2, 1, 5, 6), Entry(9, 0, -1, 0, 2, 0, 0)};
    Bytes f;
    board.WriteScores(f, 1, 4, 9);
    ASSERT_EQ(f.size(), modemsg::kScoresSize);
    const uint8_t head[] = {117, 0, 0, 0, 0xBE, 0xBA, 0, 0};
    EXPECT_EQ(0, std::memcmp(f.data(), head, sizeof head));
    // Reads a little-endian word as signed, so a score of -1 comes back as -1.
    auto word = [&](size_t at) {
        return int32_t(uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
                       uint32_t(f[at + 3]) << 24);
    };
    // A record holds id, score, deaths, kills, wrecked and pedestrians, deaths before kills, and
    // no rank key: Entry(4, 0, 3, 2, 1, 5, 6) gives 4, 3, 1, 2, 5, 6.
    const int32_t first[] = {4, 3, 1, 2, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(word(8 + 4 * size_t(i)), first[i]) << i;
    EXPECT_EQ(word(32), 9);
    EXPECT_EQ(word(36), -1);
    // The second record ends at 32 + 24 = 56, so the six unused slots, 56 to 199, must be zero.
    for (size_t at = 56; at < 200; ++at) EXPECT_EQ(f[at], 0) << "records past the players are zero, at " << at;
    EXPECT_EQ(word(200), 1);
    EXPECT_EQ(word(204), 4);
    EXPECT_EQ(word(208), 9);
}

TEST(Scoreboard, ScoresTravelAndRefuseStrangers) {
    Scoreboard host, client;
    host.entries = {Entry(1, 0, 0, 0, 0, 0, 0), Entry(2, 0, 5, 1, 0, 3, 0), Entry(3, 0, 2, 0, 4, 0, 1)};
    client.entries = host.entries;
    // Only the client has names and the frame carries none, so each name must follow its player id
    // into the new order.
    for (ScoreEntry& e : client.entries) e.name = SharedString(e.playerId == 2 ? "John Dough" : "other");
    // Sorting by score gives players 2 (5), 3 (2), 1 (0); the client's table is unsorted, so its
    // new order can only come from the frame.
    host.Sort();
    Bytes f;
    host.WriteScores(f, 0, 0, 0);
    modemsg::Message m;
    ASSERT_TRUE(DecodeFrame(f, m));
    ASSERT_TRUE(client.ApplyScores(m));
    ASSERT_EQ(client.entries.size(), 3u);
    EXPECT_EQ(client.entries[0].playerId, 2);
    EXPECT_EQ(client.entries[0].name, SharedString("John Dough")) << "names stay with their players";
    EXPECT_EQ(client.entries[0].trafficWrecked, 3);
    EXPECT_EQ(client.entries[1].playerId, 3);
    EXPECT_EQ(client.entries[2].playerId, 1);

    // An id nobody has, or one player twice: the table stays as it was.
    const std::vector<ScoreEntry> before = client.entries;
    // Offset 8 + 24 * 2 is the third record's id: 77 names no player, and 2 repeats the first
    // record's. The refusal must come before any change, as the whole table is compared
    // afterwards.
    for (int32_t bad : {77, 2}) {
        Bytes g = f;
        PutWord(g, 8 + 24 * 2, uint32_t(bad));
        modemsg::Message gm;
        ASSERT_TRUE(DecodeFrame(g, gm));
        EXPECT_FALSE(client.ApplyScores(gm)) << bad;
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(client.entries[i].playerId, before[i].playerId) << bad;
            EXPECT_EQ(client.entries[i].score, before[i].score) << bad;
        }
    }
}

TEST(Scoreboard, RankOrder) {
    // Each row: the entry that must come first, then the one after it, differing from the
    // key named onward; keys of higher priority are equal.
    const struct {
        const char* key;
        ScoreEntry first, second;
    } cases[] = {
        {"rank key beats score", Entry(1, 2, 0, 0, 9, 0, 0), Entry(2, 1, 9, 9, 0, 9, 9)},
        {"score beats kills", Entry(1, 0, 5, 0, 9, 0, 0), Entry(2, 0, 4, 9, 0, 9, 9)},
        {"kills beat deaths", Entry(1, 0, 5, 3, 9, 0, 0), Entry(2, 0, 5, 2, 0, 9, 9)},
        {"fewer deaths beat wrecked", Entry(1, 0, 5, 3, 1, 0, 0), Entry(2, 0, 5, 3, 2, 9, 9)},
        {"wrecked beats pedestrians", Entry(1, 0, 5, 3, 1, 4, 0), Entry(2, 0, 5, 3, 1, 3, 9)},
        {"pedestrians last", Entry(1, 0, 5, 3, 1, 4, 2), Entry(2, 0, 5, 3, 1, 4, 1)},
    };
    // Each pair is sorted from both input orders, so a sort that leaves the table as given cannot
    // pass.
    for (const auto& c : cases) {
        Scoreboard board;
        board.entries = {c.second, c.first};
        board.Sort();
        EXPECT_EQ(board.entries[0].playerId, 1) << c.key;
        board.entries = {c.first, c.second};
        board.Sort();
        EXPECT_EQ(board.entries[0].playerId, 1) << c.key << " (already in order)";
    }
    // Equal entries keep their order; a table of one stays; an empty one sorts.
    Scoreboard board;
    // All keys are equal, so 5 must stay first and 7 last: the sort has to be stable.
    board.entries = {Entry(5, 0, 1, 0, 0, 0, 0), Entry(6, 0, 1, 0, 0, 0, 0), Entry(7, 0, 1, 0, 0, 0, 0)};
    board.Sort();
    EXPECT_EQ(board.entries[0].playerId, 5);
    EXPECT_EQ(board.entries[2].playerId, 7);
    board.entries = {Entry(5, 0, -3, 0, 0, 0, 0)};
    board.Sort();
    EXPECT_EQ(board.entries[0].score, -3);
    board.entries.clear();
    board.Sort();
}

// A kill that does not count takes one from the killer (-1) while the victim still dies; a suicide
// gives a death and no kill; a missing or unknown killer still costs the victim a death; only an
// unknown victim is refused.
TEST(Scoreboard, KillRules) {
    const struct {
        const char* what;
        int32_t killer, victim;
        bool counts;
        bool applied;
        int32_t killerKills, victimDeaths, killerDeaths;
    } cases[] = {
        {"a kill", 1, 2, true, true, 1, 1, 0},
        {"within a team", 1, 2, false, true, -1, 1, 0},
        {"no killer", -1, 2, true, true, 0, 1, 0},
        {"suicide", 1, 1, true, true, 0, 1, 1},
        {"unknown killer", 42, 2, true, true, 0, 1, 0},
        {"unknown victim", 1, 42, true, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Scoreboard board;
        board.entries = {Entry(1, 0, 0, 0, 0, 0, 0), Entry(2, 0, 0, 0, 0, 0, 0)};
        EXPECT_EQ(board.ApplyKill(c.killer, c.victim, c.counts), c.applied) << c.what;
        EXPECT_EQ(board.Find(1)->kills, c.killerKills) << c.what;
        EXPECT_EQ(board.Find(1)->deaths, c.killerDeaths) << c.what;
        // Player 2's deaths are checked only when 2 is the victim; in the suicide row the death is
        // the killer's, checked above.
        if (c.victim == 2) {
            EXPECT_EQ(board.Find(2)->deaths, c.victimDeaths) << c.what;
        }
        // No row gives player 2 a kill, which catches a kill credited to the wrong entry.
        EXPECT_EQ(board.Find(2)->kills, 0) << c.what;
    }
}

namespace {

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

} // namespace

TEST(ModeMessages, FareGameFramesRoundTrip) {
    Bytes f;
    modemsg::Message m;
    const float at[3] = {12.5f, -3.0f, 800.25f};
    const float turn[4] = {0.0f, 0.7071f, 0.0f, 0.7071f};

    // Frame lengths: spawn 48, moved 40, team delivery 24, ran-over 12; the next test refuses each
    // one byte off either way.
    modemsg::WriteFareSpawn(f, 3, 41, at, turn);
    ASSERT_EQ(f.size(), 48u);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_EQ(m.type, modemsg::kFareSpawn);
    EXPECT_EQ(m.number, 3) << "the pedestrian kind";
    EXPECT_EQ(m.state, 11);
    EXPECT_EQ(m.victim, 41) << "the road node";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.position[i], at[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.rotation[i], turn[i]) << i;

    modemsg::WriteFareMoved(f, 7, at, turn);
    ASSERT_EQ(f.size(), 40u);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_EQ(m.type, modemsg::kFareMoved);
    EXPECT_EQ(m.victim, 7);
    EXPECT_EQ(m.position[2], at[2]);
    EXPECT_EQ(m.rotation[3], turn[3]);

    modemsg::WriteTeamDelivery(f, 5, 7, 123.5f, 4567.25f);
    ASSERT_EQ(f.size(), 24u);
    // The type word reads 0x0299 little-endian; the case "type next to the team's" writes 0x298
    // and must be refused.
    const uint8_t head[] = {117, 0, 0, 0, 0x99, 0x02, 0, 0};
    EXPECT_EQ(0, std::memcmp(f.data(), head, sizeof head));
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_EQ(m.type, modemsg::kTeamDelivery);
    EXPECT_EQ(m.player, 5);
    EXPECT_EQ(m.team, 7);
    EXPECT_EQ(m.money, 123.5f);
    EXPECT_EQ(m.total, 4567.25f);

    modemsg::WritePlayerEvent(f, modemsg::kRanOverFare, 4);
    ASSERT_EQ(f.size(), 12u);
    ASSERT_TRUE(DecodeFrame(f, m));
    EXPECT_EQ(m.type, modemsg::kRanOverFare);
    EXPECT_EQ(m.player, 4);
}

TEST(ModeMessages, MalformedFareGameFramesAreRefused) {
    const float at[3] = {1.0f, 2.0f, 3.0f};
    const float turn[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    Bytes spawn, moved, team, ranOver;
    modemsg::WriteFareSpawn(spawn, 0, 1, at, turn);
    modemsg::WriteFareMoved(moved, 1, at, turn);
    // Team numbers 2 and 7 pass, while -1 and 8 are refused below, so the team word is bounded on
    // both sides.
    modemsg::WriteTeamDelivery(team, 1, 2, 10.0f, 20.0f);
    modemsg::WritePlayerEvent(ranOver, modemsg::kRanOverFare, 1);
    const uint32_t nan = FloatBits(std::numeric_limits<float>::quiet_NaN());
    const uint32_t inf = FloatBits(std::numeric_limits<float>::infinity());
    // The frame is taken by value, so each case patches its own copy.
    auto with = [](Bytes frame, size_t at, uint32_t word) {
        PutWord(frame, at, word);
        return frame;
    };

    const struct {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"spawn short", Shrunk(spawn)},
        {"spawn long", Grown(spawn)},
        {"spawn position NaN", with(spawn, 24, nan)},
        {"spawn rotation infinite", with(spawn, 44, inf)},
        {"moved short", Shrunk(moved)},
        {"moved long", Grown(moved)},
        {"moved position NaN", with(moved, 12, nan)},
        {"moved rotation NaN", with(moved, 36, nan)},
        {"team short", Shrunk(team)},
        {"team long", Grown(team)},
        {"team earned NaN", with(team, 16, nan)},
        {"team total infinite", with(team, 20, inf)},
        {"team below 0", with(team, 12, uint32_t(-1))},
        {"team 8", with(team, 12, 8)},
        {"ran over short", Shrunk(ranOver)},
        {"ran over long", Grown(ranOver)},
        {"type next to the team's", with(team, 4, 0x298)},
    };
    for (const auto& c : cases) {
        modemsg::Message m;
        m.player = 12345;
        // team is preset too, since refused team frames must leave it untouched as well.
        m.team = 6;
        EXPECT_FALSE(DecodeFrame(c.frame, m)) << c.what;
        EXPECT_EQ(m.player, 12345) << c.what << ": a refused frame changes nothing";
        EXPECT_EQ(m.team, 6) << c.what;
    }
}

// Money becomes a score in whole units, inside the score's range however large or broken the
// number: no conversion overflows.
TEST(ModeMessages, MoneyStaysInsideTheScoresRange) {
    // 12.9 gives 12, the fraction dropped. 2147483520 is 2^31 - 128, the largest float below 2^31,
    // so huge money and infinity stop there without overflowing an int32_t; -2^31 is exact in a
    // float. NaN gives 0.
    const struct {
        float money;
        int32_t score;
    } cases[] = {
        {12.9f, 12},
        {-2000.0f, -2000},
        {3.0e38f, 2147483520},
        {-3.0e38f, -2147483647 - 1},
        {std::numeric_limits<float>::infinity(), 2147483520},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(modemsg::ScoreOfMoney(c.money), c.score) << c.money;
        // ClampMoney must turn every input, NaN and infinity included, into a finite float.
        EXPECT_TRUE(std::isfinite(modemsg::ClampMoney(c.money))) << c.money;
    }
}
