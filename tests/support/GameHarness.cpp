#include "tests/support/GameHarness.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "engine/audio/AudioDevice.h"
#include "engine/core/AppWindow.h"
#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"
#include "engine/core/ExitButton.h"
#include "engine/core/LanguageSet.h"
#include "engine/core/MLP.h"
#include "engine/core/MenuScreen.h"
#include "engine/core/StartUp.h"
#include "engine/render/ConsoleCanvas.h"
#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/RenderMenuCanvas.h"
#include "engine/render/TextDraw.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPage.h"
#include "game/play/Game.h"
#include "game/vehicles/Vehicle.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Random.h"
#include "tests/support/DemoTree.h"
#include "tests/support/FailureReport.h"
#include "tests/support/FrameShot.h"
#include "tests/support/ProgramRun.h"
#include "tools/writers/LanguageWriter.h"

namespace testing_support {

// Exactly one frame time per frame, in counts of a 900 kHz counter: 1/75, 1/90, 1/45 and 1/20 s
// and tenths of milliseconds are whole counts.
struct GameHarness::Clock : plat::ClockSource {
    static constexpr int64_t Hz = 900000;
    int64_t counter = 0;
    FrameSchedule schedule;
    int64_t Frequency() override { return Hz; }
    int64_t Counter() override { return counter; }
    uint32_t Milliseconds() override { return uint32_t(counter * 1000 / Hz); }
    void Step(int32_t frame) { counter += int64_t(std::llround(double(schedule(frame)) * double(Hz))); }
};

namespace {

// The pointer back in the window's corner, where the video driver has it in a new process, and
// its motion dropped: the driver keeps the pointer for the process's life, so the next game in
// this process would otherwise draw its cursor where this one's clicks left it.
void ReturnPointer(ZKEngine& engine) {
    if (!engine.window || !engine.window->native) return;
    SDL_WarpMouseInWindow(static_cast<SDL_Window*>(engine.window->native->NativeHandle()), 0, 0);
    SDL_FlushEvent(SDL_MOUSEMOTION);
}

// The renderer of a run with small frames: each display mode the game asks for at a quarter of
// its width and height (most of a run's processor time is the software rasteriser's).
class SmallFrameFacility final : public D3D8RenderFacility {
public:
    bool RequestMode(const DisplayMode& mode) override {
        DisplayMode small = mode;
        small.width = std::max(mode.width / 4, 1);
        small.height = std::max(mode.height / 4, 1);
        return D3D8RenderFacility::RequestMode(small);
    }
};

RenderFacility* CreateSmallFrameRenderer() { return new SmallFrameFacility(); }

} // namespace

GameHarness::GameHarness(const std::string& demoBinary, uint32_t seed)
    : GameHarness(TreeCopy{SharedDemoTree(demoBinary)}, seed) {}

GameHarness::GameHarness(const TreeCopy& tree, uint32_t seed) : clock_(std::make_unique<Clock>()) {
    std::error_code error;
    if (tree.from.empty()) {
        std::fprintf(stderr, "no demo tree to copy\n");
        plat::SetEngineRandSeed(seed);
        std::srand(seed);
        return;
    }
    std::filesystem::copy(tree.from, dir_.Path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, error);
    treeWritten_ = !error && std::filesystem::is_directory(dir_.Path() + "/Misc");
    if (!treeWritten_) std::fprintf(stderr, "copying the tree %s failed: %s\n", tree.from.c_str(), error.message().c_str());
    plat::SetEngineRandSeed(seed);
    std::srand(seed);
}

GameHarness::~GameHarness() {
    plat::SetClockSource(nullptr);
    if (!::testing::Test::HasFailure()) return;
    // A failed test's report: the program's last log lines and its last presented frame.
    std::string picture;
    if (lastFrame_.width > 0) {
        picture = FailurePicturePath("harness", ".png");
        if (!WritePng(picture, lastFrame_)) picture.clear();
    }
    std::ifstream in(dir_.Path() + "/zkConsole.log", std::ios::binary);
    PrintFailureReport("the game", std::string(std::istreambuf_iterator<char>(in), {}), picture);
}

void GameHarness::SetFrameTimes(const FrameSchedule& schedule) { clock_->schedule = schedule; }

void GameHarness::KeyDown(int32_t frame, uint32_t key) { timeline_.insert({frame, Event{Event::Down, key}}); }
void GameHarness::KeyUp(int32_t frame, uint32_t key) { timeline_.insert({frame, Event{Event::Up, key}}); }
void GameHarness::Tap(int32_t frame, uint32_t key) {
    KeyDown(frame, key);
    KeyUp(frame + 1, key);
}
void GameHarness::Hold(int32_t frame, uint32_t key, int32_t frames) {
    KeyDown(frame, key);
    KeyUp(frame + frames, key);
}
void GameHarness::Type(int32_t frame, const std::string& text) {
    Event e{Event::Text};
    e.text = text;
    timeline_.insert({frame, e});
}
void GameHarness::MouseMove(int32_t frame, int32_t dx, int32_t dy) {
    Event e{Event::Motion};
    e.dx = dx;
    e.dy = dy;
    timeline_.insert({frame, e});
}
void GameHarness::MouseButton(int32_t frame, uint8_t button, bool down) {
    Event e{Event::Button};
    e.button = button;
    e.down = down;
    timeline_.insert({frame, e});
}
void GameHarness::MouseTo(int32_t frame, int32_t x, int32_t y) {
    Event e{Event::Warp};
    e.dx = x;
    e.dy = y;
    timeline_.insert({frame, e});
}
void GameHarness::Click(int32_t frame, int32_t x, int32_t y) {
    MouseTo(frame, x, y);
    MouseButton(frame, SDL_BUTTON_LEFT, true);
    MouseButton(frame + 1, SDL_BUTTON_LEFT, false);
}
void GameHarness::ConsoleLine(int32_t frame, const std::string& line) {
    Tap(frame, kKeyConsole);
    Type(frame + 1, line);
    Tap(frame + 2, kKeyReturn);
    Tap(frame + 4, kKeyConsole);
}

void GameHarness::Deliver(int32_t frame) {
    ZKEngine& engine = Engine();
    if (!engine.window) return;
    const uint32_t window = SDL_GetWindowID(static_cast<SDL_Window*>(engine.window->native->NativeHandle()));
    auto* device = dynamic_cast<DInputDevice*>(engine.input);
    auto range = timeline_.equal_range(frame);
    for (auto it = range.first; it != range.second; ++it) {
        const Event& ev = it->second;
        SDL_Event e{};
        switch (ev.kind) {
        case Event::Down:
        case Event::Up: {
            const int32_t scancode = device ? device->ScanCode(ev.key) : -1;
            if (scancode <= 0) continue;
            e.type = ev.kind == Event::Down ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.windowID = window;
            e.key.state = ev.kind == Event::Down ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.scancode = SDL_Scancode(scancode);
            e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(scancode));
            break;
        }
        case Event::Text:
            e.type = SDL_TEXTINPUT;
            e.text.windowID = window;
            SDL_strlcpy(e.text.text, ev.text.c_str(), sizeof e.text.text);
            break;
        case Event::Motion:
            e.type = SDL_MOUSEMOTION;
            e.motion.windowID = window;
            e.motion.xrel = ev.dx;
            e.motion.yrel = ev.dy;
            break;
        case Event::Warp:
            // The video driver moves the pointer and reports the motion itself.
            SDL_WarpMouseInWindow(static_cast<SDL_Window*>(engine.window->native->NativeHandle()), ev.dx, ev.dy);
            continue;
        case Event::Button:
            e.type = ev.down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.windowID = window;
            e.button.button = ev.button;
            e.button.state = ev.down ? SDL_PRESSED : SDL_RELEASED;
            break;
        }
        SDL_PushEvent(&e);
    }
    // Into the input layer's buffers now, so the next frame reads them.
    engine.window->PumpMessages();
}

int32_t GameHarness::Run(const Watcher& watcher, int32_t maxFrames) {
    plat::SetClockSource(clock_.get());
    int32_t frames = 0;
    StartUpServices services;
    services.createRenderer = smallFrames ? CreateSmallFrameRenderer : CreateRenderer;
    services.createAudioDevice = [](int type) -> AudioDevice* { return CreateAudioDevice(type); };
    services.loadDefaultResources = [](ZKEngine& engine) {
        LoadDefaultRenderResources(engine);
        InstallConsoleCanvas(engine);
        InstallMenuCanvas(engine);
    };
    services.createFrontEnd = [this](const EngineServices& engine) -> FrontEndServices* {
        frontEnd_ = std::make_unique<FrontEnd>(engine);
        return frontEnd_.get();
    };
    // A page that is not ready when it becomes current loads on a thread of its own while the
    // frames go on without it, each waiting a tenth of a second: how many frames that takes
    // depends on the machine's load, and every frame draws from the generator and takes its
    // time from the schedule. Even a quick init may or may not have ended by the time the frame
    // that made the page current comes to update it. The harness lets the init end where the
    // page becomes current (and checks again before each frame), so a run plays the same frames
    // however busy the machine is.
    // The wait is the test's bound for a page that never ends its loading; the game's own bound
    // is for the player's frames and too short for a machine busy with other sanitized programs.
    static constexpr float kPageLoadBound = 300.0f;
    auto finishInit = [](ZKEngine& engine, MLP& page) {
        if (page.InitInProgress() && !page.FinishInit(kPageLoadBound, &engine.tasks))
            ADD_FAILURE() << "the page " << page.name.c_str() << " is still loading after " << kPageLoadBound << " s";
    };
    services.pageArrived = finishInit;
    services.beforeFrame = [finishInit](ZKEngine& engine) {
        if (engine.currentMLP) finishInit(engine, *engine.currentMLP);
    };
    services.afterFrame = [&](ZKEngine& engine) {
        // The time the next frame measures.
        clock_->Step(frames + 1);
        TapQuickStartWhenReady(frames);
        const bool more = watcher(*this, frames);
        ++frames;
        // Also when the program stopped itself (the exit button): the front end goes before
        // the devices, as the program's own loop does it.
        if (!more || frames >= maxFrames || !engine.IsRunning()) {
            // Kept for the report of a test that fails.
            if (!ReadPresentedFrame(*this, lastFrame_)) lastFrame_ = FramePixels{};
            ReturnPointer(engine);
            engine.Stop();
            engine.currentMLP = nullptr;
            engine.previousMLP = nullptr;
            engine.mlpStack.clear();
            frontEnd_->Release();
            return;
        }
        Deliver(frames);
    };
    // The first frame's events go in before the loop starts: through the pump of frame 0.
    RunApplication(SharedString("-F -M"), services);
    plat::SetClockSource(nullptr);

    log_.clear();
    std::ifstream in(dir_.Path() + "/zkConsole.log");
    for (std::string line; std::getline(in, line);) log_.push_back(line);
    // Every text the game shows must be in the demo tree's language.
    if (!allowMissingKeys)
        for (const std::string& line : MissingKeyLines()) ADD_FAILURE() << line;
    return frames;
}

void GameHarness::TapQuickStartWhenReady(int32_t frame) {
    if (!quickStart_ || quickStart_->loaded) return;
    const std::string current = CurrentName();
    if (current == "Mission" || current == "Game") {
        quickStart_->loaded = true;
        return;
    }
    if (current != "Main" || frame < quickStart_->next || !frontEnd_ || !frontEnd_->mainPage ||
        frontEnd_->mainPage->fade != 0.0f)
        return;
    Tap(frame + 1, kQuickStartKey);
    quickStart_->next = frame + 150;
}

ZKEngine& GameHarness::Engine() { return ZKEngine::Instance(); }
FrontEnd& GameHarness::Front() { return *frontEnd_; }
Game& GameHarness::GameState() { return *frontEnd_->game; }
GameMode* GameHarness::Mode() { return frontEnd_->game ? frontEnd_->game->mode.get() : nullptr; }

std::vector<std::string> GameHarness::Stack() {
    std::vector<std::string> names;
    ZKEngine& engine = Engine();
    if (engine.currentMLP) names.emplace_back(engine.currentMLP->name.View());
    for (auto it = engine.mlpStack.rbegin(); it != engine.mlpStack.rend(); ++it)
        names.emplace_back(*it ? std::string((*it)->name.View()) : std::string("(none)"));
    return names;
}

std::string GameHarness::CurrentName() {
    MLP* current = Engine().currentMLP;
    return current ? std::string(current->name.View()) : std::string();
}

bool GameHarness::HasPlayerCar() { return frontEnd_->game && frontEnd_->game->HasPlayerCar(); }

bool GameHarness::MissionStarted() { return HasPlayerCar() && Mode() && Mode()->started; }

Vector3 GameHarness::PlayerCarPosition() { return frontEnd_->game->PlayerCarPosition(); }

void GameHarness::PlaceCar(const Vector3& position) { frontEnd_->game->TeleportPlayer(position); }

void GameHarness::SmallFramesUnlessShotsAsked() { smallFrames = ShotFolder().empty(); }

void GameHarness::StartQuickGame() { frontEnd_->StartMission(8, 0, 10020); }

int32_t GameHarness::TakeOfferedCar(int32_t frame) {
    if (gameFrame_ < 0 && CurrentName() == "Game") {
        gameFrame_ = frame;
        Tap(frame + 5, kKeyReturn);
    }
    return gameFrame_;
}

namespace {

// A mode with no goal whose reports are counted.
class RecordingMode final : public GameMode {
public:
    RecordingMode(Game& game, GameHarness::ModeReports& reports) : GameMode(game), reports_(reports) {}
    void Init() override { CreateGame(); }
    void Succeed() override { ++reports_.successes; }
    void Fail() override { ++reports_.fails; }
    void OnVehicleDestroyed(Vehicle* killer, Vehicle* victim) override { reports_.destroyed.push_back({killer, victim}); }
    void OnPedestrianHit(Vehicle* hitter, Pedestrian& pedestrian) override {
        reports_.pedestrianHits.push_back({hitter, &pedestrian});
    }

private:
    GameHarness::ModeReports& reports_;
};

} // namespace

GameHarness::ModeReports& GameHarness::RecordMode() {
    reports_ = ModeReports{};
    Game& game = GameState();
    auto recorder = std::make_unique<RecordingMode>(game, reports_);
    if (game.mode) static_cast<DrivingRules&>(*recorder) = static_cast<const DrivingRules&>(*game.mode);
    game.SetMode(std::move(recorder));
    return reports_;
}

DrivingRules& GameHarness::ModeFlags() { return *GameState().mode; }

bool GameHarness::LogContains(const std::string& text) const {
    for (const std::string& line : log_)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> GameHarness::MissingKeyLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : log_)
        if (line.find("Requested key") != std::string::npos && line.find("is not in language") != std::string::npos)
            lines.push_back(line);
    return lines;
}

bool GameHarness::OverrideTexts(const std::map<int32_t, std::string>& texts) const {
    const SharedString path((Root() + "/Misc/DefaultEnglish.ZKL").c_str());
    LanguageTexts read;
    LanguageSet set(&read);
    if (!set.Load(path, &read)) return false;
    tools::LanguageFile file;
    file.header = set.Header();
    file.name = set.Name();
    file.inverted = true;
    file.texts = read.entries;
    for (const auto& [key, text] : texts) file.texts[key] = SharedString(text.c_str());
    return tools::WriteLanguageFile(path, file);
}

bool MenuWalk::Select(GameHarness& h, int32_t frame, MenuScreen& page, int32_t widget) {
    if (page.selected == widget) return true;
    if (page.fade == 0.0f && frame >= next_) {
        h.Tap(frame + 1, kKeyDown);
        next_ = frame + 4;
    }
    return false;
}

bool MenuWalk::Ready(int32_t frame, const MenuScreen& page, int32_t frames) {
    if (page.fade != 0.0f || frame < next_) return false;
    next_ = frame + frames;
    return true;
}

bool MenuWalk::Press(GameHarness& h, int32_t frame, const std::string& page, int32_t widget, uint32_t key, int32_t wait) {
    if (h.CurrentName() != page) return false;
    auto* screen = dynamic_cast<MenuScreen*>(h.Engine().currentMLP);
    if (!screen) return false;
    if (widget >= 0 && !Select(h, frame, *screen, widget)) return false;
    if (!Ready(frame, *screen, wait)) return false;
    h.Tap(frame + 1, key);
    return true;
}

bool MenuWalk::Walk(GameHarness& h, int32_t frame) {
    if (taken_ < steps_.size()) {
        const Step& step = steps_[taken_];
        if (Press(h, frame, step.page, step.widget, step.key)) ++taken_;
    }
    return taken_ == steps_.size();
}

bool MenuWalk::Quit(GameHarness& h, int32_t frame) {
    if (h.CurrentName() != "Main") return false;
    MenuScreen& page = *h.Front().mainPage;
    if (static_cast<ExitButton*>(page.widgets[FrontEnd::kExitButton])->IsOpen()) {
        constexpr uint32_t kKeyY = 'Y' - 'A';
        h.Tap(frame + 1, kKeyY);
        return true;
    }
    if (Select(h, frame, page, FrontEnd::kExitButton) && Ready(frame, page)) h.Tap(frame + 1, kKeyReturn);
    return false;
}

MenuWalk WalkToCareerMission() {
    return MenuWalk({{"Main", FrontEnd::kSinglePlayerLink}, {"Single player"}});
}

// The car at rest at `at`, its nose along the level direction `heading`.
void PoseAtRest(Vehicle& car, const Vector3& at, const Vector3& heading) {
    car.SetPosition(at);
    float best = -2.0f;
    Quaternion facing;
    for (int k = 0; k < 64; ++k) {
        const Quaternion q(Vector3(0, 1, 0), float(k) * TwoPi / 64.0f);
        car.SetOrientation(q);
        const float along = Vector3::Dot(car.ChassisBody()->GetForward(), heading);
        if (along > best) best = along, facing = q;
    }
    car.SetOrientation(facing);
    for (RigidBody* body : {car.ChassisBody(), car.WheelBody(0), car.WheelBody(1), car.WheelBody(2), car.WheelBody(3)}) {
        body->SetLinearVelocity({0, 0, 0});
        body->SetAngularVelocity({0, 0, 0});
    }
}

} // namespace testing_support
