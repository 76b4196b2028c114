/*
 * Runs the shared weapon base and the flamer and chain gun, and wires all five kinds to their item
 * pools and network channels. Each frame the car's controller calls Trigger, which turns the fire
 * button into StartFiring or StopFiring; these send a switch event on the kind's channel and
 * change the local state at once, and Update then moves the flame or spins the barrels, shoots and
 * spends ammunition. On other machines the channel handlers decode the relayed frame, find the car
 * by its network player id and call Receive, which changes the firing state without sending
 * anything. Flamer and chain gun events for the local player's own car are dropped, while the
 * launcher events act on every car, the sender's included.
 */
#include "game/vehicles/Weapons.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/audio/AudioDevice.h"
#include "engine/net/ZKClient.h"
#include "engine/render/Mesh.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/MeshFactory.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/TextureFactory.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/ItemEvents.h"
#include "game/vehicles/Launchers.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/GameSession.h"


namespace {

// What the weapons ask of their car.
CarItem* WeaponSlot(const Vehicle& car) { return car.items.weapon; }
int32_t PlayerIdOf(const Vehicle& car) { return car.network.networkPlayerId; }

Matrix4 TurnOf(const Vehicle& car) { return car.GetOrientation().ToMatrix(); }

// Each axis is drawn on its own, so the offset lies in a cube, not a sphere.
Vector3 RandomIn(float lo, float hi) { return Vector3(RandomFloat(lo, hi), RandomFloat(lo, hi), RandomFloat(lo, hi)); }

// A case's throw: up and to the right of the gun, at 100 units a second.
Vector3 CaseVelocity(const Matrix4& turn, float scatter) {
    // The direction is normalised before turning, so the speed stays 100 whatever the scatter;
    // with no scatter it is (0.447, 0.894, 0) in the car's frame, and TransformNormal applies only
    // the car's turn.
    return turn.TransformNormal((Vector3(0.5f, 1.0f, 0.0f) + RandomIn(-scatter, scatter)).Normalized()) * 100.0f;
}

// The car of a received event that is not the local player's own (whose echo is ignored).
Vehicle* RemoteCar(VehicleContext& context, int32_t playerId) {
    Vehicle* car = Vehicle::FindByNetworkPlayerId(context, playerId);
    // Null both when no car has that id and when the id is the local player's, whose switch was
    // already applied when it was sent.
    return car && !car->IsLocalPlayerCar() ? car : nullptr;
}

} // namespace

template <class Kind>
Kind* WeaponOf(const Vehicle* car) {
    // Null for a null car, an empty slot or a weapon of another kind.
    return car ? dynamic_cast<Kind*>(WeaponSlot(*car)) : nullptr;
}
// Instantiated here for the five kinds only, so other files can call WeaponOf for them without
// seeing its body.
template FlamerWeapon* WeaponOf<FlamerWeapon>(const Vehicle*);
template ChainGunWeapon* WeaponOf<ChainGunWeapon>(const Vehicle*);
template GrenadeWeapon* WeaponOf<GrenadeWeapon>(const Vehicle*);
template MissileWeapon* WeaponOf<MissileWeapon>(const Vehicle*);
template RocketWeapon* WeaponOf<RocketWeapon>(const Vehicle*);

// ---------------------------------------------------------------------------------------------
// What the kinds share

GameWeapon::GameWeapon(VehicleContext& context_, int32_t kind, const char* activeSound, const char* hudIconName)
    : Weapon(kind), context(context_) {
    activeVoice = Voice(activeSound);
    if (context.engine.renderer) {
        weaponIcon = TextureFactory::Instance().GetByName(SharedString::Format("%s", hudIconName), true);
        // Both fields hold the same texture, and only weaponIcon is deleted by the destructor.
        hudIcon = weaponIcon;
    }
}

GameWeapon::~GameWeapon() { delete weaponIcon; }

void GameWeapon::Attach(Vehicle* newCar) {
    Weapon::Attach(newCar);
    // The base attach comes first: PlayAtCar does nothing until car is set.
    if (newCar) PlayAtCar(activeVoice);
}

AudioVoice* GameWeapon::Voice(const char* file, float maximum) {
    return SharedGunEffects(context).MakeVoice(SharedString::Format("Audio\\%s", file), 100.0f, maximum);
}

void GameWeapon::PlayAtCar(AudioVoice* voice) {
    // A weapon without sound or without a car plays nothing.
    if (!voice || !car) return;
    voice->SetPosition(car->GetPosition());
    voice->Play(false);
}

bool GameWeapon::AmmoUnlimited() const {
    // A kind outside the session's switch array counts as limited.
    return weaponKind >= 0 && weaponKind < int32_t(std::size(context.session.unlimitedAmmo)) &&
           context.session.unlimitedAmmo[weaponKind] != 0;
}

void GameWeapon::UseAmmo(float amount) {
    if (AmmoUnlimited()) return;
    ammo = std::max(ammo - amount, 0.0f);
}

bool GameWeapon::Send(const uint8_t* frame, int32_t size) {
    if (!context.client) return false;
    // Callers use the false return to act locally, as the chain gun does with its start voice.
    context.client->Send(frame, uint32_t(size), 0.0f, false, true, true);
    return true;
}

bool GameWeapon::FireHeld() const { return car && car->controls.fireHeld; }
bool GameWeapon::FirePressed() const { return car && car->controls.fire; }

PhysicsGeom* GameWeapon::CollisionOwner() const { return car ? car->ChassisGeom() : nullptr; }

void GameWeapon::ShowAmmo() { hudText.FormatInPlace("%d", int32_t(ammo)); }

void GameWeapon::DrawOnCar(D3D8Mesh* mesh, const Matrix4& local) const {
    RenderFacility* facility = context.engine.renderer;
    // Without a renderer nothing is drawn.
    if (facility) RenderMeshAt(*facility->GetMatrixStack(), mesh, local);
}

// ---------------------------------------------------------------------------------------------
// Flamer

FlamerWeapon::FlamerWeapon(VehicleContext& context_)
    : GameWeapon(context_, WeaponFlamer, "Flamer_Active.WAV", "Hud_Flamer.ZKT"), flame(context_) {}

void FlamerWeapon::Attach(Vehicle* newCar) {
    // On leaving a car the flame is stopped directly, not through StopFiring, so no switch event
    // goes out for a weapon returning to its pool.
    if (!newCar) {
        flame.Release();
        flame.StopFiring();
        flame.owner = nullptr;
    }
    GameWeapon::Attach(newCar);
    if (!newCar) return;
    flame.Activate();
    flame.owner = CollisionOwner();
    // A weapon taken from the pool always starts full.
    ammo = FullAmmo;
}

void FlamerWeapon::Announce(bool on) {
    if (!car) return;
    uint8_t frame[WeaponSwitchEvent::FrameSize];
    EncodeWeaponSwitch(FlamerChannel, WeaponSwitchEvent{PlayerIdOf(*car), on ? 1 : 0}, frame);
    Send(frame, WeaponSwitchEvent::FrameSize);
}

void FlamerWeapon::Trigger() {
    if (FireHeld()) {
        StartFiring();
    } else {
        StopFiring();
    }
}

void FlamerWeapon::StartFiring() {
    if (!car || car->IsWrecked() || ammo <= 0.0f) {
        StopFiring();
        return;
    }
    // The Burning guard keeps a held button from sending an event every frame.
    if (Burning()) return;
    Announce(true);
    flame.StartFiring();
}

void FlamerWeapon::StopFiring() {
    // Only a burning flamer announces the stop, so a released button sends nothing frame after
    // frame.
    if (!Burning()) return;
    Announce(false);
    flame.StopFiring();
}

void FlamerWeapon::Update(float dt) {
    if (!car) return;
    if (car->IsWrecked()) StopFiring();
    if (Burning()) {
        // The muzzle follows the car: its position plus the car-space flamer point turned by the
        // car.
        flame.muzzle = car->GetPosition() + TurnOf(*car).TransformNormal(car->Definition().flamerPoint);
        flame.orientation = car->GetOrientation();
        flame.carrierVelocity = car->GetLinearVelocity();
        if (!AmmoUnlimited()) {
            // Spending is done here, not through UseAmmo, because hitting zero must stop the
            // flame; at 20 a second a full 250 lasts 12.5 s of burning.
            ammo -= AmmoPerSecond * dt;
            if (ammo < 0.0f) {
                ammo = 0.0f;
                StopFiring();
            }
        }
    }
    ShowAmmo();
}

void FlamerWeapon::Receive(const WeaponSwitchEvent& event) {
    if (event.on == 0) {
        flame.StopFiring();
    } else if (!Burning()) {
        flame.StartFiring();
    }
}

// ---------------------------------------------------------------------------------------------
// Chain gun

ChainGunWeapon::ChainGunWeapon(VehicleContext& context_)
    : GameWeapon(context_, WeaponChainGun, "Chain_Active.WAV", "Hud_ChainGun.ZKT"), muzzleFlash(context_) {
    startVoice = Voice("Chain_Start.WAV");
    // The firing loop reaches farther than the default 250.
    fireVoice = Voice("Chain_Fire.WAV", 500.0f);
    endVoice = Voice("Chain_End.WAV");
    if (context.engine.renderer) {
        mesh = MeshFactory::Instance().GetByName(SharedString("Models\\Chaingun.ZKM"), true);
        // The barrels point along -z; the flash sits at their end.
        if (mesh) muzzleOffset = Vector3(0.0f, 0.0f, std::min(mesh->Bounds().Min().z, 0.0f));
    }
    BulletTrail::LoadImpactResources(context);
    ShellEjector::Load(context);
}

ChainGunWeapon::~ChainGunWeapon() {
    ReleaseCasing();
    delete mesh;
}

void ChainGunWeapon::ReleaseCasing() {
    // Nulled after release so a second call does nothing.
    if (casing) casing->Release();
    casing = nullptr;
}

void ChainGunWeapon::Attach(Vehicle* newCar) {
    if (!newCar) {
        if (fireVoice) fireVoice->StopAndRewind();
        ReleaseCasing();
    }
    GameWeapon::Attach(newCar);
    if (!newCar) return;
    // Resets the slide, spin and barrel angle so a pooled gun starts retracted and still.
    ammo = FullAmmo;
    firing = 0;
    extend = 0.0f;
    spin = 0.0f;
    barrelAngle = 0.0f;
}

void ChainGunWeapon::Trigger() {
    if (FireHeld()) {
        StartFiring();
    } else {
        StopFiring();
    }
}

void ChainGunWeapon::StartFiring() {
    if (!car || car->IsWrecked() || ammo <= 0.0f) {
        StopFiring();
        return;
    }
    if (firing) return;
    uint8_t frame[WeaponSwitchEvent::FrameSize];
    EncodeWeaponSwitch(ChainGunChannel, WeaponSwitchEvent{PlayerIdOf(*car), 1}, frame);
    // Without a client the start voice plays here; with one only the event goes out.
    if (!Send(frame, WeaponSwitchEvent::FrameSize)) PlayAtCar(startVoice);
    firing = 1;
}

void ChainGunWeapon::StopFiring() {
    if (!firing) return;
    if (car) {
        uint8_t frame[WeaponSwitchEvent::FrameSize];
        EncodeWeaponSwitch(ChainGunChannel, WeaponSwitchEvent{PlayerIdOf(*car), 0}, frame);
        Send(frame, WeaponSwitchEvent::FrameSize);
    }
    // Bullets do not stop at once: spin winds down in Update.
    firing = 0;
}

void ChainGunWeapon::Update(float dt) {
    if (!car) return;
    // The gun slides out from point A to point B over one second.
    extend = std::min(extend + dt, 1.0f);
    if (car->IsWrecked()) StopFiring();
    const float before = spin;
    if (firing) {
        // From rest, spin reaches FiringSpin after 0.5 s and full spin after 4 s.
        spin += SpinUp * dt;
    } else {
        // Slows by a 2·dt share per frame, about 3% at 16 ms, taking roughly a second from full
        // spin down to FiringSpin.
        spin -= spin * std::max(0.0f, 2.0f * dt);
    }
    // The clamp also stops a frame longer than 0.5 s from driving spin negative.
    spin = std::clamp(spin, 0.0f, 1.0f);
    if (before < FiringSpin && spin >= FiringSpin) {
        if (fireVoice) fireVoice->Play(true);
        // Zeroed clocks make the first Shoot fire one bullet and one case at once.
        shotClock = 0.0f;
        shellClock = 0.0f;
    } else if (before > FiringSpin && spin <= FiringSpin) {
        if (fireVoice) fireVoice->StopAndRewind();
        PlayAtCar(endVoice);
        ReleaseCasing();
    }
    const Matrix4 turn = TurnOf(*car);
    const Vector3 position = car->GetPosition();
    const CarDefinition& definition = car->Definition();
    if (spin > FiringSpin) {
        // Fire rate follows spin: at full spin one bullet every 0.01 s, 100 a second; at half spin
        // 50.
        shotClock += dt * spin;
        shellClock += dt * spin;
        Shoot(turn, position + turn.TransformNormal(definition.chaingunPointB));
    }
    muzzleFlash.SetPosition(position + turn.TransformNormal(definition.chaingunPointB + muzzleOffset),
                            spin > FiringSpin ? 1.0f : 0.0f);
    muzzleFlash.Update(dt);
    // At full spin the barrels turn 25 times a second.
    barrelAngle += 2.0f * Pi * spin * 25.0f * dt;
    if (fireVoice) fireVoice->SetPosition(position);
    ShowAmmo();
}

void ChainGunWeapon::Shoot(const Matrix4& turn, const Vector3& muzzle) {
    // Each new case replaces the previous one, which is released, once every 0.25 s of scaled
    // time.
    while (shellClock >= 0.0f) {
        ReleaseCasing();
        casing = ShellCasing::Create(context, muzzle, CaseVelocity(turn, 0.125f));
        shellClock -= CaseInterval;
    }
    const Vector3 forward = turn.TransformNormal(Vector3(0.0f, 0.0f, -1.0f));
    PhysicsGeom* owner = CollisionOwner();
    // The clock is spent in whole intervals: at 0.012 two bullets leave and it ends at -0.008.
    while (shotClock >= 0.0f) {
        // The up-down spread runs from -0.025 to 0.075, so bullets lean upward; the other two axes
        // are symmetric around the -z forward.
        const Vector3 spread(RandomFloat(-0.075f, 0.075f), RandomFloat(-0.025f, 0.075f), RandomFloat(-0.075f, 0.075f));
        BulletTrail::Fire(context, owner, muzzle, (forward + spread).Normalized());
        ShellEjector::Eject(context, muzzle, Quaternion(), CaseVelocity(turn, 0.25f), RandomIn(-10.0f, 10.0f), casing);
        shotClock -= ShotInterval;
        UseAmmo(1.0f);
    }
}

void ChainGunWeapon::Draw(const Camera& camera) {
    if (!car) return;
    const CarDefinition& d = car->Definition();
    // Linear blend between the two mount points by extend.
    const Vector3 at = d.chaingunPointA + (d.chaingunPointB - d.chaingunPointA) * extend;
    Matrix4 local = Matrix4::RotationZ(barrelAngle);
    // The car-space position goes into the matrix's fourth row, with the barrels' spin about z.
    local.m[3][0] = at.x;
    local.m[3][1] = at.y;
    local.m[3][2] = at.z;
    DrawOnCar(mesh, local);
    muzzleFlash.Draw(camera);
}

void ChainGunWeapon::Receive(const WeaponSwitchEvent& event) {
    if (event.on == 0) {
        firing = 0;
    } else if (!firing) {
        // Other machines hear the start voice only here, since the sender plays it only without a
        // client.
        PlayAtCar(startVoice);
        firing = 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Pools and channels

void InstallWeaponFactories(VehicleContext& context) {
    // The factories keep the context's address, so the context must outlive its pools.
    VehicleContext* c = &context;
    context.itemPools[ItemKind::Flamer].SetFactory([c] { return new FlamerWeapon(*c); });
    context.itemPools[ItemKind::ChainGun].SetFactory([c] { return new ChainGunWeapon(*c); });
    context.itemPools[ItemKind::GrenadeThrower].SetFactory([c] { return new GrenadeWeapon(*c); });
    context.itemPools[ItemKind::MissileLauncher].SetFactory([c] { return new MissileWeapon(*c); });
    context.itemPools[ItemKind::RocketLauncher].SetFactory([c] { return new RocketWeapon(*c); });
}

void RegisterWeaponHandlers(VehicleContext& context, ItemEventChannels& channels) {
    VehicleContext* c = &context;
    channels.SetWeaponHandler(FlamerChannel, [c](const uint8_t* payload, int32_t size) {
        WeaponSwitchEvent e;
        if (!DecodeWeaponSwitch(payload, size, e)) return;
        if (auto* w = WeaponOf<FlamerWeapon>(RemoteCar(*c, e.playerId))) w->Receive(e);
    });
    channels.SetWeaponHandler(ChainGunChannel, [c](const uint8_t* payload, int32_t size) {
        WeaponSwitchEvent e;
        if (!DecodeWeaponSwitch(payload, size, e)) return;
        if (auto* w = WeaponOf<ChainGunWeapon>(RemoteCar(*c, e.playerId))) w->Receive(e);
    });
    // The launchers act on the echo, the shooter's own included.
    channels.SetWeaponHandler(GrenadeChannel, [c](const uint8_t* payload, int32_t size) {
        GrenadeEvent e;
        if (DecodeGrenadeEvent(payload, size, e)) GrenadeWeapon::Receive(*c, e);
    });
    channels.SetWeaponHandler(MissileChannel, [c](const uint8_t* payload, int32_t size) {
        MissileEvent e;
        if (!DecodeMissileEvent(payload, size, e)) return;
        MissileWeapon* w = WeaponOf<MissileWeapon>(Vehicle::FindByNetworkPlayerId(*c, e.playerId));
        // When the sender's car has no missile launcher, the first launcher on the context's list
        // launches the missile.
        if (!w && c->guns && !c->guns->missiles.empty()) w = c->guns->missiles.front();
        if (w) w->Launch(e);
    });
    channels.SetWeaponHandler(RocketChannel, [c](const uint8_t* payload, int32_t size) {
        RocketEvent e;
        if (!DecodeRocketEvent(payload, size, e)) return;
        if (auto* w = WeaponOf<RocketWeapon>(Vehicle::FindByNetworkPlayerId(*c, e.playerId))) w->LaunchSalvo(e);
    });
}

// ---------------------------------------------------------------------------------------------
// Held by a computer driver: the flame at close range ahead, the guns at anything ahead.

bool FlamerWeapon::AimForDriver(const DriverShot& shot, VehicleControls& wanted) {
    // Unarmed: false, and the wanted controls stay untouched.
    if (!shot.armed) return false;
    // Fires only within 300 units and with aim above 0.9.
    wanted.fireHeld = shot.distance < 300.0f && shot.aim > 0.9f;
    return true;
}

bool ChainGunWeapon::AimForDriver(const DriverShot& shot, VehicleControls& wanted) {
    if (!shot.armed) return false;
    wanted.fireHeld = shot.aim > 0.9f;
    return true;
}
