#pragma once
// Pictures of a scripted game for a person to look at: when the environment variable
// METROFARE_SHOTS names a folder, each Shoot writes the frame the harness last showed as
// "<folder>/<prefix>-<nn>-<name>.png" (nn counting the shots of the run). Without the variable
// nothing is written and nothing is read back.
#include <cstdint>
#include <string>

namespace testing_support {

class GameHarness;

class FrameShots {
public:
    // prefix: the run's name in the file names (a test's, with its frame rate).
    explicit FrameShots(std::string prefix);

    bool On() const { return !folder_.empty(); }
    // Writes the frame shown last; false when off or when the file could not be written.
    bool Shoot(GameHarness& h, const std::string& name);
    int32_t Count() const { return count_; }

private:
    std::string folder_, prefix_;
    int32_t count_ = 0;
};

} // namespace testing_support
