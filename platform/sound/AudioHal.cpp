/*
 * Implements an audio output layer in which a Device opens an output (an SDL device, a null thread
 * that mixes at real-time pace, or a capture backend that mixes only through Render) and a shared
 * Core mixes every playing ring buffer and voice buffer into S16 stereo periods. RingBuffers hold
 * S16 stereo at the output rate and expose play and write cursors that a writer can wait on.
 * VoiceBuffers are resampled with volume, pan and frequency, and positional ones also get
 * distance, near-ear pan and Doppler from the listener. Every mix and every parameter change takes
 * Core's mutex, so changes land between periods. Listener and positional settings may be deferred
 * into pending state that Listener3D::Commit applies together.
 */
#include "platform/sound/AudioHal.h"

#include <SDL.h>
#include <alsa/error.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace audiohal {

// When set, Device::Open with the SDL backend and CreateRing fail as if the system refused.
std::atomic<bool> TestHooks::failSdlOpen{false};
std::atomic<bool> TestHooks::failRingCreation{false};

namespace {
// Atomic so SetLogSink may swap the sink while another thread logs; a null sink drops lines.
std::atomic<void (*)(const char*)> g_logSink{nullptr};

void LogLine(const char* line) {
    if (auto sink = g_logSink.load()) sink(line);
}

// Hundredths of a decibel to a linear factor; -10000 and below is silence.
float MilliBelGain(int32_t mB) {
    // Ends are clamped: -10000 or below is silence, and positive values are capped at unity, so no
    // gain is ever above 1.
    if (mB <= -10000) return 0.0f;
    if (mB >= 0) return 1.0f;
    // The amplitude factor is 10^(mB/2000); for example -600 gives 10^-0.3, about 0.501, roughly
    // half amplitude.
    return std::pow(10.0f, float(mB) / 2000.0f);
}

// Splits [offset, offset + bytes) of a ring of `size` into at most two regions.
bool SplitLock(uint8_t* base, uint32_t size, uint32_t offset, uint32_t bytes, void** p1, uint32_t* n1, void** p2,
               uint32_t* n2) {
    // A span longer than the ring, an offset at or past the end, or a missing first pointer or
    // count is refused; p2 and n2 are optional.
    if (bytes > size || offset >= size || !p1 || !n1) return false;
    // Example: size 1000, offset 900, bytes 300 gives a first region of 100 bytes at base+900 and
    // a second of 200 bytes at base.
    uint32_t first = std::min(bytes, size - offset);
    *p1 = base + offset;
    *n1 = first;
    // Any wrapped part always starts at the ring's base; when the span fits, the second region is
    // null with a count of 0.
    if (p2) *p2 = bytes > first ? base : nullptr;
    if (n2) *n2 = bytes - first;
    return true;
}
} // namespace

void SetLogSink(void (*sink)(const char* line)) { g_logSink.store(sink); }

// State shared by the device, its buffers and the mixing callback; the mutex is held by the
// callback while it mixes one period and briefly by every parameter change.
struct Core {
    // Guards every field below and the buffer fields the mix reads, such as the cursors, loop
    // flags and gains.
    std::mutex lock;
    PcmFormat format;
    std::vector<RingBuffer*> rings;              // playing rings
    std::vector<VoiceBuffer*> voices;            // playing voice buffers
    std::vector<VoiceBuffer*> positional;        // every live positional buffer
    ListenerState pending, active;
    std::vector<float> acc;
    // Cleared for the null backend and the SDL "dummy" driver; while it is clear, Mix sums nothing
    // and only moves cursors on.
    bool audible = true; // set while the output is closed
    std::condition_variable written; // a ring's writer may go on (with the lock)
    std::condition_variable started; // a ring or a voice buffer started playing (with the lock)

    // Mixes `frames` output frames (S16 stereo) into out.
    void Mix(int16_t* out, uint32_t frames) {
        // Held for the whole period, so no buffer can be stopped, destroyed or retuned mid-mix,
        // because Stop and the destructors take this same lock.
        std::lock_guard<std::mutex> g(lock);
        if (rings.empty() && voices.empty()) { // nothing plays (a resting device): silence
            // frames * 4 bytes: two channels of two bytes each.
            std::memset(out, 0, size_t(frames) * 4);
            return;
        }
        float* a = nullptr;
        if (audible) {
            // The accumulator only grows; its float sums may exceed the int16 range until the
            // final clamp.
            if (acc.size() < size_t(frames) * 2) acc.resize(size_t(frames) * 2);
            a = acc.data();
            std::fill(a, a + size_t(frames) * 2, 0.0f);
        } else {
            // `a` stays null, which tells the rings and voices below to move on without reading
            // samples.
            std::memset(out, 0, size_t(frames) * 4);
        }
        // One output period in bytes, used as the lead of each ring's write cursor.
        const uint32_t period = Device::kPeriodFrames * 4;
        // The index advances by hand because finished rings are erased in place.
        for (size_t r = 0; r < rings.size();) {
            RingBuffer* ring = rings[r];
            const uint32_t size = ring->Size();
            uint32_t play = ring->play_.load(std::memory_order_relaxed);
            const uint8_t* data = ring->data_.data();
            bool ended = false;
            if (!a) {
                // Unheard: the ring's cursors move on as the frames would be read.
                const uint64_t to = uint64_t(play) + uint64_t(frames) * 4;
                ended = !ring->loop_ && to >= size;
                play = ended ? 0 : uint32_t(to % size);
            }
            for (uint32_t f = 0; a && f < frames; ++f) {
                int16_t s[2];
                // No resampling or conversion: CreateRing only accepts S16 stereo at the output
                // rate.
                std::memcpy(s, data + play, 4);
                a[f * 2] += s[0];
                a[f * 2 + 1] += s[1];
                play += 4;
                // Size is a multiple of 4 (checked by CreateRing), so play lands exactly on size.
                if (play >= size) {
                    play = 0;
                    if (!ring->loop_) {
                        ended = true;
                        break;
                    }
                }
            }
            // The release stores pair with the acquire loads in GetCursors and WritePassed.
            ring->play_.store(play, std::memory_order_release);
            // The write cursor stays one period past play: [play, write) is what the mixer reads
            // next.
            ring->write_.store((play + period) % size, std::memory_order_release);
            // The waiter is woken only once its target is passed; because it is checked under the
            // lock, no wakeup is lost.
            if (ring->waiting_ && ring->WritePassed(ring->waitOffset_)) written.notify_all();
            if (ended) {
                // Cleared under the lock so a later Play adds the ring to the list again.
                ring->playing_ = false;
                rings.erase(rings.begin() + long(r));
            } else {
                ++r;
            }
        }
        Hearing listener;
        // The listener is rebuilt from the committed (active) state every period.
        listener.frame = ListenerFrame::FromFrontTop(active.position, active.front, active.top);
        listener.velocity = active.velocity;
        // A larger factor lowers the speed used for Doppler; for example 2 halves it. Zero or a
        // negative factor keeps Hearing's default.
        if (active.distanceFactor > 0.0f) listener.speedOfSound = Hearing::kSpeedOfSound / active.distanceFactor;
        listener.doppler = active.dopplerFactor;
        for (size_t v = 0; v < voices.size();) {
            // MixInto returns false once the voice has ended; by then it has already cleared its
            // playing_ flag.
            if (voices[v]->MixInto(a, frames, format.rate, listener)) {
                ++v;
            } else {
                voices.erase(voices.begin() + long(v));
            }
        }
        if (!a) return;
        // Clamped to int16; for example two full-scale sources summing to 50000 give 32767.
        for (uint32_t i = 0; i < frames * 2; ++i) {
            float x = a[i];
            out[i] = int16_t(x > 32767.0f ? 32767.0f : (x < -32768.0f ? -32768.0f : x));
        }
    }

    // Erases only the first match; Play adds a voice only while it is not playing, so each voice
    // is listed once.
    static void Remove(std::vector<VoiceBuffer*>& list, VoiceBuffer* v) {
        auto it = std::find(list.begin(), list.end(), v);
        if (it != list.end()) list.erase(it);
    }
};

// ---------------------------------------------------------------------------------------------

RingBuffer::RingBuffer(std::shared_ptr<Core> core, uint32_t bytes) : core_(std::move(core)), data_(bytes, 0) {}

// Stopping unlists the ring, so the mixer never touches freed memory.
RingBuffer::~RingBuffer() { Stop(); }

// Takes no lock: the writer fills data_ directly and then calls Unlock.
bool RingBuffer::Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* n1, void** p2, uint32_t* n2) {
    return SplitLock(data_.data(), Size(), offset, bytes, p1, n1, p2, n2);
}

// Acquiring and releasing the mutex the mixer holds orders these writes before the next mix reads
// them.
void RingBuffer::Unlock(void*, uint32_t, void*, uint32_t) {
    // Publishes the written bytes to the mixing thread.
    std::lock_guard<std::mutex> g(core_->lock);
}

bool RingBuffer::Play(bool loop) {
    std::lock_guard<std::mutex> g(core_->lock);
    // The loop flag can change on a playing ring without restarting it.
    loop_ = loop;
    if (!playing_) {
        playing_ = true;
        core_->rings.push_back(this);
        // play_ is kept, so playback resumes where it stopped; the write cursor is reset one
        // period ahead so GetCursors reports sense before the first mix.
        write_.store((play_.load() + Device::kPeriodFrames * 4) % Size());
        // Wakes the null thread, which waits while nothing plays.
        core_->started.notify_all();
    }
    return true;
}

void RingBuffer::Stop() {
    std::lock_guard<std::mutex> g(core_->lock);
    // A second Stop, or the destructor after the mixer has ended the ring, does nothing.
    if (!playing_) return;
    playing_ = false;
    auto it = std::find(core_->rings.begin(), core_->rings.end(), this);
    if (it != core_->rings.end()) core_->rings.erase(it);
}

bool RingBuffer::WritePassed(uint32_t offset) const {
    const uint32_t size = Size();
    // Example: size 1000, write 100. Offset 900 gives ahead 200, which counts as passed; offset
    // 100 gives 0, not passed; offset 200 gives 900, not passed because write is still behind.
    const uint32_t ahead = (write_.load(std::memory_order_acquire) + size - offset % size) % size;
    // The half-ring window tells "just passed" apart from "still behind" after a wrap.
    return ahead != 0 && ahead < size / 2;
}

// Blocks until the mixer moves the write cursor past offset or Interrupt is called; only Mix and
// Play move write_, so a ring that is not playing waits for Interrupt.
void RingBuffer::WaitForWritePast(uint32_t offset) {
    std::unique_lock<std::mutex> g(core_->lock);
    // Mix reads these under the same lock to decide whether to notify.
    waiting_ = true;
    waitOffset_ = offset;
    core_->written.wait(g, [&] { return interrupted_ || WritePassed(offset); });
    waiting_ = false;
}

void RingBuffer::Interrupt() {
    std::lock_guard<std::mutex> g(core_->lock);
    // The flag stays set, so later waits on this ring also return at once.
    interrupted_ = true;
    core_->written.notify_all();
}

void RingBuffer::GetCursors(uint32_t* play, uint32_t* write) const {
    // The two loads are separate, so a mix may fall between them.
    if (play) *play = play_.load(std::memory_order_acquire);
    if (write) *write = write_.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------------

VoiceBuffer::VoiceBuffer(std::shared_ptr<Core> core, const VoiceDesc& desc,
                         std::shared_ptr<std::vector<uint8_t>> data)
    : core_(std::move(core)), data_(std::move(data)), format_(desc.format), bytes_(desc.bytes),
      frames_(desc.bytes / desc.format.blockAlign), positional_(desc.positional), frequency_(desc.format.rate) {
    // Positional buffers are registered so Commit can apply their deferred settings; frames_
    // rounds down, so 1001 bytes of stereo gives 250 frames.
    if (positional_) {
        std::lock_guard<std::mutex> g(core_->lock);
        core_->positional.push_back(this);
    }
}

VoiceBuffer::~VoiceBuffer() {
    // Unlisted from both lists under the lock, so neither the mixer nor Commit sees a freed
    // buffer.
    std::lock_guard<std::mutex> g(core_->lock);
    Core::Remove(core_->voices, this);
    Core::Remove(core_->positional, this);
}

bool VoiceBuffer::Lock(uint32_t offset, uint32_t bytes, void** p1, uint32_t* n1, void** p2, uint32_t* n2) {
    // Bounded by the buffer's own size; duplicates share data_, so writes show in every copy.
    return SplitLock(data_->data(), bytes_, offset, bytes, p1, n1, p2, n2);
}

void VoiceBuffer::Unlock(void*, uint32_t, void*, uint32_t) { std::lock_guard<std::mutex> g(core_->lock); }

void VoiceBuffer::SetVolume(int32_t mB) {
    std::lock_guard<std::mutex> g(core_->lock);
    // 0 is full volume and -10000 is silence.
    volume_ = std::clamp(mB, -10000, 0);
}

void VoiceBuffer::SetPan(int32_t mB) {
    std::lock_guard<std::mutex> g(core_->lock);
    // A negative pan attenuates the right channel and a positive pan the left.
    pan_ = std::clamp(mB, -10000, 10000);
}

void VoiceBuffer::SetFrequency(uint32_t hz) {
    std::lock_guard<std::mutex> g(core_->lock);
    frequency_ = std::clamp<uint32_t>(hz, 100, 100000);
}

bool VoiceBuffer::Play(uint32_t priority, bool loop) {
    std::lock_guard<std::mutex> g(core_->lock);
    priority_ = priority;
    loop_ = loop;
    // Calling Play while already playing only updates priority and loop; the cursor stays.
    if (!playing_.load()) {
        playing_.store(true);
        core_->voices.push_back(this);
        core_->started.notify_all();
    }
    return true;
}

void VoiceBuffer::Stop() {
    std::lock_guard<std::mutex> g(core_->lock);
    // cursor_ is kept, so Play resumes from the same frame.
    playing_.store(false);
    Core::Remove(core_->voices, this);
}

void VoiceBuffer::SetCurrentPosition(uint32_t byte) {
    std::lock_guard<std::mutex> g(core_->lock);
    // Example: blockAlign 4, 1000 frames, byte 4010 gives frame 1002 % 1000 = 2, so playByte is 8;
    // bytes inside a frame round down.
    uint32_t frame = frames_ ? (byte / format_.blockAlign) % frames_ : 0;
    cursor_ = {frame, 0};
    playByte_.store(frame * format_.blockAlign);
}

void VoiceBuffer::GetCurrentPosition(uint32_t* play, uint32_t* write) const {
    uint32_t p = playByte_.load();
    if (play) *play = p;
    if (write) {
        // The mixer reads about one output period ahead of the play position.
        uint32_t lead = (uint32_t(uint64_t(Device::kPeriodFrames) * frequency_ / std::max(1u, format_.rate)) + 1) *
                        format_.blockAlign;
        *write = bytes_ ? (p + lead) % bytes_ : 0;
    }
}

void VoiceBuffer::SetMinDistance(float d, bool deferred) {
    std::lock_guard<std::mutex> g(core_->lock);
    // A deferred change touches only pending_; a direct one also sets pending_, so a later Commit
    // keeps it.
    pending_.minDistance = d;
    if (!deferred) active_.minDistance = d;
}

void VoiceBuffer::SetMaxDistance(float d, bool deferred) {
    std::lock_guard<std::mutex> g(core_->lock);
    pending_.maxDistance = d;
    if (!deferred) active_.maxDistance = d;
}

void VoiceBuffer::SetPosition(Vec3 p, bool deferred) {
    std::lock_guard<std::mutex> g(core_->lock);
    pending_.position = p;
    if (!deferred) active_.position = p;
}

void VoiceBuffer::SetVelocity(Vec3 v, bool deferred) {
    std::lock_guard<std::mutex> g(core_->lock);
    pending_.velocity = v;
    if (!deferred) active_.velocity = v;
}

bool VoiceBuffer::MixInto(float* acc, uint32_t frames, uint32_t outRate, const Hearing& listener) {
    // With no frames, a looping voice stays listed but silent and a non-looping one ends at once.
    if (frames_ == 0) {
        if (loop_) return true;
        playing_.store(false);
        return false;
    }
    // Both channels start at the volume gain; pan or positional placement then shapes them.
    StereoGain gain{MilliBelGain(volume_), MilliBelGain(volume_)};
    uint32_t rate = frequency_;
    if (positional_) {
        // Distance attenuation (min/dist beyond min, muted beyond max; the ratio is the same in
        // metres as in world units), the near-ear pan and the Doppler shift.
        const Placement at = Locate(listener.frame, active_.position);
        // Volume is folded into the left gain (both channels are equal here) before PanLaw splits
        // it by side.
        gain = PanLaw(gain.left * InverseFalloff(at.distance, active_.minDistance, active_.maxDistance), at.side);
        const float shift = DopplerRatio(listener.frame.position, listener.velocity, active_.position,
                                         active_.velocity, listener.speedOfSound, listener.doppler);
        if (shift != 1.0f)
            rate = uint32_t(std::clamp(std::lround(double(frequency_) * double(shift)), 100l, 100000l));
    } else if (pan_ < 0) {
        // Example: pan -500 multiplies the right channel by 10^-0.25, about 0.562, and leaves the
        // left untouched.
        gain.right *= MilliBelGain(pan_);
    } else if (pan_ > 0) {
        gain.left *= MilliBelGain(-pan_);
    }
    const Step step(rate, outRate);
    const bool loop = loop_;
    // The lambda copies this period's loop flag, so the end test stays fixed for the whole period.
    const auto wrap = [loop] { return loop; };
    bool alive;
    if (!acc || (gain.left == 0.0f && gain.right == 0.0f)) {
        // The cursor moves as if the voice were read, so timing and its end stay right while
        // unheard.
        alive = SkipVoice(cursor_, step, frames_, frames, wrap); // silent: only the time passes
    } else {
        // Positional stereo is mixed as mono, which CreateVoiceBuffer logs.
        const Layout layout = format_.channels == 1 ? Layout::Mono
                              : positional_         ? Layout::StereoAsMono
                                                    : Layout::Stereo;
        const Source src{reinterpret_cast<const int16_t*>(data_->data()), frames_, layout, loop};
        alive = MixVoice<Interpolation::Linear>(src, cursor_, step, FloatGains{gain.left, gain.right}, acc, frames,
                                                true, wrap);
    }
    // Published atomically, so GetCurrentPosition reads it without the lock.
    playByte_.store(cursor_.frame * format_.blockAlign);
    if (!alive) playing_.store(false);
    return alive;
}

// ---------------------------------------------------------------------------------------------

void Listener3D::SetPosition(Vec3 p, bool deferred) {
    std::lock_guard<std::mutex> g(core_->lock);
    // Same pattern as the voice setters: a deferred change waits for Commit.
    core_->pending.position = p;
    if (!deferred) core_->active.position = p;
}

void Listener3D::SetOrientation(Vec3 front, Vec3 top, bool deferred) {
    std::lock_guard<std::mutex> g(core_->lock);
    core_->pending.front = front;
    core_->pending.top = top;
    if (!deferred) {
        core_->active.front = front;
        core_->active.top = top;
    }
}

void Listener3D::SetVelocity(Vec3 v, bool deferred) {
    std::lock_guard<std::mutex> g(core_->lock);
    core_->pending.velocity = v;
    if (!deferred) core_->active.velocity = v;
}

void Listener3D::SetDistanceFactor(float f, bool deferred) {
    std::lock_guard<std::mutex> g(core_->lock);
    core_->pending.distanceFactor = f;
    if (!deferred) core_->active.distanceFactor = f;
}

void Listener3D::SetDopplerFactor(float f, bool deferred) {
    std::lock_guard<std::mutex> g(core_->lock);
    core_->pending.dopplerFactor = f;
    if (!deferred) core_->active.dopplerFactor = f;
}

void Listener3D::Commit() {
    std::lock_guard<std::mutex> g(core_->lock);
    // Copies all pending state, including values set directly, since those were written to both
    // copies.
    core_->active = core_->pending;
    // Done under the same lock as the listener copy, so a mix sees listener and sources from one
    // commit.
    for (VoiceBuffer* v : core_->positional) v->active_ = v->pending_;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Swallows every ALSA library message.
void DropAlsaLine(const char*, int, const char*, int, const char*, ...) {}

} // namespace

// The static initialiser runs once, even if several threads call this.
void QuietAlsa() {
    // SDL loads the same library by name: the handler holds for its calls too.
    static const bool quiet = (snd_lib_error_set_handler(&DropAlsaLine), true);
    (void)quiet;
}

std::vector<DeviceInfo> EnumerateDevices() {
    std::vector<DeviceInfo> list;
    // The default entry has an empty name; SDL devices follow from index 1, matching the index - 1
    // in Open.
    list.push_back({"Default audio device", ""});
    QuietAlsa();
    // If SDL fails to start, only the default is listed.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return list;
    int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name) list.push_back({name, name});
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return list;
}

// The stop flag is also changed under `lock`, so the waiting loop cannot miss it.
struct Device::NullThread {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
};

Device::Device(Backend backend) : backend_(backend), core_(std::make_shared<Core>()), listener_(core_.get()) {
    primary_.reset(new RingBuffer(core_, PrimaryBytes()));
}

std::unique_ptr<Device> Device::Open(int index, Backend backend) {
    // An index of 0, or one past the SDL list, keeps the name empty, which selects SDL's default
    // device.
    std::unique_ptr<Device> device(new Device(backend));
    device->index_ = index;
    if (backend == Backend::Sdl) {
        if (TestHooks::failSdlOpen.load()) return nullptr;
        QuietAlsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
        device->sdlInited_ = true;
        if (index > 0) {
            int n = SDL_GetNumAudioDevices(0);
            if (index - 1 < n) {
                const char* name = SDL_GetAudioDeviceName(index - 1, 0);
                if (name) device->sdlName_ = name;
            }
        }
    }
    // On failure the unique_ptr destroys the device, and its destructor quits SDL when sdlInited_
    // is set.
    if (!device->OpenOutput()) return nullptr;
    return device;
}

Device::~Device() {
    CloseOutput(); // waits for a running callback before any buffer goes away
    primary_.reset();
    // Balances the SDL_InitSubSystem call in Open.
    if (sdlInited_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const PcmFormat& Device::PrimaryFormat() const { return core_->format; }

bool Device::Audible() const { return core_->audible; }

bool Device::OpenOutput() {
    switch (backend_) {
    case Backend::Capture:
        // Opens nothing: mixing happens only through Render.
        return true;
    case Backend::Null:
        // Nothing is heard, so Mix only moves cursors, paced by NullLoop in real time.
        core_->audible = false;
        null_ = std::make_unique<NullThread>();
        null_->thread = std::thread([this] { NullLoop(); });
        return true;
    case Backend::Sdl: {
        SDL_AudioSpec want{}, have{};
        want.freq = int(core_->format.rate);
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.samples = uint16_t(kPeriodFrames);
        // A raw pointer to Core; the device holds core_ and closes the output before releasing it.
        want.userdata = core_.get();
        want.callback = [](void* user, Uint8* stream, int len) {
            // len is in bytes, so dividing by 4 gives stereo S16 frames.
            static_cast<Core*>(user)->Mix(reinterpret_cast<int16_t*>(stream), uint32_t(len) / 4);
        };
        sdlDevice_ = SDL_OpenAudioDevice(sdlName_.empty() ? nullptr : sdlName_.c_str(), 0, &want, &have, 0);
        if (sdlDevice_ == 0) return false;
        const char* driver = SDL_GetCurrentAudioDriver();
        // The dummy driver plays nowhere, so the output counts as unheard.
        core_->audible = !(driver && std::strcmp(driver, "dummy") == 0);
        // Unpausing starts the callbacks.
        SDL_PauseAudioDevice(sdlDevice_, 0);
        return true;
    }
    }
    return false;
}

void Device::CloseOutput() {
    if (sdlDevice_) {
        SDL_CloseAudioDevice(sdlDevice_);
        sdlDevice_ = 0;
    }
    if (null_) {
        {
            std::lock_guard<std::mutex> g(null_->lock);
            null_->stop = true;
        }
        null_->wake.notify_all();
        {
            // The thread may be inside started.wait, whose predicate reads stop; notifying under
            // core's lock prevents a missed wakeup.
            std::lock_guard<std::mutex> g(core_->lock); // it may be waiting for something to play
            core_->started.notify_all();
        }
        // Joined before reset so the loop no longer touches null_.
        if (null_->thread.joinable()) null_->thread.join();
        null_.reset();
    }
}

void Device::NullLoop() {
    using Clock = std::chrono::steady_clock;
    // The mixed output is discarded.
    std::vector<int16_t> scratch(size_t(kPeriodFrames) * 2);
    auto next = Clock::now();
    std::unique_lock<std::mutex> lk(null_->lock);
    while (!null_->stop) {
        // null_->lock is released while waiting on core's lock, so both locks are never held
        // together.
        lk.unlock();
        {
            // With nothing playing there is nothing to advance: wait until something starts.
            std::unique_lock<std::mutex> g(core_->lock);
            core_->started.wait(g, [this] { return null_->stop || !core_->rings.empty() || !core_->voices.empty(); });
        }
        lk.lock();
        if (null_->stop) break;
        // For example, 1024 frames at 48000 Hz gives 21333333 ns.
        const auto period = std::chrono::nanoseconds(int64_t(kPeriodFrames) * 1000000000 / core_->format.rate);
        // The deadline advances from the previous one rather than from now, so timing does not
        // drift.
        next += period;
        auto now = Clock::now();
        // After a long stall the backlog is skipped instead of mixing many periods back to back.
        if (next < now - 10 * period) next = now; // fell far behind (suspended): do not race
        // wait_until returns true only when stop is set.
        if (null_->wake.wait_until(lk, next, [this] { return null_->stop.load(); })) break;
        lk.unlock();
        // Mixes without null_->lock so CloseOutput can set stop meanwhile.
        core_->Mix(scratch.data(), kPeriodFrames);
        lk.lock();
    }
}

bool Device::SetPrimaryFormat(const PcmFormat& format) {
    if (format.tag != 1 || format.bits != 16 || format.channels != 2 || format.rate == 0) return false;
    // Only the rate reaches the output, so the same rate needs no reopen.
    if (format.rate == core_->format.rate) {
        core_->format = format;
        return true;
    }
    // The output is reopened at the new rate; if that fails, false is returned with the output
    // closed.
    CloseOutput();
    {
        std::lock_guard<std::mutex> g(core_->lock);
        core_->format = format;
    }
    return OpenOutput();
}

std::unique_ptr<RingBuffer> Device::CreateRing(uint32_t bytes, const PcmFormat& format) {
    if (TestHooks::failRingCreation.load()) return nullptr;
    const PcmFormat& out = core_->format;
    // Mix copies ring samples as they are, so rings must be S16 stereo at the output rate in whole
    // 4-byte frames.
    if (bytes == 0 || bytes % 4 != 0 || format.tag != 1 || format.bits != 16 || format.channels != 2 ||
        format.rate != out.rate)
        return nullptr;
    return std::unique_ptr<RingBuffer>(new RingBuffer(core_, bytes));
}

std::unique_ptr<VoiceBuffer> Device::CreateVoiceBuffer(const VoiceDesc& desc) {
    const PcmFormat& f = desc.format;
    // blockAlign must match channels * 2, and at least one whole frame is required.
    if (f.tag != 1 || f.bits != 16 || (f.channels != 1 && f.channels != 2) || f.blockAlign != f.channels * 2 ||
        f.rate == 0 || desc.bytes < f.blockAlign)
        return nullptr;
    if (desc.positional && f.channels == 2)
        LogLine("audiohal: stereo positional buffer is mixed as mono");
    // Zero-filled and held by shared_ptr so Duplicate can share it.
    auto data = std::make_shared<std::vector<uint8_t>>(desc.bytes, 0);
    return std::unique_ptr<VoiceBuffer>(new VoiceBuffer(core_, desc, std::move(data)));
}

std::unique_ptr<VoiceBuffer> Device::Duplicate(const VoiceBuffer& source) {
    VoiceDesc desc;
    desc.format = source.format_;
    desc.bytes = source.bytes_;
    desc.positional = source.positional_;
    // The copy shares sample data; playing state, loop and cursor are not copied.
    std::unique_ptr<VoiceBuffer> copy(new VoiceBuffer(core_, desc, source.data_));
    // The source's settings are read under the lock, so a setter cannot change them mid-copy.
    std::lock_guard<std::mutex> g(core_->lock);
    copy->volume_ = source.volume_;
    copy->pan_ = source.pan_;
    copy->frequency_ = source.frequency_;
    copy->pending_ = source.pending_;
    copy->active_ = source.active_;
    return copy;
}

void Device::Render(uint32_t frames) {
    while (frames > 0) {
        // Mixes at most one period per call, matching the period-sized write lead; captured_ grows
        // by two samples per frame.
        uint32_t n = std::min(frames, kPeriodFrames);
        size_t at = captured_.size();
        captured_.resize(at + size_t(n) * 2);
        core_->Mix(captured_.data() + at, n);
        frames -= n;
    }
}

} // namespace audiohal
