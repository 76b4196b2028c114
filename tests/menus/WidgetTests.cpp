/*
 * Checks the menu widget against the fixture's sound, input and canvas recorders. It covers when
 * focus is taken or refused, where the caption sits and what a point hits, and which input fires
 * which action. It also covers how the focus pulse moves with frame time, what colour and position
 * each text is drawn with, and how a caption is narrowed or cut to a width. Each test builds a
 * ProbeWidget, sets its flags, position, focus or frame time, then reads back its areas, fired
 * list, pulse or draw calls.
 */
#include "MenuFixture.h"

using namespace menu_test;

namespace {

class WidgetTest : public MenuTest {};

} // namespace

TEST_F(WidgetTest, FocusIsRefusedWhenDisabledOrNotFocusableWithoutTheOverride) {
    // Focus is accepted only when the widget is enabled and either focusable or carrying
    // kHotKeyOverride; releasing focus returns true in every case.
    struct Case {
        bool enabled, focusable, override_;
        bool accepted;
    } cases[] = {
        {true, true, false, true},   {true, false, false, false}, {true, false, true, true},
        {false, true, false, false}, {false, true, true, false},  {false, false, true, false},
    };
    for (const Case& c : cases) {
        ProbeWidget w("W");
        w.SetEnabled(c.enabled);
        // Clearing kFocusable is the only way a case makes the widget unfocusable, since a fresh
        // widget starts enabled and focusable, as checked below.
        if (!c.focusable) w.flags &= ~Widget::kFocusable;
        if (c.override_) w.elementFlags |= GuiElement::kHotKeyOverride;
        EXPECT_EQ(w.SetFocus(true), c.accepted) << c.enabled << c.focusable << c.override_;
        EXPECT_EQ(w.IsFocused(), c.accepted);
        EXPECT_TRUE(w.SetFocus(false));
        EXPECT_FALSE(w.IsFocused());
    }
    ProbeWidget w("W");
    EXPECT_EQ(w.flags, Widget::kEnabled | Widget::kFocusable);
    w.SetFocus(true);
    w.SetEnabled(false);
    EXPECT_FALSE(w.IsFocused()) << "disabling takes the focus";
    EXPECT_EQ(sound.Made("Click.WAV"), 1) << "made once by the first element";
}

TEST_F(WidgetTest, PositionsAndHitAreasFollowTheCaptionAndTheFocusShift) {
    RootScreen(); // its load makes the refusal sound
    ProbeWidget w("Caption"); // 56 x 16
    EXPECT_EQ(w.hitArea, (Rect{0, 0, 56, 16}));
    EXPECT_EQ(w.area, (Rect{0, 0, 0, 24}));
    // With true the point centres the caption on x, so 200 minus half of 56 gives a left edge of
    // 172 while y stays 50; with false the point is the top-left corner.
    w.SetPosition({200, 50}, true);
    EXPECT_EQ(w.hitArea, (Rect{172, 50, 228, 66}));
    EXPECT_EQ(w.area.left, 172);
    EXPECT_EQ(w.area.top, 50);
    EXPECT_EQ(w.GetPosition(), (Point2i{172, 50}));
    w.SetPosition({10, 20}, false);
    ASSERT_EQ(w.hitArea, (Rect{10, 20, 66, 36}));

    struct Case {
        Point2i p;
        bool focused, hit;
    } cases[] = {
        {{10, 20}, false, true},  {{65, 35}, false, true},  {{66, 20}, false, false}, {{10, 36}, false, false},
        {{9, 20}, false, false},  {{8, 22}, true, true},    {{10, 36}, true, true},   {{64, 37}, true, false},
        {{63, 37}, true, true},   {{8, 21}, true, false},   {{7, 22}, true, false},   {{9, 38}, true, false},
    };
    // Unfocused, the hit area is half-open, x 10 to 65 and y 20 to 35; focused, it shifts 2 left
    // and 2 down to x 8 to 63 and y 22 to 37, the same shift Draw applies to a focused caption.
    for (const Case& c : cases) {
        w.SetFocus(c.focused);
        EXPECT_EQ(w.HandleMouse(c.p), c.hit) << c.p.x << "," << c.p.y << " focused " << c.focused;
    }

    // Extra texts hit too (at their offset, moved with the focus); a disabled widget answers
    // no and a click on it is refused with a sound.
    w.texts.push_back({SharedString("xx"), 100, 0, nullptr});
    // The extra text "xx" at offset 100 is 16 pixels wide, so it hits across x 110 to 125
    // unfocused and x 108 to 123 focused.
    w.SetFocus(false);
    EXPECT_TRUE(w.HandleMouse({112, 21}));
    w.SetFocus(true);
    EXPECT_TRUE(w.HandleMouse({108, 23}));
    w.SetEnabled(false);
    EXPECT_FALSE(w.HandleMouse({20, 25}));
    EXPECT_EQ(sound.Plays("False.WAV"), 0);
    // The refusal sound plays only while a mouse button is held, once for each call, so two
    // refused clicks give 2.
    input.mousePressed = {1};
    EXPECT_FALSE(w.HandleMouse({20, 25}));
    EXPECT_FALSE(w.HandleMouse({112, 21}));
    EXPECT_EQ(sound.Plays("False.WAV"), 2);
}

TEST_F(WidgetTest, InputFiresByKind) {
    ProbeWidget w("Caption");
    w.SetPosition({0, 0}, false);
    struct Case {
        std::set<uint32_t> buttons, keys;
        Point2i cursor;
        std::vector<int32_t> fired;
    } cases[] = {
        {{0}, {}, {5, 5}, {kFirePrimary}},
        {{1}, {}, {5, 5}, {kFireSecondary}},
        {{0, 1}, {}, {5, 5}, {kFirePrimary}},
        {{0}, {}, {500, 5}, {}},
        {{2}, {}, {500, 500}, {kFireOther}},
        {{3}, {}, {500, 500}, {kFireOther}},
        {{}, {kKeyReturn}, {500, 500}, {kFireAccept}},
        {{}, {kKeyPadEnter}, {500, 500}, {kFireAccept}},
        {{0, 2}, {kKeyReturn}, {5, 5}, {kFirePrimary, kFireOther, kFireAccept}},
    };
    // Button 0 fires primary only inside the hit area, and with button 1 also held only primary
    // fires. Buttons 2 and 3 and both Enter keys fire whatever the cursor. Several at once fire in
    // the order primary, other, accept.
    for (const Case& c : cases) {
        // The fired list is cleared for each case because it keeps what earlier calls fired.
        w.fired.clear();
        // Both pressed sets are replaced, so nothing held in the previous case carries over.
        input.mousePressed = c.buttons;
        input.pressed = c.keys;
        w.HandleInput(c.cursor);
        EXPECT_EQ(w.fired, c.fired) << c.cursor.x << " buttons " << c.buttons.size();
    }
}

TEST_F(WidgetTest, FocusPulseRunsDownAndUpIn0375SecondsAndReturnsAtFourPerSecond) {
    ProbeWidget w("Caption");
    w.SetFocus(true);
    engine->frameTime = 0.125f;
    // At 0.125 seconds a frame the focused pulse moves 0.25, which is 2 per second: three frames
    // down from 1 to 0.25, three back up to 1, then down again.
    const float down[] = {0.75f, 0.5f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f};
    for (float expected : down) {
        w.Update();
        EXPECT_FLOAT_EQ(w.pulse, expected);
    }
    w.SetFocus(false);
    // Unfocused, it returns at 4 per second: 0.75 plus 0.0625 times 4 reaches 1.0, where it stops
    // and the rising flag clears.
    engine->frameTime = 0.0625f;
    w.Update();
    EXPECT_FLOAT_EQ(w.pulse, 1.0f);
    EXPECT_EQ(w.pulseRising, 0);
    // From 0.25, one frame gives 0.5 with kPulseRising set, then 0.75, then 1.0, and the next
    // frame holds at 1.0 with the flag cleared.
    w.pulse = 0.25f;
    w.Update();
    EXPECT_FLOAT_EQ(w.pulse, 0.5f);
    EXPECT_EQ(w.pulseRising, TextWidget::kPulseRising);
    w.Update();
    w.Update();
    w.Update();
    EXPECT_FLOAT_EQ(w.pulse, 1.0f);
    EXPECT_EQ(w.pulseRising, 0);
}

TEST_F(WidgetTest, CaptionColourDimsDisabledWidgetsUnlessBrightAndFollowsTheFade) {
    ProbeWidget w("Caption");
    w.texts.push_back({SharedString("extra"), 30, 4, nullptr});
    w.SetPosition({10, 20}, false);
    struct Case {
        bool enabled, bright, ignoreFade, focused;
        float alpha, pulse;
        Color expected;
        Vector2 at;
    } cases[] = {
        {true, false, false, false, 1.0f, 1.0f, Color().Set(255, 255, 255, 255), {10, 20}},
        {false, false, false, false, 1.0f, 1.0f, Color().Set(127, 127, 152, 255), {10, 20}},
        {false, true, false, false, 1.0f, 1.0f, Color().Set(255, 255, 255, 255), {10, 20}},
        {true, false, false, true, 0.5f, 0.5f, Color().Set(255, 255, 255, 63), {8, 22}},
        {true, false, true, false, 0.0f, 0.5f, Color().Set(255, 255, 255, 127), {10, 20}},
    };
    for (const Case& c : cases) {
        w.SetEnabled(c.enabled);
        // Flags are set explicitly in each case because they stay on the one widget from case to
        // case.
        w.flags = c.bright ? (w.flags | Widget::kBright) : (w.flags & ~Widget::kBright);
        w.flags = c.ignoreFade ? (w.flags | Widget::kIgnoreFade) : (w.flags & ~Widget::kIgnoreFade);
        w.SetFocus(c.focused);
        w.pulse = c.pulse;
        canvas.calls.clear();
        w.Draw(c.alpha);
        ASSERT_EQ(canvas.calls.size(), 2u);
        const DrawCall& d = canvas.calls[0];
        EXPECT_EQ(d.what, "Caption");
        EXPECT_EQ(d.anchor, kMenuAnchorTopLeft);
        EXPECT_EQ(d.x, c.at.x);
        EXPECT_EQ(d.y, c.at.y);
        EXPECT_EQ(std::vector<int>({d.color.a, d.color.r, d.color.g, d.color.b}),
                  std::vector<int>({c.expected.a, c.expected.r, c.expected.g, c.expected.b}));
        // The extra text is the second call, placed at its offset from the caption's drawn
        // position, focus shift included.
        EXPECT_EQ(canvas.calls[1].x, c.at.x + 30);
        EXPECT_EQ(canvas.calls[1].y, c.at.y + 4);
    }
    // A tinted widget's alpha multiplies in.
    w.SetEnabled(true);
    w.flags &= ~Widget::kIgnoreFade;
    w.pulse = 1.0f;
    // A tint alpha of 128 times fade 1 and pulse 1 stays 128.
    w.color.Set(200, 100, 50, 128);
    canvas.calls.clear();
    w.Draw(1.0f);
    EXPECT_EQ(canvas.calls[0].color.a, 128);
    EXPECT_EQ(canvas.calls[0].color.r, 200);

    // Without a canvas nothing is drawn and the sizes are 0.
    SetMenuCanvas(nullptr);
    ProbeWidget blind("Caption");
    EXPECT_EQ(blind.hitArea.Width(), 0);
    blind.Draw(1.0f);
    blind.Update();
}

// A caption kept to a width (8 pixels a character here): drawn whole while it fits, narrowed
// down to the floor, past that cut at the floor with "..." (no space left before the dots);
// the same text asked again gives the same draw. A value that may only be cut (scale floor 1).
TEST_F(WidgetTest, ALongTextIsNarrowedThenCutToItsWidth) {
    struct Case {
        const char* text;
        int32_t width;
        float minScale;
        const char* shown;
        float scale;
    } cases[] = {
        {"Music volume", 0, 0.8f, "Music volume", 1.0f},         // no limit
        {"Music volume", 96, 0.8f, "Music volume", 1.0f},        // 96 pixels: just fits
        {"Ambient volume", 100, 0.8f, "Ambient volume", 100.0f / 112.0f},
        {"Ambient volume", 90, 0.8f, "Ambient volume", 90.0f / 112.0f},
        // 90 pixels at 0.8, 24 of them the dots: 8 characters, the last a space that goes.
        {"Ambient volume", 72, 0.8f, "Ambient...", 0.8f},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 240, 1.0f, "llvmpipe (LLVM 15.0.6, 256...", 1.0f},
        {"abc defg", 56, 1.0f, "abc...", 1.0f},
        {"abcdef", 16, 1.0f, "", 1.0f},                          // not even the dots
    };
    // At 8 pixels a character, "Ambient volume" is 112 wide, so 100 gives scale 100/112 and 90
    // gives 90/112, both above the 0.8 floor.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
        ProbeWidget w(c.text);
        w.SetPosition({10, 20}, false);
        w.captionWidth = c.width;
        // A floor of 1 goes straight to FittedText::Fit, which can only cut. 240 pixels hold 30
        // characters, 27 after the dots, and the trailing space then goes. 16 pixels hold 2, fewer
        // than the dots, so nothing is shown.
        if (c.minScale == 1.0f) {
            FittedText fitted;
            EXPECT_EQ(std::string(fitted.Fit(SharedString(c.text), nullptr, c.width, 1.0f).c_str()), c.shown);
            EXPECT_EQ(fitted.Scale(), 1.0f);
            continue;
        }
        for (int frame = 0; frame < 2; ++frame) {
            canvas.calls.clear();
            w.Draw(1.0f);
            ASSERT_FALSE(canvas.calls.empty());
            EXPECT_EQ(canvas.calls[0].what, c.shown);
            EXPECT_FLOAT_EQ(canvas.calls[0].widthScale, c.scale);
            // The caption keeps its left edge at 10 whatever the scale.
            EXPECT_EQ(canvas.calls[0].x, 10.0f);
        }
    }
}
