/*
 * Exercises DInputDevice against a real SDL window: helpers push synthetic SDL events, and each
 * Frame pumps the window's messages into the device's buffers before Update turns them into this
 * frame's states. The fixture ties the device to the window and to the engine, so the tests can
 * read key, repeat, mouse, cursor, text and joystick answers exactly as game code would. Every
 * check depends on the order push, pump, update, query. An edge such as Pressed or Released lasts
 * only for the frame that Update produced it in. A few tests build a device with no window at all,
 * and one uses a virtual SDL joystick.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/InputDevice.h"
#include "engine/core/LanguageSet.h"
#include "tests/skeleton/SdlTestSupport.h"
#include "tools/writers/LanguageWriter.h"

using namespace skeleton_test;

namespace {

// Fixture whose device runs for the whole test; SetUp stops the test at once if the device fails
// to start.
class InputTest : public WindowFixture {
protected:
    // Init gets false here; the full-screen test calls Init again with true on the same window.
    void SetUp() override {
        WindowFixture::SetUp();
        device.Init(window, false);
        ASSERT_TRUE(device.Running());
        // Points the engine's input at this device, so anything reaching input through the engine
        // during the test sees it.
        engine->input = &device;
    }
    // The device was started against the fixture's window, so it is shut down before the base
    // class tears that window down.
    void TearDown() override {
        device.Shutdown();
        WindowFixture::TearDown();
    }
    // One frame: the pump moves SDL's queue into the buffers, the device reads them.
    void Frame(float dt = 1.0f / 60.0f) {
        window->PumpMessages();
        // dt is the time Update adds to a held key; Repeat and HeldFor compare against that sum.
        device.Update(dt);
    }
    DInputDevice device;
};

// Each pair maps an engine code to the SDL scancode it reads, and the table takes the ends of each
// block: letters 0–25, digits 26–35, F1–F12 at 36–47. Every key then passes through four frames:
// press, hold, release, idle.
TEST_F(InputTest, KeysArePressedHeldAndReleasedAcrossFrames) {
    const std::pair<uint32_t, SDL_Scancode> keys[] = {
        {0, SDL_SCANCODE_A},       {25, SDL_SCANCODE_Z},       {26, SDL_SCANCODE_1},    {35, SDL_SCANCODE_0},
        {36, SDL_SCANCODE_F1},     {47, SDL_SCANCODE_F12},     {48, SDL_SCANCODE_ESCAPE}, {52, SDL_SCANCODE_GRAVE},
        {55, SDL_SCANCODE_RETURN}, {62, SDL_SCANCODE_RALT},    {63, SDL_SCANCODE_SPACE}, {70, SDL_SCANCODE_UP},
        {73, SDL_SCANCODE_RIGHT},  {74, SDL_SCANCODE_KP_0},    {83, SDL_SCANCODE_KP_9}, {89, SDL_SCANCODE_KP_ENTER},
        {99, SDL_SCANCODE_MINUS},  {100, SDL_SCANCODE_EQUALS},
    };
    // Every key is released and idle before the loop moves on, so the next key starts from a clean
    // state.
    for (const auto& [key, scancode] : keys) {
        SCOPED_TRACE(key);
        PushKey(scancode, true);
        Frame();
        EXPECT_TRUE(device.Pressed(key));
        EXPECT_TRUE(device.Held(key));
        EXPECT_FALSE(device.Released(key));
        // On the second frame no new event arrives: the press edge is gone and only Held remains.
        Frame();
        EXPECT_FALSE(device.Pressed(key));
        EXPECT_TRUE(device.Held(key));
        PushKey(scancode, false);
        Frame();
        EXPECT_TRUE(device.Released(key));
        EXPECT_FALSE(device.Held(key));
        // Released is an edge too, true only on the frame the key-up was read.
        Frame();
        EXPECT_FALSE(device.Released(key));
    }
    // Two engine codes share the minus key.
    PushKey(SDL_SCANCODE_MINUS, true);
    Frame();
    // One minus event sets both 87 and 99, so the lookup runs from engine code to scancode and two
    // codes may name the same scancode.
    EXPECT_TRUE(device.Pressed(87));
    EXPECT_TRUE(device.Pressed(99));
}

// Key-down events pushed with the extra argument 1 while A is already held leave it held and raise
// no second press edge.
TEST_F(InputTest, TypematicRepeatsMakeNoEvents) {
    PushKey(SDL_SCANCODE_A, true);
    Frame();
    for (int i = 0; i < 3; ++i) PushKey(SDL_SCANCODE_A, true, 1);
    Frame();
    EXPECT_FALSE(device.Pressed(0));
    EXPECT_TRUE(device.Held(0));
}

} // namespace

class RepeatTest : public InputTest {
protected:
    // Frames at which Repeat answers true while the Down key is held from frame 0.
    std::vector<int> RepeatFrames(float dt, float delay, float interval, int frames) {
        std::vector<int> fired;
        // The press is pushed before the loop, so frame 0 reads it and Repeat fires there.
        PushKey(SDL_SCANCODE_DOWN, true);
        for (int f = 0; f < frames; ++f) {
            Frame(dt);
            if (device.Repeat(kKeyDown, delay, interval)) fired.push_back(f);
        }
        // The release and its frame leave Down up again, so a test can call RepeatFrames several
        // times in a row.
        PushKey(SDL_SCANCODE_DOWN, false);
        Frame(dt);
        return fired;
    }
};

namespace {

TEST_F(RepeatTest, RepeatFiresOnThePressThenAfterTheDelayThenEachInterval) {
    // Binary-exact steps: the held time lands on the delay exactly (a pulse), then on each
    // interval.
    EXPECT_EQ(RepeatFrames(1.0f / 64, 0.25f, 0.0625f, 33), (std::vector<int>{0, 16, 20, 24, 28, 32}));

    // The menus' 0.25 s / 0.05 s at 60 frames a second: the press; frame 15, where the float
    // sum of the steps lands exactly on the delay; frame 18, where 0.30 s have accumulated;
    // then every third frame.
    std::vector<int> fired = RepeatFrames(1.0f / 60, 0.25f, 0.05f, 60);
    // Asserted so that slicing the first three entries below stays in range.
    ASSERT_GE(fired.size(), 6u);
    EXPECT_EQ(std::vector<int>(fired.begin(), fired.begin() + 3), (std::vector<int>{0, 15, 18}));
    // Each later gap is 3 frames, because 3 × 1/60 s = 0.05 s, the interval.
    for (size_t i = 3; i < fired.size(); ++i) EXPECT_EQ(fired[i] - fired[i - 1], 3) << i;

    // An interval at or below zero fires on every frame after the delay, and returns.
    std::vector<int> everyFrame = RepeatFrames(1.0f / 64, 0.25f, 0.0f, 20);
    // With 20 frames the last index is 19, so every frame from 16 to 19 fires after the 16/64 s =
    // 0.25 s delay.
    EXPECT_EQ(everyFrame, (std::vector<int>{0, 16, 17, 18, 19}));
    // A negative interval behaves like zero: 18 frames give 16 and 17 after the press.
    EXPECT_EQ(RepeatFrames(1.0f / 64, 0.25f, -1.0f, 18), (std::vector<int>{0, 16, 17}));
}

TEST_F(InputTest, OfTwoKeysDownInOneFrameTheFirstBecomesTheRepeatKey) {
    // An empty frame first, so both key-downs arrive together in the next one.
    Frame();
    PushKey(SDL_SCANCODE_B, true);
    PushKey(SDL_SCANCODE_A, true);
    Frame();
    // RepeatKey reports an SDL scancode, not an engine code: B was pushed first, so it wins over
    // A.
    EXPECT_EQ(device.RepeatKey(), int32_t(SDL_SCANCODE_B));
    EXPECT_TRUE(device.HeldFor(1, 10.0f)); // pressed this frame
    // Six frames of 0.02 s add up to 0.12 s held: at least 0.1, but under 0.2.
    for (int i = 0; i < 6; ++i) Frame(0.02f);
    EXPECT_FALSE(device.HeldFor(0, 0.0f)); // A is held but is not the repeat key
    EXPECT_TRUE(device.HeldFor(1, 0.1f));
    EXPECT_FALSE(device.HeldFor(1, 0.2f));
    PushKey(SDL_SCANCODE_B, false);
    Frame();
    // Releasing the repeat key clears it to -1 even though A is still down; A does not take over.
    EXPECT_EQ(device.RepeatKey(), -1);
}

// The table ends at code 100, so every query for 101–255 must answer false.
TEST_F(InputTest, EngineCodesOutsideTheTableAreNoKey) {
    PushKey(SDL_SCANCODE_A, true);
    PushKey(SDL_SCANCODE_BACKSLASH, true); // tracked, but no engine code reaches it
    Frame();
    // Backslash is held while these run, so a held scancode without a code cannot leak into any of
    // them.
    for (uint32_t code = 101; code < 256; ++code) {
        EXPECT_FALSE(device.Pressed(code));
        EXPECT_FALSE(device.Held(code));
        EXPECT_FALSE(device.Released(code));
        EXPECT_FALSE(device.Repeat(code, 0.25f, 0.05f));
        EXPECT_FALSE(device.HeldFor(code, 0.0f));
    }
    EXPECT_FALSE(device.Held(96)); // the unassigned code
    // The all-ones value is out of range too and must not index past the table.
    EXPECT_FALSE(device.Held(0xFFFFFFFFu));
}

TEST_F(InputTest, FocusLossResetsKeysAndButtonsOnceAndDropsEventsUntilFocusReturns) {
    PushKey(SDL_SCANCODE_A, true);
    PushMouseButton(SDL_BUTTON_LEFT, true);
    Frame();
    ASSERT_TRUE(device.Held(0));
    ASSERT_TRUE(device.MouseHeld(0));

    // The frame that reads the focus loss clears keys and buttons that were held.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    Frame();
    EXPECT_FALSE(device.Held(0));
    EXPECT_FALSE(device.MouseHeld(0));
    // That frame logs the failed keyboard read and the reset. The "Focus lost" line appears only
    // on a later frame that finds events while the window is in the background.
    EXPECT_TRUE(log.Contains("ENGINE: Failed getting KBStatus"));
    EXPECT_TRUE(log.Contains("ENGINE: Resetting keystates"));
    EXPECT_FALSE(log.Contains("ENGINE: Focus lost"));

    PushKey(SDL_SCANCODE_B, true); // in the background: dropped
    PushMouseButton(SDL_BUTTON_RIGHT, true);
    Frame();
    EXPECT_TRUE(log.Contains("ENGINE: Focus lost"));
    EXPECT_FALSE(device.Pressed(1));
    EXPECT_FALSE(device.MousePressed(1));

    // B and the right button were dropped, not held back, so regaining focus replays neither of
    // them.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    Frame();
    EXPECT_FALSE(device.Held(1));
    EXPECT_FALSE(device.MouseHeld(1));
    // The first press after focus returns is reported normally.
    PushKey(SDL_SCANCODE_C, true);
    Frame();
    EXPECT_TRUE(device.Pressed(2));
}

TEST_F(InputTest, MouseMovementWheelAndButtons) {
    // Motion within a frame adds up: x = 3 + 4 = 7 and y = -2 + 1 = -1.
    PushMotion(3, -2);
    PushMotion(4, 1);
    PushWheel(1);
    Frame();
    EXPECT_EQ(device.GetMouseState()->x, 7.0f);
    EXPECT_EQ(device.GetMouseState()->y, -1.0f);
    EXPECT_EQ(device.GetMouseState()->wheel, -120.0f); // a notch away from the user
    Frame();
    EXPECT_EQ(device.GetMouseState()->x, 0.0f); // movement is this frame's only

    // Each notch is 120 with the sign flipped (value = -120 × notches). The wheel, like motion, is
    // only this frame's: -2 reads 240, not 360.
    const std::pair<int32_t, float> wheels[] = {{-1, 120.0f}, {-2, 240.0f}, {3, -360.0f}};
    for (const auto& [notches, value] : wheels) {
        PushWheel(notches);
        Frame();
        EXPECT_EQ(device.GetMouseState()->wheel, value) << notches;
    }
    PushWheel(1, true); // flipped devices report the other way round
    Frame();
    EXPECT_EQ(device.GetMouseState()->wheel, 120.0f);

    // SDL's left, right, middle, X1 and X2 buttons become mouse buttons 0 to 4.
    const std::pair<uint8_t, uint32_t> buttons[] = {
        {SDL_BUTTON_LEFT, 0}, {SDL_BUTTON_RIGHT, 1}, {SDL_BUTTON_MIDDLE, 2}, {SDL_BUTTON_X1, 3}, {SDL_BUTTON_X2, 4}};
    for (const auto& [sdlButton, button] : buttons) {
        SCOPED_TRACE(button);
        PushMouseButton(sdlButton, true);
        Frame();
        EXPECT_TRUE(device.MousePressed(button));
        EXPECT_TRUE(device.MouseHeld(button));
        Frame();
        EXPECT_FALSE(device.MousePressed(button));
        EXPECT_TRUE(device.MouseHeld(button));
        PushMouseButton(sdlButton, false);
        Frame();
        EXPECT_TRUE(device.MouseReleased(button));
        EXPECT_FALSE(device.MouseHeld(button));
    }
}

// In full screen the cursor adds up motion and is clamped to the 800×600 area. 5000 stops it at
// 799, 599. Then -10000, -3 gives x 0 and y 599 − 3 = 596, so the clamped value is what later
// moves start from.
TEST_F(InputTest, InFullScreenTheCursorFollowsTheMouseAndStopsAtTheEdge) {
    device.Init(window, true);
    PushMotion(5, 7);
    Frame();
    EXPECT_EQ(*device.GetCursorPosition(), (Point2i{5, 7}));
    PushMotion(5000, 5000);
    Frame();
    EXPECT_EQ(*device.GetCursorPosition(), (Point2i{799, 599}));
    PushMotion(-10000, -3);
    Frame();
    EXPECT_EQ(*device.GetCursorPosition(), (Point2i{0, 596}));
}

TEST_F(InputTest, EventsBeforeTheDeviceStartsAreNotKept) {
    // During the intro the window is pumped but the device is not running yet.
    device.Shutdown();
    // These events are pumped while the device is shut down, and the Init below starts without
    // them.
    PushKey(SDL_SCANCODE_A, true);
    PushMouseButton(SDL_BUTTON_LEFT, true);
    window->PumpMessages();
    device.Init(window, false);
    Frame();
    EXPECT_FALSE(device.Pressed(0));
    EXPECT_FALSE(device.Held(0));
    EXPECT_FALSE(device.MousePressed(0));
    // A fresh press after Init is read as usual.
    PushKey(SDL_SCANCODE_A, true);
    Frame();
    EXPECT_TRUE(device.Pressed(0));
}

TEST_F(InputTest, BufferedEventsBeyondTheBufferAreDropped) {
    // 40 key changes in one frame: the keyboard buffer keeps the first 32.
    for (int i = 0; i < 20; ++i) {
        PushKey(SDL_SCANCODE_A, true);
        PushKey(SDL_SCANCODE_A, false);
    }
    // B is the 41st change, past the 32 kept, so it is lost. A's first press is inside the buffer,
    // so its edge shows.
    PushKey(SDL_SCANCODE_B, true);
    Frame();
    EXPECT_TRUE(device.Pressed(0));
    EXPECT_FALSE(device.Pressed(1));
}

// Writes a small language file, loads it, and gives the set to the device, so GetKeyName can mix
// keyboard names with these texts.
TEST_F(InputTest, KeyNamesComeFromTheKeyboardAndTheLanguageSet) {
    tools::LanguageFile file;
    file.header = "test";
    file.name = "English";
    // The ids line up with codes: mouse code 256 uses 32770 and 264 uses 32778, both 8 apart.
    file.texts = {{32768, "None"}, {32769, "Key"},  {32770, "Mouse 1"}, {32778, "Mouse left"},
                  {32784, "Joy"},  {32785, "X-"},   {32787, "Y-"},      {32791, "Button"}};
    ASSERT_TRUE(tools::WriteLanguageFile(SharedString("lang.zkl"), file));
    LanguageTexts texts;
    LanguageSet set(&texts);
    ASSERT_TRUE(set.Load(SharedString("lang.zkl"), &texts));
    device.SetLanguage(&set);

    // -1 reads "None". Mapped keys take the keyboard's own name. Unassigned, out-of-table or
    // negative codes become "Key " plus the number. Codes from 0x400 and 0x800 name joysticks 1
    // and 2.
    const std::pair<int32_t, const char*> cases[] = {
        {-1, "None"},         {0, "A"},          {63, "Space"},       {55, "Return"},
        {96, "Key 96"},       {150, "Key 150"},  {255, "Key 255"},    {-7, "Key -7"},
        {256, "Mouse 1"},     {264, "Mouse left"}, {1024, "Joy1 X-"}, {0x402, "Joy1 Y-"},
        {0x809, "Joy2 Button 3"},
    };
    for (const auto& [code, name] : cases) EXPECT_STREQ(device.GetKeyName(code).c_str(), name) << code;
}

// Up to 50 in size the axis reads 0. Beyond that it is sqrt(raw/1000) with the sign kept, e.g. 250
// → 0.5 and 900 → sqrt(0.9) ≈ 0.94868. From 903 up it is clamped to 1.
TEST(InputShaping, JoystickAxesHaveADeadZoneAndASquareRootResponse) {
    const std::pair<int32_t, float> cases[] = {
        {0, 0.0f},    {40, 0.0f},   {50, 0.0f},    {-50, 0.0f},  {250, 0.5f},   {-250, -0.5f},
        {900, 0.94868f}, {903, 1.0f}, {960, 1.0f}, {1000, 1.0f}, {-1000, -1.0f},
    };
    for (const auto& [raw, shaped] : cases) EXPECT_NEAR(DInputDevice::ShapeAxis(raw), shaped, 1e-4f) << raw;
}

// Only the most recently added listener gets characters. Bytes at or above 0x80 are kept as they
// are, and 8 erases one character before the cursor.
TEST(InputText, TheFrontListenerGetsTypedCharactersAndBackspace) {
    DInputDevice device;
    TextListener back, front;
    back.text = SharedString("keep");
    device.AddTextListener(&back);
    device.AddTextListener(&front);
    for (char c : std::string("ab\x80")) device.OnCharacter(uint8_t(c));
    EXPECT_EQ(std::string(front.text.c_str()), "ab\x80");
    EXPECT_EQ(front.cursor, 3);
    device.OnCharacter(8);
    EXPECT_EQ(std::string(front.text.c_str()), "ab");
    EXPECT_EQ(front.cursor, 2);
    device.OnCharacter(8);
    device.OnCharacter(8);
    device.OnCharacter(8); // nothing left to erase
    EXPECT_EQ(std::string(front.text.c_str()), "");
    EXPECT_EQ(front.cursor, 0);
    EXPECT_STREQ(back.text.c_str(), "keep");
    // With the front listener removed, the one added before it receives input again.
    device.RemoveTextListener(&front);
    device.OnCharacter('!');
    EXPECT_STREQ(back.text.c_str(), "keep!");
    device.RemoveTextListener(&back);
    device.OnCharacter('?'); // no listener: nothing happens
    EXPECT_STREQ(back.text.c_str(), "keep!");

    // A long line keeps every character and a cursor that matches it.
    TextListener longLine;
    device.AddTextListener(&longLine);
    // 1500 characters fit: the text is not cut short, and the cursor follows it.
    for (int i = 0; i < 1500; ++i) device.OnCharacter(uint32_t('a' + i % 26));
    EXPECT_EQ(longLine.text.Length(), 1500);
    EXPECT_EQ(longLine.cursor, 1500);
    EXPECT_EQ(longLine.text[1499], 'a' + 1499 % 26);
    device.OnCharacter(8);
    EXPECT_EQ(longLine.text.Length(), 1499);
}

// A device that was never started answers every query with nothing. Even GetJoystick(3) returns
// axes that read 0 instead of failing.
TEST(InputWithoutDevices, AnIdleDeviceAnswersNothing) {
    DInputDevice device;
    device.Update(0.1f);
    EXPECT_FALSE(device.Pressed(0));
    EXPECT_FALSE(device.Held(0));
    EXPECT_FALSE(device.MouseHeld(0));
    EXPECT_EQ(device.GetJoystickCount(), 0u);
    EXPECT_EQ(device.GetMouseState()->x, 0.0f);
    const float* axes = device.GetJoystick(3);
    EXPECT_EQ(axes[0], 0.0f);
    EXPECT_FALSE(device.JoystickHeld(3, 0));
}

// A virtual joystick attached through SDL stands in for a game controller.
class JoystickTest : public WindowFixture {
protected:
    // Attaches a virtual game controller with 3 axes, 40 buttons and no hats. The test is skipped
    // where SDL offers none, and the device starts only after the stick exists so that it counts
    // one.
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 3, 40, 0);
        if (index < 0) GTEST_SKIP() << "no virtual joysticks: " << SDL_GetError();
        stick = SDL_JoystickOpen(index);
        ASSERT_NE(stick, nullptr);
        device.Init(window, false);
        ASSERT_EQ(device.GetJoystickCount(), 1u);
    }
    // Torn down in reverse: the device first, then the stick, the joystick subsystem and the
    // window.
    void TearDown() override {
        device.Shutdown();
        if (stick) SDL_JoystickClose(stick);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        WindowFixture::TearDown();
    }
    void Frame() {
        window->PumpMessages();
        device.Update(1.0f / 60.0f);
    }
    SDL_Joystick* stick = nullptr;
    DInputDevice device;
};

// The joysticks start when first asked for, however many polls went before; a press after
// that reaches the game.
TEST_F(JoystickTest, JoysticksStartWhenFirstAskedFor) {
    // Restarting the device leaves its joysticks unstarted.
    device.Shutdown();
    device.Init(window, false);
    // Polling frames do not start the joysticks; only asking for them does.
    for (int poll = 0; poll < 3; ++poll) {
        Frame();
        EXPECT_FALSE(plat::JoysticksStarted()) << "poll " << poll;
    }
    // Asking for the count is the first request, and it starts them.
    EXPECT_EQ(device.GetJoystickCount(), 1u);
    EXPECT_TRUE(plat::JoysticksStarted());
    SDL_JoystickSetVirtualButton(stick, 1, SDL_PRESSED);
    Frame();
    EXPECT_TRUE(device.JoystickPressed(0, 1));
    SDL_JoystickSetVirtualButton(stick, 1, SDL_RELEASED);
    Frame();
    EXPECT_TRUE(device.JoystickReleased(0, 1));
    // A device started again has none until asked again.
    device.Shutdown();
    device.Init(window, false);
    Frame();
    EXPECT_FALSE(plat::JoysticksStarted());
    EXPECT_EQ(device.GetJoystickCount(), 1u);
}

TEST_F(JoystickTest, AxesAndButtonsOfAController) {
    // 8192 of 32767 is about a quarter, so the shaped value is near sqrt(0.25) = 0.5; the 0.002
    // tolerance allows for the inexact scaling.
    SDL_JoystickSetVirtualAxis(stick, 0, 8192);   // 250 of 1000
    SDL_JoystickSetVirtualAxis(stick, 1, -32768); // full deflection
    // 1000 of 32767 is about 30 of 1000, inside the dead zone of 50.
    SDL_JoystickSetVirtualAxis(stick, 2, 1000);   // inside the dead zone
    SDL_JoystickSetVirtualButton(stick, 2, SDL_PRESSED);
    SDL_JoystickSetVirtualButton(stick, 35, SDL_PRESSED); // beyond the 32 the engine reads
    Frame();
    const float* axes = device.GetJoystick(0);
    EXPECT_NEAR(axes[0], 0.5f, 0.002f);
    EXPECT_EQ(axes[1], -1.0f);
    EXPECT_EQ(axes[2], 0.0f);
    EXPECT_TRUE(device.JoystickPressed(0, 2));
    EXPECT_TRUE(device.JoystickHeld(0, 2));
    EXPECT_FALSE(device.JoystickHeld(0, 35));
    Frame();
    EXPECT_FALSE(device.JoystickPressed(0, 2));
    EXPECT_TRUE(device.JoystickHeld(0, 2));

    // A button released in the background is not left held.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    Frame();
    // Focus loss clears held buttons and sets the axes to 0.
    EXPECT_FALSE(device.JoystickHeld(0, 2));
    EXPECT_EQ(device.GetJoystick(0)[0], 0.0f);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    // After focus returns, the still-pressed button and the axis are read again, so the later
    // release shows as a Released edge and the axis reads 0.5 again.
    Frame();
    SDL_JoystickSetVirtualButton(stick, 2, SDL_RELEASED);
    Frame();
    EXPECT_TRUE(device.JoystickReleased(0, 2));
    EXPECT_FALSE(device.JoystickHeld(0, 2));
    EXPECT_NEAR(device.GetJoystick(0)[0], 0.5f, 0.002f);
}

} // namespace
