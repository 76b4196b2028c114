#pragma once
// A virtual X display (Xvfb) of the game's 800 x 600 mode (or another screen size) for a test's
// life, and keys and pointer moves and clicks sent to a program's window on it through xdotool,
// as a player would make them. Every wait is bounded;
// whatever is started here is ended by its process id.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// True when the program can be found on the PATH.
inline bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Runs a program to its end (killed after `limit`) and returns its exit status, -1 on a kill;
// its standard output goes to `out` when given.
inline int RunTool(const std::vector<std::string>& args, std::string* out = nullptr,
                   std::chrono::seconds limit = std::chrono::seconds(20)) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        close(fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        char buffer[256];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            if (out) out->append(buffer, size_t(n));
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(fds[0]);
            return -1;
        }
        pollfd p{fds[0], POLLIN, 0};
        poll(&p, 1, 20);
    }
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        if (out) out->append(buffer, size_t(n));
    close(fds[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VirtualDisplay {
public:
    explicit VirtualDisplay(int width = 800, int height = 600) {
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        if (!OnPath("Xvfb") || !OnPath("xdotool")) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // A session of its own: a signal for the test's process group does not reach it.
            setsid();
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            // Xvfb picks a free display and writes its number to descriptor 3 once it accepts
            // connections.
            dup2(fds[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
            if (poll(&p, 1, 100) <= 0) continue;
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, size_t(n));
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
        if (!number.empty()) name_ = ":" + number;
    }
    // The server is asked to end, and killed when it has not within ten seconds: on a starved
    // machine it may not be given the processor to act on the request for minutes.
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when no display could be started (Xvfb or xdotool missing).
    const std::string& Name() const { return name_; }
    // The display server's process (-1 without one).
    pid_t ServerPid() const { return pid_; }

    // Gives the keyboard to the visible window of the process; false when it has none in time.
    bool Focus(pid_t program) const {
        std::string windows;
        RunTool({"env", "DISPLAY=" + name_, "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                 std::to_string(program)},
                &windows);
        const std::string window = windows.substr(0, windows.find('\n'));
        if (window.empty()) return false;
        return RunTool({"env", "DISPLAY=" + name_, "xdotool", "windowfocus", "--sync", window}) == 0 &&
               RunTool({"env", "DISPLAY=" + name_, "xdotool", "mousemove", "--window", window, "400", "300"}) == 0;
    }
    // Presses and releases a key (an X key name: "Pause", "Return", "Escape", "Up").
    bool Key(const std::string& key) const {
        return RunTool({"env", "DISPLAY=" + name_, "xdotool", "key", "--clearmodifiers", key}) == 0;
    }

    // Moves the pointer to a point of the screen, as a hand on the mouse does (not waiting for
    // the move: a pointer already there would keep the wait from ending).
    bool MoveTo(int x, int y) const {
        return RunTool({"env", "DISPLAY=" + name_, "xdotool", "mousemove", std::to_string(x), std::to_string(y)}) == 0;
    }
    // Presses and releases the left button where the pointer is.
    bool Click() const { return RunTool({"env", "DISPLAY=" + name_, "xdotool", "click", "1"}) == 0; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Whether the file is a whole uncompressed true-colour TGA picture: the game writes its
// screenshot once the next frame has begun, so one seen early may still be growing.
inline bool WholeTga(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[18];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    const size_t width = size_t(header[12] | header[13] << 8), height = size_t(header[14] | header[15] << 8);
    const size_t pixels = size_t(header[16]) / 8;
    in.seekg(0, std::ios::end);
    return header[2] == 2 && pixels > 0 && size_t(in.tellg()) >= 18 + size_t(header[0]) + width * height * pixels;
}

// The game's own screenshot of what it shows now (Print Screen, "ShotNNNN.TGA" in `folder`, the
// first free number): its path once written whole, or empty when none came within `limit` (a
// bound for a program that never writes it: on a machine at a load of a hundred a frame and its
// file take many seconds).
inline std::string ProgramShot(const VirtualDisplay& display, const std::string& folder,
                               std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto name = [&](int n) {
        char text[32];
        std::snprintf(text, sizeof text, "/Shot%04d.TGA", n);
        return folder + text;
    };
    int first = 0;
    while (access(name(first).c_str(), F_OK) == 0) ++first;
    if (!display.Key("Print")) return {};
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (int n = first; n < first + 3; ++n)
            if (WholeTga(name(n))) return name(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

} // namespace testing_support
