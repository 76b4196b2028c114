/*
 * Drives a ZKEngine built from recording fakes and checks what one call to Frame does: the order
 * of its steps, how the frame time is clamped and scaled, when the current MLP gets input, update
 * and render, the console key, MLP switches in the middle of a frame, the counters, screenshots,
 * shutdown, language choice and the settings autosave. The renderer, audio, input and MLP fakes
 * all append to one shared CallList, so a test advances a scripted clock, runs a frame and
 * compares that list. Set-up clears the list after Init and the mode request, so each test sees
 * only its own frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/core/Console.h"
#include "engine/core/Debugger.h"
#include "engine/core/Engine.h"
#include "engine/core/StartUp.h"
#include "tests/skeleton/SkeletonFakes.h"
#include "tests/support/TestSupport.h"
#include "tools/writers/LanguageWriter.h"

using namespace skeleton_test;

namespace {

// Order-blind: true when any recorded call equals what.
bool Has(const CallList& calls, const std::string& what) {
    return std::find(calls.begin(), calls.end(), what) != calls.end();
}

// Each test gets a temporary working directory, which screenshots and language files are written
// into, plus a scripted clock and one call list shared by every fake.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = new ZKEngine;
        renderer = new RecordingRenderer(calls);
        audio = new FakeAudioDevice(&calls);
        input = new FakeInputDevice(&calls);
        engine->Init(renderer, audio, input, SharedString(""));
        Debugger::Instance().SetView(&log); // the console took the log over
        // The 4 by 2, 32-bit mode is the viewport a screenshot is grabbed from: 18 header bytes
        // plus 4 bytes for each of 8 pixels gives the 50 bytes the screenshot test expects.
        renderer->RequestMode(DisplayMode{4, 2, 32, 60});
        calls.clear();
    }
    // Shutdown deletes the sound and renderer devices but keeps the input, as the shutdown test
    // checks, so only input is deleted here.
    void TearDown() override {
        engine->Shutdown();
        delete input;
        delete engine;
    }
    // The clock moves before the frame, so Frame measures exactly milliseconds as its raw time: 16
    // gives 0.016 s before any clamp or scale.
    void RunFrame(uint32_t milliseconds) {
        clock.AdvanceMs(milliseconds);
        engine->Frame();
    }

    testing_support::TempWorkDir dir;
    ScriptedClock clock;
    // Declared after clock, so the clock exists when the scope installs it and is destroyed only
    // after the scope has gone.
    ClockScope clockScope{&clock};
    CallList calls;
    testing_support::LogCapture log{3};
    ZKEngine* engine = nullptr;
    RecordingRenderer* renderer = nullptr;
    FakeAudioDevice* audio = nullptr;
    FakeInputDevice* input = nullptr;
    // Named "Game", so its recorded calls read "Game HandleInput", "Game Update" and so on.
    RecordingMLP game{"Game", calls};
};

TEST_F(FrameTest, RunsTheStepsOfAFrameInOrder) {
    engine->SetMLP(&game);
    calls.clear();
    // A task waiting on rendererReady runs at the very start of the frame, before the input
    // update.
    engine->tasks.AddTask([this] { calls.push_back("task"); }, &engine->rendererReady);
    RunFrame(16);
    const CallList expected = {"task",       "input Update",    "Game HandleInput", "Game Update", "sound Update",
                               "BeginScene", "AfterBeginScene", "Game Render",      "EndScene",    "EndFrame"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(engine->frameNumber, 1u);
    EXPECT_TRUE(log.Contains("ENGINE: Using Game for 0.00 seconds"));
    RunFrame(16);
    EXPECT_EQ(engine->frameNumber, 2u);
    EXPECT_NEAR(game.timeCurrent, 0.032f, 1e-5f);
}

// The clamp comes before the scale; rawFrameTime is scaled but never clamped.
TEST_F(FrameTest, ClampsTheFrameTimeThenScalesIt) {
    struct Case {
        uint32_t ms;
        float scalar;
        float frameTime;
        float rawFrameTime;
    };
    // Traced: 2000 ms gives 2.0 s, clamped to 0.25 and scaled by 0.5 to 0.125, while raw is 2.0 ×
    // 0.5 = 1.0. 250 ms sits at the limit, so both become 0.25 × 2 = 0.5.
    const Case cases[] = {
        {16, 1.0f, 0.016f, 0.016f},
        {2000, 1.0f, 0.25f, 2.0f},   // a stall hands the simulation at most the maximum
        {2000, 0.5f, 0.125f, 1.0f},
        {250, 2.0f, 0.5f, 0.5f},
        {100, 0.0f, 0.0f, 0.0f},     // time stopped: frames still run and count
    };
    engine->SetMaxFrameTime(0.25f);
    engine->SetMLP(&game);
    uint32_t frames = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        engine->timeScalar = c.scalar;
        const float before = game.timeCurrent;
        RunFrame(c.ms);
        ++frames;
        EXPECT_NEAR(engine->frameTime, c.frameTime, 1e-5f);
        EXPECT_NEAR(engine->rawFrameTime, c.rawFrameTime, 1e-5f);
        EXPECT_NEAR(input->lastFrameTime, c.frameTime, 1e-5f);
        EXPECT_NEAR(audio->lastFrameTime, c.frameTime, 1e-5f);
        EXPECT_NEAR(game.timeCurrent - before, c.frameTime, 1e-5f);
        EXPECT_EQ(engine->frameNumber, frames);
    }
}

TEST_F(FrameTest, ALoadingMLPGetsNoInputUpdateOrRenderAndTheFrameClears) {
    RecordingMLP loader("Loader", calls, false);
    // Set directly, not through SetMLP, so no Activate is recorded; the false argument makes it
    // not ready.
    engine->currentMLP = &loader;
    RunFrame(20);
    const CallList expected = {"input Update", "sound Update", "BeginScene", "AfterBeginScene",
                               "Clear 3",      "EndScene",     "EndFrame"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(log.Contains("ENGINE: Loading Loader"));
    EXPECT_NEAR(loader.timeCurrent, 0.02f, 1e-5f); // its time runs while it loads
    // Reset so the engine keeps no pointer to the local loader once it is destroyed.
    engine->currentMLP = nullptr;
}

// At warning level 0 the missing MLP is still logged, and the frame is still counted.
TEST_F(FrameTest, WithoutAnMLPTheFrameSaysSoAtAnyWarningLevelAndClears) {
    Debugger::Instance().SetWarningLevel(0);
    RunFrame(16);
    EXPECT_TRUE(log.Contains("ENGINE: No MLP loaded!"));
    EXPECT_TRUE(Has(calls, "Clear 3"));
    EXPECT_TRUE(Has(calls, "EndScene"));
    EXPECT_EQ(engine->frameNumber, 1u);
}

TEST_F(FrameTest, TheConsoleKeyWithholdsInputFromTheMLP) {
    engine->SetMLP(&game);
    calls.clear();

    // The frame that opens the console already withholds HandleInput, while Update and Render go
    // on.
    input->nextPressed = {ZKEngine::kConsoleKey};
    RunFrame(16);
    EXPECT_TRUE(engine->console->IsOpen());
    EXPECT_FALSE(Has(calls, "Game HandleInput"));
    EXPECT_TRUE(Has(calls, "Game Update"));
    EXPECT_TRUE(Has(calls, "Game Render"));

    calls.clear();
    RunFrame(16); // open: the console has the keyboard
    EXPECT_FALSE(Has(calls, "Game HandleInput"));
    EXPECT_TRUE(Has(calls, "Game Update"));

    calls.clear();
    // Escape closes the console, yet that frame's input still goes to the console; the next frame
    // hands input back to the MLP.
    input->nextPressed = {ZKEngine::kEscapeKey};
    RunFrame(16);
    EXPECT_FALSE(engine->console->IsOpen());
    EXPECT_FALSE(Has(calls, "Game HandleInput"));

    calls.clear();
    RunFrame(16);
    EXPECT_TRUE(Has(calls, "Game HandleInput"));

    input->nextPressed = {ZKEngine::kConsoleKey};
    RunFrame(16);
    input->nextPressed = {ZKEngine::kConsoleKey};
    RunFrame(16);
    EXPECT_FALSE(engine->console->IsOpen()); // the console key closes it too
}

// A game state whose input (or update) makes another MLP current.
class SwitchingMLP : public RecordingMLP {
public:
    // Each hook records its call before the switch, so the record comes ahead of the Deactivate
    // and Activate calls the switch produces. inUpdate chooses Update instead of HandleInput as
    // the moment of the switch.
    SwitchingMLP(CallList& calls, std::function<void()> onInput, bool inUpdate = false)
        : RecordingMLP("Menu", calls), onInput_(onInput), inUpdate_(inUpdate) {}
    void HandleInput() override {
        RecordingMLP::HandleInput();
        if (!inUpdate_) onInput_();
    }
    void Update() override {
        RecordingMLP::Update();
        if (inUpdate_) onInput_();
    }

private:
    std::function<void()> onInput_;
    bool inUpdate_;
};

TEST_F(FrameTest, AnMLPMadeCurrentByInputIsUpdatedAndDrawnOnlyWhenReady) {
    Event gate(false);
    RecordingMLP loading("Loading", calls, false);
    loading.loadGate = &gate;
    SwitchingMLP menu(calls, [&] { engine->PushMLP(&loading); });
    engine->SetMLP(&menu);
    calls.clear();
    RunFrame(16);
    const CallList expected = {"Menu HandleInput", "Menu Deactivate", "Loading Activate", "sound Update",
                               "BeginScene",       "AfterBeginScene", "Clear 3",          "EndScene",
                               "EndFrame"};
    // The push deactivates the menu and activates the loader within the same frame; the loader is
    // not ready, so it gets no update or render and the frame clears.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), expected); // after "input Update"
    // Opening the gate lets the loader's initialisation finish, and the wait keeps gate and loader
    // alive until it has.
    gate.Set();
    ASSERT_TRUE(loading.WaitForInit(10.0f));

    // A ready MLP made current by input gets its update and render in the same frame.
    RecordingMLP ready("Ready", calls);
    SwitchingMLP other(calls, [&] { engine->SetMLP(&ready); });
    engine->SetMLP(&other);
    calls.clear();
    RunFrame(16);
    EXPECT_TRUE(Has(calls, "Ready Update"));
    EXPECT_TRUE(Has(calls, "Ready Render"));

    // Popping down to an empty bottom entry leaves no MLP: the frame still finishes.
    engine->currentMLP = nullptr;
    // With the stack empty, the pop made during input leaves no MLP at all.
    engine->mlpStack.clear();
    SwitchingMLP popper(calls, [&] { engine->PopMLP(); });
    engine->PushMLP(&popper);
    calls.clear();
    RunFrame(16);
    EXPECT_EQ(engine->currentMLP, nullptr);
    EXPECT_TRUE(Has(calls, "Clear 3"));
    EXPECT_TRUE(Has(calls, "EndScene"));

    // The same when the update does it: the MLP that leaves is not drawn, the loading one
    // neither.
    Event gate2(false);
    RecordingMLP loading2("Loading2", calls, false);
    loading2.loadGate = &gate2;
    // Every SwitchingMLP is named "Menu", hence "Menu Update" below.
    SwitchingMLP updater(calls, [&] { engine->SetMLP(&loading2); }, true);
    engine->SetMLP(&updater);
    calls.clear();
    RunFrame(16);
    EXPECT_TRUE(Has(calls, "Menu Update"));
    EXPECT_FALSE(Has(calls, "Menu Render"));
    EXPECT_FALSE(Has(calls, "Loading2 Render"));
    EXPECT_TRUE(Has(calls, "Clear 3"));
    gate2.Set();
    ASSERT_TRUE(loading2.WaitForInit(10.0f));
}

// RecordCounter is a plain function pointer and cannot capture, so this global hands it the call
// list; it is reset after use.
CallList* g_counterCalls = nullptr;

// Records the counter text and its position truncated to whole numbers.
void RecordCounter(RenderFacility&, const SharedString& text, float x, float y) {
    g_counterCalls->push_back(std::string("counter ") + text.c_str() + " at " + std::to_string(int(x)) + "," +
                              std::to_string(int(y)));
}

TEST_F(FrameTest, ShownCountersAreDrawnInTheirRowsBeforeTheSceneEndsAndRecordsRotate) {
    RenderStats& stats = renderer->LastFrameStats();
    stats.framesPerSecond = 60.0f;
    stats.polygons = 11;
    stats.textureSwitches = 22;
    stats.vertices = 33;
    stats.bufferSwitches = 44;
    g_counterCalls = &calls;
    engine->SetCounterTextDrawer(RecordCounter);
    engine->SetMLP(&game);

    engine->engineFlags |= ZKEngine::kCounterBits;
    // Flags are exactly kRunning afterwards: a second Init drops every counter bit set before it.
    engine->Init(renderer, audio, input, SharedString("")); // initialisation hides every counter
    EXPECT_EQ(engine->engineFlags, ZKEngine::kRunning);

    struct Case {
        uint32_t bits;
        CallList drawn;
    };
    // Each counter keeps its own row at x -180, whichever others are shown: frame rate at 20,
    // polygons at 40, texture switches at 60, vertices at 80, buffer switches at 100. The frame
    // rate is printed with four decimals.
    const Case cases[] = {
        {ZKEngine::kCounterBits,
         {"counter 60.0000 at -180,20", "counter 11 at -180,40", "counter 22 at -180,60", "counter 33 at -180,80",
          "counter 44 at -180,100"}},
        {ZKEngine::kShowVertices, {"counter 33 at -180,80"}},
        {ZKEngine::kShowTextureSwitches | ZKEngine::kShowFrameRate,
         {"counter 60.0000 at -180,20", "counter 22 at -180,60"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        engine->engineFlags = ZKEngine::kRunning | c.bits;
        calls.clear();
        RunFrame(16);
        // Between the MLP's render and the end of the scene.
        auto render = std::find(calls.begin(), calls.end(), "Game Render");
        auto end = std::find(calls.begin(), calls.end(), "EndScene");
        ASSERT_TRUE(render != calls.end() && end != calls.end());
        EXPECT_EQ(CallList(render + 1, end), c.drawn);
    }
    g_counterCalls = nullptr;

    // The last-frame record takes this frame's count; this frame's starts again at 0.
    engine->frameCounts[0].value = 7;
    engine->frameCounts[0].text = SharedString("7");
    RunFrame(16);
    EXPECT_EQ(engine->frameCounts[1].value, 7);
    EXPECT_STREQ(engine->frameCounts[1].text.c_str(), "7");
    EXPECT_EQ(engine->frameCounts[0].value, 0);
    EXPECT_STREQ(engine->frameCounts[0].text.c_str(), "0");
}

// Shot0001 and Shot0002 already exist, so the key writes the first number free, 3.
TEST_F(FrameTest, TheScreenshotKeyWritesTheFirstFreeNumber) {
    dir.WriteBytes("Shot0001.TGA", "x");
    dir.WriteBytes("Shot0002.TGA", "x");
    engine->SetMLP(&game);
    input->nextPressed = {ZKEngine::kScreenshotKey};
    RunFrame(16);
    EXPECT_TRUE(Has(calls, "GrabScreen front"));
    ASSERT_TRUE(std::filesystem::exists("Shot0003.TGA"));
    EXPECT_EQ(std::filesystem::file_size("Shot0003.TGA"), 18u + 4u * 4u * 2u);
}

// Numbers are padded to at least four digits; 12345 keeps all five.
TEST(Screenshot, NamesPadTheNumberToFourDigits) {
    const std::pair<int32_t, const char*> cases[] = {
        {1, "Shot0001.TGA"}, {9, "Shot0009.TGA"},     {10, "Shot0010.TGA"},   {99, "Shot0099.TGA"},
        {100, "Shot0100.TGA"}, {999, "Shot0999.TGA"}, {1000, "Shot1000.TGA"}, {12345, "Shot12345.TGA"},
    };
    for (const auto& [n, name] : cases) EXPECT_STREQ(ZKEngine::ScreenshotName(n).c_str(), name);
}

TEST(Screenshot, TgaHoldsTheHeaderAndTheRowsBottomUp) {
    testing_support::TempWorkDir dir;
    // Two rows of three pixels, top row first as grabbed.
    const uint32_t pixels[6] = {0xFF000001, 0xFF000002, 0xFF000003, 0x80AABBCC, 0x80AABBCD, 0x80AABBCE};
    ASSERT_TRUE(ZKEngine::WriteTga(SharedString("Shot0001.TGA"), pixels, 3, 2));
    const std::string bytes = dir.ReadBytes("Shot0001.TGA");
    ASSERT_EQ(bytes.size(), 18u + 24u);
    // A TGA header: image type 2 at byte 2, width 3 at byte 12, height 2 at byte 14, 32 bits per
    // pixel at byte 16.
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 32, 0};
    EXPECT_EQ(bytes.substr(0, 18), std::string(reinterpret_cast<const char*>(header), 18));
    // Bottom row first, each ARGB pixel stored little-endian: 0x80AABBCC becomes CC BB AA 80.
    const unsigned char body[24] = {0xCC, 0xBB, 0xAA, 0x80, 0xCD, 0xBB, 0xAA, 0x80, 0xCE, 0xBB, 0xAA, 0x80,
                                    0x01, 0x00, 0x00, 0xFF, 0x02, 0x00, 0x00, 0xFF, 0x03, 0x00, 0x00, 0xFF};
    EXPECT_EQ(bytes.substr(18), std::string(reinterpret_cast<const char*>(body), 24));
}

// A grab shorter than the viewport makes WriteScreenshot fail and leave no file; a full grab then
// writes Shot0001.
TEST_F(FrameTest, AGrabSmallerThanTheViewportWritesNothing) {
    renderer->shortGrab = true;
    EXPECT_FALSE(engine->WriteScreenshot());
    EXPECT_FALSE(std::filesystem::exists("Shot0001.TGA"));
    renderer->shortGrab = false;
    EXPECT_TRUE(engine->WriteScreenshot());
    EXPECT_TRUE(std::filesystem::exists("Shot0001.TGA"));
}

TEST_F(FrameTest, ShutdownDeletesTheDevicesInOrderAndKeepsTheInput) {
    static CallList* fontCalls = nullptr;
    fontCalls = &calls;
    static int fontStandIn = 0;
    engine->SetDefaultFont(reinterpret_cast<Font*>(&fontStandIn), [](Font*) { fontCalls->push_back("font deleted"); });
    engine->Shutdown();
    const CallList expected = {"sound deleted", "renderer deleted", "font deleted"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(engine->defaultFont, nullptr);
    EXPECT_EQ(engine->sound, nullptr);
    EXPECT_EQ(engine->renderer, nullptr);
    EXPECT_EQ(engine->console, nullptr);
    EXPECT_EQ(engine->input, input);
}

// The engine's constructor scans Misc and starts with the default English set while logging every
// language found; the names passed later match case-blind.
TEST(EngineLanguage, StartsWithTheDefaultSetAndSwitchesByName) {
    testing_support::TempWorkDir dir;
    testing_support::LogCapture log(3);
    std::filesystem::create_directories("Misc");
    tools::LanguageFile german;
    german.name = "Deutsch";
    german.texts[32768] = "Keine";
    tools::LanguageFile english;
    english.name = "English";
    english.texts[32768] = "None";
    ASSERT_TRUE(tools::WriteLanguageFile(SharedString("Misc\\A_German.ZKL"), german));
    ASSERT_TRUE(tools::WriteLanguageFile(SharedString("Misc\\DefaultEnglish.ZKL"), english));

    ZKEngine engine;
    EXPECT_STREQ(engine.Language().Name().c_str(), "English");
    EXPECT_TRUE(log.Contains("ENGINE: Found language Deutsch"));
    EXPECT_TRUE(log.Contains("ENGINE: Language = English"));

    CallList calls;
    FakeInputDevice input(&calls);
    // "DEUTSCH" picks the Deutsch set by its name, so string 32768 reads "Keine".
    engine.Init(nullptr, nullptr, &input, SharedString("DEUTSCH"));
    Debugger::Instance().SetView(&log);
    EXPECT_STREQ(engine.Language().Name().c_str(), "Deutsch");
    EXPECT_STREQ(engine.Language().GetString(32768).c_str(), "Keine");
    // An unknown name returns false and keeps the current set.
    EXPECT_FALSE(engine.SetLanguage(SharedString("Klingon")));
    EXPECT_STREQ(engine.Language().Name().c_str(), "Deutsch");
    EXPECT_TRUE(engine.SetLanguage(SharedString("english")));
    EXPECT_STREQ(engine.Language().GetString(32768).c_str(), "None");
    engine.Shutdown();
}

// With no Misc folder no language paths are found, and any SetLanguage fails.
TEST(EngineLanguage, WithoutLanguageFilesTheSetIsEmpty) {
    testing_support::TempWorkDir dir;
    testing_support::LogCapture log(3);
    ZKEngine engine;
    EXPECT_TRUE(engine.languages.Paths().empty());
    EXPECT_FALSE(engine.SetLanguage(SharedString("English")));
}

// A front end that records the profiles written.
class AutosaveFrontEnd : public NullFrontEnd {
public:
    int32_t CurrentProfileIndex() override { return profile; }
    SharedString ProfileName(int32_t) override { return SharedString("Player.VQS"); }
    void WriteSettings(const SharedString& path) override { writes.push_back(path.c_str()); }
    int32_t profile = 0;
    std::vector<std::string> writes;
};

// Traced with steps of 0.125 s: four ticks bring the first countdown to 0.5, the second change
// resets it to 1.0, seven more bring it to 0.125, and the eighth reaches 0 and writes once, 1 s
// after the last change.
TEST(SettingsAutosave, TwoChangesWithinASecondSaveOnceASecondAfterTheLast) {
    AutosaveFrontEnd fe;
    const float dt = 0.125f;
    fe.saveCountdown = 1.0f; // first change
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(TickSettingsAutosave(fe, dt));
    fe.saveCountdown = 1.0f; // second change half a second later
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(TickSettingsAutosave(fe, dt));
    EXPECT_TRUE(TickSettingsAutosave(fe, dt));
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(TickSettingsAutosave(fe, dt));
    EXPECT_EQ(fe.writes, std::vector<std::string>{"Misc\\Player.VQS"});

    // Without a profile the countdown stays at 1.0 and nothing more is written.
    fe.profile = -1; // no profile: nothing counts down
    fe.saveCountdown = 1.0f;
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(TickSettingsAutosave(fe, dt));
    EXPECT_EQ(fe.saveCountdown, 1.0f);
    EXPECT_EQ(fe.writes.size(), 1u);
}

} // namespace
