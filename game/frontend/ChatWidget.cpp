/*
 * Runs a chat box with two modes that Fire switches between. While typing, the device feeds
 * keystrokes into typed_, HandleInput trims them to kTypedWidth and ends the line on Return, pad
 * Enter or Escape, and the screen's own navigation, mouse and cursor are switched off. Ending the
 * line sends any non-empty text through clientEnd and detaches typed_ again. Draw clips to the box
 * and stacks the log lines upwards from near its bottom, with the typed line or a hint text below
 * them. Update drives the caret blink from the screen clock.
 */
#include "game/frontend/ChatWidget.h"

#include <algorithm>
#include <cmath>

#include "engine/core/MenuCanvas.h"
#include "engine/core/MenuResources.h"
#include "engine/core/MenuScreen.h"
#include "engine/render/RenderFacility.h"

namespace {

// The box is half-open: a box with left 10 and right 20 holds x = 19 but not x = 20, and likewise
// for top and bottom.
bool Inside(const Rect& r, const Point2i& p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

} // namespace

ChatWidget::ChatWidget(const SharedString& captionText, const Font* captionFont, const EngineServices& engine)
    : TextWidget(captionText, captionFont), engine_(engine) {
    // A null caption font falls back to the engine's default font, so later width measures always
    // get a font.
    if (!font) font = engine.defaultFont;
    clientEnd.AddListener(this);
}

ChatWidget::~ChatWidget() {
    // Not the device's listener once gone.
    if (typing_ && engine_.input) engine_.input->RemoveTextListener(&typed_);
}

// Gets its result in order: the base widget may consume the point first; a point outside the box
// is never consumed; an enabled widget consumes any point inside it. A disabled one plays the
// refused sound on a release of button 0 or 1, yet still returns false.
bool ChatWidget::HandleMouse(const Point2i& point) {
    if (TextWidget::HandleMouse(point)) return true;
    if (!Inside(Box(), point)) return false;
    if (IsEnabled()) return true;
    InputDevice* input = engine_.input;
    if (input && (input->MouseReleased(0) || input->MouseReleased(1))) PlayMenuSound(MenuSound::Refused);
    return false;
}

void ChatWidget::Fire(int32_t) {
    // The fire code is ignored, so every call flips the mode, including the accept sent from
    // HandleInput.
    typing_ = !typing_;
    InputDevice* input = engine_.input;
    if (!typing_) {
        // A line with nothing typed is not a line: nobody sees an empty one arrive.
        if (typed_.text.Length() > 0) clientEnd.SendText(typed_.text);
        if (input) input->RemoveTextListener(&typed_);
    } else {
        typed_.text = SharedString("").Clone();
        typed_.cursor = -1;
        if (input) input->AddTextListener(&typed_);
    }
    // While typing the screen's own keys are off: Escape ends the line, it does not leave.
    if (MenuScreen* screen = MenuScreen::Current()) {
        screen->EnableNavigation(!typing_);
        screen->EnableMouse(!typing_);
        screen->ShowCursor(!typing_);
    }
}

void ChatWidget::TrimTyped() {
    MenuCanvas* canvas = GetMenuCanvas();
    if (!canvas) return;
    int32_t length = typed_.text.Length();
    while (length > 0 && canvas->TextWidth(font, typed_.text, 0, length) > double(kTypedWidth)) --length;
    if (length == typed_.text.Length()) return;
    typed_.text.Assign(typed_.text.c_str(), length);
    // The cursor may not point past the kept text. With nothing kept it becomes at most -1.
    typed_.cursor = std::min(typed_.cursor, length - 1);
}

void ChatWidget::HandleInput(const Point2i& cursor) {
    if (!typing_) {
        Widget::HandleInput(cursor);
        return;
    }
    // Trimming comes before the key check, so a line sent in this same call is never wider than
    // kTypedWidth.
    TrimTyped();
    InputDevice* input = engine_.input;
    // Escape also goes through Fire, so it sends a non-empty line just as Return does.
    if (input && (input->Pressed(kKeyReturn) || input->Pressed(kKeyPadEnter) || input->Pressed(kKeyEscape)))
        Fire(kFireAccept);
}

void ChatWidget::Update() {
    TextWidget::Update();
    const MenuScreen* screen = MenuScreen::Current();
    // The period is 2π/10, about 0.63 s, and the caret shows while the value is positive. With no
    // current screen the value is sin(0) = 0, which hides the caret.
    cursorBlink = std::sin(10.0f * (screen ? screen->timeCurrent : 0.0f));
}

void ChatWidget::Draw(float alpha) {
    MenuCanvas* canvas = GetMenuCanvas();
    if (!canvas) return;
    Color c = CaptionColor(alpha);
    // While typing, the caption uses the widget's own colour with its alpha scaled. For example,
    // color.a 200 at alpha 0.5 gives AlphaByte(0.39...).
    if (typing_) {
        c = color;
        c.a = menu_detail::AlphaByte(alpha * float(color.a) / 255.0f);
    }
    const Vector2 p = CaptionPosition();
    canvas->DrawText(caption, p, kMenuAnchorTopLeft, &c, font, true);

    // The lines and the input line stay inside the box: the renderer draws only there, and
    // places them from the box's corner.
    RenderFacility* renderer = engine_.renderer;
    const Rect box = Box();
    Vector2 origin{float(box.left), float(box.top)};
    // With a renderer, the viewport is the box and drawing is relative to it, so the origin is
    // zero. Without one, the box's corner in screen space is used instead.
    if (renderer) {
        renderer->SetViewport(&box);
        origin = {0.0f, 0.0f};
    }
    const float lineHeight = float(canvas->FontSize(font));
    const float left = origin.x + float(kTextX), top = origin.y;
    Color white;
    white.a = menu_detail::AlphaByte(alpha);
    int32_t i = 0;
    for (const SharedString& line : log_.Lines()) {
        const float y = float(kBoxHeight) - 1.5f * float(i) * lineHeight - 5.0f * lineHeight;
        if (y <= 0.0f) break;
        canvas->DrawText(line, {left, top + y}, kMenuAnchorTopLeft, &white, font, true);
        ++i;
    }
    // The input line along the bottom of the box.
    const float inputY = top + float(kBoxHeight) - 2.0f * lineHeight;
    if (typing_) {
        canvas->DrawText(typed_.text, {left, inputY}, kMenuAnchorTopLeft, &c, font, true);
        if (cursorBlink > 0.0f) {
            static const SharedString caret("_");
            // The caret goes right after the measured width of the typed text.
            canvas->DrawText(caret, {left + float(canvas->TextWidth(font, typed_.text)), inputY}, kMenuAnchorTopLeft,
                             &c, font, true);
        }
    } else {
        canvas->DrawText(engine_.Text(kHintText), {left, inputY}, kMenuAnchorTopLeft, &c, font, true);
    }
    // Restores the whole-screen viewport for what is drawn after the widget.
    if (renderer) renderer->SetViewport(nullptr);
}
