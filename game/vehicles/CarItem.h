#pragma once
// Everything a car carries besides its passengers: one weapon and a list of specials. Items are
// made once and recycled through the pool of their kind.
#include <cstdint>

#include "engine/core/SharedString.h"

class Camera;
class ItemPool;
class PhysicsGeom;
class TextureHandle;
class Vehicle;
struct VehicleControls;

// What a computer driver sees of its target when it decides whether to use its weapon.
struct DriverShot {
    float distance = 0.0f;
    // Cosine between the car's nose and the way to the target (1 dead ahead, -1 behind).
    float aim = 1.0f;
    float speed = 0.0f;
    // Seconds since the driver's last shot.
    float sinceShot = 0.0f;
    // False while the driver wanders: held weapons keep what they do.
    bool armed = true;
    PhysicsGeom* target = nullptr;
};

class CarItem {
public:
    CarItem();
    virtual ~CarItem();
    CarItem(const CarItem&) = delete;
    CarItem& operator=(const CarItem&) = delete;

    // Null detaches; a detached pooled item goes back to its pool, which then owns it.
    virtual void Attach(Vehicle* car);
    // The item reads its buttons in its car's controls record and acts (the player's controller
    // calls it every frame after handing the record over).
    virtual void Trigger() {}
    virtual void Update(float /*dt*/) {}
    // Draws the item on the car or its aiming aid.
    virtual void Draw(const Camera& /*camera*/) {}
    // Draws the item's full-screen effect; false hides the HUD.
    virtual bool DrawOverlay() { return true; }
    // A computer driver's use of the item as its weapon: the item takes its aim from what the
    // driver sees (a missile's target, a grenade's fuse) and presses its buttons in the driver's
    // record (`fire` for a shot, `fireHeld` for a held weapon). True when the driver triggers the
    // item once it has handed that record over; false leaves the item as it is. An item no
    // driver can aim presses nothing.
    virtual bool AimForDriver(const DriverShot& /*shot*/, VehicleControls& /*wanted*/) { return false; }
    // A weapon held on by its driver stops.
    virtual void CeaseFire() {}

    Vehicle* owner = nullptr;
    TextureHandle* hudIcon = nullptr;
    // Ammunition, charges or seconds left, shown beside the icon.
    SharedString hudText;
    uint8_t active = 0;
    // At most one exclusive item per car; it keeps the front of the special list.
    uint8_t exclusive = 0;
    // The car's own special: never removed when used up or at a respawn.
    uint8_t permanent = 0;
    // A detached item goes back to its pool; otherwise a removed item is destroyed.
    uint8_t pooled = 1;
    int32_t hornMarker = 0;
    // The pool a detached item returns to (set when taken from it); null for none.
    ItemPool* pool = nullptr;
};

// Weapon kinds; also the order of their network channels from 34 down (see ItemEvents.h).
enum WeaponKind : int32_t {
    WeaponNone = 0,
    WeaponFlamer = 1,
    WeaponGrenade = 2,
    WeaponChainGun = 3,
    WeaponMissile = 4,
    WeaponRocket = 5,
};

class Weapon : public CarItem {
public:
    explicit Weapon(int32_t kind);
    void Attach(Vehicle* car) override;

    Vehicle* car = nullptr;
    int32_t weaponKind = WeaponNone;
    TextureHandle* weaponIcon = nullptr;
    // What is left to fire; a weapon that reaches 0 is dropped by its car.
    float ammo = -1.0f;

private:
    int32_t kind_;
};

class CarSpecial : public CarItem {
public:
    // The effect begins / ends.
    virtual void Start() {}
    virtual void Stop() {}
    // Announces the use to the other players (in a network game), then starts the effect.
    void Use();
    void StopUse();
    // Where this special sits in its car's list; -1 when detached or not found.
    int32_t IndexInOwner() const;
    // A used-up special that is not permanent ends itself.
    void UsedUp();
    // The shortest time between two uses the special allows (its reload); 0 for none.
    virtual float UseInterval() const { return 0.0f; }
};
