/*
 * Wraps standard threads in handles that share one ThreadRecord per thread, and builds on them
 * cooperative suspension, priorities taken from an index or a fraction, a sleep, a logging mutex,
 * a counting semaphore, an event and a thread that streams audio into a voice's ring buffer.
 * LaunchThread makes the record, stores it in the new thread's t_self and hands it to the caller's
 * handle, so Suspend, Resume and Join on any copy reach the same record. A suspension only takes
 * hold where the thread itself calls CheckSuspended, which VoiceStreamThread does once per pass.
 */
#include "engine/core/Thread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "engine/core/Debugger.h"

// Shared by every handle of one thread and by the thread's own t_self; suspendCount is guarded by
// lock, and CheckSuspended waits on cv until it is zero.
struct ThreadRecord {
    std::thread::id id;
    std::thread joinable; // only for threads started joinable
    std::mutex lock;
    std::condition_variable cv;
    int suspendCount = 0;
    // The last handle may go before anyone joined (or on the thread itself, as it ends):
    // the thread then runs on detached, as every other thread does.
    ~ThreadRecord() {
        if (joinable.joinable()) joinable.detach();
    }
};

namespace {
// Set by the launched body before the procedure runs and reset after it; empty on threads not
// started through LaunchThread.
thread_local std::shared_ptr<ThreadRecord> t_self;

// Serialises thread starts (one start record in flight at a time).
std::mutex& StartMutex() {
    static std::mutex m;
    return m;
}
} // namespace

// Index 2 and any index outside 0..4 give Normal.
plat::Priority Thread::PriorityFromIndex(int index) {
    switch (index) {
    case 0: return plat::Priority::Idle;
    case 1: return plat::Priority::BelowNormal;
    case 3: return plat::Priority::AboveNormal;
    case 4: return plat::Priority::TimeCritical;
    default: return plat::Priority::Normal;
    }
}

// 0 gives Idle, (0, 0.33] BelowNormal, (0.33, 0.66] Normal, (0.66, 0.99] AboveNormal and exactly 1
// TimeCritical; 0.995, negatives, values above 1 and NaN fall through to Normal.
plat::Priority Thread::PriorityFromFloat(float p) {
    if (p == 0.0f) return plat::Priority::Idle;
    if (p > 0.0f && p <= 0.33f) return plat::Priority::BelowNormal;
    if (p > 0.0f && p <= 0.66f) return plat::Priority::Normal;
    if (p > 0.0f && p <= 0.99f) return plat::Priority::AboveNormal;
    if (p == 1.0f) return plat::Priority::TimeCritical;
    return plat::Priority::Normal;
}

namespace {
template <class Body>
bool LaunchThread(std::shared_ptr<ThreadRecord>& record, bool joinable, plat::Priority prio, Body body) {
    // The lambda holds its own copy of the record, so the record lives while the thread runs even
    // after every handle is closed; on a start failure the caller's record is left as it was.
    std::lock_guard<std::mutex> guard(StartMutex());
    auto rec = std::make_shared<ThreadRecord>();
    try {
        std::thread t([rec, prio, body]() mutable {
            t_self = rec;
            plat::SetCurrentThreadPriority(prio);
            body();
            t_self.reset();
        });
        rec->id = t.get_id();
        // Only a joinable start keeps the std::thread; the others are detached at once, and Join
        // on them returns false.
        if (joinable) rec->joinable = std::move(t);
        else t.detach();
    } catch (const std::system_error& e) {
        Debugger::Instance().Message("ENGINE: Failed starting thread (%s)", e.what());
        return false;
    }
    record = rec;
    return true;
}
} // namespace

// The procedure gets a handle on its own record through t_self, so it can suspend or compare
// itself; a failed launch leaves this handle without a record.
Thread::Thread(SelfProcedure procedure, void* parameter, float priority, bool joinable) {
    LaunchThread(record_, joinable, PriorityFromFloat(priority), [procedure, parameter]() {
        Thread self;
        self.record_ = t_self;
        procedure(self, parameter);
    });
}

Thread& Thread::operator=(const Thread& other) {
    if (this != &other) record_ = other.record_;
    return *this;
}

Thread::~Thread() = default;

bool Thread::Start(Procedure procedure, void* parameter, int priorityIndex, bool joinable) {
    return LaunchThread(record_, joinable, PriorityFromIndex(priorityIndex),
                        [procedure, parameter]() { procedure(parameter); });
}

// A thread not started here gets a fresh record carrying only its id: comparisons work, but
// suspending that record never blocks the thread, whose CheckSuspended finds no t_self.
Thread Thread::Current() {
    Thread t;
    if (t_self) {
        t.record_ = t_self;
    } else {
        t.record_ = std::make_shared<ThreadRecord>();
        t.record_->id = std::this_thread::get_id();
    }
    return t;
}

// Handles without a record compare as the default id, so two empty handles are equal.
bool Thread::operator!=(const Thread& other) const {
    std::thread::id a = record_ ? record_->id : std::thread::id();
    std::thread::id b = other.record_ ? other.record_->id : std::thread::id();
    return a != b;
}

void Thread::Close() { record_.reset(); }

void Thread::Suspend() {
    if (!record_) return;
    std::lock_guard<std::mutex> g(record_->lock);
    ++record_->suspendCount;
}

// Counts nest: two Suspends need two Resumes before the waiting thread wakes; a Resume at zero
// does nothing.
void Thread::Resume() {
    if (!record_) return;
    std::lock_guard<std::mutex> g(record_->lock);
    if (record_->suspendCount > 0 && --record_->suspendCount == 0) record_->cv.notify_all();
}

int Thread::SuspendCount() const {
    if (!record_) return 0;
    std::lock_guard<std::mutex> g(record_->lock);
    return record_->suspendCount;
}

// Joining the calling thread itself would throw, so that case returns false, as do handles with no
// joinable thread or one already joined.
bool Thread::Join() {
    if (!record_ || !record_->joinable.joinable()) return false;
    if (record_->joinable.get_id() == std::this_thread::get_id()) return false;
    record_->joinable.join();
    return true;
}

// Runs on the calling thread only and blocks it while its own count is above zero.
void Thread::CheckSuspended() {
    std::shared_ptr<ThreadRecord> rec = t_self;
    if (!rec) return;
    std::unique_lock<std::mutex> g(rec->lock);
    rec->cv.wait(g, [&] { return rec->suspendCount == 0; });
}

void SetProcessPriority(int level) { plat::SetProcessPriorityLevel(level); }

void SleepSeconds(float seconds) {
    // Truncated milliseconds; zero, negative and NaN yield, and a huge value is capped
    // rather than overflowing the conversion.
    double ms = double(seconds * 1000.0f);
    if (!(ms >= 1.0)) {
        std::this_thread::yield();
        return;
    }
    if (ms > double(INT32_MAX)) ms = double(INT32_MAX);
    // For example 0.0015 seconds is 1.5 ms and sleeps 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(ms)));
}

// Lock failures are logged and the call returns as after a normal lock.
[[gnu::hot]] void Mutex::Lock() {
    int err = 0;
    switch (native_.Lock(err)) {
    case plat::NativeMutex::LockResult::Ok: break;
    case plat::NativeMutex::LockResult::Abandoned:
        Debugger::Instance().Message("Mutex wait abandoned! Handle = %d, Errorcode = %d", native_.Id(), err);
        break;
    case plat::NativeMutex::LockResult::Failed:
        Debugger::Instance().Message("Mutex wait failed! Handle = %d, Errorcode = %d", native_.Id(), err);
        break;
    }
}

Semaphore::Semaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}

void Semaphore::Wait() {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [&] { return count_ > 0; });
    --count_;
}

bool Semaphore::WaitFor(uint32_t milliseconds) {
    std::unique_lock<std::mutex> g(lock_);
    if (!cv_.wait_for(g, std::chrono::milliseconds(milliseconds), [&] { return count_ > 0; })) return false;
    --count_;
    return true;
}

// Refused at the maximum: with maximum 1 and count 1 this returns false and the count stays 1.
bool Semaphore::Release() {
    std::lock_guard<std::mutex> g(lock_);
    if (count_ >= maximum_) return false;
    ++count_;
    cv_.notify_one();
    return true;
}

int32_t Semaphore::Count() const {
    std::lock_guard<std::mutex> g(lock_);
    return count_;
}

Event::Event(bool autoReset) : autoReset_(autoReset) {}

// An auto-reset event is consumed by the waiter it wakes; a manual one stays signalled and Set
// wakes all waiters.
void Event::Wait() {
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [&] { return signalled_; });
    if (autoReset_) signalled_ = false;
}

bool Event::WaitFor(uint32_t milliseconds) {
    std::unique_lock<std::mutex> g(lock_);
    if (!cv_.wait_for(g, std::chrono::milliseconds(milliseconds), [&] { return signalled_; })) return false;
    if (autoReset_) signalled_ = false;
    return true;
}

void Event::Set() {
    std::lock_guard<std::mutex> g(lock_);
    signalled_ = true;
    if (autoReset_) cv_.notify_one();
    else cv_.notify_all();
}

VoiceStreamThread::VoiceStreamThread(StreamVoiceTarget* voice, StreamSource* stream, uint32_t writeOffset)
    : voice_(voice), stream_(stream), writeOffset_(writeOffset) {}

VoiceStreamThread::~VoiceStreamThread() { Stop(); }

// The state is Running before the thread exists so Run's loop enters; once stopped the stream is
// deleted, so a stopped streamer cannot start again.
bool VoiceStreamThread::Start(float priority) {
    if (state_.load() == Running) return true;
    if (!stream_ || !voice_) return false; // stopped: the stream is gone
    state_.store(Running);
    thread_ = Thread(&VoiceStreamThread::Run, this, priority, true);
    if (!thread_.IsValid()) {
        state_.store(Finished);
        return false;
    }
    return true;
}

// Fills from the write offset up to the play position or the buffer's end, up to four times per
// wake. With size 65536, write 60000 and play 10000 the pass fills 5536 bytes to the end although
// that is under 8192; the next pass starts at 0 and fills 10000.
void VoiceStreamThread::RefillPass() {
    const uint32_t size = voice_->BufferSize();
    if (size == 0) return;
    for (int i = 0; i < 4; ++i) {
        uint32_t write = writeOffset_.load() % size;
        uint32_t play;
        {
            std::lock_guard<Mutex> g(voice_->DeviceMutex());
            play = voice_->PlayPosition() % size;
        }
        // play == write means the ring is full (the voice is primed before the thread starts).
        bool wraps = play < write;
        uint32_t freeBytes = wraps ? size - write : play - write;
        if (freeBytes < 8192 && !wraps) break;
        if (freeBytes == 0) break;
        uint8_t* region = voice_->LockRegion(write, freeBytes);
        if (!region) break;
        uint32_t written = stream_->Fill(region, freeBytes);
        // A Fill that reports more than was asked cannot move the offset past the locked region.
        if (written > freeBytes) written = freeBytes;
        voice_->UnlockRegion(write, freeBytes);
        writeOffset_.store((write + written) % size);
        if (written == 0) break;
    }
}

// With fewer than kRefillBytes free it waits for the missing bytes to play, e.g. 8820 missing at
// 176400 bytes per second gives 50000 microseconds; never under 1 ms, and 10 ms when the rate is
// 0.
uint32_t VoiceStreamThread::WaitMicroseconds(uint32_t freeBytes, uint32_t bytesPerSecond) {
    if (bytesPerSecond == 0) return 10000;
    const uint32_t bytes = freeBytes < kRefillBytes ? kRefillBytes - freeBytes : kRefillBytes;
    return uint32_t(std::max<uint64_t>(uint64_t(bytes) * 1000000 / bytesPerSecond, 1000));
}

uint32_t VoiceStreamThread::Run(Thread&, void* parameter) {
    auto* self = static_cast<VoiceStreamThread*>(parameter);
    while (self->state_.load() == Running) {
        Thread::CheckSuspended();
        // A thread resumed by Stop leaves here without one more refill.
        if (self->state_.load() != Running) break;
        self->RefillPass();
        // Sleeps until the voice has played enough for the next refill.
        uint32_t freeBytes = 0;
        const uint32_t size = self->voice_->BufferSize();
        if (size > 0) {
            uint32_t play;
            {
                std::lock_guard<Mutex> g(self->voice_->DeviceMutex());
                play = self->voice_->PlayPosition() % size;
            }
            // With play 1000, write 3000 and size 65536 this gives 63536 free bytes.
            freeBytes = (play + size - self->writeOffset_.load() % size) % size;  // equal: full
        }
        const uint32_t wait = WaitMicroseconds(freeBytes, self->voice_->BytesPerSecond());
        std::unique_lock<std::mutex> lock(self->wakeLock_);
        // Stop changes the state under wakeLock_ and notifies, so the sleep ends early instead of
        // running its full length.
        self->wake_.wait_for(lock, std::chrono::microseconds(wait), [self] { return self->state_.load() != Running; });
    }
    self->state_.store(Finished);
    return 0;
}

void VoiceStreamThread::Park() {
    // The exchange pairs Park with Unpark: repeated Parks suspend only once.
    if (!parked_.exchange(true)) thread_.Suspend();
}

void VoiceStreamThread::Unpark() {
    if (parked_.exchange(false)) thread_.Resume();
}

// The state changes under wakeLock_ so Run cannot miss the notify between its predicate check and
// its wait; every suspension is then undone, the thread joined and only then the stream deleted,
// once nothing can Fill it. A second Stop finds no record and a null stream.
void VoiceStreamThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(wakeLock_);
        if (state_.load() == Running) state_.store(Stopping);
    }
    wake_.notify_all();
    parked_.store(false);
    // A suspended thread must be able to see the stop request.
    while (thread_.SuspendCount() > 0) thread_.Resume();
    thread_.Join();
    thread_.Close();
    state_.store(Finished);
    delete stream_;
    stream_ = nullptr;
}
