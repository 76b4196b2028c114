#pragma once
// What a driver asks of its car: the four driver inputs, look back and the item buttons, one
// plain record that every driver hands over whole through `Vehicle::ApplyControls` (the player's
// controller, AI drivers, a remote player's snapshot). The car keeps the record until the next
// one replaces it: its drive update reads it after the frame's physics sub-steps without
// clearing it, so a driver that drives hands a record every frame and one that lets go hands
// the empty record. The chase camera reads look back after the world update.
struct VehicleControls {
    float throttle = 0.0f;   // 0..1
    float brake = 0.0f;      // 0..1
    float steerInput = 0.0f; // -1..1: positive as the steer-left action gives it
    float handbrake = 0.0f;  // 0..1
    bool lookBack = false;
    // The item buttons: `fire` and `special` are true in the frame their button goes down, the
    // held ones while it is down; `confirm` locks a missile on what its sight holds.
    bool fire = false;
    bool fireHeld = false;
    bool special = false;
    bool specialHeld = false;
    bool confirm = false;
};
