#include "engine/core/MLP.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/core/Debugger.h"
#include "engine/core/TaskQueue.h"
#include "engine/core/Thread.h"
#include "engine/core/Timer.h"

namespace {
// Every init's end is told here, not in its MLP: once the bit is clear the MLP may be gone.
struct InitEnds {
    std::mutex mutex;
    std::condition_variable ended;
};

InitEnds& Ends() {
    static InitEnds* ends = new InitEnds;
    return *ends;
}
} // namespace

MLP::MLP() : name("Unknown MLP") {}

MLP::~MLP() {
    // An init thread still loading would use a destroyed object.
    WaitForInit(10.0f);
}

void MLP::AddCommand(ConsoleCommand* command) {
    if (!command) return;
    commands.emplace(command->name, command);
}

bool MLP::ExecuteCommand(const SharedString& commandName, const SharedString& arguments) {
    auto it = commands.find(commandName);
    if (it == commands.end()) return false;
    it->second->Execute(arguments);
    return true;
}

void MLP::StartInit() {
    if (flags.fetch_or(kInitInProgress) & kInitInProgress) return;
    Debugger::Instance().Log(3, "ENGINE: Preparing Init...");
    Thread thread;
    if (thread.Start(&MLP::InitThread, this, 2)) {
        thread.Close();
        return;
    }
    // No thread could be started: load here rather than leave the MLP loading forever.
    RunInit();
}

uint32_t MLP::InitThread(void* parameter) {
    static_cast<MLP*>(parameter)->RunInit();
    return 0;
}

void MLP::RunInit() {
    Debugger& log = Debugger::Instance();
    Timer timer;
    timer.Start();
    // The name is kept here: once the bit is clear the MLP may be destroyed at any time.
    SharedString ownName = name;
    log.Log(3, "MLP: Initing %s", ownName.c_str());
    Load();
    log.Log(3, "MLP: %s loaded in %.2f seconds.", ownName.c_str(), double(timer.Elapsed()));
    InitEnds& ends = Ends();
    {
        std::lock_guard<std::mutex> lock(ends.mutex);
        flags.fetch_and(~kInitInProgress);
    }
    ends.ended.notify_all();
    log.Log(3, "MLP: %s inited and ready to GO!", ownName.c_str());
}

bool MLP::WaitForInit(float timeoutSeconds) {
    for (float waited = 0.0f; InitInProgress(); waited += 0.005f) {
        if (waited >= timeoutSeconds) return false;
        SleepSeconds(0.005f);
    }
    return true;
}

bool MLP::FinishInit(float timeoutSeconds, TaskQueue* mainThreadTasks) {
    // Real time: the engine's clock may be a test's, standing still between frames.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float>(timeoutSeconds));
    InitEnds& ends = Ends();
    while (InitInProgress()) {
        const auto now = Clock::now();
        if (now >= end) return false;
        if (mainThreadTasks) mainThreadTasks->ProcessTasks();
        // Woken as the init ends, not at the next tick of a sleep; the queued work is looked
        // at again within a millisecond.
        std::unique_lock<std::mutex> lock(ends.mutex);
        if (!InitInProgress()) break;
        ends.ended.wait_until(lock, std::min(end, now + std::chrono::milliseconds(1)));
    }
    return true;
}

namespace {
// Nanoseconds of the steady clock; 0: no deadline.
std::atomic<int64_t> g_releaseDeadline{0};
std::atomic<int32_t> g_pagesLeftLoading{0};
} // namespace

void SetPageReleaseDeadline(float secondsFromNow) {
    const auto at = std::chrono::steady_clock::now() + std::chrono::duration<float>(std::max(secondsFromNow, 0.0f));
    g_releaseDeadline.store(
        std::max<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(), 1));
}

void ClearPageReleaseDeadline() { g_releaseDeadline.store(0); }

float PageReleaseWait() {
    const int64_t deadline = g_releaseDeadline.load();
    if (deadline == 0) return kPageInitTimeout;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return std::clamp(float(double(deadline - now) / 1e9), 0.0f, kPageInitTimeout);
}

void ReportPageStillLoading(const MLP& page, float waited) {
    g_pagesLeftLoading.fetch_add(1);
    Debugger::Instance().Log(1, "MLP: %s is still loading after %.1f seconds and is left in memory",
                             page.name.c_str(), double(waited));
}

int32_t PagesLeftLoading() { return g_pagesLeftLoading.load(); }
