/*
 * Implements a car's one-key abilities. A shared base holds an optional positional voice and HUD
 * icon, and the boost, cannon, cop siren, horn, jump, rock and slow kinds are built on it. Every
 * kind follows the same shape. Attach resets its counters when it joins or leaves a car. Trigger
 * reads the owner's special key and calls Use only when the kind's reload, charge or toggle rule
 * allows. Start performs the effect. Update advances the timers each step, writes the HUD text and
 * calls End once a non-permanent special is finished. The siren textures, the siren batch and the
 * repair voice live in one SpecialResources per context, made on first request.
 * InstallSpecialFactories lets the item pools make the five pickup kinds on demand.
 */
#include "game/vehicles/Specials.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/AudioDevice.h"
#include "engine/core/EngineServices.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/SpriteRenderer.h"
#include "engine/render/TextureFactory.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/ChaseCamera.h"
#include "game/vehicles/Gunfire.h"
#include "game/vehicles/PickupCrate.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/ParticleBatch.h"
#include "game/world/RigidBody.h"
#include "game/world/TextureLayer.h"
#include "game/world/World.h"

namespace {

// Joins the name onto the "Audio" folder with a backslash, e.g. "Boost.WAV" becomes
// "Audio\Boost.WAV".
SharedString AudioFile(const char* name) { return SharedString::Format("Audio\\%s", name); }

// Back to the device. A device that is gone already took its voices with it.
void ReleaseVoice(VehicleContext& context, AudioVoice*& voice) {
    // Stopping, leaving the parent volume group and the device's release happen only when both the
    // voice and the device exist. The pointer is nulled in every case, so a second call does
    // nothing.
    AudioDevice* sound = context.engine.sound;
    if (voice && sound) {
        voice->Stop();
        if (voice->Parent()) voice->Parent()->RemoveChild(voice);
        sound->ReleaseVoice(voice);
    }
    voice = nullptr;
}

// Returns null when there is no device or the file name is empty; the cannon passes an empty name
// and so gets no voice. A voice that is made is hung under the effects volume group when there is
// one, so that group's volume applies to it.
AudioVoice* MakeVoice(VehicleContext& context, const SharedString& file, float minimum, float maximum) {
    AudioDevice* sound = context.engine.sound;
    if (!sound || file.Length() == 0) return nullptr;
    AudioVoice* v = sound->CreateSound(file, true);
    if (!v) return nullptr;
    v->SetDistances(minimum, maximum);
    v->SetPriority(1.0f);
    if (context.effectsVolume) context.effectsVolume->AttachChild(v);
    return v;
}

// Whether the step took the timer across the mark (from below it to it or past it).
bool Crossed(float before, float after, float mark) { return before < mark && after >= mark; }

} // namespace

// ---------------------------------------------------------------------------------------------
// What the kinds share

GameSpecial::GameSpecial(VehicleContext& context_, const SharedString& voiceFile, float minDistance, float maxDistance,
                         const char* hudIconName)
    : context(context_) {
    // The voice may be null; every later use of it checks first.
    voice = MakeVoice(context, voiceFile, minDistance, maxDistance);
    // The icon is loaded only when there is a renderer. icon_ keeps the handle this object
    // deletes, and hudIcon is the copy the HUD reads.
    if (hudIconName && context.engine.renderer) {
        icon_ = TextureFactory::Instance().GetByName(SharedString(hudIconName), true);
        hudIcon = icon_;
    }
}

// Releases the voice through the device, then deletes the icon handle the constructor loaded (null
// when none was loaded).
GameSpecial::~GameSpecial() {
    ReleaseVoice(context, voice);
    delete icon_;
}

// Both checks are false without an owner, so a detached special never reacts to the key.
bool GameSpecial::KeyPressed() const { return owner && owner->controls.special; }
bool GameSpecial::KeyHeld() const { return owner && owner->controls.specialHeld; }

// Without an owner this yields a default-constructed matrix, so callers still get a value.
Matrix4 GameSpecial::Turn() const { return owner ? owner->GetOrientation().ToMatrix() : Matrix4(); }

// Copies the car's position and velocity onto the voice. It is called each step while an effect
// runs, so the sound stays placed on the moving car.
void GameSpecial::FollowCar() {
    if (!voice || !owner) return;
    voice->SetPosition(owner->GetPosition());
    voice->SetVelocity(owner->GetLinearVelocity());
}

// Places the voice on the car before playing it, so the sound starts where the car is rather than
// where it was last left.
void GameSpecial::PlayOnce() {
    if (!voice) return;
    FollowCar();
    voice->Play(false);
}

// Two decimals, e.g. 3.456 seconds left shows as "3.46".
void GameSpecial::ShowSeconds(float left) { hudText.FormatInPlace("%.2f", double(left)); }

// ---------------------------------------------------------------------------------------------
// Boost

BoostSpecial::BoostSpecial(VehicleContext& context_)
    : GameSpecial(context_, AudioFile("Boost.WAV"), 500.0f, 1000.0f, "Hud_Boost.ZKT") {}

// elapsed starts at Reload, so the first Update pushes it past Reload and the key works without a
// wait. Starting at or past ThrustUntil also means no thrust before the first use.
void BoostSpecial::Attach(Vehicle* car) {
    active = 0;
    elapsed = Reload;
    GameSpecial::Attach(car);
}

// The test is strict: at exactly 5 seconds since the last use the key is still refused.
void BoostSpecial::Trigger() {
    if (KeyPressed() && elapsed > Reload) Use();
}

// Restarting elapsed at zero begins the 0 to 1 s wind-up, the 1 to 4 s thrust and the 5 s reload
// all at once.
void BoostSpecial::Start() {
    PlayOnce();
    elapsed = 0.0f;
    active = 1;
}

// The timeline runs from the last Start. Up to 1 s the voice follows the car with no force, from 1
// s to 4 s thrust is applied, and the step that crosses 4 s clears active. A pickup boost ends
// there, while the car's own permanent boost stays attached for its next use.
void BoostSpecial::Update(float dt) {
    const float before = elapsed;
    elapsed += dt;
    exhaustClock += dt;
    // For example, elapsed 1.25 shows 3.75. After 5 s the min clamps it and the HUD shows 0.00.
    ShowSeconds(Reload - std::min(elapsed, Reload));
    if (Crossed(before, elapsed, ThrustUntil)) {
        active = 0;
        if (!permanent) {
            End();
            return;
        }
    }
    // Past ThrustUntil nothing more happens until the next Start.
    if (!owner || elapsed >= ThrustUntil) return;
    FollowCar();
    if (elapsed <= ThrustFrom || !owner->ChassisBody()) return;
    const Matrix4 turn = Turn();
    // Thrust points along the car's nose (-z) and is turned into world space. The chassis and each
    // existing wheel get the same force, so the car is pushed by up to five times 25000.
    const Vector3 force = turn.TransformNormal(Vector3(0.0f, 0.0f, -Thrust));
    owner->ChassisBody()->AddForce(force);
    for (int32_t i = 0; i < 4; ++i) {
        if (RigidBody* wheel = owner->WheelBody(i)) wheel->AddForce(force);
    }
    // Zeroing the spin on every thrusting step keeps the car from rotating while it is driven
    // forward.
    owner->ChassisBody()->SetAngularVelocity(Vector3());
    FireParticleSystem* fire = context.world.particles.fire.get();
    // The definition's boost point is turned with the car and added to its position, so the
    // exhaust leaves from the same spot on the body whatever the heading.
    const Vector3 exhaust = owner->GetPosition() + turn.TransformNormal(owner->Definition().boostPoint);
    // Emits one puff per 0.01 s of accumulated time. For example, a clock at 0.033 loops at 0.033,
    // 0.023, 0.013 and 0.003, making four puffs and leaving -0.007 for the next step. Without a
    // fire system the clock still drains, so no backlog builds up.
    while (exhaustClock >= 0.0f) {
        exhaustClock -= 0.01f;
        if (!fire) continue;
        if (ParticleGroup* puff = fire->Emit(ParticleSystem::kGrow)) {
            puff->position = exhaust;
            // Each puff drifts with a random velocity of up to 5 on every axis and is fully white
            // and opaque.
            puff->velocity = Vector3(RandomFloat(-5.0f, 5.0f), RandomFloat(-5.0f, 5.0f), RandomFloat(-5.0f, 5.0f));
            for (float& c : puff->colour) c = 1.0f;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Cannon

CannonSpecial::CannonSpecial(VehicleContext& context_)
    : GameSpecial(context_, SharedString(), 500.0f, 1000.0f, "Hud_Cannon.ZKT") {}

// Refills the three shots each time the cannon joins or leaves a car.
void CannonSpecial::Attach(Vehicle* car) {
    shots = Shots;
    GameSpecial::Attach(car);
}

void CannonSpecial::Trigger() {
    // Uses the held key, so holding it fires again each time more than 1 s has passed since the
    // last shot.
    if (KeyHeld() && reloadTimer > Reload) Use();
}

void CannonSpecial::Start() {
    // The shell starts 10 above the car in world space, not in the car's frame, and flies along
    // the nose. A car without a space fires nothing, but the shot still counts.
    if (owner && owner->Space()) {
        const Matrix4 turn = Turn();
        CannonShell::Fire(context, owner->Space(), owner->GetPosition() + Vector3(0.0f, 10.0f, 0.0f),
                          turn.TransformNormal(Vector3(0.0f, 0.0f, -1.0f)));
    }
    reloadTimer = 0.0f;
    shots -= 1;
}

void CannonSpecial::Update(float dt) {
    reloadTimer += dt;
    ShowSeconds(Reload - std::min(reloadTimer, Reload));
    // After the third shot shots is 0 and the cannon ends.
    if (shots < 1) End();
}

// ---------------------------------------------------------------------------------------------
// Cop siren

CopSirenSpecial::CopSirenSpecial(VehicleContext& context_, const SharedString& soundFile)
    : GameSpecial(context_, soundFile, 500.0f, 1000.0f, "Hud_Cop.ZKT") {
    // pooled is 0, so the car's destructor deletes the siren rather than leaving it to a pool.
    pooled = 0;
    // Requesting the shared resources here makes the halo textures and the siren batch exist
    // before the first siren draws.
    SpecialResources& shared = SharedSpecialResources(context);
    // The two lights sit mirrored across the car's x axis. Index 0, on the +x side, uses halo03
    // and index 1 uses halo01.
    static const Vector3 offsets[2] = {Vector3(5.0f, 5.749f, 6.5f), Vector3(-5.0f, 5.749f, 6.5f)};
    TextureHandle* textures[2] = {shared.halo03, shared.halo01};
    lights.resize(2);
    for (size_t i = 0; i < lights.size(); ++i) {
        Light& light = lights[i];
        light.offset = offsets[i];
        // Emit may return null. Such a light keeps its offset but is skipped in Draw.
        light.group = lightSystem.Emit(ParticleSystem::kGrow);
        if (!light.group) continue;
        // One quad, 40 by 40 units, centred on the group's position and covering the whole
        // texture.
        light.group->quads.assign(1, ParticleQuad{0.0f, 0.0f, 1.0f, 1.0f, -20.0f, -20.0f, 40.0f, 40.0f});
        light.group->texture = textures[i];
        light.group->UpdateRadius();
    }
}

void CopSirenSpecial::Attach(Vehicle* car) {
    // A siren leaving its car is stopped first, so its looping voice does not keep sounding.
    if (!car) Stop();
    GameSpecial::Attach(car);
}

void CopSirenSpecial::Trigger() {
    // A press toggles the siren; holding the key does nothing more.
    if (!KeyPressed()) return;
    if (active) {
        StopUse();
    } else {
        Use();
    }
}

void CopSirenSpecial::Start() {
    if (voice) {
        FollowCar();
        voice->Play(true);
    }
    // Phases start at 0 and 1 radians, so the two lights flash out of step with each other.
    for (size_t i = 0; i < lights.size(); ++i) lights[i].phase = float(i);
    active = 1;
}

void CopSirenSpecial::Stop() {
    if (voice) voice->Stop();
    active = 0;
}

// The product of |sin 4p| and |sin p|, scaled by brightness squared, so the result is between 0
// and brightness². For example, phase π/8 at brightness 1 gives 1 × 0.383 = 0.383, and phase 0
// gives 0.
float CopSirenSpecial::Flash(float phase, float brightness) {
    return std::fabs(std::sin(4.0f * phase)) * std::fabs(std::sin(phase)) * brightness * brightness;
}

void CopSirenSpecial::Update(float dt) {
    // Phases advance 8 radians a second even while the siren is off, so the lights never restart
    // in the same pattern.
    for (Light& light : lights) light.phase += 8.0f * dt;
    if (active && owner && owner->IsWrecked()) Stop();
    // The lights fade in over 1/6 s and out over 1/4 s. For example, a 0.05 s step adds 0.3 while
    // on or removes 0.2 while off, clamped to the range 0 to 1.
    brightness = active ? std::min(brightness + 6.0f * dt, 1.0f) : std::max(brightness - 4.0f * dt, 0.0f);
    lightSystem.Update(dt);
    FollowCar();
}

// The lights are positioned and given their alpha even while dark. Drawing is skipped only once
// the fade has reached exactly 0, which the clamp in Update does produce.
void CopSirenSpecial::Draw(const Camera& camera) {
    if (!owner) return;
    const Matrix4 turn = Turn();
    const Vector3 centre = owner->GetPosition();
    for (Light& light : lights) {
        if (!light.group) continue;
        light.group->position = centre + turn.TransformNormal(light.offset);
        light.group->colour[3] = Flash(light.phase, brightness);
    }
    if (brightness == 0.0f) return;
    ParticleBatch* batch = SharedSpecialResources(context).sirenBatch.get();
    if (!batch) return;
    // The active groups are queued and flushed at once, so each siren draws in its own batch pass.
    batch->AddSystem(camera, lightSystem.ActiveGroups());
    batch->Flush();
}

// ---------------------------------------------------------------------------------------------
// Horn

HornSpecial::HornSpecial(VehicleContext& context_, const SharedString& soundFile)
    : GameSpecial(context_, soundFile, 500.0f, 1000.0f, nullptr) {
    // Not pooled, so the car deletes its horn when it goes.
    pooled = 0;
    hornMarker = 1;
}

void HornSpecial::Attach(Vehicle* car) {
    // Stops the voice when the horn leaves its car, so the loop does not outlive the car.
    if (!car) Stop();
    GameSpecial::Attach(car);
}

void HornSpecial::Trigger() {
    // The horn sounds exactly while the key is held: a press starts it, a release stops it, and
    // the key state matching active does nothing.
    const bool held = KeyHeld();
    if (held && !active) {
        Use();
    } else if (!held && active) {
        StopUse();
    }
}

void HornSpecial::Start() {
    if (voice) {
        FollowCar();
        voice->Play(true);
    }
    active = 1;
}

void HornSpecial::Stop() {
    if (voice) voice->Stop();
    active = 0;
}

void HornSpecial::Update(float) { FollowCar(); }

// ---------------------------------------------------------------------------------------------
// Jump

JumpSpecial::JumpSpecial(VehicleContext& context_)
    : GameSpecial(context_, AudioFile("Jump.WAV"), 500.0f, 1000.0f, "Hud_Jump.ZKT") {
    // This is the only kind shown here that sets exclusive.
    exclusive = 1;
}

void JumpSpecial::Attach(Vehicle* car) {
    // Refills three charges and clears active on every attach or detach.
    charges = Charges;
    active = 0;
    GameSpecial::Attach(car);
}

void JumpSpecial::Trigger() {
    // A jump needs a fresh press, more than 1 s since the last jump and at least one charge left.
    if (KeyPressed() && elapsed > Reload && charges > 0) Use();
}

void JumpSpecial::Start() {
    PlayOnce();
    elapsed = 0.0f;
    active = 1;
    charges -= 1;
}

// The HUD shows the charges left rather than a countdown.
void JumpSpecial::Update(float dt) {
    const float before = elapsed;
    elapsed += dt;
    hudText.FormatInPlace("%d", charges);
    // The jump pickup ends 0.25 s after its last jump, once no charges remain, so that jump's push
    // and sound finish first.
    if (Crossed(before, elapsed, Linger) && charges < 1 && !permanent) {
        End();
        return;
    }
    // The push lasts only the first 0.05 s after Start. elapsed starts at Reload, so no push
    // happens before the first use.
    if (!owner || elapsed >= Push) return;
    const Vector3 up = Turn().TransformNormal(Vector3(0.0f, Lift, 0.0f));
    for (int32_t i = 0; i < 4; ++i) {
        // The force is scaled by each wheel's mass, so every wheel gets the same upward
        // acceleration of 3750 along the car's own up axis.
        if (RigidBody* wheel = owner->WheelBody(i)) wheel->AddForce(up * wheel->GetMass());
    }
    FollowCar();
}

// ---------------------------------------------------------------------------------------------
// Rock

RockSpecial::RockSpecial(VehicleContext& context_)
    : GameSpecial(context_, AudioFile("Rock.WAV"), 500.0f, 1000.0f, "Hud_Rock.ZKT") {}

void RockSpecial::Attach(Vehicle* car) {
    // The car being left loses its protection. A car that was never attached is untouched.
    if (!car && owner) owner->SetCollisionFlag(false);
    // Starting at Lasts means no effect runs, and the key is accepted after the first Update.
    elapsed = Lasts;
    GameSpecial::Attach(car);
}

void RockSpecial::Trigger() {
    // The rock cannot be restarted while it runs, because elapsed must be past 30 s first.
    if (KeyPressed() && elapsed > Lasts) Use();
}

void RockSpecial::Start() {
    PlayOnce();
    elapsed = 0.0f;
}

// While elapsed is under 30 s the flag is set on every step; once it is reached the flag is
// cleared on every step. A pickup rock ends on the step that crosses 30 s.
void RockSpecial::Update(float dt) {
    const float before = elapsed;
    elapsed += dt;
    ShowSeconds(Lasts - std::min(elapsed, Lasts));
    if (Crossed(before, elapsed, Lasts) && !permanent) {
        End();
        return;
    }
    if (!owner) return;
    if (elapsed >= Lasts) {
        owner->SetCollisionFlag(false);
    } else {
        owner->SetCollisionFlag(true);
        FollowCar();
    }
}

// Returns true on every path. Slow's overlay returns false, which the header ties to hiding the
// HUD.
bool RockSpecial::DrawOverlay() {
    if (elapsed >= Lasts) return true;
    RenderFacility* facility = context.engine.renderer;
    SpriteRenderer* sprites = facility ? facility->GetSpriteRenderer() : nullptr;
    if (!sprites) return true;
    Color tint;
    // Red at alpha 0x40, a light tint over the whole screen, because the rect passed is null.
    tint.a = 0x40;
    tint.r = 0xFF;
    tint.g = 0x00;
    tint.b = 0x00;
    // Pushing and popping the render state around the fill keeps the sprite drawing from changing
    // what is drawn after it.
    facility->PushState(nullptr);
    sprites->FillRect(nullptr, tint);
    sprites->Flush();
    facility->PopState();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Slow

SlowSpecial::SlowSpecial(VehicleContext& context_)
    : GameSpecial(context_, AudioFile("Slow.WAV"), 500.0f, 500.0f, "Hud_Slow.ZKT") {}

// The world is halved on attach, not on Start. For example, a time scale of 1 becomes 0.5 and a
// detach brings it back to 1. A reset that already restored 1 would give 2, which is capped at 1.
void SlowSpecial::Attach(Vehicle* car) {
    World& world = context.world;
    if (car) {
        GameSpecial::Attach(car);
        world.timeScale *= 0.5f;
        active = 0;
        elapsed = Reload;
        return;
    }
    // The camera is given back only for a pickup slow.
    if (owner && !permanent) RestoreCamera();
    // The owner is read before the base Attach, because the scale is restored only by a slow that
    // was actually on a car.
    const bool held = owner != nullptr;
    GameSpecial::Attach(nullptr);
    // A world reset meanwhile has put the speed back to normal already.
    if (held) world.timeScale = std::min(world.timeScale * 2.0f, 1.0f);
}

void SlowSpecial::Trigger() {
    if (KeyPressed() && elapsed > Reload) Use();
}

// PlayOnce comes after the player check, so only a player's car hears the slow.
void SlowSpecial::Start() {
    // Whoever picks it, the world's slow lasts its time; only a player's car takes the camera.
    elapsed = 0.0f;
    if (!owner || !(owner->network.flagWord & VehicleNetwork::PlayerCarFlag)) return;
    if (ChaseCamera* camera = context.chaseCamera) {
        // The current view is saved before switching, for RestoreCamera. cameraTaken is set only
        // when a camera existed to take.
        previousView = camera->CameraIndex();
        camera->collideWithWorld = false;
        camera->jumpAheadWhenFar = true;
        camera->SetCameraIndex(ChaseCamera::SpectatorView);
        cameraTaken = 1;
    }
    PlayOnce();
}

// The flag is cleared first, so the camera is restored at most once. The view switches back only
// if it is still the spectator view, so a view chosen meanwhile stays.
void SlowSpecial::RestoreCamera() {
    ChaseCamera* camera = context.chaseCamera;
    if (!cameraTaken || !camera) return;
    cameraTaken = 0;
    camera->collideWithWorld = true;
    camera->jumpAheadWhenFar = false;
    if (camera->CameraIndex() == ChaseCamera::SpectatorView) camera->SetCameraIndex(previousView);
}

void SlowSpecial::Update(float dt) {
    const float before = elapsed;
    elapsed += dt;
    ShowSeconds(Lasts - std::min(elapsed, Lasts));
    // A pickup slow ends on the step that crosses 4 s, or on any step its car is wrecked.
    if ((Crossed(before, elapsed, Lasts) || (owner && owner->IsWrecked())) && !permanent) End();
}

// Draws black bars of one sixth of the screen height at top and bottom. For example, at 720 high
// the bars cover 0 to 120 and 600 to 720. It returns false even when nothing could be drawn.
bool SlowSpecial::DrawOverlay() {
    if (elapsed >= Lasts) return true;
    RenderFacility* facility = context.engine.renderer;
    SpriteRenderer* sprites = facility ? facility->GetSpriteRenderer() : nullptr;
    if (sprites) {
        const float width = float(facility->ScreenWidth());
        const float height = float(facility->ScreenHeight());
        const float bar = height / 6.0f;
        Color black;
        black.a = 0xFF;
        black.r = black.g = black.b = 0x00;
        const RectF top{0.0f, 0.0f, width, bar};
        const RectF bottom{0.0f, height - bar, width, height};
        facility->PushState(nullptr);
        sprites->FillRect(&top, black);
        sprites->FillRect(&bottom, black);
        sprites->Flush();
        facility->PopState();
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Shared resources and factories

SpecialResources::SpecialResources(VehicleContext& context_) : context(context_) {
    RenderFacility* facility = context.engine.renderer;
    // The batch is made even without a renderer (the facility may be null). Only the halo textures
    // depend on one.
    sirenBatch = std::make_unique<ParticleBatch>(facility, 100, false);
    sirenBatch->SetMaterial({TextureLayer{SharedString("Add"), 1, 6, 1}});
    if (facility) {
        halo01 = TextureFactory::Instance().GetByName(SharedString("Halo01.ZKT"), true);
        halo03 = TextureFactory::Instance().GetByName(SharedString("Halo03.ZKT"), true);
    }
    // Made with the same helper as the specials' voices, so it is null without a device.
    repairVoice = MakeVoice(context, AudioFile("Repair.WAV"), 500.0f, 1000.0f);
}

// Releases the shared voice and deletes the two halo handles loaded in the constructor.
SpecialResources::~SpecialResources() {
    ReleaseVoice(context, repairVoice);
    delete halo01;
    delete halo03;
}

// The first call makes the resources and every later call returns the same object. They live until
// the context resets specials, which its destructor does after the item pools are cleared.
SpecialResources& SharedSpecialResources(VehicleContext& context) {
    if (!context.specials) context.specials = std::make_unique<SpecialResources>(context);
    return *context.specials;
}

void InstallSpecialFactories(VehicleContext& context) {
    // Each factory captures the context's address, so the context must outlive its pools. Its
    // destructor clears itemPools before anything else it owns goes.
    VehicleContext* c = &context;
    context.itemPools[ItemKind::Boost].SetFactory([c] { return new BoostSpecial(*c); });
    context.itemPools[ItemKind::Cannon].SetFactory([c] { return new CannonSpecial(*c); });
    context.itemPools[ItemKind::Jump].SetFactory([c] { return new JumpSpecial(*c); });
    context.itemPools[ItemKind::Rock].SetFactory([c] { return new RockSpecial(*c); });
    context.itemPools[ItemKind::Slow].SetFactory([c] { return new SlowSpecial(*c); });
    RegisterCrateFactory(context);
}
