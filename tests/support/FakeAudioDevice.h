#pragma once
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Math.h"
#include "tests/support/CallList.h"

namespace testing_support {

// A silent voice that counts its plays on its device.
class CountingVoice : public NullAudioVoice {
public:
    CountingVoice(int* plays, int* loopedPlays) : plays_(plays), loopedPlays_(loopedPlays) {}
    AudioVoice* Clone() override { return new CountingVoice(plays_, loopedPlays_); }
    void Play(bool loop) override {
        ++*plays_;
        if (loop) ++*loopedPlays_;
    }

private:
    int* plays_;
    int* loopedPlays_;
};

// A counting voice that also keeps what was asked of it (FakeAudioDevice::trackVoices): its
// name, where it stands and where it was when started, and whether it plays: from Play until
// Stop, or until the test ends it with Finish as the mixer ends a sound at its end.
class TrackedVoice : public CountingVoice {
public:
    TrackedVoice(std::string name_, int* plays, int* loopedPlays) : CountingVoice(plays, loopedPlays), name(std::move(name_)) {}
    void Play(bool loop) override {
        CountingVoice::Play(loop);
        if (playing) ++startedWhilePlaying;
        playing = true;
        looping = loop;
        startedAt.push_back(position);
    }
    void Stop() override { playing = false; }
    bool IsPlaying() override { return playing; }
    void SetPosition(const Vector3& p) override { position = p; }
    void Finish() { playing = false; }

    std::string name;
    Vector3 position;
    bool playing = false;
    bool looping = false;
    int startedWhilePlaying = 0;
    std::vector<Vector3> startedAt;  // where it stood at each Play
};

// A silent sound device that remembers what was asked of it. Like the real devices, it deletes
// the voices it still holds when it goes. With a call list it records the frame's calls
// ("sound Init", "AfterBeginScene", "sound Update", "EndFrame", "DeviceVolume <v>") and
// "sound deleted".
class FakeAudioDevice : public NullAudioDevice {
public:
    explicit FakeAudioDevice(CallList* calls = nullptr) : calls_(calls) {}
    ~FakeAudioDevice() override {
        for (AudioVoice* v : voices) delete v;
        Record("sound deleted");
    }
    void Init(int, AppWindow* window) override { Record(window ? "sound Init" : "sound Init null"); }
    void AfterBeginScene() override { Record("AfterBeginScene"); }
    void Update(float dt) override {
        Record("sound Update");
        lastFrameTime = dt;
    }
    void EndFrame() override { Record("EndFrame"); }
    void SetDeviceVolume(float v) override {
        deviceVolume = v;
        if (calls_) calls_->push_back("DeviceVolume " + std::to_string(int(v)));
    }
    AudioVoice* CreateVoice(SoundRequest&) override { return Keep(""); }
    void ReleaseVoice(AudioVoice* voice) override {
        auto it = std::find(voices.begin(), voices.end(), voice);
        if (it != voices.end()) voices.erase(it);
        delete voice;
    }
    AudioVoice* CreateSound(const SharedString& name, bool, bool, bool) override {
        requested.emplace_back(name.c_str());
        return Keep(name.c_str());
    }

    void PlaySound3D(const SharedString& name, const Vector3& position, float minimum, float maximum, float volume,
                     PlaybackObserver*) override {
        placed.push_back({name.c_str(), position, minimum, maximum, volume});
    }
    void PlaySound(const SharedString& name, float volume, PlaybackObserver*) override {
        oneShots.push_back({name.c_str(), volume});
    }

    std::vector<std::string> requested; // names given to CreateSound, in order
    // Sounds played once at a place, in order.
    struct Placed {
        std::string name;
        Vector3 position;
        float minimum, maximum;
        float volume = 1.0f;
    };
    std::vector<Placed> placed;
    // Sounds played once, not placed, in order.
    struct OneShot {
        std::string name;
        float volume;
    };
    std::vector<OneShot> oneShots;
    std::vector<AudioVoice*> voices;    // voices handed out and not yet released
    int plays = 0;
    int loopedPlays = 0;
    float deviceVolume = 1.0f;
    float lastFrameTime = -1.0f;
    bool giveNothing = false; // no voice at all, as a device without the file or without output might
    bool trackVoices = false; // hand out TrackedVoices

    // The tracked voices handed out and not released whose names start with the prefix.
    std::vector<TrackedVoice*> Tracked(const std::string& prefix) const {
        std::vector<TrackedVoice*> out;
        for (AudioVoice* v : voices)
            if (auto* t = dynamic_cast<TrackedVoice*>(v); t && t->name.rfind(prefix, 0) == 0) out.push_back(t);
        return out;
    }

private:
    AudioVoice* Keep(const char* name) {
        if (giveNothing) return nullptr;
        if (trackVoices) voices.push_back(new TrackedVoice(name, &plays, &loopedPlays));
        else voices.push_back(new CountingVoice(&plays, &loopedPlays));
        return voices.back();
    }
    void Record(const char* what) {
        if (calls_) calls_->push_back(what);
    }
    CallList* calls_;
};

} // namespace testing_support
