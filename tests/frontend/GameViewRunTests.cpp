// The real program as a player sees it, each run on a virtual display of its own and on its own
// copy of the demo tree, driven by the mouse and keys, judged by the game's own screenshots
// (Print Screen). The demo's ambulance, the car a free drive and a network game start in, is
// painted magenta in the copies, a colour nothing else in the city has, so that a picture shows
// where the car is.
//
// The free drive: each view key, F1 to F12, shows the car or, for the views from on and beside it,
// the road ahead. A network game of two: one hosts from the multiplayer page; the other searches
// at "localhost", joins, and both click their ready lights; the host starts. Each machine's
// picture then shows its own car in the middle, followed from behind, and the whole picture is
// drawn: no black half.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/FailureReport.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/VirtualDisplay.h"
#include "tools/writers/ZktWriter.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The game's screen at the virtual display's size: the menus' points are the screen's.
constexpr int32_t kWidth = 800, kHeight = 600;
// Points of the demo tree's pages: the main page's multiplayer link, the multiplayer page's host
// button, address box and first session row, the lobby's ready light (its green lamp at the
// bottom) and start button.
constexpr int32_t kMultiplayerLink[2] = {525, 275};
constexpr int32_t kHostButton[2] = {195, 482};
constexpr int32_t kAddressBox[2] = {350, 482};
constexpr int32_t kFirstSession[2] = {205, 186};
constexpr int32_t kReadyLight[2] = {596, 448};
constexpr int32_t kGreenLamp[2] = {596, 480};
constexpr int32_t kStartButton[2] = {663, 494};

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A screenshot the game wrote: 0xAARRGGBB, the top row first.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

bool ReadShot(const fs::path& path, Picture& picture) {
    const std::string bytes = Slurp(path);
    if (bytes.size() < 18) return false;
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(bytes[i])); };
    picture.width = int32_t(byte(12) | byte(13) << 8);
    picture.height = int32_t(byte(14) | byte(15) << 8);
    const size_t count = size_t(picture.width) * size_t(picture.height);
    if (byte(2) != 2 || byte(16) != 32 || bytes.size() < 18 + 4 * count) return false;
    picture.pixels.assign(count, 0);
    // The rows come bottom first.
    for (int32_t row = 0; row < picture.height; ++row)
        for (int32_t x = 0; x < picture.width; ++x) {
            const size_t at = 18 + 4 * (size_t(row) * size_t(picture.width) + size_t(x));
            picture.pixels[size_t(picture.height - 1 - row) * size_t(picture.width) + size_t(x)] =
                byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
        }
    return true;
}

int32_t Red(uint32_t p) { return int32_t((p >> 16) & 0xFF); }
int32_t Green(uint32_t p) { return int32_t((p >> 8) & 0xFF); }
int32_t Blue(uint32_t p) { return int32_t(p & 0xFF); }
// The magenta car under any of the game's lights: no green at all.
bool CarPaint(uint32_t p) { return Green(p) < 30 && Red(p) > 40 && Blue(p) > 40; }
// The road's asphalt: a plain grey, neither dark as an unlit void nor light as a pavement.
bool Asphalt(uint32_t p) {
    const int32_t low = std::min({Red(p), Green(p), Blue(p)}), high = std::max({Red(p), Green(p), Blue(p)});
    return high - low < 20 && low > 35 && high < 140;
}

// The share of the picture's rectangle [x0, x1) x [y0, y1) whose pixels pass the test.
template <class Test>
float Share(const Picture& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Test test) {
    int32_t hits = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) hits += test(p.At(x, y)) ? 1 : 0;
    return float(hits) / float((x1 - x0) * (y1 - y0));
}

// The demo tree written into `dir`/demo and copied once per player, its ambulance painted.
bool WriteTrees(const fs::path& dir, const std::vector<std::string>& copies, std::string& error) {
    const fs::path demo = dir / "demo";
    const pid_t writer = StartProgram(METROFARE_DEMO, {demo.string()}, (dir / "demo.txt").c_str());
    if (WaitForExit(writer, kDemoTreeBound) != 0) {
        error = Slurp(dir / "demo.txt");
        return false;
    }
    const std::vector<uint32_t> magenta(size_t(128 * 128), 0xFFFF00FFu);
    tools::ZktTexture paint = tools::ArgbTexture(128, 128, magenta);
    paint.mayCompress = 0;
    if (!tools::WriteZkt((demo / "Textures" / "AmbulanceVan.ZKT").string().c_str(), paint)) {
        error = "the ambulance's paint was not written";
        return false;
    }
    for (const std::string& copy : copies) fs::copy(demo, dir / copy, fs::copy_options::recursive);
    return true;
}

// The game time the running game has reached, from its log's last "Using Game for" line.
float GameSeconds(const std::string& log) {
    const std::string mark = "ENGINE: Using Game for ";
    const size_t at = log.rfind(mark);
    return at == std::string::npos ? -1.0f : std::strtof(log.c_str() + at + mark.size(), nullptr);
}

// One player: the program in its own tree on its own display.
class Machine {
public:
    Machine(const std::string& name, const fs::path& tree) : name_(name), tree_(tree) {}
    // After a failure, the program's last frame (its own screenshot), the picture the test
    // looked at last, and the program's last log lines.
    ~Machine() {
        if (pid_ <= 0) return;
        if (::testing::Test::HasFailure()) {
            const std::string checked = KeepPicture(last_, name_ + ".checked");
            if (!checked.empty()) std::printf("%s: the picture looked at last: %s\n", name_.c_str(), checked.c_str());
            PrintFailureReport(name_, Log(), KeepPicture(ProgramShot(display_, tree_.string()), name_));
        }
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    bool Start() {
        if (display_.Name().empty()) return false;
        const std::string here = fs::current_path().string();
        const std::string previousDriver = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
        fs::current_path(tree_);
        setenv("DISPLAY", display_.Name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        pid_ = StartProgram(METROFARE_PROGRAM, {"-M", "-W3"});
        setenv("SDL_VIDEODRIVER", previousDriver.c_str(), 1);
        unsetenv("DISPLAY");
        fs::current_path(here);
        return pid_ > 0;
    }
    bool HasDisplay() const { return !display_.Name().empty(); }

    std::string Log() const { return Slurp(tree_ / "zkConsole.log") + Slurp(tree_ / "out.txt"); }
    // The console's log from `from` on (the file only grows while the program runs).
    std::string ConsoleLogFrom(size_t from) const {
        const std::string log = Slurp(tree_ / "zkConsole.log");
        return from < log.size() ? log.substr(from) : std::string();
    }
    size_t ConsoleLogSize() const { return Slurp(tree_ / "zkConsole.log").size(); }
    // Waits up to `limit` for a line of the log that holds `text`.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (Log().find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Presses `action` until `text` shows in the log; false when it has not after `limit`.
    template <class Action>
    bool Until(const std::string& text, Action action, std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            action();
            if (WaitFor(text, std::chrono::milliseconds(700))) return true;
        }
        return false;
    }

    // Waits until the game's own time has passed `seconds` (its fade-in, a view's settling).
    bool WaitForGameTime(float seconds, std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (GameSeconds(Log()) >= seconds) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    float GameTime() const { return GameSeconds(Log()); }

    bool Focus() const { return display_.Focus(pid_); }
    bool Key(const std::string& key) const { return display_.Key(key); }
    // A click of the left button at a point of the screen, the pointer brought there first.
    bool Click(const int32_t (&at)[2]) const {
        const std::string x = std::to_string(at[0]), y = std::to_string(at[1]);
        return RunTool({"env", "DISPLAY=" + display_.Name(), "xdotool", "mousemove", "--sync", std::to_string(at[0] + 3),
                        std::to_string(at[1] + 3)}) == 0 &&
               RunTool({"env", "DISPLAY=" + display_.Name(), "xdotool", "mousemove", "--sync", x, y, "click", "1"}) == 0;
    }

    // Clicks the point until `seen` holds for the log written since the click; clicks again only
    // when the program's log shows the click missed (ClickMissed), never while it may still be
    // acting on it: a second click would land on the next page.
    template <class Seen>
    bool ClickUntilSeen(const int32_t (&at)[2], Seen seen, std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const size_t from = ConsoleLogSize();
            Click(at);
            const size_t sent = ConsoleLogSize() - from;
            for (;;) {
                const std::string since = ConsoleLogFrom(from);
                if (seen(since)) return true;
                if (ClickMissed(since, 10, sent)) break;
                if (std::chrono::steady_clock::now() >= end) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return false;
    }
    // Clicks the point until the log shows `page`.
    bool ClickUntil(const int32_t (&at)[2], const std::string& page, std::chrono::seconds limit) const {
        const std::string mark = "ENGINE: Using " + page + " for ";
        return ClickUntilSeen(at, [&](const std::string& since) { return since.find(mark) != std::string::npos; }, limit);
    }
    // Clicks the point until the program's log shows the click taken by the page (not one that
    // came while the page faded in). What the click does is left to the caller: a key pressed
    // after a click that was not taken goes to the page's own choice instead (on the session
    // list, the host button).
    bool ClickTaken(const int32_t (&at)[2], std::chrono::seconds limit) const {
        return ClickUntilSeen(at, [](const std::string& since) {
            PressTaken taken;
            FirstPress(since, taken);
            return taken == PressTaken::Yes;
        }, limit);
    }

    // The game's own screenshot of what it shows now (it takes the first free number).
    bool Shot(Picture& picture) {
        const std::string path = ProgramShot(display_, tree_.string());
        if (path.empty() || !ReadShot(path, picture)) return false;
        last_ = path;
        return true;
    }
    const std::string& LastShot() const { return last_; }

    // Whether the lobby's last word on this player is "ready", and how many it has said.
    static bool ReadyIn(const std::string& log, size_t& words) {
        words = 0;
        size_t last = std::string::npos, lastReady = std::string::npos;
        for (size_t at = log.find("Lobby: "); at != std::string::npos; at = log.find("Lobby: ", at + 1)) {
            ++words;
            last = at;
            if (log.compare(at, 13, "Lobby: ready\n") == 0 || log.compare(at, 14, "Lobby: ready\r\n") == 0) lastReady = at;
        }
        return last != std::string::npos && last == lastReady;
    }
    // Clicks the lobby's ready light once and waits for the lobby's word; clicks again only when
    // the click provably changed nothing (the program's log shows it missed: ClickMissed) or the
    // ready flag was dropped since (the host changed the game). Then the light is green on the
    // screen.
    bool GetReady(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        size_t words = 0;
        while (!ReadyIn(Log(), words) && std::chrono::steady_clock::now() < end) {
            const size_t from = ConsoleLogSize();
            Click(kReadyLight);
            const size_t sent = ConsoleLogSize() - from;
            const size_t before = words;
            while (std::chrono::steady_clock::now() < end) {
                size_t now = 0;
                ReadyIn(Log(), now);
                if (now > before || ClickMissed(ConsoleLogFrom(from), 10, sent)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!ReadyIn(Log(), words)) return false;
        Picture p;
        while (std::chrono::steady_clock::now() < end) {
            if (!Shot(p)) return false;
            const uint32_t lamp = p.At(kGreenLamp[0], kGreenLamp[1]);
            if (Green(lamp) > 180 && Red(lamp) < 120) return true;
        }
        return false;
    }

    const std::string name_;

private:
    fs::path tree_;
    VirtualDisplay display_;
    pid_t pid_ = -1;
    std::string last_;
};

// What a game picture shows: the share of the lower half that is black, and the share of the
// middle of the picture, where the chase views put the car, that is the car's paint.
struct Seen {
    float blackBelow = 1.0f;
    float carInMiddle = 0.0f;
};

Seen Look(const Picture& p) {
    Seen seen;
    seen.blackBelow = Share(p, 0, p.height / 2, p.width, p.height,
                            [](uint32_t c) { return Red(c) < 12 && Green(c) < 12 && Blue(c) < 12; });
    seen.carInMiddle = Share(p, p.width * 2 / 5, p.height * 2 / 5, p.width * 3 / 5, p.height * 3 / 5, CarPaint);
    return seen;
}

std::string Tail(const Machine& m) {
    const std::string log = m.Log();
    return m.name_ + ":\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

} // namespace

TEST(GameView, EveryViewKeyOfTheFreeDriveShowsTheCarOrTheRoadAhead) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "no Xvfb or xdotool on this machine";
    TempWorkDir dir;
    std::string error;
    ASSERT_TRUE(WriteTrees(dir.Path(), {"player"}, error)) << error;
    Machine player("player", fs::path(dir.Path()) / "player");
    if (!player.HasDisplay()) GTEST_SKIP() << "no virtual display";
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitFor("ENGINE: Using Main for ", std::chrono::seconds(180))) << Tail(player);
    ASSERT_TRUE(player.Focus());
    // Pause on the menu starts the free drive; Return takes the offered car.
    ASSERT_TRUE(player.Until("ENGINE: Using Game for ", [&] { player.Key("Pause"); }, std::chrono::seconds(180)))
        << Tail(player);
    ASSERT_TRUE(player.Until("Id : FINISH", [&] { player.Key("Return"); }, std::chrono::seconds(120))) << Tail(player);
    // The picture has faded in; the car stands at its start.
    ASSERT_TRUE(player.WaitForGameTime(player.GameTime() + 3.5f, std::chrono::seconds(180))) << Tail(player);

    // The views from the bumper, the roof and beside the flank look along the road; every other
    // view looks at the car.
    const bool alongTheRoad[12] = {false, false, true, true, false, false, false, true, false, false, false, false};
    for (int32_t view = 0; view < 12; ++view) {
        const std::string key = "F" + std::to_string(view + 1);
        SCOPED_TRACE(key);
        ASSERT_TRUE(player.Key(key));
        ASSERT_TRUE(player.WaitForGameTime(player.GameTime() + 1.5f, std::chrono::seconds(120))) << Tail(player);
        Picture p;
        ASSERT_TRUE(player.Shot(p)) << Tail(player);
        ASSERT_EQ(p.width, kWidth);
        ASSERT_EQ(p.height, kHeight);
        if (alongTheRoad[view]) {
            EXPECT_LT(Share(p, 0, 0, p.width, p.height, CarPaint), 0.25f) << "the car fills the view: " << player.LastShot();
            EXPECT_GT(Share(p, p.width / 4, p.height * 11 / 20, p.width * 3 / 4, p.height * 4 / 5, Asphalt), 0.4f)
                << "no road ahead: " << player.LastShot();
        } else {
            EXPECT_GT(Look(p).carInMiddle, 0.15f) << "the car is not in the middle of the view: " << player.LastShot();
        }
    }
}

TEST(GameView, InANetworkGameHostAndClientEachSeeTheirOwnCarFromBehind) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "no Xvfb or xdotool on this machine";
    TempWorkDir dir;
    std::string error;
    ASSERT_TRUE(WriteTrees(dir.Path(), {"host", "client"}, error)) << error;
    Machine host("host", fs::path(dir.Path()) / "host"), client("client", fs::path(dir.Path()) / "client");
    if (!host.HasDisplay() || !client.HasDisplay()) GTEST_SKIP() << "no virtual display";
    ASSERT_TRUE(host.Start());
    ASSERT_TRUE(client.Start());
    for (Machine* m : {&host, &client}) {
        ASSERT_TRUE(m->WaitFor("ENGINE: Using Main for ", std::chrono::seconds(180))) << Tail(*m);
        ASSERT_TRUE(m->Focus()) << m->name_;
        // The main page's links slide in: clicked until the multiplayer page shows.
        ASSERT_TRUE(m->ClickUntil(kMultiplayerLink, "MP Select", std::chrono::seconds(60))) << Tail(*m);
    }
    ASSERT_TRUE(host.ClickUntil(kHostButton, "MPStart", std::chrono::seconds(60))) << Tail(host);
    // The address box holds "localhost": opened by a click and closed by Return, it searches
    // there; the session found fills the first row, which joins it. Searched again while the row
    // does not join. Return only follows a click the box took: otherwise it hosts a session.
    ASSERT_TRUE(client.Until("ENGINE: Using MPStart for ",
                             [&] {
                                 if (!client.ClickTaken(kAddressBox, std::chrono::seconds(20))) return;
                                 client.Key("Return");
                                 client.ClickUntil(kFirstSession, "MPStart", std::chrono::seconds(20));
                             },
                             std::chrono::seconds(90)))
        << Tail(client);
    ASSERT_EQ(client.Log().find("Could not host"), std::string::npos) << "the client hosted: " << Tail(client);
    // The host gets ready last (a session whose host is ready takes nobody new), then starts.
    ASSERT_TRUE(client.GetReady(std::chrono::seconds(60))) << Tail(client);
    ASSERT_TRUE(host.GetReady(std::chrono::seconds(60))) << Tail(host);
    ASSERT_TRUE(host.ClickUntil(kStartButton, "Mission", std::chrono::seconds(60))) << Tail(host);
    for (Machine* m : {&host, &client}) ASSERT_TRUE(m->WaitFor("ENGINE: Using Game for ", std::chrono::seconds(180))) << Tail(*m);

    // Past the game's fade-in from black, each machine's picture.
    for (Machine* m : {&host, &client}) {
        SCOPED_TRACE(m->name_);
        ASSERT_TRUE(m->WaitForGameTime(3.5f, std::chrono::seconds(180))) << Tail(*m);
        Picture p;
        ASSERT_TRUE(m->Shot(p)) << Tail(*m);
        ASSERT_EQ(p.width, kWidth);
        ASSERT_EQ(p.height, kHeight);
        const Seen seen = Look(p);
        EXPECT_LT(seen.blackBelow, 0.05f) << "the lower half of the picture is black: " << m->LastShot();
        EXPECT_GT(seen.carInMiddle, 0.15f) << "the own car is not in the middle of the picture: " << m->LastShot();
    }
}
