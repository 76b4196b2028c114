#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>

#include "engine/core/Debugger.h"
#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"
#include "engine/core/StartUp.h"
#include "tests/skeleton/SkeletonFakes.h"
#include "platform/window/QuitSignal.h"
#include "platform/window/Window.h"
#include "tests/support/TestSupport.h"
#include "tools/writers/LanguageWriter.h"

using namespace skeleton_test;

namespace {

// The front end's main page: after three frames it closes the window as a user would.
class ClosingPage : public RecordingMLP {
public:
    explicit ClosingPage(CallList& calls, bool loaded = true) : RecordingMLP("Main", calls, loaded) {}
    void Update() override {
        RecordingMLP::Update();
        ZKEngine* engine = ZKEngine::Get();
        if (++frames == 1) {
            SDL_Window* w = static_cast<SDL_Window*>(engine->window->native->NativeHandle());
            title = SDL_GetWindowTitle(w);
            SDL_GetWindowSize(w, &width, &height);
            SDL_GetWindowPosition(w, &x, &y);
        }
        if (frames == 3) {
            SDL_Event e{};
            e.type = SDL_WINDOWEVENT;
            e.window.event = SDL_WINDOWEVENT_CLOSE;
            e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(engine->window->native->NativeHandle()));
            SDL_PushEvent(&e);
        }
    }
    int frames = 0;
    std::string title;
    int width = 0, height = 0, x = 0, y = 0;
};

class RecordingFrontEnd : public NullFrontEnd {
public:
    RecordingFrontEnd(CallList& calls, bool loaded = true) : calls_(calls), page(calls, loaded) {}
    MLP* CreateFrontEnd() override {
        calls_.push_back("CreateFrontEnd");
        frontEndOptionSeen = FrontEndOptionFlag();
        return &page;
    }
    void ApplyMenuVideoMode() override { calls_.push_back("ApplyMenuVideoMode"); }
    void WriteSettings(const SharedString& path) override { calls_.push_back(std::string("WriteSettings ") + path.c_str()); }
    void CloseNetwork() override { calls_.push_back("CloseNetwork"); }
    CallList& calls_;
    ClosingPage page;
    bool frontEndOptionSeen = false;
};

// The calls of the start-up and the shut-down, without the per-frame ones.
CallList WithoutFrames(const CallList& calls) {
    static const char* const kFrame[] = {"BeginScene", "EndScene", "AfterBeginScene", "EndFrame", "sound Update",
                                         "Main HandleInput", "Main Update", "Main Render"};
    CallList out;
    bool started = false;
    for (const std::string& c : calls) {
        bool frameCall = std::find(std::begin(kFrame), std::end(kFrame), c) != std::end(kFrame);
        if (c == "Main Activate") started = true;
        if (started && frameCall) continue;
        out.push_back(c);
    }
    return out;
}

TEST(StartUp, RunsTheStartUpInOrderAndShutsDownAfterTheWindowCloses) {
    testing_support::TempWorkDir dir;
    dir.WriteBytes("Intro.AVI", "not played here");
    CallList calls;
    RecordingFrontEnd frontEnd(calls);
    StartUpServices services;
    services.frontEnd = &frontEnd;
    services.createRenderer = [&] {
        calls.push_back("createRenderer");
        return new RecordingRenderer(calls);
    };
    services.createAudioDevice = [&](int type) -> AudioDevice* {
        calls.push_back("createAudioDevice " + std::to_string(type));
        return new FakeAudioDevice(&calls);
    };
    services.loadDefaultResources = [&](ZKEngine& engine) {
        calls.push_back(std::string("defaults ") + (engine.rendererReady ? "ready" : "not ready"));
    };
    services.playIntro = [&](ZKEngine&, bool sound) { calls.push_back(sound ? "intro" : "intro silent"); };

    const int code = RunApplication(SharedString("-f -v2 -R -s -j -w3 -l english"), services);
    EXPECT_EQ(code, 0);

    const CallList expected = {
        "createAudioDevice 1", "createRenderer", "SetWindow", "ChooseDevice 2", "UseDefaultRefresh 0",
        "ApplyMenuVideoMode", "CreateDevice", "defaults ready", "intro silent",      // -S reaches the intro
        "BeginScene", "Clear 1", "EndScene", // one cleared frame after the intro
        "sound Init", "DeviceVolume 0",     // -S
        "CreateFrontEnd", "Main Activate",
        "CloseNetwork", "sound deleted", "renderer deleted", "WriteSettings Misc\\Default.VQS",
    };
    EXPECT_EQ(WithoutFrames(calls), expected);
    EXPECT_EQ(frontEnd.page.frames, 3);
    EXPECT_TRUE(frontEnd.frontEndOptionSeen);
    EXPECT_EQ(frontEnd.page.title, "Metrofare");
    EXPECT_EQ(frontEnd.page.width, 800);
    EXPECT_EQ(frontEnd.page.height, 600);
    SDL_Rect desktop;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &desktop), 0);
    EXPECT_EQ(frontEnd.page.x, (desktop.x + desktop.w - 800) / 2); // centred on the desktop
    EXPECT_EQ(frontEnd.page.y, (desktop.y + desktop.h - 600) / 2);
    EXPECT_EQ(Debugger::Instance().GetWarningLevel(), 3);
    // The build number and the day the engine was compiled (not always this file's day).
    EXPECT_TRUE(std::regex_match(BuildBanner().c_str(), std::regex(R"(Build 236 \([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\))")))
        << BuildBanner().c_str();

    ZKEngine* engine = ZKEngine::Get();
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_EQ(engine->window, nullptr);
    EXPECT_EQ(engine->renderer, nullptr);
    EXPECT_EQ(engine->maxFrameTime, 0.25f);
    ASSERT_NE(engine->input, nullptr); // never deleted by the shut-down
    delete engine->input;
    delete engine;
}

TEST(StartUp, SkipsTheIntroWithMAndWithoutTheFile) {
    testing_support::TempWorkDir dir;
    for (bool withFile : {false, true}) {
        SCOPED_TRACE(withFile);
        if (withFile) dir.WriteBytes("Intro.AVI", "x");
        CallList calls;
        RecordingFrontEnd frontEnd(calls);
        StartUpServices services;
        services.frontEnd = &frontEnd;
        services.playIntro = [&](ZKEngine&, bool sound) { calls.push_back(sound ? "intro" : "intro silent"); };
        EXPECT_EQ(RunApplication(SharedString(withFile ? "-M -F" : "-F"), services), 0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "intro"), 0);
        EXPECT_EQ(frontEnd.page.frames, 3);
        ZKEngine* engine = ZKEngine::Get();
        delete engine->input;
        delete engine;
    }
}

// The window closed (or SIGTERM) while the intro plays: the program ends there. No menu, game or
// music is loaded only to be freed, and the settings, never read, are not written over.
TEST(StartUp, ACloseDuringTheIntroEndsTheProgramWithoutBuildingTheFrontEnd) {
    testing_support::TempWorkDir dir;
    dir.WriteBytes("Intro.AVI", "not played here");
    CallList calls;
    RecordingFrontEnd frontEnd(calls);
    StartUpServices services;
    services.frontEnd = &frontEnd;
    services.createAudioDevice = [&](int) -> AudioDevice* { return new FakeAudioDevice(&calls); };
    services.playIntro = [&](ZKEngine& engine, bool) {
        calls.push_back("intro");
        engine.Stop();
    };
    EXPECT_EQ(RunApplication(SharedString("-F"), services), 0);
    const CallList expected = {"ApplyMenuVideoMode", "intro", "CloseNetwork", "sound deleted"};
    EXPECT_EQ(WithoutFrames(calls), expected);
    EXPECT_EQ(frontEnd.page.frames, 0);
    ZKEngine* engine = ZKEngine::Get();
    delete engine->input;
    delete engine;
}

// SIGTERM arriving during a frame's update ends the frame there: nothing more of it is drawn.
// The shut-down then tells the network, keeps what the settings need and writes them, and leaves
// the pages and the devices, whose freeing block by block held a busy machine's exit for
// seconds, to the end of the process.
TEST(StartUp, AQuitSignalEndsTheFrameAtOnceAndLeavesTheDevicesToTheEndOfTheProcess) {
    testing_support::TempWorkDir dir;
    CallList calls;
    RecordingFrontEnd frontEnd(calls);
    StartUpServices services;
    services.frontEnd = &frontEnd;
    services.createRenderer = [&] { return new RecordingRenderer(calls); };
    services.createAudioDevice = [&](int) -> AudioDevice* { return new FakeAudioDevice(&calls); };
    services.beforeShutdown = [&](ZKEngine&) { calls.push_back("beforeShutdown"); };
    services.beforeSignalledExit = [&](ZKEngine&) { calls.push_back("beforeSignalledExit"); };
    plat::InstallQuitSignals();
    frontEnd.page.onUpdate = [&] {
        if (frontEnd.page.frames == 1) std::raise(SIGTERM);
    };
    EXPECT_EQ(RunApplication(SharedString("-M -F"), services), 0);

    const auto update = std::find(std::find(calls.begin(), calls.end(), "Main Update") + 1, calls.end(), "Main Update");
    ASSERT_NE(update, calls.end());
    const CallList afterSignal(update + 1, calls.end());
    const CallList expected = {"CloseNetwork", "beforeSignalledExit", "WriteSettings Misc\\Default.VQS"};
    EXPECT_EQ(afterSignal, expected);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Main Render"), 1);

    // What the end of the process takes in the program, this test gives back itself.
    ZKEngine* engine = ZKEngine::Get();
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_NE(engine->renderer, nullptr);
    engine->Shutdown();
    delete engine->input;
    delete engine;
    plat::ForgetQuitSignal();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

// The first page loads on its init thread and hands device work to the main thread, as a font's
// upload does. The start-up serves that work and waits for the short load, so the very first
// frame draws the page: a cleared frame first would show the player nothing for a frame.
TEST(StartUp, TheFirstFrameDrawsTheFirstPageOnceItsShortLoadHasEnded) {
    testing_support::TempWorkDir dir;
    CallList calls;
    RecordingFrontEnd frontEnd(calls, false);
    frontEnd.page.onLoad = [] {
        Event done(false);
        ZKEngine::Get()->tasks.AddTask([&done] { done.Set(); }, &done);
        done.Wait();
    };
    StartUpServices services;
    services.frontEnd = &frontEnd;
    services.createRenderer = [&] { return new RecordingRenderer(calls); };
    EXPECT_EQ(RunApplication(SharedString("-M -F"), services), 0);

    const auto activated = std::find(calls.begin(), calls.end(), "Main Activate");
    ASSERT_NE(activated, calls.end());
    const auto begin = std::find(activated, calls.end(), "BeginScene");
    const auto end = std::find(begin, calls.end(), "EndScene");
    ASSERT_NE(end, calls.end());
    const CallList firstFrame(begin, end);
    EXPECT_NE(std::find(firstFrame.begin(), firstFrame.end(), "Main Render"), firstFrame.end());
    EXPECT_TRUE(std::none_of(firstFrame.begin(), firstFrame.end(),
                             [](const std::string& c) { return c.rfind("Clear", 0) == 0; }));
    EXPECT_EQ(frontEnd.page.frames, 3);
    ZKEngine* engine = ZKEngine::Get();
    delete engine->input;
    delete engine;
}

// The engine lives for the process: a program started again in it (in a tree of its own) reads
// that tree's language, not the first start's.
TEST(StartUp, AStartAfterAnEarlierRunReadsTheLanguageOfItsOwnTree) {
    struct Run { const char* text; const char* name; } runs[] = {{"first", "One"}, {"second", "Two"}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.text);
        testing_support::TempWorkDir dir;
        std::filesystem::create_directories(dir.Path() + "/Misc");
        tools::LanguageFile file;
        file.name = run.name;
        file.texts[7] = run.text;
        ASSERT_TRUE(tools::WriteLanguageFile(SharedString("Misc\\DefaultEnglish.ZKL"), file));
        CallList calls;
        RecordingFrontEnd frontEnd(calls);
        StartUpServices services;
        services.frontEnd = &frontEnd;
        EXPECT_EQ(RunApplication(SharedString("-F"), services), 0);
        ZKEngine* engine = ZKEngine::Get();
        ASSERT_NE(engine, nullptr);
        EXPECT_STREQ(engine->Language().GetString(7).c_str(), run.text);
        EXPECT_STREQ(engine->Language().Name().c_str(), run.name);
        EXPECT_EQ(engine->languages.Paths().size(), 1u);
        delete engine->input;
        engine->input = nullptr;
    }
    delete ZKEngine::Get();
}

} // namespace
