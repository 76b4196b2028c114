/*
 * Runs one menu page as a game state. HandleInput moves the selection by mouse hover, wheel, arrow
 * keys and hot keys, then passes the input to the selected widget only. Update ticks every widget,
 * drives the woosh voice from a mouse-speed measure shared by all screens, and steps the
 * cross-fade. Render draws the background, the widgets, the cursor and, on top, the previous state
 * while it still fades out. Fade runs from 1 (hidden, input ignored) to 0 (shown), and the
 * previous state must reach 1 before this screen's fade starts to fall.
 */
#include "engine/core/MenuScreen.h"

#include <algorithm>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Debugger.h"
#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"
#include "engine/core/MenuCanvas.h"
#include "engine/core/MenuResources.h"

using namespace menu_detail;

namespace {

// Fade units per second, so a full fade of 1 takes 0.25 s; at dt = 1/60 each frame moves it by
// about 0.067, or about 15 frames.
constexpr float kFadeRate = 4.0f;
// LoadPicture option bit 0, so a screen's own background file is read with its rows flipped.
constexpr uint32_t kFlipRows = 1;

// Shared by every screen: the mouse moves one cursor whichever screen shows it.
float g_mouseSpeed = 0.0f;

} // namespace

float MenuScreen::MouseSpeed() { return g_mouseSpeed; }
void MenuScreen::SetMouseSpeed(float speed) { g_mouseSpeed = speed; }

MenuScreen::MenuScreen(const SharedString& screenName, const SharedString& backgroundName) {
    name = screenName;
    // A new screen starts fully faded: its input is ignored and its widgets are drawn at alpha 0
    // until FadeStep brings fade down.
    fade = 1.0f;
    LoadMenuPicture(MenuImage::Background);
    LoadMenuPicture(MenuImage::Cursor);
    // A screen with a picture of its own only remembers the name here; Background reads the file
    // later, once a canvas exists.
    if (backgroundName.IsEmpty()) background_ = GetMenuPicture(MenuImage::Background);
    else backgroundName_ = backgroundName;
}

MenuPicture* MenuScreen::Background() {
    if (!backgroundName_.IsEmpty()) {
        // Without a canvas the name is kept, so a later call tries again. With a canvas the name
        // is cleared after the single load attempt, so a null result leaves the screen without a
        // background from then on.
        if (MenuCanvas* canvas = GetMenuCanvas()) {
            ownBackground_.reset(canvas->LoadPicture(backgroundName_, kFlipRows));
            background_ = ownBackground_.get();
            backgroundName_ = SharedString();
        }
    }
    return background_;
}

MenuScreen::~MenuScreen() {
    for (Widget* widget : widgets) delete widget;
}

MenuScreen* MenuScreen::Current() {
    ZKEngine* engine = ZKEngine::Get();
    return engine ? dynamic_cast<MenuScreen*>(engine->currentMLP) : nullptr;
}

void MenuScreen::AddWidget(Widget* widget) {
    if (widget) widgets.push_back(widget);
}

void MenuScreen::AddHotKey(int32_t key, int32_t index) {
    if (index < 0 || index >= int32_t(widgets.size())) {
        Debugger::Instance().Log(2, "MENU: %s: hot key %d for widget %d, which does not exist, ignored", name.c_str(),
                                 key, index);
        return;
    }
    // The widget pointer is stored, not the index, and HandleInput finds the widget's position
    // again each time the key is pressed.
    hotKeys.push_back({key, widgets[size_t(index)]});
}

// ---------------------------------------------------------------------------------------------
// Selection

bool MenuScreen::SelectWidget(int32_t index) {
    const int32_t count = int32_t(widgets.size());
    if (count == 0) return false;
    // Wraps both ways: with 5 widgets, 7 becomes 2, and -1 stays -1 after the modulo and then
    // becomes 4.
    index %= count;
    if (index < 0) index += count;
    Widget* widget = widgets[size_t(index)];
    // A widget that refuses the focus leaves the selection as it was and reports false, which lets
    // SelectNext and SelectPrevious skip it. Reselecting the current widget succeeds silently.
    if (!widget->SetFocus(true)) return false;
    if (index == selected) return true;
    const int32_t old = selected;
    selected = index;
    widget->SetFocus(true);
    PlayMenuSound(MenuSound::Move);
    if (old >= 0 && old < count) widgets[size_t(old)]->SetFocus(false);
    return true;
}

void MenuScreen::SelectNext() {
    const int32_t count = int32_t(widgets.size());
    // At most count tries, so a list where no widget takes the focus ends with no change; from -1
    // the first try is index 0.
    for (int32_t step = 1; step <= count; ++step)
        if (SelectWidget(selected + step)) return;
}

void MenuScreen::SelectPrevious() {
    const int32_t count = int32_t(widgets.size());
    // From 0 among 4 widgets the first try is -1, which SelectWidget wraps to 3.
    for (int32_t step = 1; step <= count; ++step)
        if (SelectWidget(selected - step)) return;
}

void MenuScreen::SetSelected(int32_t index) {
    if (index == selected) return;
    const int32_t count = int32_t(widgets.size());
    if (index < -1 || index >= count) {
        Debugger::Instance().Log(2, "MENU: %s: selection of widget %d, which does not exist, ignored", name.c_str(),
                                 index);
        return;
    }
    // Unlike SelectWidget, this asks no widget whether it accepts the focus and plays no sound.
    if (selected >= 0 && selected < count) widgets[size_t(selected)]->SetFocus(false);
    selected = index;
    if (selected >= 0) widgets[size_t(selected)]->SetFocus(true);
}

// ---------------------------------------------------------------------------------------------
// The frame

void MenuScreen::LogClicks(InputDevice& input) const {
    Debugger& log = Debugger::Instance();
    if (log.GetWarningLevel() < kClickLogLevel) return;
    for (uint32_t b = 0; b < 4; ++b) {
        const bool down = input.MousePressed(b), up = input.MouseReleased(b);
        if (!down && !up) continue;
        const Point2i* cursor = input.GetCursorPosition();
        const Point2i at = cursor ? *cursor : Point2i{};
        log.Log(kClickLogLevel, "MENU: %s: button %u %s at %d, %d; selected %d; %s", name.c_str(), b,
                down && up ? "clicked" : down ? "down" : "up", at.x, at.y, selected,
                fade != 0.0f ? "fading: not taken" : !navigation ? "navigation off" : !mouseSelect ? "mouse off" : "taken");
    }
}

void MenuScreen::HandleInput() {
    ZKEngine* engine = ZKEngine::Get();
    InputDevice* input = engine ? engine->input : nullptr;
    // Clicks are logged before the fade check, so clicks dropped during a cross-fade still appear
    // in the log.
    if (input) LogClicks(*input);
    // No input while the screens cross-fade.
    if (fade != 0.0f) return;
    if (!input) return;
    const float dt = engine->frameTime;
    const MouseState* mouse = input->GetMouseState();
    // Without a mouse state there is no motion and no wheel, so hovering selects only on a button
    // press.
    const float mx = mouse ? mouse->x : 0.0f, my = mouse ? mouse->y : 0.0f, wheel = mouse ? mouse->wheel : 0.0f;
    const Point2i* cursorPosition = input->GetCursorPosition();
    const Point2i cursor = cursorPosition ? *cursorPosition : Point2i{};

    if (mouseSelect) {
        bool pressed = false;
        for (uint32_t b = 0; b < 4 && !pressed; ++b) pressed = input->MousePressed(b);
        // Hovering selects only when the mouse moves or a button goes down.
        if (mx != 0.0f || my != 0.0f || pressed) {
            // Widgets are tried in list order and the first hit ends the search, even when that
            // widget refuses the focus, so an earlier overlapping widget wins.
            for (size_t i = 0; i < widgets.size(); ++i) {
                if (widgets[i]->HandleMouse(cursor)) {
                    SelectWidget(int32_t(i));
                    break;
                }
            }
        }
        // A positive wheel value moves forward through the list.
        if (wheel > 0.0f) SelectNext();
        else if (wheel < 0.0f) SelectPrevious();
    }

    // Adds the squared motion scaled by the frame time: a move of (3, 4) at dt = 0.016 adds 25 /
    // 16, about 1.56. Motion counts only while the cursor shows.
    if (showCursor && dt > 0.0f) g_mouseSpeed += (mx * mx + my * my) / (dt * 1000.0f);
    // Decays every frame: at dt = 0.016 the speed loses 40 percent, and at dt of 0.04 or more it
    // drops straight to 0.
    if (g_mouseSpeed > 0.0f) g_mouseSpeed -= g_mouseSpeed * Clamp(dt * 25.0f, 0.0f, 1.0f);

    if (navigation) {
        // Hot keys are checked in the order they were added. The first pressed key whose widget
        // takes the focus fires accept and ends this frame's input, so the arrow keys and the
        // widget's own input are skipped.
        for (size_t k = 0; k < hotKeys.size(); ++k) {
            const HotKey hotKey = hotKeys[k];
            if (!input->Pressed(uint32_t(hotKey.key))) continue;
            for (size_t i = 0; i < widgets.size(); ++i) {
                Widget* widget = widgets[i];
                if (widget != hotKey.widget) continue;
                // The override lets a widget that is not focusable take the focus this once.
                widget->elementFlags |= GuiElement::kHotKeyOverride;
                const bool taken = SelectWidget(int32_t(i));
                // Cleared whether or not the focus was taken, so the override never lasts past
                // this one call.
                widget->elementFlags &= ~GuiElement::kHotKeyOverride;
                if (taken) {
                    widgets[size_t(selected)]->Fire(kFireAccept);
                    return;
                }
            }
        }
        if (!widgets.empty()) {
            if (input->Repeat(kKeyUp, 0.25f, 0.05f)) SelectPrevious();
            if (input->Repeat(kKeyDown, 0.25f, 0.05f)) SelectNext();
        }
    }

    // Only the selected widget gets the input, and it gets it after the selection has moved this
    // frame.
    if (selected >= 0 && selected < int32_t(widgets.size())) widgets[size_t(selected)]->HandleInput(cursor);
}

void MenuScreen::Update() {
    for (Widget* widget : widgets) widget->Update();
    if (AudioVoice* woosh = GetMenuSound(MenuSound::Woosh)) {
        // Volume follows the shared speed and pitch rises with it: a speed of 500 gives volume 0.5
        // and pitch 1.5, and from 1000 up they stay at 1 and 2.
        const float v = std::min(g_mouseSpeed * 0.001f, 1.0f);
        woosh->SetVolume(v);
        woosh->SetPitch(v + 1.0f);
    }
    FadeStep();
}

void MenuScreen::FadeStep() {
    ZKEngine* engine = ZKEngine::Get();
    const float dt = engine ? engine->frameTime : 0.0f;
    MLP* previous = engine ? engine->previousMLP : nullptr;
    // While the previous state is below 1 it fades out and this screen's fade holds. The return
    // keeps the two phases apart, so at dt = 0.05 each phase takes 5 frames.
    if (previous && previous != this && previous->fade < 1.0f) {
        previous->SetFade(std::min(previous->fade + kFadeRate * dt, 1.0f));
        return;
    }
    if (fade > 0.0f) SetFade(std::max(fade - kFadeRate * dt, 0.0f));
}

void MenuScreen::Render() {
    if (MenuCanvas* canvas = GetMenuCanvas()) canvas->Clear(2);
    DrawBackground();
    DrawWidgets();
    DrawCursor();
    // The previous state is drawn last, over this screen, so it covers it until its own fade
    // reaches 1.
    RenderPrevious();
}

void MenuScreen::DrawBackground() {
    MenuCanvas* canvas = GetMenuCanvas();
    MenuPicture* background = canvas ? Background() : nullptr;
    if (!background) return;
    ZKEngine* engine = ZKEngine::Get();
    MLP* previous = engine ? engine->previousMLP : nullptr;
    // Alone, the screen fades in over black; after another state it is drawn whole, since
    // the old state covers it until that has faded out.
    if ((!previous || previous == this) && fade > 0.0f) {
        Color c;
        c.a = AlphaByte(1.0f - fade);
        // Alpha rises as fade falls: at fade 0.75 the background is drawn at 0.25 of full alpha.
        canvas->DrawBackground(background, &c, kMenuDrawAlpha);
    } else {
        canvas->DrawBackground(background, nullptr, 0);
    }
}

void MenuScreen::DrawWidgets() {
    // Widgets always fade in with 1 - fade, even while the previous state still covers them.
    for (Widget* widget : widgets) widget->Draw(1.0f - fade);
}

void MenuScreen::DrawCursor() {
    MenuCanvas* canvas = GetMenuCanvas();
    MenuPicture* cursor = GetMenuPicture(MenuImage::Cursor);
    ZKEngine* engine = ZKEngine::Get();
    if (!showCursor || !canvas || !cursor || !engine || !engine->input) return;
    const Point2i* position = engine->input->GetCursorPosition();
    if (!position) return;
    canvas->DrawSprite(cursor, nullptr, position->ToFloatPair(), nullptr, kMenuDrawAlpha);
}

void MenuScreen::RenderPrevious() {
    ZKEngine* engine = ZKEngine::Get();
    MLP* previous = engine ? engine->previousMLP : nullptr;
    if (previous && previous != this && previous->fade < 1.0f) previous->Render();
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void MenuScreen::Activate() {
    if (!widgets.empty()) {
        // Each activation resets the selection to defaultFocus without sound and without asking
        // the widget; -1 is accepted and selects nothing. An empty list keeps whatever selected
        // already holds.
        selected = defaultFocus;
        if (selected < -1 || selected >= int32_t(widgets.size())) {
            Debugger::Instance().Log(2, "MENU: %s: default focus %d names no widget; nothing is selected",
                                     name.c_str(), defaultFocus);
            selected = -1;
        }
    }
    if (selected >= 0 && selected < int32_t(widgets.size())) widgets[size_t(selected)]->SetFocus(true);
}

void MenuScreen::Deactivate() {
    PlayMenuSound(MenuSound::Leave);
    // The focus is cleared, but selected keeps its index until the next Activate overwrites it.
    if (selected >= 0 && selected < int32_t(widgets.size())) widgets[size_t(selected)]->SetFocus(false);
}

void MenuScreen::Load() {
    MakeMenuSound(MenuSound::Woosh);
    MakeMenuSound(MenuSound::Move);
    MakeMenuSound(MenuSound::Leave);
    MakeMenuSound(MenuSound::Refused);
    // Set only after every voice is made, so IsReady reports true only once Load is done.
    loaded_.store(true);
}
