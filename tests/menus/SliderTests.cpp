/*
 * Tests the slider widget through the menu fixture, with one slider bound to a recording float
 * option that starts at 0.4. Each test begins and ends with the shared sound level run out. Step
 * drives one frame: the slider takes the cursor's input, updates over the given frame time, then
 * the input moves to its next frame and the frame number advances. The tests cover key moves
 * scaled by frame time, the mouse's hit areas, one-frame clicks, the looped sound's pitch, pan and
 * fade, one fade per frame across a page, and the bar cut at the value.
 */
#include "MenuFixture.h"
#include "engine/core/SliderWidget.h"

using namespace menu_test;

namespace {

class SliderTest : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        // The bar picture is 128 by 16, so the bar widths and hit areas below come from these
        // sizes.
        canvas.sizes["Slider.ZKT"] = {128, 16};
        option.cachedFloat = 0.4f;
        slider = std::make_unique<SliderWidget>(SharedString("Volume"), &option);
        Silence();
        // Values recorded while the slider was built are dropped, so each test counts only its own
        // moves.
        option.values.clear();
    }
    void TearDown() override {
        Silence();
        MenuTest::TearDown();
    }
    // Lets the shared sound level run out.
    void Silence() {
        // The level fades at 10 per second, so one update over a whole second takes it to zero.
        // Restoring kFrame and advancing the frame number lets the next update fade again.
        engine->frameTime = 1.0f;
        slider->Update();
        engine->frameTime = kFrame;
        ++engine->frameNumber;
    }
    // Input is handled before Update, and NextFrame comes after both, so this frame's presses and
    // releases are seen exactly once.
    void Step(float dt) {
        engine->frameTime = dt;
        slider->HandleInput(input.cursor);
        slider->Update();
        input.NextFrame();
        ++engine->frameNumber;
    }
    RecordingOption option{RecordingOption::Float};
    std::unique_ptr<SliderWidget> slider;
};

} // namespace

TEST_F(SliderTest, HeldKeysMoveTheValueByTheFrameTime) {
    EXPECT_EQ(option.widget, slider.get());
    EXPECT_EQ(sound.Made("Slider.WAV"), 1);
    input.held = {kKeyRight};
    for (int i = 0; i < 6; ++i) Step(0.05f);
    // Six frames of 0.05 add 0.3 to 0.4. Ten more would reach 1.2, but the value is held at 1.0,
    // and each of the 16 frames still records a set.
    EXPECT_NEAR(option.cachedFloat, 0.7f, 1e-5f);
    for (int i = 0; i < 10; ++i) Step(0.05f);
    EXPECT_EQ(option.cachedFloat, 1.0f);
    EXPECT_EQ(option.values.size(), 16u) << "every held frame is a move";

    // Both keys: down by dt, then up by dt, in the same frame.
    input.held = {kKeyLeft, kKeyRight};
    option.values.clear();
    Step(0.25f);
    // From 1.0, Left gives 0.75 and Right brings it back to 1.0.
    EXPECT_EQ(option.values, (std::vector<std::string>{std::to_string(0.75f), std::to_string(1.0f)}));
    option.Set(0.0f);
    Step(0.25f);
    // From 0, Left stays at 0 and Right then gives 0.25.
    EXPECT_EQ(option.cachedFloat, 0.25f);
}

TEST_F(SliderTest, TheMouseGrabsTheBarWithAMargin) {
    slider->SetPosition({0, 100}, false); // the bar: x 250..378, y 100..116
    input.mouse.buttons[0] = 1;
    struct Case {
        Point2i cursor;
        float expected; // -1: no move
    } cases[] = {
        {{242, 105}, 0.0f},  {{240, 95}, 0.0f},   {{239, 105}, -1},     {{314, 110}, 0.5f},
        {{387, 120}, 1.0f},  {{388, 105}, -1},    {{300, 94}, -1},      {{300, 121}, -1},
    };
    // The grab area is x 240 up to but not including 388, and y 95 up to but not including 121.
    // The value is (x - 250) / 128, kept in 0 to 1, so 314 gives 0.5, 242 gives 0 and 387 gives 1.
    for (const Case& c : cases) {
        option.cachedFloat = 0.3f;
        input.cursor = c.cursor;
        input.mouse.buttons[0] = 1;
        Step(kFrame);
        EXPECT_EQ(option.cachedFloat, c.expected < 0 ? 0.3f : c.expected) << c.cursor.x << "," << c.cursor.y;
    }
    input.mouse.buttons[0] = 0;
    input.cursor = {314, 110};
    Step(kFrame);
    EXPECT_EQ(option.cachedFloat, 0.3f) << "the button is not held";

    // The bar itself is a mouse target (no margin), as is the caption.
    EXPECT_TRUE(slider->HandleMouse({250, 100}));
    // One pixel left of the bar misses, because the margin applies only to dragging.
    EXPECT_FALSE(slider->HandleMouse({249, 100}));
    EXPECT_TRUE(slider->HandleMouse({5, 105}));
    slider->SetEnabled(false);
    EXPECT_FALSE(slider->HandleMouse({250, 100}));
    // A disabled slider refuses the focus.
    EXPECT_FALSE(slider->SetFocus(true));
    slider->SetEnabled(true);

    // A picture without width is no target, and dragging over it does nothing.
    FakePicture flat("flat", 0, 16);
    // With a zero width the bar has no area, and a division by its width is never reached to move
    // the value.
    slider->picture = &flat;
    EXPECT_FALSE(slider->HandleMouse({250, 100}));
    input.cursor = {250, 105};
    input.mouse.buttons[0] = 1;
    Step(kFrame);
    EXPECT_EQ(option.cachedFloat, 0.3f);
    input.mouse.buttons[0] = 0;
}

// A click pressed and released within one slow frame: the frame sees the press and the release
// as this frame's events and the button up again. The bar takes it where it was clicked; a
// release alone (the button went down in an earlier frame, off the bar) moves nothing.
TEST_F(SliderTest, AClickWithinOneSlowFrameMovesTheValue) {
    slider->SetPosition({0, 100}, false); // the bar: x 250..378, y 100..116
    struct Case {
        bool pressed, released;
        float expected; // -1: no move
    } cases[] = {{true, true, 0.5f}, {true, false, 0.5f}, {false, true, -1}};
    for (const Case& c : cases) {
        option.cachedFloat = 0.3f;
        input.cursor = {314, 110};
        // The button stays down at the frame's end only when it was pressed and not released.
        input.mouse.buttons[0] = c.pressed && !c.released ? 1 : 0;
        if (c.pressed) input.mousePressed.insert(0);
        if (c.released) input.mouseReleased.insert(0);
        Step(0.5f);
        EXPECT_EQ(option.cachedFloat, c.expected < 0 ? 0.3f : c.expected) << "pressed " << c.pressed << ", released " << c.released;
    }
    input.mouse.buttons[0] = 0;
}

TEST_F(SliderTest, TheSoundFollowsTheValueLoopsWhileMovingAndFadesOut) {
    VoiceLog& voice = sound.Voice("Slider.WAV");
    // Pitch is 1 + value and pan is 2 × value − 1, so 0.25 gives 1.25 and −0.5.
    slider->MoveTo(0.25f);
    EXPECT_EQ(voice.loopedPlays, 1);
    EXPECT_EQ(voice.pitch, 1.25f);
    EXPECT_EQ(voice.pan, -0.5f);
    EXPECT_EQ(SliderWidget::SoundLevel(), 1.0f);
    slider->MoveTo(0.5f);
    EXPECT_EQ(voice.loopedPlays, 1) << "already playing";

    engine->frameTime = 0.03125f;
    const int stops = voice.stops;
    // Each update over 0.03125 s takes 0.3125 off the level: 1 to 0.6875 to 0.375 to 0.0625, and
    // then 0, where it is held.
    const float levels[] = {0.6875f, 0.375f, 0.0625f, 0.0f};
    for (float level : levels) {
        slider->Update();
        ++engine->frameNumber;
        EXPECT_FLOAT_EQ(SliderWidget::SoundLevel(), level);
    }
    // The voice last heard 0.0625. It is stopped only on the update after the level reaches zero.
    EXPECT_EQ(voice.stops, stops);
    EXPECT_EQ(voice.volume, 0.0625f);
    slider->Update();
    EXPECT_EQ(voice.stops, stops + 1) << "stopped once the level is out";
    slider->MoveTo(0.5f);
    EXPECT_EQ(voice.loopedPlays, 2);

    // Taking the focus away silences it at once.
    slider->SetFocus(true);
    // Losing the focus stops the voice without waiting for the fade.
    slider->SetFocus(false);
    EXPECT_EQ(voice.stops, stops + 2);
    EXPECT_FALSE(slider->IsFocused());

    // Return and clicks do nothing.
    option.values.clear();
    // Return and the clicks of buttons 0 and 2 record no value.
    input.pressed = {kKeyReturn};
    input.mousePressed = {0, 2};
    Step(kFrame);
    EXPECT_TRUE(option.values.empty());
}

TEST_F(SliderTest, APageOfSlidersFadesTheSoundOncePerFrame) {
    // Four sliders, as on the audio page; Right held on the first at 32 frames a second.
    MenuScreen* screen = RootScreen();
    RecordingOption values[4] = {RecordingOption{RecordingOption::Float}, RecordingOption{RecordingOption::Float},
                                 RecordingOption{RecordingOption::Float}, RecordingOption{RecordingOption::Float}};
    for (RecordingOption& v : values) screen->AddWidget(new SliderWidget(SharedString("Level"), &v));
    screen->Activate();
    VoiceLog& voice = sound.Voice("Slider.WAV");
    const int plays = voice.loopedPlays, stops = voice.stops;
    engine->frameTime = 1.0f / 32.0f;
    input.held = {kKeyRight};
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
        // The moving slider puts the level back to 1 each frame and the page fades it once, by
        // 10/32. If each of the four sliders faded it, the level would drop four times as far.
        EXPECT_FLOAT_EQ(SliderWidget::SoundLevel(), 1.0f - 10.0f / 32.0f) << frame;
    }
    EXPECT_EQ(voice.loopedPlays, plays + 1) << "one loop for the whole movement";
    EXPECT_EQ(voice.stops, stops) << "never stopped while moving";
    // Three frames of 1/32 each.
    EXPECT_NEAR(values[0].cachedFloat, 3.0f / 32.0f, 1e-6f);

    // Let go: silent after 0.1 s, not a quarter of that.
    input.held.clear();
    Frame();
    Frame();
    // Two more fades after 1 − 10/32 leave 2/32. The next frame reaches zero and the one after
    // stops the voice, about 0.1 s in all.
    EXPECT_FLOAT_EQ(SliderWidget::SoundLevel(), 1.0f - 30.0f / 32.0f);
    EXPECT_EQ(voice.stops, stops);
    Frame();
    Frame();
    EXPECT_EQ(voice.stops, stops + 1);
}

TEST_F(SliderTest, TheBarIsCutAtTheValueAndHalfTransparentWhenDisabled) {
    slider->SetPosition({10, 20}, false);
    struct Case {
        float value;
        bool enabled;
        int32_t width;
        uint8_t alpha;
    } cases[] = {
        {0.0f, true, 0, 204}, {1.0f, true, 128, 204}, {0.5f, false, 64, 102}, {3.0f, true, 128, 204},
        {-1.0f, true, 0, 204},
    };
    for (const Case& c : cases) {
        // The width is the value kept in 0 to 1 times 128. Alpha is 0.8 × 255 = 204, halved to 102
        // when disabled. The bar's x is the position plus 250.
        option.cachedFloat = c.value;
        slider->SetEnabled(c.enabled);
        canvas.calls.clear();
        slider->Draw(0.8f);
        const std::vector<DrawCall> bars = canvas.Of("sprite", "Slider.ZKT");
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_TRUE(bars[0].hasSource);
        EXPECT_EQ(bars[0].source, (Rect{0, 0, c.width, 16})) << c.value;
        EXPECT_EQ(bars[0].color.a, c.alpha);
        EXPECT_EQ(bars[0].x, 260.0f);
        EXPECT_EQ(bars[0].y, 20.0f);
        EXPECT_EQ(canvas.Of("text").size(), 1u) << "no labels without their font";
    }
    alignas(16) char tag[16] = {};
    // A zeroed, aligned buffer gives labelFont a distinct address, which the canvas maps to size
    // 11.
    slider->labelFont = reinterpret_cast<const Font*>(tag);
    canvas.fontSizes[slider->labelFont] = 11;
    slider->minLabel = SharedString("Low");
    slider->maxLabel = SharedString("High");
    canvas.calls.clear();
    slider->Draw(1.0f);
    const DrawCall low = canvas.Of("text", "Low")[0], high = canvas.Of("text", "High")[0];
    EXPECT_EQ(low.x, 260.0f);
    // The Low label sits 16 above the bar's top at the bar's left edge, and it is drawn without
    // its own colour.
    EXPECT_EQ(low.y, 20.0f - 16.0f);
    EXPECT_FALSE(low.hasColor);
    EXPECT_EQ(high.x, 260.0f + 128 - 32);
    EXPECT_EQ(high.font, slider->labelFont);
}
