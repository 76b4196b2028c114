/*
 * Tests how input codes are read as action values and flags, and how the per-action binding
 * records are kept. The main test runs a table of rows, each filling a fresh fake device and
 * checking value, down, pressed and released for one code across keys, mouse buttons, mouse axes,
 * wheel and joystick axes and buttons. The binding tests share global state (the binding sets,
 * their active pointers and KeyBindingColumn), so each starts with ResetBindings. The last one
 * also clears its pointer to a local and resets again, so later tests do not see its changes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/InputActions.h"
#include "tests/support/FakeInputDevice.h"
#include "tests/support/TestSupport.h"

namespace {

using testing_support::FakeInputDevice;

// One row of the table: a label for failure traces, a setup that fills the device, the code
// queried, and the expected value and edge flags. The expected down state is not stored; it is
// derived from value.
struct QueryCase {
    const char* what;
    std::function<void(FakeInputDevice&)> setup;
    InputCode code;
    float value;
    bool pressed;
    bool released;
};

// Only the first three axes are set; every other joystick member keeps its default.
FakeInputDevice::Joystick Stick(float x, float y, float z) {
    FakeInputDevice::Joystick j;
    j.axes[0] = x;
    j.axes[1] = y;
    j.axes[2] = z;
    return j;
}

} // namespace

// Every kind of input code answered by the four questions, in one table.
TEST(InputActions, QueriesAcrossInputKinds) {
    auto none = [](FakeInputDevice&) {};
    // Shared by the joystick axis rows. Axis codes come in pairs from 0x400, negative then
    // positive, so x -0.5 reads 0.5 on 0x400 and 0 on 0x401, and y 0.75 reads 0.75 on 0x403.
    auto oneStick = [](FakeInputDevice& in) { in.joysticks.push_back(Stick(-0.5f, 0.75f, 1.0f)); };
    const QueryCase cases[] = {
        {"no binding, everything active", [](FakeInputDevice& in) {
             // Code -1 must read nothing even with a key, a mouse button and a mouse axis all
             // active.
             in.held = {0};
             in.pressed = {0};
             in.mouse.buttons[0] = 1;
             in.mouse.x = -50;
         }, -1, 0.0f, false, false},
        {"key held", [](FakeInputDevice& in) { in.held = {70}; }, 70, 1.0f, false, false},
        {"key pressed this frame", [](FakeInputDevice& in) { in.held = {70}; in.pressed = {70}; }, 70, 1.0f, true, false},
        {"key released this frame", [](FakeInputDevice& in) { in.released = {70}; }, 70, 0.0f, false, true},
        {"other key held", [](FakeInputDevice& in) { in.held = {71}; }, 70, 0.0f, false, false},
        {"mouse button held", [](FakeInputDevice& in) { in.mouse.buttons[1] = 1; }, 0x101, 1.0f, false, false},
        {"mouse button pressed", [](FakeInputDevice& in) { in.mouse.buttons[0] = 1; in.mousePressed = {0}; }, 0x100, 1.0f, true, false},
        {"mouse button released", [](FakeInputDevice& in) { in.mouseReleased = {7}; }, 0x107, 0.0f, false, true},
        {"mouse 5 left reads left", [](FakeInputDevice& in) { in.mouse.x = -5; }, 0x108, 0.5f, false, false},
        {"mouse 5 left reads no right", [](FakeInputDevice& in) { in.mouse.x = -5; }, 0x109, 0.0f, false, false},
        {"mouse 30 left clamps", [](FakeInputDevice& in) { in.mouse.x = -30; }, 0x108, 1.0f, false, false},
        {"mouse right", [](FakeInputDevice& in) { in.mouse.x = 3; }, 0x109, 0.3f, false, false},
        {"mouse up is negative y", [](FakeInputDevice& in) { in.mouse.y = -7; }, 0x10A, 0.7f, false, false},
        {"mouse down", [](FakeInputDevice& in) { in.mouse.y = 20; }, 0x10B, 1.0f, false, false},
        {"wheel negative", [](FakeInputDevice& in) { in.mouse.wheel = -120; }, 0x10C, 1.0f, false, false},
        {"wheel positive", [](FakeInputDevice& in) { in.mouse.wheel = 4; }, 0x10D, 0.4f, false, false},
        {"high mouse axis codes read the wheel", [](FakeInputDevice& in) { in.mouse.wheel = 2; }, 0x3FF, 0.2f, false, false},
        {"joystick x negative", oneStick, 0x400, 0.5f, false, false},
        {"joystick x positive is 0", oneStick, 0x401, 0.0f, false, false},
        {"joystick y positive", oneStick, 0x403, 0.75f, false, false},
        {"joystick z positive", oneStick, 0x405, 1.0f, false, false},
        {"second joystick missing", oneStick, 0x802, 0.0f, false, false},
        {"no joystick at all", none, 0x400, 0.0f, false, false},
        {"joystick button held", [](FakeInputDevice& in) {
             // Joystick 0's buttons start at 0x406, after its six axis codes, so button 0 is 0x406
             // and button 2 is 0x408.
             in.joysticks.push_back(Stick(0, 0, 0));
             in.joysticks[0].held = {0};
         }, 0x406, 1.0f, false, false},
        {"joystick button pressed", [](FakeInputDevice& in) {
             in.joysticks.push_back(Stick(0, 0, 0));
             in.joysticks[0].held = {31};
             in.joysticks[0].pressed = {31};
         }, 0x406 + 31, 1.0f, true, false},
        {"joystick button released", [](FakeInputDevice& in) {
             in.joysticks.push_back(Stick(0, 0, 0));
             in.joysticks[0].released = {2};
         }, 0x408, 0.0f, false, true},
        {"second joystick button", [](FakeInputDevice& in) {
             in.joysticks.push_back(Stick(0, 0, 0));
             // Joystick 1's codes start at 0x800, so its button 1 is 0x800 + 6 + 1 = 0x807.
             in.joysticks.push_back(Stick(0, 0, 0));
             in.joysticks[1].held = {1};
             in.joysticks[1].pressed = {1};
         }, 0x807, 1.0f, true, false},
        {"stored button beyond the device's buttons", [](FakeInputDevice& in) {
             in.joysticks.push_back(Stick(0, 0, 0));
             // Button 32 is beyond the range this row expects a device to report, so 0x406 + 32
             // must read 0 with no flags even though every set holds it.
             in.joysticks[0].held = {32};
             in.joysticks[0].pressed = {32};
             in.joysticks[0].released = {32};
         }, 0x406 + 32, 0.0f, false, false},
        {"axis never presses", [](FakeInputDevice& in) {
             // The axis is fully deflected and button 0 is marked pressed, yet an axis code must
             // report pressed as false.
             in.joysticks.push_back(Stick(-1, 0, 0));
             in.joysticks[0].pressed = {0};
         }, 0x400, 1.0f, false, false},
        {"mouse axis never presses", [](FakeInputDevice& in) {
             in.mouse.x = -100;
             in.mousePressed = {0};
         }, 0x108, 1.0f, false, false},
    };
    // Each row gets its own device, so nothing set by one row can leak into the next.
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeInputDevice in;
        c.setup(in);
        EXPECT_NEAR(GetActionValue(&in, c.code), c.value, 1e-6f);
        // Down is expected exactly when the value reaches 0.5. The mouse x of -5 reads 0.5 and
        // counts as down, while x of 3 reads 0.3 and does not.
        EXPECT_EQ(IsActionDown(&in, c.code), c.value >= 0.5f);
        EXPECT_EQ(WasActionPressed(&in, c.code), c.pressed);
        EXPECT_EQ(WasActionReleased(&in, c.code), c.released);
    }
}

TEST(InputActions, WithoutDeviceNothingIsDown) {
    // With no device, every code, including -1, reads 0 and raises no flag.
    for (InputCode code : {-1, 0, 70, 0x100, 0x108, 0x400, 0x406}) {
        EXPECT_EQ(GetActionValue(nullptr, code), 0.0f);
        EXPECT_FALSE(IsActionDown(nullptr, code));
        EXPECT_FALSE(WasActionPressed(nullptr, code));
        EXPECT_FALSE(WasActionReleased(nullptr, code));
    }
}

TEST(InputActions, CodeBuilders) {
    // The results fit 0x108 + axis*2 + positive for the mouse, for example 1*2 + 1 gives 0x10B.
    // For joysticks they fit a joystick base (0x400, 0x800) + axis*2 + positive.
    EXPECT_EQ(MouseAxisCode(0, false), 0x108);
    EXPECT_EQ(MouseAxisCode(1, true), 0x10B);
    EXPECT_EQ(MouseButtonCode(3), 0x103);
    EXPECT_EQ(JoystickAxisCode(0, 1, false), 0x402);
    EXPECT_EQ(JoystickAxisCode(1, 0, true), 0x801);
    EXPECT_EQ(JoystickButtonCode(0, 0), 0x406);
}

TEST(InputActions, TraceLinesStayBelowTheDefaultLevel) {
    // With capture set to level 0, a single key query must add no lines.
    testing_support::LogCapture log(0);
    FakeInputDevice in;
    GetActionValue(&in, 70);
    EXPECT_TRUE(log.Lines().empty());
}

namespace {

// Puts every active pointer back on scheme 0 and clears all records.
void ResetBindings() {
    // Each set holds kControlSchemeCount records. Every primary and secondary goes back to code
    // kInputNone named "None".
    for (int32_t set = 1; set <= kActionSetCount; ++set) {
        ActionBinding* records = ActionBindingSet(set);
        for (int32_t k = 0; k < kControlSchemeCount; ++k) {
            records[k].primary = BoundCode{kInputNone, SharedString("None")};
            records[k].secondary = BoundCode{kInputNone, SharedString("None")};
        }
        // Not every set has an active slot; where one exists, it is pointed at scheme 0.
        if (ActionBinding** slot = ActiveBindingSlot(set)) *slot = &records[0];
    }
    // KeyBindingColumn is reset too, because SetValue reads it to choose which entry of a pair it
    // acts on.
    KeyBindingColumn = 0;
}

} // namespace

TEST(ActionBindings, NewRecordsAndActivePointers) {
    ActionBinding fresh;
    EXPECT_EQ(fresh.primary.code, -1);
    EXPECT_EQ(fresh.secondary.code, -1);
    EXPECT_EQ(fresh.primary.name, "None");
    EXPECT_EQ(fresh.secondary.name, "None");
    EXPECT_EQ(&fresh.GetEntry(0), &fresh.primary);
    EXPECT_EQ(&fresh.GetEntry(1), &fresh.secondary);
    // Index 0 gives the primary entry; any other index, including a negative one, gives the
    // secondary.
    EXPECT_EQ(&fresh.GetEntry(-3), &fresh.secondary);

    ResetBindings();
    int withPointer = 0;
    for (int32_t set = 1; set <= kActionSetCount; ++set) {
        ASSERT_NE(ActionBindingSet(set), nullptr);
        if (ActiveBindingSlot(set)) {
            ++withPointer;
            EXPECT_EQ(ActiveBinding(set), &ActionBindingSet(set)[0]);
        }
    }
    // Twelve sets have an active pointer; sets 0 and 13 to 15 have no slot.
    EXPECT_EQ(withPointer, 12);
    for (int32_t set : {0, 13, 14, 15}) EXPECT_EQ(ActiveBindingSlot(set), nullptr) << set;
    // Set numbers start at 1; 0 and 15 give no record array.
    EXPECT_EQ(ActionBindingSet(0), nullptr);
    EXPECT_EQ(ActionBindingSet(15), nullptr);
}

TEST(ActionBindings, UnbindClearsEveryActiveEntryWithTheCode) {
    ResetBindings();
    FakeInputDevice in;
    // Scheme 1 active for the left action; scheme 0 stays for the others.
    *ActiveBindingSlot(kActionLeft) = &ActionBindingSet(kActionLeft)[1];
    // Only scheme 1 of the left action is active, so its scheme 0 copy is the inactive case.
    ActionBindingSet(kActionLeft)[1].primary = {0x108, SharedString("Mouse left")};
    ActionBindingSet(kActionLeft)[0].primary = {0x108, SharedString("Mouse left")}; // inactive
    ActionBindingSet(kActionUp)[0].secondary = {0x108, SharedString("Mouse left")};
    ActionBindingSet(7)[0].primary = {5, SharedString("F")};
    ActionBindingSet(9)[0].primary = {0x108, SharedString("Mouse left")}; // active, never unbound

    UnbindInputCode(&in, 0x108);

    // A cleared entry gets code -1 and the name "Unbound", unlike a fresh entry, which is named
    // "None".
    EXPECT_EQ(ActionBindingSet(kActionLeft)[1].primary.code, -1);
    EXPECT_EQ(ActionBindingSet(kActionLeft)[1].primary.name, "Unbound");
    EXPECT_EQ(ActionBindingSet(kActionUp)[0].secondary.code, -1);
    EXPECT_EQ(ActionBindingSet(kActionUp)[0].secondary.name, "Unbound");
    // The inactive scheme 0 record keeps the code, so only active records are searched.
    EXPECT_EQ(ActionBindingSet(kActionLeft)[0].primary.code, 0x108);
    EXPECT_EQ(ActionBindingSet(9)[0].primary.code, 0x108);
    // Entries with other codes are left untouched, names included.
    EXPECT_EQ(ActionBindingSet(7)[0].primary.code, 5);
    EXPECT_EQ(ActionBindingSet(7)[0].primary.name, "F");
}

TEST(ActionBindings, SetValueTakesTheCodeFromOtherActionsAndArmsTheSave) {
    ResetBindings();
    ActionBindingSet(kActionRight)[0].primary = {73, SharedString("Right")};
    ActionBindingSet(kActionDown)[0].secondary = {71, SharedString("Down")};

    // Bind Right arrow as the left action's primary: the right action loses it.
    BoundCode pair[2] = {{73, SharedString("Right")}, {kInputNone, SharedString("None")}};
    // Column 0 makes the pair's first entry, code 73, the one being bound. The right action's
    // primary, which held 73, is then cleared.
    KeyBindingColumn = 0;
    float countdown = 0.0f;
    // SetValue sets the countdown this points at to 1.0, which arms a save.
    ActionBindingSet(kActionLeft)[0].saveCountdown = &countdown;
    ActionBindingSet(kActionLeft)[0].SetValue(pair);
    EXPECT_EQ(ActionBindingSet(kActionRight)[0].primary.code, -1);
    EXPECT_EQ(countdown, 1.0f);

    // The secondary column names the code that changes.
    countdown = -3.0f;
    BoundCode pair2[2] = {{73, SharedString("Right")}, {71, SharedString("Down")}};
    // With column 1, the second entry, code 71, is the one bound, so the down action's secondary
    // loses it.
    KeyBindingColumn = 1;
    ActionBindingSet(kActionLeft)[0].SetValue(pair2);
    EXPECT_EQ(ActionBindingSet(kActionDown)[0].secondary.code, -1);
    EXPECT_EQ(countdown, 1.0f);

    // A null pair must leave everything as it was.
    ActionBindingSet(kActionLeft)[0].SetValue(nullptr); // ignored
    // The countdown is a local, so the pointer is cleared before the test returns and leaves
    // scope.
    ActionBindingSet(kActionLeft)[0].saveCountdown = nullptr;
    ResetBindings();
}
