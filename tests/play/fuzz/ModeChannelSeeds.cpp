// Seeds for the game-mode channel: one payload of every type, as the writers make them.
#include <vector>

#include "game/play/Scoreboard.h"
#include "tests/fuzz/FuzzSupport.h"

// Writes one named seed file for each message type, plus a score table, into the directory the
// arguments give.
int main(int argc, char** argv) {
    const fuzz_support::SeedDir seeds(argc, argv);
    std::vector<uint8_t> f;
    // Each seed drops the frame's first byte, because the fuzz target hands a seed's bytes
    // straight to Decode.
    auto write = [&](const char* name) { seeds.Write(name, std::vector<uint8_t>(f.begin() + 1, f.end())); };
    modemsg::WriteKill(f, 1, 2);
    write("kill");
    modemsg::WritePlayerEvent(f, modemsg::kTrafficWrecked, 1);
    write("wrecked");
    modemsg::WritePlayerEvent(f, modemsg::kPedestrianHit, 2);
    write("pedestrian");
    modemsg::WritePlayerEvent(f, modemsg::kRanOverFare, 3);
    write("ran-over");
    modemsg::WritePlayerEvent(f, modemsg::kFareDelivered, 2);
    write("delivered");
    modemsg::WriteQuickMessage(f, 1, 222003);
    write("quick");
    modemsg::WriteReached(f, 2, 1013904223);
    write("reached");
    modemsg::WriteNextCheckpoint(f, 7);
    write("next");
    modemsg::WriteMoney(f, 3, 250.0f);
    write("money");
    modemsg::WriteEnded(f);
    write("ended");
    const float at[3] = {100.0f, 0.0f, -250.0f};
    const float turn[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    modemsg::WriteFareSpawn(f, 2, 17, at, turn);
    write("fare-spawn");
    modemsg::WriteFareMoved(f, 9, at, turn);
    write("fare-moved");
    modemsg::WriteTeamDelivery(f, 2, 1, 35.5f, 120.0f);
    write("team-delivery");
    modemsg::WriteFareLeft(f, 2, 41);
    write("fare-left");
    Scoreboard board;
    board.entries.resize(3);
    // The ids run 3, 2, 1 and add to 6, like the fuzz target's table of 1, 2, 3.
    for (int32_t i = 0; i < 3; ++i) board.entries[size_t(i)].playerId = 3 - i;
    board.WriteScores(f, 1, 3, 2);
    write("scores");
    return 0;
}
