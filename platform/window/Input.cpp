/*
 * Collects SDL keyboard, mouse and joystick-button events into fixed-size per-device queues and
 * hands them out as InputEvent records through read calls that also report device status. The
 * caller passes each SDL event to InputFeed, which tracks window focus, drops input while not
 * running or unfocused, and pushes the rest into the queue of the matching device. All functions
 * share one process-wide InputState. InputInit must run before events are kept, and StartJoysticks
 * needs a running state and records only the joysticks attached at that call. A focus loss empties
 * every queue and makes the next read of each device report Lost once; the remaining functions map
 * the cursor to window or picture coordinates and name keys.
 */
#include "platform/window/Input.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/window/Window.h"

namespace plat {

namespace {

// Fixed-size first-in first-out buffer; pushes past the capacity are dropped.
template <uint32_t N>
struct EventFifo {
    InputEvent items[N];
    uint32_t count = 0;
    // Once N events are queued, further pushes are lost until the next Drain.
    void Push(uint32_t offset, uint32_t data) {
        if (count < N) items[count++] = InputEvent{offset, data};
    }
    // Copies at most capacity events and then empties the queue, so events beyond capacity are
    // discarded rather than kept for the next read.
    uint32_t Drain(InputEvent* out, uint32_t capacity) {
        uint32_t n = count < capacity ? count : capacity;
        std::memcpy(out, items, n * sizeof(InputEvent));
        count = 0;
        return n;
    }
};

struct Joystick {
    SDL_Joystick* device = nullptr;
    SDL_JoystickID id = -1;
    EventFifo<kJoystickBufferSize> events;
    // Set by a focus loss; the next read of this joystick reports Lost and clears it.
    bool lost = false;
};

struct InputState {
    bool running = false;
    bool joysticksStarted = false;
    // Starts true, so input is kept before any focus event arrives; InputInit does not reset it.
    bool focused = true;
    bool keyboardLost = false;
    bool mouseLost = false;
    EventFifo<kKeyboardBufferSize> keyboard;
    EventFifo<kMouseBufferSize> mouse;
    std::vector<Joystick> joysticks;
};

InputState& State() {
    // Allocated once and never deleted, so it outlives static destruction and stays usable from
    // late calls.
    static InputState* state = new InputState;
    return *state;
}

void OnFocusLost(InputState& s) {
    s.focused = false;
    // Before InputInit only the focus flag changes, so no read reports Lost for a loss that
    // happened before start-up.
    if (!s.running) return;
    s.keyboardLost = true;
    s.mouseLost = true;
    s.keyboard.count = 0;
    s.mouse.count = 0;
    for (Joystick& j : s.joysticks) {
        j.lost = true;
        j.events.count = 0;
    }
}

Joystick* FindJoystick(InputState& s, SDL_JoystickID id) {
    for (Joystick& j : s.joysticks)
        if (j.id == id) return &j;
    return nullptr;
}

// Shared head of every read: NoDevice, Lost once after a focus loss, NotAcquired while away.
template <class Fifo>
InputStatus ReadBuffer(InputState& s, bool& lost, Fifo& fifo, InputEvent* out, uint32_t capacity, uint32_t& count) {
    count = 0;
    if (!s.running) return InputStatus::NoDevice;
    if (lost) {
        // Events queued after the loss are thrown away with this report, including any pushed
        // after focus came back but before this read.
        lost = false;
        fifo.count = 0;
        return InputStatus::Lost;
    }
    if (!s.focused) return InputStatus::NotAcquired;
    count = fifo.Drain(out, capacity);
    return InputStatus::Ok;
}

} // namespace

bool InputInit(const char** error) {
    InputState& s = State();
    // Calling it again restarts from scratch: the shutdown closes open joysticks and clears
    // joysticksStarted, so StartJoysticks must be called again.
    if (s.running) InputShutdown();
    if (error) *error = nullptr;
    s.keyboard.count = 0;
    s.mouse.count = 0;
    s.keyboardLost = s.mouseLost = false;
    s.running = true;
    return true;
}

bool StartJoysticks(const char** error) {
    InputState& s = State();
    if (!s.running) {
        if (error) *error = "input is not running";
        return false;
    }
    // A second call keeps the existing records and does not rescan for newly attached devices.
    if (s.joysticksStarted) return true;
    // Focus is this layer's affair (events are dropped while the window is in the
    // background); SDL is not to filter joystick input by its own idea of the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        if (error) *error = SDL_GetError();
        return false;
    }
    // Set before enumeration so that InputShutdown quits the subsystem even if no joystick could
    // be opened.
    s.joysticksStarted = true;
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        Joystick j;
        j.device = SDL_JoystickOpen(i);
        if (!j.device) continue; // a controller that cannot be opened gets no record
        // Joystick events carry this instance ID, not the enumeration index, so FindJoystick
        // matches on it.
        j.id = SDL_JoystickInstanceID(j.device);
        s.joysticks.push_back(j);
    }
    return true;
}

bool JoysticksStarted() { return State().joysticksStarted; }

void InputShutdown() {
    InputState& s = State();
    if (!s.running) return;
    // Devices are closed before the subsystem is quit; indices previously used with ReadJoystick
    // are invalid afterwards.
    for (Joystick& j : s.joysticks)
        if (j.device) SDL_JoystickClose(j.device);
    s.joysticks.clear();
    s.keyboard.count = 0;
    s.mouse.count = 0;
    s.running = false;
    if (s.joysticksStarted) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    s.joysticksStarted = false;
}

bool InputRunning() { return State().running; }

bool InputFeed(const void* event) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(event);
    InputState& s = State();
    // Focus changes are tracked even before InputInit, and window events are always reported as
    // not consumed.
    if (e.type == SDL_WINDOWEVENT) {
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) OnFocusLost(s);
        else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) s.focused = true;
        return false;
    }
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        break;
    default:
        return false;
    }
    // Events before start-up and while the program is in the background are not kept.
    if (!s.running || !s.focused) return true;
    switch (e.type) {
    // Scancode 0 and anything from kScancodeCount up are skipped; the scancode is the offset, with
    // data 0x80 for a press and 0 for a release.
    case SDL_KEYDOWN:
        // Typematic repeats make no events: the engine's own repeat query does that.
        if (e.key.repeat == 0 && e.key.keysym.scancode > 0 && e.key.keysym.scancode < kScancodeCount)
            s.keyboard.Push(uint32_t(e.key.keysym.scancode), 0x80);
        break;
    case SDL_KEYUP:
        if (e.key.keysym.scancode > 0 && e.key.keysym.scancode < kScancodeCount)
            s.keyboard.Push(uint32_t(e.key.keysym.scancode), 0);
        break;
    case SDL_MOUSEMOTION:
        // Each axis with a nonzero move is pushed separately, x at offset 0 and y at offset 4, the
        // signed distance converted modulo 2^32, so -3 is stored as 0xFFFFFFFD.
        if (e.motion.xrel) s.mouse.Push(0, uint32_t(int32_t(e.motion.xrel)));
        if (e.motion.yrel) s.mouse.Push(4, uint32_t(int32_t(e.motion.yrel)));
        break;
    case SDL_MOUSEWHEEL: {
        // One notch (y = 1) gives kWheelPerNotch and y = -1 its negative; the sign is reversed for
        // wheels SDL reports as flipped, and a zero result pushes nothing.
        int32_t v = e.wheel.y * int32_t(kWheelPerNotch);
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) v = -v;
        if (v) s.mouse.Push(8, uint32_t(v));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // Only the five standard buttons map to indices 0 to 4 above kMouseButtonOffset; any other
        // button makes no event.
        int b = -1;
        switch (e.button.button) {
        case SDL_BUTTON_LEFT: b = 0; break;
        case SDL_BUTTON_RIGHT: b = 1; break;
        case SDL_BUTTON_MIDDLE: b = 2; break;
        case SDL_BUTTON_X1: b = 3; break;
        case SDL_BUTTON_X2: b = 4; break;
        default: break;
        }
        if (b >= 0) s.mouse.Push(kMouseButtonOffset + uint32_t(b), e.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0);
        break;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        // Buttons 128 and up are dropped, and so are events whose instance ID has no record.
        if (e.jbutton.button < 128) {
            if (Joystick* j = FindJoystick(s, e.jbutton.which))
                j->events.Push(kJoystickButtonOffset + e.jbutton.button, e.type == SDL_JOYBUTTONDOWN ? 0x80 : 0);
        }
        break;
    default:
        break;
    }
    return true;
}

InputStatus ReadKeyboard(InputEvent* out, uint32_t capacity, uint32_t& count) {
    InputState& s = State();
    return ReadBuffer(s, s.keyboardLost, s.keyboard, out, capacity, count);
}

InputStatus ReadMouse(InputEvent* out, uint32_t capacity, uint32_t& count) {
    InputState& s = State();
    return ReadBuffer(s, s.mouseLost, s.mouse, out, capacity, count);
}

int JoystickCount() { return int(State().joysticks.size()); }

InputStatus ReadJoystick(int index, int32_t axes[3], InputEvent* out, uint32_t capacity, uint32_t& count) {
    InputState& s = State();
    // Outputs are zeroed first, so every non-Ok return leaves axes and count at 0.
    axes[0] = axes[1] = axes[2] = 0;
    count = 0;
    if (index < 0 || size_t(index) >= s.joysticks.size()) return InputStatus::NoDevice;
    Joystick& j = s.joysticks[size_t(index)];
    InputStatus st = ReadBuffer(s, j.lost, j.events, out, capacity, count);
    if (st != InputStatus::Ok) return st;
    // Axes are read only on Ok, meaning running, focused and not lost; a device with fewer than
    // three axes leaves the rest at 0.
    int n = SDL_JoystickNumAxes(j.device);
    for (int a = 0; a < 3 && a < n; ++a) {
        // Scales the raw axis to -1000..1000, truncating toward zero: 16384 gives 16384000 / 32767
        // = 500, and -32768 gives -1000.
        int32_t v = int32_t(SDL_JoystickGetAxis(j.device, a)) * 1000 / 32767;
        axes[a] = v < -1000 ? -1000 : (v > 1000 ? 1000 : v);
    }
    return st;
}

bool KeyName(int scancode, char* out, size_t capacity) {
    if (capacity == 0) return false;
    // out is emptied before the range check, so it holds an empty string whenever the call fails.
    out[0] = 0;
    if (scancode <= 0 || scancode >= kScancodeCount) return false;
    SDL_Keycode key = SDL_GetKeyFromScancode(SDL_Scancode(scancode));
    const char* name = SDL_GetKeyName(key);
    if (!name || !*name) return false;
    // Room is kept for the terminator, and a name that converts to nothing counts as failure.
    size_t n = Utf8ToCp1252(name, out, capacity - 1);
    out[n] = 0;
    return n > 0;
}

bool CursorInWindow(void* nativeWindow, int32_t& x, int32_t& y) {
    SDL_Window* w = static_cast<SDL_Window*>(nativeWindow);
    if (!w) return false;
    int mx = 0, my = 0;
    // With mouse focus SDL gives window-relative coordinates directly; otherwise the desktop
    // position minus the window position is used, which can be negative or past the window size.
    if (SDL_GetMouseFocus() == w) {
        SDL_GetMouseState(&mx, &my);
    } else {
        int wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&mx, &my);
        SDL_GetWindowPosition(w, &wx, &wy);
        mx -= wx;
        my -= wy;
    }
    x = mx;
    y = my;
    return true;
}

bool PointerInPicture(void* nativeWindow, int32_t pictureWidth, int32_t pictureHeight, int32_t& x, int32_t& y) {
    SDL_Window* w = static_cast<SDL_Window*>(nativeWindow);
    if (!w || pictureWidth <= 0 || pictureHeight <= 0) return false;
    int mx = 0, my = 0, ww = 0, wh = 0;
    if (!CursorInWindow(w, mx, my)) return false;
    SDL_GetWindowSize(w, &ww, &wh);
    if (ww <= 0 || wh <= 0) return false;
    // The presented picture's place in the window, as the graphics layer scales it.
    const float s = std::min(float(ww) / float(pictureWidth), float(wh) / float(pictureHeight));
    // Example: a 1000x600 window and a 320x200 picture give s = min(3.125, 3) = 3, dw = 960, dh =
    // 600, dx = 20, dy = 0, so a cursor at (500, 300) maps to floor(480*320/960) = 160 and
    // floor(300*200/600) = 100.
    const int dw = int(float(pictureWidth) * s), dh = int(float(pictureHeight) * s);
    const int dx = (ww - dw) / 2, dy = (wh - dh) / 2;
    if (dw <= 0 || dh <= 0) return false;
    // floor rather than truncation keeps points left of or above the picture negative; points
    // outside it are returned unclamped with true.
    x = int32_t(std::floor(double(mx - dx) * double(pictureWidth) / double(dw)));
    y = int32_t(std::floor(double(my - dy) * double(pictureHeight) / double(dh)));
    return true;
}

// These two pass straight to SDL and leave InputState untouched.
void ShowSystemCursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

void SetRelativeMouse(bool on) { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); }

} // namespace plat
