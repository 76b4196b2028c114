#pragma once
// Runs a program of the build in the working directory, headless, and reads what it logged.
// Every wait is bounded; a program that does not end in time is killed.
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testing_support {

// How long a test waits for the demo generator to write its tree: a bound for a generator that
// hangs, not for a slow one (on a machine busy with other programs under the sanitizers the
// tree takes minutes to write).
constexpr std::chrono::seconds kDemoTreeBound(600);

// Starts `program` with `args`; its output goes to `output` ("out.txt" in the working directory
// unless given).
inline pid_t StartProgram(const char* program, const std::vector<std::string>& args, const char* output = "out.txt") {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
}

// Exit status, or -1 when the program did not end in time (it is then killed).
inline int WaitForExit(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Waits for several programs under one limit; the exit status of each, -1 for one that had
// not ended by then or, with stopOnFailure, when another one ended with a failure first (it is
// then killed).
inline std::vector<int> WaitForAllExits(const std::vector<pid_t>& pids, std::chrono::seconds limit, bool stopOnFailure) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<int> status(pids.size(), -1);
    std::vector<bool> ended(pids.size(), false);
    size_t running = pids.size();
    bool failed = false;
    while (running > 0 && !failed && std::chrono::steady_clock::now() < end) {
        for (size_t i = 0; i < pids.size(); ++i) {
            int s = 0;
            if (ended[i] || waitpid(pids[i], &s, WNOHANG) != pids[i]) continue;
            ended[i] = true;
            --running;
            status[i] = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            failed = failed || (stopOnFailure && status[i] != 0);
        }
        if (running > 0 && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (size_t i = 0; i < pids.size(); ++i) {
        if (ended[i]) continue;
        int s = 0;
        kill(pids[i], SIGKILL);
        waitpid(pids[i], &s, 0);
    }
    return status;
}

// The program's log: the console writes "zkConsole.log"; a build without it writes to the
// standard error stream.
inline std::string ProgramLog(const TempWorkDir& dir) {
    std::string log;
    if (access("zkConsole.log", R_OK) == 0) log += dir.ReadBytes("zkConsole.log");
    log += dir.ReadBytes("out.txt");
    return log;
}

inline bool WaitForLog(const TempWorkDir& dir, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ProgramLog(dir).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The program's log ("zkConsole.log") from `from` on: the console's file grows while it runs.
inline std::string LogFrom(const TempWorkDir& dir, size_t from) {
    const std::string log = dir.ReadBytes("zkConsole.log");
    return from < log.size() ? log.substr(from) : std::string();
}

// Where `text` first appears in the log at or after `from`; npos when not within `limit` or when
// the program ended.
inline size_t WaitForLogAfter(const TempWorkDir& dir, pid_t pid, const std::string& text, size_t from,
                              std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const size_t at = LogFrom(dir, from).find(text);
        if (at != std::string::npos) return from + at;
        if (waitpid(pid, nullptr, WNOHANG) == pid) return std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string::npos;
}

// Whether a click of the left button, asked for once the program's log held what comes before
// `since` (the log from that point on), is missed: a new click is then safe, where one sent while
// the first may still change the page would land on the next page (the multiplayer page's host
// button lies where the lobby has its chat box). A menu page logs each button that goes down or
// up and whether it took it ("MENU: <page>: button 0 down at 195, 482; selected 3; taken"), and
// each frame of a usable page logs "ENGINE: Using <page> for". Missed: the page that logged the
// press did not take it (it was fading in, or a line was being typed), or `frames` frames have
// passed since the press without the caller's page showing, or, when no press was logged, since
// the click reached the display: `sent` is where the log stood in `since` when the tool that
// clicked had ended (the display server has the click by then). Frames drawn while the tool was
// still starting say nothing: on a busy machine that takes longer than many frames.
// The caller checks for its page first.
// The first line in `since` where the left button went down: where it starts (npos: none), and
// whether the page took the press (unknown while the program is still writing the line).
enum class PressTaken { Unknown, Yes, No };
inline size_t FirstPress(const std::string& since, PressTaken& taken) {
    size_t press = std::string::npos;
    for (const char* mark : {": button 0 down at ", ": button 0 clicked at "}) press = std::min(press, since.find(mark));
    taken = PressTaken::Unknown;
    if (press == std::string::npos) return press;
    const size_t end = since.find('\n', press);
    // A line the program is still writing says nothing yet: its "; taken" may follow.
    if (end != std::string::npos)
        taken = since.substr(press, end - press).find("; taken") == std::string::npos ? PressTaken::No : PressTaken::Yes;
    return press;
}

inline bool ClickMissed(const std::string& since, int32_t frames = 10, size_t sent = 0) {
    PressTaken taken;
    const size_t press = FirstPress(since, taken);
    if (press != std::string::npos) {
        if (taken == PressTaken::Unknown) return false;
        if (taken == PressTaken::No) return true;
    }
    int32_t after = 0;
    for (size_t at = since.find("ENGINE: Using ", press == std::string::npos ? sent : press); at != std::string::npos;
         at = since.find("ENGINE: Using ", at + 1))
        ++after;
    return after >= frames;
}

} // namespace testing_support
