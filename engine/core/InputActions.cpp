/*
 * Turns packed input codes into action values and edge events, and keeps the per-set action
 * binding tables. Decode splits a code into a device kind plus index, and each query function
 * switches on that kind. The overloads without a device use the engine's input, and all of them
 * return 0 or false when no device is available. Before a binding stores a new code, that code is
 * unbound from every active binding, so it ends up held by one binding only; KeyBindingColumn
 * picks which of the pair to take.
 */
#include "engine/core/InputActions.h"

#include <algorithm>

#include "engine/core/Debugger.h"
#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"

// Chooses which entry of a BoundCode pair SetValue unbinds: zero picks the first entry, anything
// else the second.
int32_t KeyBindingColumn = 0;

namespace {

enum class InputKind { None, Key, MouseButton, MouseAxis, JoystickAxis, JoystickButton };

struct DecodedInput {
    InputKind kind = InputKind::None;
    uint32_t index = 0;    // key, mouse button, mouse axis (0 x, 1 y, 2 wheel) or joystick
    uint32_t element = 0;  // joystick axis or button
    bool positive = false; // axis direction
};

// Negative codes stay None. The rest are ranged by ascending thresholds: keys, then mouse buttons,
// then mouse axes, and from kInputJoystickFirst upward the joystick number is the code divided by
// kInputJoystickFirst, minus one.
DecodedInput Decode(InputCode code) {
    DecodedInput d;
    if (code < 0) return d;
    if (code < kInputMouseButtonFirst) {
        d.kind = InputKind::Key;
        d.index = uint32_t(code);
    } else if (code < kInputMouseAxisFirst) {
        d.kind = InputKind::MouseButton;
        d.index = uint32_t(code - kInputMouseButtonFirst);
    } else if (code < kInputJoystickFirst) {
        d.kind = InputKind::MouseAxis;
        // Two codes per axis, the low bit giving the direction, so offset 5 means axis 2 (wheel),
        // positive; any larger offset is clamped to the wheel.
        int32_t offset = code - kInputMouseAxisFirst;
        d.index = uint32_t(std::min(offset / 2, 2));
        d.positive = (offset & 1) != 0;
    } else {
        d.index = uint32_t(code / kInputJoystickFirst - 1);
        // The low ten bits pick the joystick element; below kInputJoystickButtonSub they are axis
        // pairs like the mouse ones.
        int32_t sub = code & 0x3FF;
        if (sub < kInputJoystickButtonSub) {
            d.kind = InputKind::JoystickAxis;
            d.element = uint32_t(sub / 2);
            d.positive = (sub & 1) != 0;
        } else {
            d.kind = InputKind::JoystickButton;
            d.element = uint32_t(sub - kInputJoystickButtonSub);
        }
    }
    return d;
}

// The part of a signed value that lies in the asked direction.
float Directional(float v, bool positive) {
    // Gives the magnitude on the asked side only, so -0.3 read as negative gives 0.3 and read as
    // positive gives 0.
    if (positive) return v > 0.0f ? v : 0.0f;
    return v < 0.0f ? -v : 0.0f;
}

bool JoystickPresent(InputDevice* input, const DecodedInput& d) { return d.index < input->GetJoystickCount(); }

bool JoystickButtonValid(InputDevice* input, const DecodedInput& d) {
    return JoystickPresent(input, d) && d.element < uint32_t(kInputJoystickButtons);
}

InputDevice* EngineInput();

} // namespace

// Keys and buttons give exactly 0 or 1, and axes give a magnitude in [0, 1] for one direction.
float GetActionValue(InputDevice* input, InputCode code) {
    Debugger& log = Debugger::Instance();
    log.Log(1, "Key = %d", code);
    DecodedInput d = Decode(code);
    if (!input || d.kind == InputKind::None) return 0.0f;
    switch (d.kind) {
    case InputKind::Key:
        log.Log(1, "Key Step 1");
        return input->Held(d.index) ? 1.0f : 0.0f;
    case InputKind::MouseButton:
        log.Log(1, "Key Step 2");
        return input->MouseHeld(d.index) ? 1.0f : 0.0f;
    case InputKind::MouseAxis: {
        log.Log(1, "Key Step 3");
        const MouseState* mouse = input->GetMouseState();
        if (!mouse) return 0.0f;
        float movement;
        if (d.index == 0) {
            log.Log(1, "Key Step 4");
            movement = mouse->x;
        } else if (d.index == 1) {
            log.Log(1, "Key Step 5");
            movement = mouse->y;
        } else {
            log.Log(1, "Key Step 6");
            movement = mouse->wheel;
        }
        // The mouse delta is scaled by 0.1 and then clamped, so a movement of 4 gives 0.4 and a
        // movement of -25 gives -1, which reads as 1 for the negative code.
        float v = std::clamp(movement * 0.1f, -1.0f, 1.0f);
        return Directional(v, d.positive);
    }
    case InputKind::JoystickAxis: {
        log.Log(1, "Key Step 7");
        if (!JoystickPresent(input, d)) return 0.0f;
        log.Log(1, "Key Step 8");
        const float* axes = input->GetJoystick(d.index);
        return axes ? Directional(axes[d.element], d.positive) : 0.0f;
    }
    case InputKind::JoystickButton:
        log.Log(1, "Key Step 9");
        if (!JoystickButtonValid(input, d)) return 0.0f;
        return input->JoystickHeld(d.index, d.element) ? 1.0f : 0.0f;
    case InputKind::None:
        break;
    }
    return 0.0f;
}

// Since the threshold is 0.5, a mouse axis counts as down only from a movement of 5 in its
// direction.
bool IsActionDown(InputDevice* input, InputCode code) { return GetActionValue(input, code) >= 0.5f; }

// Only keys and buttons have edges, so axis codes and undecodable codes always return false.
bool WasActionPressed(InputDevice* input, InputCode code) {
    DecodedInput d = Decode(code);
    if (!input) return false;
    switch (d.kind) {
    case InputKind::Key:
        return input->Pressed(d.index);
    case InputKind::MouseButton:
        return input->MousePressed(d.index);
    case InputKind::JoystickButton:
        return JoystickButtonValid(input, d) && input->JoystickPressed(d.index, d.element);
    default:
        return false;
    }
}

bool WasActionReleased(InputDevice* input, InputCode code) {
    DecodedInput d = Decode(code);
    if (!input) return false;
    switch (d.kind) {
    case InputKind::Key:
        return input->Released(d.index);
    case InputKind::MouseButton:
        return input->MouseReleased(d.index);
    case InputKind::JoystickButton:
        return JoystickButtonValid(input, d) && input->JoystickReleased(d.index, d.element);
    default:
        return false;
    }
}

float GetActionValue(InputCode code) { return GetActionValue(EngineInput(), code); }
bool IsActionDown(InputCode code) { return IsActionDown(EngineInput(), code); }
bool WasActionPressed(InputCode code) { return WasActionPressed(EngineInput(), code); }
bool WasActionReleased(InputCode code) { return WasActionReleased(EngineInput(), code); }

// --- bindings ---

ActionBinding::ActionBinding() {
    SharedString none("None");
    primary.name = none;
    secondary.name = none;
}

ActionBinding::~ActionBinding() { widget = nullptr; }

// The value is read as a pair of BoundCode, and the chosen entry's code is taken out of every
// active binding before the change is marked.
void ActionBinding::SetValue(const void* value) {
    if (!value) return;
    const BoundCode* pair = static_cast<const BoundCode*>(value);
    UnbindInputCode(pair[KeyBindingColumn != 0 ? 1 : 0].code);
    MarkChanged();
}

void ActionBinding::Assign(const BoundCode (&pair)[2]) {
    // SetValue clears any matching entry in the active bindings, and that may include the entries
    // pair refers to. The copy keeps the new codes, and they are stored only after that unbind has
    // run.
    const BoundCode copy[2] = {pair[0], pair[1]};
    SetValue(copy);
    primary = copy[0];
    secondary = copy[1];
}

namespace {

struct BindingTables {
    // Constructed in set order on first use, destroyed in reverse order at exit.
    ActionBinding sets[kActionSetCount][kControlSchemeCount];
    // Indexed by set number starting at 1, so slot 0 stays null. For sets 1 to 12 that exist, the
    // slot points at the set's first scheme.
    ActionBinding* active[kActionSetCount + 1] = {};

    BindingTables() {
        for (int32_t set = 1; set <= kActionSetCount; ++set)
            if (HasActivePointer(set)) active[set] = &sets[set - 1][0];
    }
    static bool HasActivePointer(int32_t set) { return set >= 1 && set <= 12; }
};

BindingTables& Tables() {
    // Built on the first call, so the tables exist before any lookup whatever the order of static
    // initialisation.
    static BindingTables tables;
    return tables;
}

// The order in which UnbindInputCode walks the active records.
constexpr int32_t kUnbindOrder[] = {3, 1, 2, 4, 5, 6, 11, 12, 8, 10, 7};

} // namespace

// Set numbers start at 1, and the result points at that set's kControlSchemeCount bindings.
ActionBinding* ActionBindingSet(int32_t set) {
    if (set < 1 || set > kActionSetCount) return nullptr;
    return Tables().sets[set - 1];
}

ActionBinding** ActiveBindingSlot(int32_t set) {
    if (!BindingTables::HasActivePointer(set)) return nullptr;
    return &Tables().active[set];
}

ActionBinding* ActiveBinding(int32_t set) {
    ActionBinding** slot = ActiveBindingSlot(set);
    return slot ? *slot : nullptr;
}

// Only the sets listed in kUnbindOrder are searched. The name for a cleared entry is fetched once,
// when the first match turns up, and falls back to "None" when there is no device.
void UnbindInputCode(InputDevice* input, InputCode code) {
    SharedString noneName;
    bool named = false;
    for (int32_t set : kUnbindOrder) {
        ActionBinding* binding = ActiveBinding(set);
        if (!binding) continue;
        for (int32_t entry = 0; entry < 2; ++entry) {
            BoundCode& bound = binding->GetEntry(entry);
            if (bound.code != code) continue;
            if (!named) {
                noneName = input ? input->GetKeyName(kInputNone) : SharedString("None");
                named = true;
            }
            bound.code = kInputNone;
            bound.name = noneName;
        }
    }
}

void UnbindInputCode(InputCode code) { UnbindInputCode(EngineInput(), code); }

namespace {
// Declared near the top so the wrappers can call it. It returns null when there is no engine, and
// every query then gives 0 or false.
InputDevice* EngineInput() {
    ZKEngine* engine = ZKEngine::Get();
    return engine ? engine->input : nullptr;
}
} // namespace
