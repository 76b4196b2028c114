/*
 * Implements the menu widget base classes and the text fitting they draw with. The menu_detail
 * helpers reach the engine and the menu canvas and give 0 when either is missing. HandleInput
 * reads the engine's input and hit-tests through HandleMouse and HitEnabled before calling Fire
 * with a kind code. Update runs the focus pulse, which CaptionColor multiplies into the alpha.
 * Draw hands the caption to a FittedText, which narrows or cuts it to captionWidth and measures
 * again only when its inputs change.
 */
#include "engine/core/Widget.h"

#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"
#include "engine/core/MenuCanvas.h"
#include "engine/core/MenuResources.h"

namespace menu_detail {

float FrameTime() {
    ZKEngine* engine = ZKEngine::Get();
    return engine ? engine->frameTime : 0.0f;
}

double TextWidth(const Font* font, const SharedString& text) {
    MenuCanvas* canvas = GetMenuCanvas();
    return canvas ? canvas->TextWidth(font, text) : 0.0;
}

int32_t FontSize(const Font* font) {
    MenuCanvas* canvas = GetMenuCanvas();
    return canvas ? canvas->FontSize(font) : 0;
}

int32_t TextHeight(const Font* font) {
    MenuCanvas* canvas = GetMenuCanvas();
    return canvas ? canvas->TextHeight(font) : 0;
}

Rect TextRect(int32_t x, int32_t y, const Font* font, const SharedString& text) {
    return Rect{x, y, x + int32_t(TextWidth(font, text)), y + TextHeight(font)};
}

uint8_t AlphaByte(float alpha) {
    const float scaled = alpha * 255.0f;
    // Written as a negated comparison so that NaN also gives 0; for example, alpha 0.5 scales to
    // 127.5, which truncates to 127.
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return uint8_t(scaled);
}

} // namespace menu_detail

using namespace menu_detail;

const SharedString& FittedText::Fit(const SharedString& text, const Font* font, int32_t maxWidth, float minScale) {
    MenuCanvas* canvas = GetMenuCanvas();
    // With no limit or no canvas, the text is returned as it is and the cache is left untouched.
    if (maxWidth <= 0 || !canvas) {
        scale_ = 1.0f;
        return text;
    }
    // The canvas pointer is part of the key, so a new canvas forces a fresh measurement even for
    // the same text.
    if (canvas == canvas_ && font == font_ && maxWidth == width_ && minScale == minScale_ && text == source_)
        return shown_;
    source_ = text;
    font_ = font;
    canvas_ = canvas;
    width_ = maxWidth;
    minScale_ = minScale;
    shown_ = text;
    scale_ = 1.0f;
    const double width = canvas->TextWidth(font, text);
    if (width <= double(maxWidth)) return shown_;
    // For example, a width of 250 with maxWidth 220 and minScale 0.8 gives 200 ≤ 220, so the scale
    // becomes 220/250 = 0.88.
    if (width * double(minScale) <= double(maxWidth)) {
        scale_ = float(double(maxWidth) / width);
        return shown_;
    }
    scale_ = minScale;
    // The longest beginning that leaves room for the dots (widths unscaled).
    const SharedString dots(kEllipsis);
    // Room is counted in unscaled pixels because the cut text is drawn at minScale. For example,
    // maxWidth 160 at 0.8 gives 200, less the width of the dots.
    const double room = double(maxWidth) / double(minScale) - canvas->TextWidth(font, dots);
    int32_t kept = 0;
    if (room > 0.0) {
        // Glyph by glyph (a text's width is the sum of its glyphs'): the first that would not fit
        // ends the beginning.
        double keptWidth = 0.0;
        while (kept < text.Length()) {
            keptWidth += canvas->TextWidth(font, text, kept, 1);
            if (keptWidth > room) break;
            ++kept;
        }
        // No space left hanging before the dots.
        while (kept > 0 && text[kept - 1] == ' ') --kept;
        // The precision argument copies only the first `kept` characters of the text before
        // appending the dots.
        shown_ = SharedString::Format("%.*s%s", int(kept), text.c_str(), kEllipsis);
    } else {
        // Even the dots do not fit, so nothing is shown, and scale_ stays at minScale.
        shown_ = SharedString();
    }
    return shown_;
}

void FittedText::Draw(const SharedString& text, const Font* font, int32_t maxWidth, float minScale,
                      const Vector2& position, const Color* color) {
    MenuCanvas* canvas = GetMenuCanvas();
    if (!canvas) return;
    const SharedString& shown = Fit(text, font, maxWidth, minScale);
    // A scale below 1 comes only from Fit narrowing or cutting the text, so only then is the
    // condensed draw used.
    if (scale_ < 1.0f)
        canvas->DrawTextCondensed(shown, position, kMenuAnchorTopLeft, color, font, true, scale_);
    else
        canvas->DrawText(shown, position, kMenuAnchorTopLeft, color, font, true);
}

namespace {

InputDevice* Input() {
    ZKEngine* engine = ZKEngine::Get();
    return engine ? engine->input : nullptr;
}

// Right and bottom are exclusive, so a rectangle of width 10 starting at 0 takes x from 0 to 9.
bool Inside(const Rect& r, const Point2i& p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

} // namespace

// ---------------------------------------------------------------------------------------------
// GuiElement

GuiElement::GuiElement() { MakeMenuSound(MenuSound::Click); }

void GuiElement::SetPosition(const Point2i& point, bool centre) {
    const int32_t width = area.Width(), height = area.Height();
    area.left = point.x;
    area.top = point.y;
    // Integer halving: a width of 101 moves the left edge back by 50.
    if (centre) area.left -= width / 2;
    area.right = area.left + width;
    area.bottom = area.top + height;
}

// ---------------------------------------------------------------------------------------------
// Widget

bool Widget::HitEnabled(const Rect& rect, const Point2i& point) const {
    if (!Inside(rect, point)) return false;
    if (IsEnabled()) return true;
    InputDevice* input = Input();
    // The refusal sound plays only on a press in this frame, not while the cursor merely hovers
    // over a disabled widget.
    if (input && (input->MousePressed(0) || input->MousePressed(1))) PlayMenuSound(MenuSound::Refused);
    return false;
}

bool Widget::HandleMouse(const Point2i& point) {
    const int32_t d = IsFocused() ? 2 : 0;
    // The rectangle moves 2 left and 2 down while focused, matching the default focusOffset of
    // {-2, 2} used in drawing.
    const Rect shifted{hitArea.left - d, hitArea.top + d, hitArea.right - d, hitArea.bottom + d};
    return HitEnabled(shifted, point);
}

bool Widget::SetFocus(bool focus) {
    // Giving the focus up always succeeds, so that a widget focused through its hot key does
    // not stay highlighted once the selection has moved on.
    if (focus && (!IsEnabled() || (!(flags & kFocusable) && !(elementFlags & kHotKeyOverride)))) return false;
    flags = focus ? (flags | kFocused) : (flags & ~kFocused);
    return true;
}

void Widget::HandleInput(const Point2i& cursor) {
    InputDevice* input = Input();
    if (!input) return;
    const bool b0 = input->MousePressed(0), b1 = input->MousePressed(1);
    const bool b23 = input->MousePressed(2) || input->MousePressed(3);
    // When both buttons go down, button 0 wins. Buttons 2/3 and Return are checked separately, so
    // one frame can fire more than once.
    if ((b0 || b1) && HandleMouse(cursor)) Fire(b0 ? kFirePrimary : kFireSecondary);
    if (b23) Fire(kFireOther);
    if (input->Pressed(kKeyReturn) || input->Pressed(kKeyPadEnter)) Fire(kFireAccept);
}

void Widget::SetEnabled(bool enabled) {
    // SetFocus(false) always succeeds, so a disabled widget never keeps the kFocused bit.
    if (!enabled) SetFocus(false);
    flags = enabled ? (flags | kEnabled) : (flags & ~kEnabled);
}

// ---------------------------------------------------------------------------------------------
// TextWidget

TextWidget::TextWidget(const SharedString& captionText, const Font* captionFont) : caption(captionText) {
    ZKEngine* engine = ZKEngine::Get();
    font = captionFont ? captionFont : (engine ? engine->defaultFont : nullptr);
    hitArea.right = hitArea.left + int32_t(TextWidth(font, caption));
    hitArea.bottom = hitArea.top + TextHeight(font);
    // The area's height is a fixed 24 pixels whatever the font, while the hit rectangle takes the
    // font's height.
    area.bottom = area.top + 24;
}

void TextWidget::SetPosition(const Point2i& point, bool centre) {
    const int32_t width = hitArea.Width(), height = hitArea.Height();
    hitArea.left = point.x;
    hitArea.top = point.y;
    if (centre) hitArea.left -= width / 2;
    hitArea.right = hitArea.left + width;
    hitArea.bottom = hitArea.top + height;
    GuiElement::SetPosition({hitArea.left, hitArea.top}, centre);
}

bool TextWidget::HandleMouse(const Point2i& point) {
    if (Widget::HandleMouse(point)) return true;
    // The extra texts are tested where Draw puts them, that is, moved by focusOffset while
    // focused.
    const Point2i d = IsFocused() ? focusOffset : Point2i{};
    for (const TextEntry& entry : texts)
        if (HitEnabled(TextRect(area.left + entry.x + d.x, area.top + entry.y + d.y, entry.font, entry.text), point))
            return true;
    return false;
}

void TextWidget::Update() {
    const float dt = FrameTime();
    // The size is measured again each frame, so a changed caption or font resizes the hit
    // rectangle without a new SetPosition.
    hitArea.right = hitArea.left + int32_t(TextWidth(font, caption));
    hitArea.bottom = hitArea.top + TextHeight(font);
    if (IsFocused()) {
        // While focused, the pulse swings between 0.25 and 1 at 2 units a second, about 0.375 s
        // each way.
        if (!(pulseRising & kPulseRising)) {
            pulse -= 2.0f * dt;
            if (pulse <= 0.25f) {
                pulse = 0.25f;
                pulseRising |= kPulseRising;
            }
        } else {
            pulse += 2.0f * dt;
            if (pulse >= 1.0f) {
                pulse = 1.0f;
                pulseRising &= uint8_t(~kPulseRising);
            }
        }
    } else if (pulse < 1.0f) {
        // Once the focus is lost, the pulse climbs back to 1 at twice that speed. Clearing the
        // rising bit at 1 makes the next focus start by falling.
        pulse += 4.0f * dt;
        pulseRising |= kPulseRising;
        if (pulse >= 1.0f) {
            pulse = 1.0f;
            pulseRising &= uint8_t(~kPulseRising);
        }
    }
}

Color TextWidget::CaptionColor(float alpha) const {
    // kIgnoreFade drops the screen's fade but keeps the pulse. For example, with color.a 200,
    // alpha 1 and pulse 0.5, a is 127 and c.a is 200*127/255 = 99.
    const uint32_t a = AlphaByte(((flags & kIgnoreFade) ? 1.0f : alpha) * pulse);
    Color c;
    c.a = uint8_t(color.a * a / 255);
    if (IsEnabled() || IsBright()) {
        c.r = color.r;
        c.g = color.g;
        c.b = color.b;
    } else {
        // A disabled caption is dimmed to about half, with blue kept a little brighter at 152/255.
        c.r = uint8_t(color.r * 127 / 255);
        c.g = uint8_t(color.g * 127 / 255);
        c.b = uint8_t(color.b * 152 / 255);
    }
    return c;
}

Vector2 TextWidget::CaptionPosition() const {
    const Point2i d = IsFocused() ? focusOffset : Point2i{};
    return {float(area.left + d.x), float(area.top + d.y)};
}

void TextWidget::Draw(float alpha) {
    MenuCanvas* canvas = GetMenuCanvas();
    if (!canvas) return;
    const Color c = CaptionColor(alpha);
    const Vector2 p = CaptionPosition();
    // With a captionWidth of 0, Fit returns the caption unchanged at scale 1.
    shownCaption_.Draw(caption, font, captionWidth, kCaptionMinScale, p, &c);
    // The extra texts are not fitted; they share the caption's colour and are placed relative to
    // its drawn position.
    for (const TextEntry& entry : texts)
        canvas->DrawText(entry.text, {p.x + float(entry.x), p.y + float(entry.y)}, kMenuAnchorTopLeft, &c,
                         entry.font, true);
}
