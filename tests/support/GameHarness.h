#pragma once
// The game run headless as a player would run it: the engine through the start-up services on
// the demo tree (written to a temporary directory), offscreen video, dummy audio, a clock that
// gives every frame 1/75 s or the times of a schedule, and a seeded generator. A timeline of keys, typed text and mouse events is fed
// through the real window and input device frame by frame; hooks read the MLP stack, the mode
// and the player's car, and place the car.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/InputDevice.h"
#include "engine/core/Math.h"
#include "tests/support/FrameShot.h"
#include "tests/support/FrameSchedule.h"
#include "tests/support/TestSupport.h"

class DrivingRules;
class FrontEnd;
class Game;
class GameMode;
class MLP;
class MenuScreen;
class Pedestrian;
class Vehicle;
class ZKEngine;

namespace testing_support {

class GameHarness {
public:
    static constexpr float kFrameTime = 1.0f / 75.0f;

    // demoBinary: the metrofare-demo program that writes the tree (once a build, beside it: each
    // harness plays on its own copy of it).
    explicit GameHarness(const std::string& demoBinary, uint32_t seed = 1);
    // A tree written before, copied: each of several games (one a process) plays on its own.
    struct TreeCopy {
        std::string from;
    };
    explicit GameHarness(const TreeCopy& tree, uint32_t seed = 1);
    ~GameHarness();
    GameHarness(const GameHarness&) = delete;
    GameHarness& operator=(const GameHarness&) = delete;

    bool TreeWritten() const { return treeWritten_; }

    // The frame times of the next runs (1/75 s each until set); frames count from the first
    // frame of the main loop.
    void SetFrameTimes(const FrameSchedule& schedule);

    // The timeline: events delivered before the frame with that number (frames count from 0,
    // the first frame of the main loop).
    void KeyDown(int32_t frame, uint32_t engineKey);
    void KeyUp(int32_t frame, uint32_t engineKey);
    // Down before the frame, up before the next.
    void Tap(int32_t frame, uint32_t engineKey);
    void Hold(int32_t frame, uint32_t engineKey, int32_t frames);
    void Type(int32_t frame, const std::string& text);
    void MouseMove(int32_t frame, int32_t dx, int32_t dy);
    void MouseButton(int32_t frame, uint8_t button, bool down);
    // The pointer to a point of the window (its pixels), as a player's hand puts it there.
    void MouseTo(int32_t frame, int32_t x, int32_t y);
    // A left click at a point of the window: there before the frame, down, up before the next.
    void Click(int32_t frame, int32_t x, int32_t y);
    // A console line: opens the console, types the line, Return, closes the console (4 frames).
    void ConsoleLine(int32_t frame, const std::string& line);

    // Runs the program until the watcher returns false after a frame or maxFrames have run.
    // The watcher may add to the timeline. Returns the number of frames run. A log line about a
    // language key the tree lacks fails the running test.
    using Watcher = std::function<bool(GameHarness& harness, int32_t frame)>;
    int32_t Run(const Watcher& watcher, int32_t maxFrames);

    // Hooks (valid while running, i.e. inside the watcher).
    ZKEngine& Engine();
    FrontEnd& Front();
    Game& GameState();
    GameMode* Mode();
    // The name of the current MLP and of those beneath it, top first.
    std::vector<std::string> Stack();
    std::string CurrentName();
    // The player's car: whether there is one, and where.
    bool HasPlayerCar();
    // The player's car is on the road and its mission's mode has started.
    bool MissionStarted();
    Vector3 PlayerCarPosition();
    void PlaceCar(const Vector3& position);
    // Starts the quick free drive as a menu page would (whatever the main page allows).
    void StartQuickGame();
    // The main page's quick-start key, tapped before the frame: the quick free drive as a player
    // starts it.
    static constexpr uint32_t kQuickStartKey = 51;
    void QuickStart(int32_t frame = 3) { Tap(frame, kQuickStartKey); }
    // The quick start for a run that must get to the loading page whatever the machine's load:
    // the key tapped once the main page takes keys, and again every two seconds of game time
    // while the main page is still current and no loading page has shown.
    void QuickStartWhenReady() { quickStart_ = QuickStartState{}; }
    // For the watcher, each frame: the frame the game's page first showed, whose offered car
    // Return takes 5 frames later; -1 until the page shows.
    int32_t TakeOfferedCar(int32_t frame);

    // What the running mode was told by the cars since RecordMode.
    struct ModeReports {
        int32_t fails = 0;
        int32_t successes = 0;
        struct Kill {
            Vehicle* killer;
            Vehicle* victim;
        };
        std::vector<Kill> destroyed;
        // Pedestrians killed by a hit, and the car that hit each (null: none).
        struct PedestrianHit {
            Vehicle* hitter;
            Pedestrian* pedestrian;
        };
        std::vector<PedestrianHit> pedestrianHits;
    };
    // Puts a recording stand-in in the running mode's place: the free drive's rules with the
    // running mode's flags, every report counted. Needs a game with a mode.
    ModeReports& RecordMode();
    // The running mode's flags, to set as a mode would (respawn, reset allowed, ...).
    DrivingRules& ModeFlags();

    // The program's log (the console's log file), read after the run.
    const std::vector<std::string>& Log() const { return log_; }
    bool LogContains(const std::string& text) const;
    // Log lines that report a language key the tree lacks.
    std::vector<std::string> MissingKeyLines() const;
    // A run on a tree whose language set is damaged on purpose lacks every key: set to let it.
    bool allowMissingKeys = false;
    // Set before Run: the game draws every display mode it asks for at a quarter of its width
    // and height (a sixteenth of the pixels; the window keeps its size). For a run that reads no
    // pixels, places the pointer nowhere and judges nothing laid out by the screen's size: the
    // same game for less drawing.
    bool smallFrames = false;
    // Small frames unless METROFARE_SHOTS asks for pictures: for a run that reads no pixels
    // but writes what it saw when asked.
    void SmallFramesUnlessShotsAsked();

    const std::string& Root() const { return dir_.Path(); }
    // Rewrites texts of the tree's language set (before the run): the tree with texts of its own.
    bool OverrideTexts(const std::map<int32_t, std::string>& texts) const;

private:
    struct Event {
        enum Kind { Down, Up, Text, Motion, Button, Warp };
        explicit Event(Kind k, uint32_t code = 0) : kind(k), key(code) {}
        Kind kind;
        uint32_t key = 0;
        std::string text;
        int32_t dx = 0, dy = 0;
        uint8_t button = 0;
        bool down = false;
    };
    void Deliver(int32_t frame);

    TempWorkDir dir_;
    bool treeWritten_ = false;
    std::multimap<int32_t, Event> timeline_;
    std::vector<std::string> log_;
    std::unique_ptr<FrontEnd> frontEnd_;
    struct Clock;
    std::unique_ptr<Clock> clock_;
    ModeReports reports_;
    int32_t gameFrame_ = -1;
    struct QuickStartState {
        int32_t next = 0;
        bool loaded = false;
    };
    std::optional<QuickStartState> quickStart_;
    // The frame presented last in a run.
    FramePixels lastFrame_;
    void TapQuickStartWhenReady(int32_t frame);
};

// The menus walked by keys from a watcher, a player's pace: the selection stepped down one key
// at a time, and a key tapped once the page takes input (it does not fade, and the last tap was
// some frames ago).
class MenuWalk {
public:
    // On the page of that name: the selection stepped to `widget` (-1 leaves it), then `key`.
    struct Step {
        std::string page;
        int32_t widget = -1;
        uint32_t key = kKeyReturn;
    };
    MenuWalk() = default;
    explicit MenuWalk(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // Takes the walk's next step when its page is current and ready; true from the frame the
    // last step's key is tapped on.
    bool Walk(GameHarness& h, int32_t frame);
    // One step now: on the current page when its name is `page`, `widget` selected and `key`
    // tapped after `wait` frames; true the frame the key is tapped.
    bool Press(GameHarness& h, int32_t frame, const std::string& page, int32_t widget = -1, uint32_t key = kKeyReturn,
               int32_t wait = 4);

    // The way out from the main page: its exit button pressed, then, once the button's question
    // is open, the demo tree's answer "Y" tapped; true the frame the answer is tapped.
    bool Quit(GameHarness& h, int32_t frame);

    // Steps the page's selection down until the widget is selected; true then.
    bool Select(GameHarness& h, int32_t frame, MenuScreen& page, int32_t widget);
    // True once per wait of `frames` frames while the page takes input: for single key presses.
    bool Ready(int32_t frame, const MenuScreen& page, int32_t frames = 4);

private:
    std::vector<Step> steps_;
    size_t taken_ = 0;
    int32_t next_ = 0;
};

// From the main page to the single-player page, whose Return starts the career's mission.
MenuWalk WalkToCareerMission();

// The car at rest at `at`, its nose along the level direction `heading`.
void PoseAtRest(Vehicle& car, const Vector3& at, const Vector3& heading);

} // namespace testing_support
