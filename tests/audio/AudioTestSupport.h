#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Thread.h"

#include "engine/audio/SoundFactory.h"
#include "tests/support/TestSupport.h"
#include "tools/writers/AudioWriter.h"

namespace audio_test {

// Registers the loaders and the "Audio" directory once per process.
inline void SetUpFactory() {
    RegisterSoundLoaders();
    auto& dirs = SoundDirectories();
    if (dirs.empty()) dirs.push_back("Audio");
}

// `frames` frames of a constant value per channel.
inline std::vector<int16_t> Constant(size_t frames, std::vector<int16_t> perChannel) {
    std::vector<int16_t> s;
    s.reserve(frames * perChannel.size());
    for (size_t i = 0; i < frames; ++i) s.insert(s.end(), perChannel.begin(), perChannel.end());
    return s;
}

inline void WriteWav(const testing_support::TempWorkDir& dir, const std::string& relative, uint16_t channels,
                     uint32_t rate, const std::vector<int16_t>& samples) {
    dir.WriteBytes(relative, tools::WavBytes(channels, rate, 16, tools::PcmBytes(samples)));
}

// Waits until the refill thread of a streaming voice holds at least `bytes` not yet played,
// up to 20 s on a busy machine. Output rendered only then tests the ring's continuity, not
// whether the machine gave the refill thread a processor in time.
inline bool WaitForFeederAhead(StreamVoiceTarget& voice, const VoiceStreamThread& feeder, uint32_t bytes) {
    for (int i = 0; i < 20000; ++i) {
        const uint32_t size = voice.BufferSize();
        if (size == 0) return false;
        const uint32_t write = feeder.WriteOffset() % size;
        uint32_t play;
        {
            std::lock_guard<Mutex> g(voice.DeviceMutex());
            play = voice.PlayPosition() % size;
        }
        // Equal offsets: the ring is full (it is never played dry here).
        const uint32_t ahead = write == play ? size : (write + size - play) % size;
        if (ahead >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace audio_test
