/*
 * Tests the sound mixer and the mixing kernel under it. The helpers build constant 16-bit sample
 * buffers, start a MixState on one (gains, loop count, playing flag) and add it to the mixer under
 * its lock, then mix a given number of frames and copy out interleaved stereo. The SoundMixer
 * tests check gains and pan, clipping of sums, rate stepping, loop counts, the voice limit and its
 * sorting, and skipping. The MixKernel tests call MixVoice, SkipVoice and DopplerRatio directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "engine/audio/SoundMixer.h"
#include "platform/sound/Mixing.h"

namespace {

// Every frame holds the same value, and right is written only for stereo. The byte size is frames
// times BytesPerFrame, and data is resized to it before the frames are written through an int16_t
// view.
SampleBuffer MakeSample(int32_t frames, int32_t rate, bool stereo, int16_t left, int16_t right = 0) {
    SampleBuffer s;
    s.rate = rate;
    s.stereo = stereo;
    s.sixteenBit = true;
    s.frames = frames;
    s.size = frames * s.BytesPerFrame();
    s.data.resize(size_t(s.size));
    auto* p = reinterpret_cast<int16_t*>(s.data.data());
    for (int32_t i = 0; i < frames; ++i) {
        if (stereo) {
            p[i * 2] = left;
            p[i * 2 + 1] = right;
        } else {
            p[i] = left;
        }
    }
    return s;
}

// Interleaved stereo output: frame i is out[2i] on the left and out[2i+1] on the right.
struct Mixed {
    std::vector<int16_t> out;
    int16_t L(size_t i) const { return out[i * 2]; }
    int16_t R(size_t i) const { return out[i * 2 + 1]; }
};

// Mix takes a length in bytes, and a 16-bit stereo frame is 4 bytes, so 100 frames ask for 400 and
// Mix must report 100 frames back. Write then copies them into out, which is sized for frames * 2
// samples.
Mixed MixFrames(SoundMixer& mixer, int32_t frames) {
    Mixed m;
    m.out.resize(size_t(frames) * 2);
    EXPECT_EQ(mixer.Mix(frames * 4), frames);
    mixer.Write(m.out.data());
    return m;
}

// The state is fully set up before Add, and Add is made under the mixer's lock, as the other tests
// do for Remove and for changes the mixer reads.
void Start(SoundMixer& mixer, MixState& s, SampleBuffer* b, float volume, float pan, uint32_t loops = 1) {
    s.Attach(b);
    s.SetGains(volume, pan);
    s.loopCount = loops;
    s.playing = true;
    std::lock_guard<Mutex> g(mixer.Lock());
    mixer.Add(&s);
}

} // namespace

TEST(SoundMixer, GainsAndPanOnConstantBuffers) {
    struct Case {
        float volume, pan;
        int16_t expectL, expectR;
    } cases[] = {
        {1.0f, 0.0f, 1000, -1000},  // full volume: exact copy
        {1.0f, -1.0f, 1000, 0},     // hard left silences the right channel
        {1.0f, 1.0f, 0, -1000},     // hard right silences the left channel
        {0.5f, 0.0f, 499, -499},    // trunc(0.5 * 65535) = 32767; 1000 * 32767 / 65535 truncates
        {1.0f, -0.5f, 1000, -499},  // right factor 1 + p
        {0.0f, 0.0f, 0, 0},         // silent advance
        {4.0f, 0.0f, 1000, -1000},  // above full volume is full volume
        {3.0f, 0.5f, 499, -1000},   // ... and the pan still applies
    };
    // A fresh mixer and buffer per case, so each case starts at position 0 and the position check
    // counts only its own 100 frames.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
        SoundMixer mixer;
        SampleBuffer b = MakeSample(1000, 44100, true, 1000, -1000);
        MixState s;
        Start(mixer, s, &b, c.volume, c.pan);
        Mixed m = MixFrames(mixer, 100);
        for (size_t i = 0; i < 100; ++i) {
            ASSERT_EQ(m.L(i), c.expectL) << i;
            ASSERT_EQ(m.R(i), c.expectR) << i;
        }
        EXPECT_EQ(s.position, 100); // a silent voice keeps its timing too
    }
}

// Two mono voices at 30000 sum to 60000 on both channels and clip to 32767. Two stereo voices at
// -30000 and 20000 sum to -60000 and 40000, clipping to -32768 and 32767.
TEST(SoundMixer, MonoFeedsBothChannelsAndSumsClip) {
    SoundMixer mixer;
    SampleBuffer up = MakeSample(100, 44100, false, 30000);
    SampleBuffer down = MakeSample(100, 44100, true, -30000, 20000);
    MixState a, b, c;
    Start(mixer, a, &up, 1.0f, 0.0f);
    Start(mixer, b, &up, 1.0f, 0.0f);
    Mixed m = MixFrames(mixer, 10);
    EXPECT_EQ(m.L(0), 32767);
    EXPECT_EQ(m.R(9), 32767);
    {
        std::lock_guard<Mutex> g(mixer.Lock());
        mixer.Remove(&a);
        mixer.Remove(&b);
    }
    MixState d;
    Start(mixer, c, &down, 1.0f, 0.0f);
    Start(mixer, d, &down, 1.0f, 0.0f);
    m = MixFrames(mixer, 10);
    EXPECT_EQ(m.L(0), -32768);
    EXPECT_EQ(m.R(0), 32767);
}

// A 22050 Hz source under a 44100 Hz output steps half a frame per output frame. So the nearest
// read gives each source frame twice (0, 0, 10, 10, ...), and after 8 output frames the position
// is 4.
TEST(SoundMixer, HalfRateSampleAdvancesHalfAFramePerOutputFrame) {
    SoundMixer mixer;
    SampleBuffer b = MakeSample(8, 22050, false, 0);
    auto* p = reinterpret_cast<int16_t*>(b.data.data());
    for (int i = 0; i < 8; ++i) p[i] = int16_t(i * 10);
    MixState s;
    Start(mixer, s, &b, 1.0f, 0.0f);
    Mixed m = MixFrames(mixer, 8);
    const int16_t expect[] = {0, 0, 10, 10, 20, 20, 30, 30};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.L(size_t(i)), expect[i]) << i;
    EXPECT_EQ(s.position, 4);
    // The 8 source frames last 16 output frames: the voice ends in the mix that reads past them.
    m = MixFrames(mixer, 8);
    // The second mix reads source frames 4 to 7, so it ends on 70 with the voice still playing.
    // Only the third mix, which reads past frame 7, ends it and outputs silence.
    EXPECT_EQ(m.L(7), 70);
    EXPECT_TRUE(s.playing);
    m = MixFrames(mixer, 8);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(m.L(0), 0);
}

// A 4-frame sample of 500 mixed for 20 frames is heard for 4 frames with one loop, 12 with three,
// and all 20 when endless. Ended voices leave the mixer, so VoiceCount falls to 0.
TEST(SoundMixer, LoopCounts) {
    struct Case {
        uint32_t loops;
        int expectedFrames;
        bool stillPlaying;
    } cases[] = {{1, 4, false}, {3, 12, false}, {MixState::kEndless, 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loops);
        SoundMixer mixer;
        SampleBuffer b = MakeSample(4, 44100, false, 500);
        MixState s;
        Start(mixer, s, &b, 1.0f, 0.0f, c.loops);
        Mixed m = MixFrames(mixer, 20);
        int heard = 0;
        for (size_t i = 0; i < 20; ++i) heard += m.L(i) == 500 ? 1 : 0;
        EXPECT_EQ(heard, c.expectedFrames);
        for (int i = 0; i < c.expectedFrames; ++i) EXPECT_EQ(m.L(size_t(i)), 500) << "gap at " << i;
        EXPECT_EQ(s.playing, c.stillPlaying);
        EXPECT_EQ(mixer.VoiceCount(), c.stillPlaying ? 1u : 0u);
    }
}

// With two voices allowed, tens (priority 0.9) is mixed first. mid and midQuiet tie at 0.5, and
// the louder mid wins, so frame 0 is 10 + 100 = 110. The others still advance to position 50.
TEST(SoundMixer, VoicesBeyondTheLimitAdvanceSilentlyByPriorityThenVolume) {
    SoundMixer mixer;
    mixer.SetMaxVoices(2);
    SampleBuffer ones = MakeSample(1000, 44100, false, 1);
    SampleBuffer tens = MakeSample(1000, 44100, false, 10);
    SampleBuffer hundreds = MakeSample(1000, 44100, false, 100);
    SampleBuffer thousands = MakeSample(1000, 44100, false, 1000);
    MixState low, high, mid, midQuiet;
    Start(mixer, low, &ones, 1.0f, 0.0f);
    Start(mixer, high, &tens, 1.0f, 0.0f);
    Start(mixer, mid, &hundreds, 1.0f, 0.0f);
    Start(mixer, midQuiet, &thousands, 0.5f, 0.0f);
    low.priority = 0.1f;
    high.priority = 0.9f;
    mid.priority = 0.5f;
    midQuiet.priority = 0.5f; // same priority as mid, lower volume: left out
    Mixed m = MixFrames(mixer, 50);
    EXPECT_EQ(m.L(0), 110);
    EXPECT_EQ(low.position, 50);
    EXPECT_EQ(midQuiet.position, 50);
}

// Over the voice limit, the voices are put in order when a change breaks the order (a voice
// added, a priority or a volume changed), not on every mix; the mix follows the new order.
TEST(SoundMixer, VoicesOverTheLimitAreSortedOnlyWhenTheirOrderChanges) {
    // At the start the order is a (0.9), b (0.5), c (0.1), so 1 + 10 = 11 is heard. Raising c
    // sorts once and gives 100 + 1. A quieter b, or b tied with a but quieter, keeps the order
    // unsorted. b at gain 2 outranks a, so 100 + 10 is heard after the second sort. Lowering c
    // leaves a and b: 11, after the third sort.
    SoundMixer mixer;
    mixer.SetMaxVoices(2);
    SampleBuffer ones = MakeSample(100000, 44100, false, 1, 0);
    SampleBuffer tens = MakeSample(100000, 44100, false, 10, 0);
    SampleBuffer hundreds = MakeSample(100000, 44100, false, 100, 0);
    MixState a, b, c;
    Start(mixer, a, &ones, 1.0f, 0.0f);
    Start(mixer, b, &tens, 1.0f, 0.0f);
    Start(mixer, c, &hundreds, 1.0f, 0.0f);
    a.priority = 0.9f;
    b.priority = 0.5f;
    c.priority = 0.1f;
    struct Step {
        const char* what;
        std::function<void()> change;
        uint64_t sorts;
        int16_t heard;
    } steps[] = {
        {"already in order", [] {}, 0, 11},
        {"the last one raised to the top", [&] { c.priority = 1.0f; }, 1, 101},
        {"a quieter last one", [&] { b.SetGains(0.5f, 0.0f); }, 1, 101},
        {"an equal priority, quieter", [&] { b.priority = 0.9f; }, 1, 101},
        {"an equal priority, louder", [&] { b.SetGains(2.0f, 0.0f); }, 2, 110},
        {"the first one lowered", [&] { c.priority = 0.0f; }, 3, 11},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        {
            std::lock_guard<Mutex> g(mixer.Lock());
            s.change();
        }
        for (int i = 0; i < 20; ++i) EXPECT_EQ(MixFrames(mixer, 64).L(0), s.heard);
        EXPECT_EQ(mixer.Sorts(), s.sorts);
    }
    // Each step mixes 20 times, so Mixes counts every call: 20 * 6 = 120.
    EXPECT_EQ(mixer.Mixes(), 20u * std::size(steps));
}

// Skipping moves the voices on as a mix does, so they end on time, and sums nothing.
TEST(SoundMixer, SkippingMovesVoicesOnWithoutMixing) {
    // 600 * 4 bytes is 600 frames: the 44100 Hz voice moves 600 and the 22050 Hz one moves 300.
    // The second skip would carry the first past its 1000 frames, so it ends and leaves the mixer.
    // The slow one is only at 600 and plays on. Mixes stays 0 because skipping sums nothing.
    SoundMixer mixer;
    SampleBuffer tone = MakeSample(1000, 44100, false, 100);
    SampleBuffer half = MakeSample(1000, 22050, false, 100);
    MixState full, slow;
    Start(mixer, full, &tone, 1.0f, 0.0f);
    Start(mixer, slow, &half, 1.0f, 0.0f);
    EXPECT_EQ(mixer.Skip(600 * 4), 600);
    EXPECT_EQ(full.position, 600);
    EXPECT_EQ(slow.position, 300);
    EXPECT_TRUE(mixer.LastMixHadVoices());
    EXPECT_EQ(mixer.Skip(600 * 4), 600);
    EXPECT_FALSE(full.playing) << "ended after its 1000 frames";
    EXPECT_TRUE(slow.playing);
    EXPECT_EQ(mixer.VoiceCount(), 1u);
    EXPECT_EQ(mixer.Mixes(), 0u);
}

// A sample with no frames and rate 0: the one-shot stops in the first mix, the endless one stays
// playing, and the output is silent. The test passes only if Mix returns.
TEST(SoundMixer, EmptySampleNeitherHangsNorPlays) {
    SoundMixer mixer;
    SampleBuffer empty;
    empty.rate = 0;
    empty.sixteenBit = true;
    MixState once, looped;
    Start(mixer, once, &empty, 1.0f, 0.0f, 1);
    Start(mixer, looped, &empty, 1.0f, 0.0f, MixState::kEndless);
    Mixed m = MixFrames(mixer, 64);
    EXPECT_EQ(m.L(10), 0);
    EXPECT_FALSE(once.playing);
    EXPECT_TRUE(looped.playing);
}

// A volume of 1e30 acts as full volume, so the output equals the input's extremes instead of
// overflowing the gain or the sum.
TEST(SoundMixer, LoudestSamplesAboveFullVolumeNeitherOverflowNorWrap) {
    SoundMixer mixer;
    SampleBuffer b = MakeSample(100, 44100, true, 32767, -32768);
    MixState s;
    Start(mixer, s, &b, 1e30f, 0.0f);
    Mixed m = MixFrames(mixer, 10);
    EXPECT_EQ(m.L(5), 32767);
    EXPECT_EQ(m.R(5), -32768);
}

// The loop both devices mix through: exact rational stepping (a third of a frame per output
// frame reads each source frame exactly three times), nearest-frame and interpolated reads, and
// the two moments a voice's end can be seen.
TEST(MixKernel, StepsExactlyReadsNearestOrInterpolatedAndEndsOnTime) {
    // A 4-frame mono ramp that does not loop, stepped at rate/44100 source frames per output
    // frame: 14700 gives a third, 22050 a half, 44100 one.
    const std::vector<int16_t> ramp = {0, 300, 600, 900};
    const audiohal::Source once{ramp.data(), 4, audiohal::Layout::Mono, false};
    const auto never = [] { return false; };
    struct Case {
        const char* what;
        uint32_t rate;
        bool linear, endAtOnce;
        uint32_t frames;
        std::vector<float> left;
        bool alive;
    } cases[] = {
        {"a third, nearest", 14700, false, false, 12, {0, 0, 0, 300, 300, 300, 600, 600, 600, 900, 900, 900}, true},
        {"a third, interpolated", 14700, true, false, 6, {0, 100, 200, 300, 400, 500}, true},
        {"half, interpolated, held at the last frame", 22050, true, true, 9, {0, 150, 300, 450, 600, 750, 900, 900, 0},
         false},
        {"same rate, end seen at the next read", 44100, false, false, 4, {0, 300, 600, 900}, true},
        {"same rate, end seen at once", 44100, false, true, 4, {0, 300, 600, 900}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> acc(size_t(c.frames) * 2, 0.0f);
        std::vector<int32_t> iacc(size_t(c.frames) * 2, 0);
        audiohal::Cursor cursor;
        const audiohal::Step step(c.rate, 44100);
        // Linear mixing sums into float with unit FloatGains; nearest mixing sums into int32 with
        // IntegerGains of 65535, full volume. The half-rate linear case holds 900 at position 3.5,
        // where there is no next frame, and writes 0 once past the end.
        const bool alive =
            c.linear ? audiohal::MixVoice<audiohal::Interpolation::Linear>(once, cursor, step, audiohal::FloatGains{1, 1},
                                                                          acc.data(), c.frames, c.endAtOnce, never)
                     : audiohal::MixVoice<audiohal::Interpolation::Nearest>(
                           once, cursor, step, audiohal::IntegerGains{65535, 65535}, iacc.data(), c.frames,
                           c.endAtOnce, never);
        EXPECT_EQ(alive, c.alive);
        for (uint32_t i = 0; i < c.frames; ++i)
            EXPECT_NEAR(c.linear ? acc[i * 2] : float(iacc[i * 2]), c.left[i], 0.01f) << "frame " << i;
        // Skipping the same span lands where mixing it did; a skip sees the end at once.
        audiohal::Cursor skipped;
        // The skip must stay alive only where the mix did and the cursor is still inside the 4
        // frames, because a skip sees the end at once. When it stays alive, it must land on the
        // same frame as the mix.
        const bool skipAlive = alive && cursor.frame < 4;
        EXPECT_EQ(audiohal::SkipVoice(skipped, step, 4, c.frames, never), skipAlive);
        if (skipAlive) {
            EXPECT_EQ(skipped.frame, cursor.frame);
        }
    }
}

// The Doppler ratio's limits: a source at or past the speed of sound, a listener running away
// faster than sound, a source on top of the listener, no factor, and velocities that are not
// numbers.
TEST(MixKernel, DopplerRatioStaysWithinItsLimits) {
    using audiohal::Vec3;
    // 3433 is passed as the speed of sound. The expected ratios stay between 0.5 and 2, and give 1
    // for no factor, a source on the listener or a velocity that is not a number. In the factor-2
    // case the source's approach of 300 counts twice: 3433 / (3433 - 600).
    const float c = 3433.0f, nan = std::nanf("");
    const Vec3 origin, ahead{0, 0, 10};
    struct Case {
        const char* name;
        Vec3 source, sourceVelocity, listenerVelocity;
        float factor, ratio;
    } cases[] = {
        {"source at the speed of sound", ahead, {0, 0, -c}, {}, 1.0f, 2.0f},
        {"source past it", ahead, {0, 0, -2 * c}, {}, 1.0f, 2.0f},
        {"listener outrunning the sound", ahead, {}, {0, 0, -2 * c}, 1.0f, 0.5f},
        {"source on the listener", origin, {0, 0, -300}, {}, 1.0f, 1.0f},
        {"factor 0", ahead, {0, 0, -300}, {}, 0.0f, 1.0f},
        {"velocity not a number", ahead, {nan, 0, 0}, {}, 1.0f, 1.0f},
        {"factor 2 doubles the speed's effect", ahead, {0, 0, -300}, {}, 2.0f, c / (c - 600.0f)},
    };
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(audiohal::DopplerRatio(origin, k.listenerVelocity, k.source, k.sourceVelocity, c, k.factor),
                        k.ratio)
            << k.name;
    }
}
