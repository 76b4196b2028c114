// A car's drive model, run once a frame by the object quadtree: inputs to wheel motors,
// steering, weight, tyre slip, gearbox and revs, door, sounds, lights, smoke, damage stage,
// shadow, skid puffs and bubbles, and putting a car on its roof back on its wheels.
#include <algorithm>
#include <cmath>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Camera.h"
#include "engine/core/Geometry.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/Passenger.h"
#include "game/vehicles/ShadowVolumeRenderer.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/vehicles/VehicleDriver.h"
#include "game/vehicles/VehicleResources.h"
#include "game/world/ParticleSystem.h"
#include "game/world/World.h"

using vehicles_detail::Approach;

namespace {

// The offset from the centre is projected on each box axis. A point lying exactly on a face still
// counts as inside.
bool Inside(const OrientedBox& box, const Vector3& p) {
    const Vector3 d = p - box.Centre();
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(Vector3::Dot(d, box.Axis(i))) > box.halfExtents[i]) return false;
    }
    return true;
}

// A group is taken from the system's pool. Nothing happens when there is no system or the pool
// gives no group.
void Emit(ParticleSystem* system, const Vector3& position, const Vector3& velocity, const float colour[4],
          int16_t layer) {
    if (!system) return;
    ParticleGroup* g = system->Emit(ParticleSystem::kFromPool);
    if (!g) return;
    g->position = position;
    g->velocity = velocity;
    for (int i = 0; i < 4; ++i) g->colour[i] = colour[i];
    g->layer = layer;
}

} // namespace

// The order matters: inputs, skid, gear, steering, wheel motors, weight shift and slip come first,
// then the door, sounds and lights, the roof check and the effects. The handbrake's decay comes
// last, so next frame's inputs see it.
void Vehicle::Update(ObjectQuadTree&, const Camera* camera, float dt) {
    if (!body.chassisBody) return;
    const vehicles_detail::DriveHandling h = Handling();
    const Vector3 velocity = GetLinearVelocity();
    const float speed = velocity.Length();
    // The car's point is asked only for its voices (a chassis's is worked out from its offset).
    const bool voiced = sounds.launchVoice || sounds.engineVoice || sounds.skidVoice || sounds.gearVoice;
    const Vector3 position = voiced ? GetPosition() : Vector3();

    // Trip distance grows only while the scaled speed is above 15, at speed*0.1 per second.
    // Example: speed 50 scales to 18 and adds 5*dt.
    if (cab.passenger && speed * 0.36f > 15.0f) cab.tripDistance += speed * 0.36f * 1000.0f / 3600.0f * dt;

    // The frame's inputs: the driver's record as it stands (a wreck's is empty), with the
    // handbrake decaying from the last one applied once the record lets go of it.
    VehicleControls in = damage.health != 0.0f ? controls : VehicleControls{};
    // A zero handbrake in the record is replaced by the decaying value kept from last frame.
    if (in.handbrake == 0.0f) in.handbrake = drive.handbrake;
    // A handbrake held past 2 s and still above 0.15 is handed over into throttle over the next
    // second. Example: held 2.5 s at 1.0 gives t 0.5, so throttle rises by 0.5 and handbrake
    // becomes 0.5. From 3 s on, the handbrake stays at its 0.15 floor.
    if (drive.handbrakeHeldTime > 2.0f && in.handbrake > 0.15f) {
        const float t = std::min(1.0f, drive.handbrakeHeldTime - 2.0f);
        in.throttle += t * in.handbrake;
        in.handbrake = std::max(0.15f, (1.0f - t) * in.handbrake);
    }

    // Skid is rebuilt from zero each frame. Example: speed 100 at full throttle gives 0.4, and
    // full handbrake adds 1.0.
    drive.skid = 0.0f;
    if (in.throttle > 0.0f) drive.skid = speed * in.throttle * 0.004f;
    if (in.handbrake > 0.0f) drive.skid += speed * in.handbrake * 0.01f;

    drive.gear = vehicles_detail::ShiftGear(drive.gear, h.gearCount, drive.revs);

    // The launch voice starts on heavy throttle in first gear while the revs are still below 1.
    if (in.throttle > 0.75f && drive.gear == 1 && drive.revs < 1.0f && sounds.launchVoice) {
        sounds.launchVoice->SetPosition(position);
        sounds.launchVoice->Play(false);
    }

    const float fade = vehicles_detail::SteeringSpeedTerm(h, speed);
    const float target = vehicles_detail::SteeringTargetFromTerm(h, drive.gear, fade, in.steerInput);
    // The wheels ease toward the target angle rather than jumping; the gap left between them adds
    // to this frame's skid.
    drive.steerAngle += (target - drive.steerAngle) * Approach(4.0f, dt);
    drive.skid += vehicles_detail::SteeringSkid(fade, drive.steerAngle, target, drive.tuning);

    UpdateWheelMotors(h, speed, in, dt);

    // Each wheel's smoothed mass eases toward its weight-shift aim, but the body takes it only
    // when WheelTakesMass allows. The contact softness is worked out from the mass the body
    // actually holds.
    for (int32_t i = 0; i < 4; ++i) {
        RigidBody& w = *body.wheelBodies[size_t(i)];
        const float aim = vehicles_detail::WeightShiftAim(h, i, drive.steerAngle, speed);
        float& smoothed = drive.wheelMasses[size_t(i)];
        smoothed += (aim - smoothed) * Approach(5.0f, dt);
        float mass = w.GetMass();
        if (vehicles_detail::WheelTakesMass(mass, smoothed, aim)) {
            w.SetMass(smoothed);
            mass = w.GetMass();
        }
        body.wheelSurfaces[size_t(i)].softCfm = vehicles_detail::WheelContactCfm(mass);
    }

    float slip[4];
    vehicles_detail::WheelSlip(h, drive.tuning, drive.gear, speed, drive.skid, in.brake, in.handbrake, slip);
    for (int32_t i = 0; i < 4; ++i) body.wheelSurfaces[size_t(i)].slip = slip[i];

    // The door opens at 2 per second, full in 0.5 s, and then stops opening. When it is not
    // opening it closes at the same rate down to 0.
    if (cab.doorOpening) {
        cab.doorAngle += 2.0f * dt;
        if (cab.doorAngle >= 1.0f) {
            cab.doorAngle = 1.0f;
            cab.doorOpening = 0;
        }
    } else {
        cab.doorAngle = std::max(0.0f, cab.doorAngle - 2.0f * dt);
    }

    // The smoothed skid drives the skid voice's volume and the skid puffs.
    drive.skidSmoothed += (drive.skid - drive.skidSmoothed) * Approach(2.0f, dt);

    SoundStep(dt);
    LightStep(effects.headlights, effects.headlightsOn != 0, dt);
    // Brake lights come on above 0.1 of brake or handbrake; reverse lights come on only in gear
    // -1.
    LightStep(effects.brakeLights, in.brake > 0.1f || in.handbrake > 0.1f, dt);
    LightStep(effects.reverseLights, drive.gear == -1, dt);

    if (sounds.engineVoice) {
        sounds.engineVoice->SetPosition(position);
        sounds.engineVoice->SetVelocity(velocity);
    }
    if (sounds.skidVoice) sounds.skidVoice->SetPosition(position);
    if (sounds.gearVoice) sounds.gearVoice->SetPosition(position);
    itemFlags |= Moved;

    // The roof timer runs while the car is wrecked or its up vector's y is below 0.1 (tilted past
    // about 84°). After 5 s a live car is put back on its wheels. A wreck respawns only when its
    // impact mark is cleared and it is the local driver's car.
    if (damage.health == 0.0f || body.chassisBody->GetUp().y < 0.1f) {
        drive.upsideDownTime += dt;
    } else {
        drive.upsideDownTime = 0.0f;
    }
    if (drive.upsideDownTime > 5.0f) {
        if (damage.health != 0.0f) {
            PutBackOnWheels();
        } else if (!damage.impactDamage && context.localDriver && context.localDriver->vehicle == this) {
            Respawn(false);
        }
    }

    SmokeStep(dt);
    DamageStageStep();
    if (camera) ShadowStep(*camera);
    PuffStep(dt);
    BubbleStep(dt);

    // The kept handbrake decays from this frame's applied value. Below 0.1 it snaps to zero and
    // the hold timer resets. The kick decays by 5 per second and never reaches zero, staying above
    // 1e-6.
    drive.handbrake = in.handbrake - in.handbrake * Approach(4.0f, dt);
    if (drive.handbrake < 0.1f) {
        drive.handbrake = 0.0f;
        drive.handbrakeHeldTime = 0.0f;
    } else {
        drive.handbrakeHeldTime += dt;
    }
    drive.handbrakeKick = std::max(1e-06f, drive.handbrakeKick - dt * drive.handbrakeKick * 5.0f);
}

// For callers outside Update: it uses the raw controls record, without the handbrake decay or the
// throttle hand-over.
void Vehicle::UpdateWheelMotors(float dt) {
    if (!body.chassisBody) return;
    UpdateWheelMotors(Handling(), GetLinearVelocity().Length(), controls, dt);
}

void Vehicle::UpdateWheelMotors(const vehicles_detail::DriveHandling& h, float speed, const VehicleControls& wanted,
                                float dt) {
    vehicles_detail::WheelMotorInput in;
    in.gear = drive.gear;
    in.throttle = wanted.throttle;
    in.brake = wanted.brake;
    in.handbrake = wanted.handbrake;
    in.health = damage.health;
    in.maxHealth = damage.maxHealth;
    in.speed = speed;
    for (int32_t i = 0; i < 4; ++i) {
        RigidBody& w = *body.wheelBodies[size_t(i)];
        in.wheelHeights[i] = w.GetPosition().y;
        in.wheelMasses[i] = w.GetMass();
    }
    const vehicles_detail::WheelMotorPlan plan = vehicles_detail::PlanWheelMotors(h, drive.tuning, in);

    // A wreck's wheel motors are left as last set.
    if (damage.health != 0.0f) {
        for (int32_t i = 0; i < 4; ++i) body.wheelJoints[size_t(i)]->SetWheelMotor(plan.velocity, plan.maxForce[i]);
    }

    // The revs follow the average spin of the back wheels (2 and 3).
    const float spin = 0.5f * (body.wheelBodies[2]->GetAngularVelocity().Length() + body.wheelBodies[3]->GetAngularVelocity().Length());
    drive.revs = vehicles_detail::NextRevs(drive.revs, drive.gear, plan.targetSpeed, wanted.throttle, spin, dt);

    // Suspension tuning 0..1 maps to an ERP of 0.05..0.8; for example, 0.5 gives 0.425. The joints
    // are set only when the value changes.
    const float erp = drive.tuning.suspension * 0.75f + 0.05f;
    if (erp != body.suspensionErp) {
        for (auto& j : body.wheelJoints) j->SetSuspensionErp(erp);
        body.suspensionErp = erp;
    }
}

void Vehicle::SoundStep(float) {
    // A wreck mutes the engine and skid voices and loops the burning sound at the car. A live car
    // stops and rewinds the burning sound so it restarts from the start next time.
    if (damage.health == 0.0f) {
        if (sounds.engineVoice) sounds.engineVoice->SetVolume(0.0f);
        if (sounds.skidVoice) sounds.skidVoice->SetVolume(0.0f);
        if (sounds.burningVoice) {
            sounds.burningVoice->SetPosition(GetPosition());
            if (!sounds.burningVoice->IsPlaying()) sounds.burningVoice->Play(true);
        }
    } else {
        if (sounds.skidVoice) sounds.skidVoice->SetVolume(drive.skidSmoothed);
        if (sounds.engineVoice) sounds.engineVoice->SetVolume(1.0f);
        if (sounds.burningVoice && sounds.burningVoice->IsPlaying()) sounds.burningVoice->StopAndRewind();
    }
    // Pitch runs from 1 at zero revs to 2 at the red line of 10.
    if (sounds.engineVoice) sounds.engineVoice->SetPitch(drive.revs * 0.1f + 1.0f);
}

void Vehicle::LightStep(std::vector<VehicleEffects::Halo>& list, bool on, float dt) {
    for (VehicleEffects::Halo& halo : list) {
        // Halos fade in at 10 per second (full in 0.1 s) and out at 5 per second (0.2 s).
        halo.intensity = Clamp(halo.intensity + (on ? 10.0f * dt : -5.0f * dt), 0.0f, 1.0f);
    }
}

void Vehicle::SmokeStep(float dt) {
    // Smoke appears only at light detail 3. Black comes first, below 5% health or above 11 revs.
    // Between 25% and 40% it is white of kind 1, and between 5% and 25% it is white of kind 0.
    // Above 40% there is none.
    if (context.session.lightDetail != 3) return;
    const float share = damage.maxHealth > 0.0f ? damage.health / damage.maxHealth : 1.0f;
    static const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float* colour = nullptr;
    int16_t kind = 0;
    if (share < 0.05f || drive.revs > 11.0f) {
        colour = black;
    } else if (share >= 0.25f && share < 0.4f) {
        colour = white;
        kind = 1;
    } else if (share < 0.25f) {
        colour = white;
    }
    if (!colour) return;
    // Particles are emitted at 64 per second, with the fraction carried over. Example: dt 0.02
    // adds 1.28, so one particle is emitted and 0.28 is kept.
    effects.smokeCarry += dt * 64.0f;
    // The front axle centre is only rotated, since TransformNormal ignores translation, and the
    // car's position is then added.
    const Vector3 source = GetPosition() + GetOrientation().ToMatrix().TransformNormal(definition->frontAxleCentre);
    for (; effects.smokeCarry >= 1.0f; effects.smokeCarry -= 1.0f) {
        const Vector3 at = source + Vector3(RandomFloat(-0.5f, 0.5f), RandomFloat(0.0f, 1.0f), RandomFloat(-0.5f, 0.5f));
        const Vector3 v(50.0f * RandomFloat(0.0f, 1.0f), 20.0f + 30.0f * RandomFloat(0.0f, 1.0f), RandomFloat(-5.0f, 5.0f));
        Emit(context.world.particles.smoke.get(), at, v, colour, kind);
    }
}

void Vehicle::DamageStageStep() {
    const auto& stages = definition->chassisMeshes;
    if (stages.empty()) {
        damage.damageStage = 0;
        return;
    }
    const float share = damage.maxHealth > 0.0f ? damage.health / damage.maxHealth : 1.0f;
    const int32_t count = int32_t(stages.size());
    // The stage grows with lost health. Example: 4 meshes at 30% health give 0.7*4 = 2.8, which is
    // stage 2. Zero health clamps to the last mesh.
    damage.damageStage = std::clamp(int32_t((1.0f - share) * float(count)), 0, count - 1);
    D3D8Mesh* mesh = stages[size_t(damage.damageStage)];
    // The 32 debris particles burst only when the stage's mesh changes, not every frame.
    if (mesh == effects.chassisMesh) return;
    effects.chassisMesh = mesh;
    static const float debris[4] = {1.0f, 1.0f, 1.0f, 0.5f};
    const Vector3 centre = GetPosition();
    for (int32_t n = 0; n < 32; ++n) {
        const Vector3 at = centre + Vector3(RandomFloat(-12.5f, 12.5f), RandomFloat(0.0f, 25.0f), RandomFloat(-12.5f, 12.5f));
        const Vector3 v(RandomFloat(-12.5f, 12.5f), RandomFloat(0.0f, 25.0f), RandomFloat(-12.5f, 12.5f));
        Emit(context.world.particles.smoke.get(), at, v, debris, 1);
    }
}

void Vehicle::ShadowStep(const Camera& camera) {
    if (context.session.shadowDetail != 1 || !IsLocalPlayerCar()) return;
    const auto& hulls = definition->shadowHulls;
    if (hulls.empty()) return;
    ShadowVolumeRenderer& shadows = *SharedVehicleResources(context).shadows;
    const Matrix4 view = camera.orientation.ToMatrix();
    // The light comes from the camera's forward x and z with a fixed 0.707 lift, normalised, then
    // turned into chassis space.
    const Vector3 light = Vector3(view.m[0][2], 0.707f, view.m[2][2]).Normalized();
    const Matrix4 turn = GetOrientation().ToMatrix();
    // Into chassis space: the inverse of a rotation is its transpose.
    const Vector3 l(Vector3::Dot(light, Vector3(turn.m[0][0], turn.m[0][1], turn.m[0][2])),
                    Vector3::Dot(light, Vector3(turn.m[1][0], turn.m[1][1], turn.m[1][2])),
                    Vector3::Dot(light, Vector3(turn.m[2][0], turn.m[2][1], turn.m[2][2])));
    effects.shadowLight = l;
    // Clearing before the readiness check means an unready renderer draws no stale volume.
    shadows.Clear();
    if (!shadows.ready) return;
    // The hull matches the damage stage, clamped to the hulls there are.
    const ShadowHull& hull = hulls[size_t(std::clamp(damage.damageStage, 0, int32_t(hulls.size()) - 1))];
    const Vector3 away = l * 10000.0f;
    // Each triangle facing the light has its three edges extruded 10000 units away from it. The
    // triangle count is the smaller of the normals and the index triples, and any edge with an
    // out-of-range index is skipped.
    const size_t triangles = std::min(hull.normals.size(), hull.indices.size() / 3);
    for (size_t t = 0; t < triangles; ++t) {
        if (Vector3::Dot(hull.normals[t], l) < 0.0f) continue;
        const int32_t* idx = &hull.indices[t * 3];
        for (int e = 0; e < 3; ++e) {
            const int32_t ia = idx[e];
            const int32_t ib = idx[(e + 1) % 3];
            if (ia < 0 || ib < 0 || size_t(ia) >= hull.vertices.size() || size_t(ib) >= hull.vertices.size()) continue;
            const Vector3& a = hull.vertices[size_t(ia)];
            const Vector3& b = hull.vertices[size_t(ib)];
            shadows.AddQuad(a, b, a - away, b - away);
        }
    }
}

void Vehicle::PuffStep(float dt) {
    // Puffs need light detail 3 and a smoothed skid above 0.3; otherwise the timer resets. Only
    // the local player's car emits, once per wheel every 0.025 s.
    if (context.session.lightDetail != 3 || drive.skidSmoothed <= 0.3f) {
        effects.skidPuffTimer = 0.0f;
        return;
    }
    effects.skidPuffTimer += dt;
    if (!IsLocalPlayerCar()) return;
    static const float grey[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (; effects.skidPuffTimer >= 0.025f; effects.skidPuffTimer -= 0.025f) {
        for (auto& wheel : body.wheelBodies) {
            const Vector3 at = wheel->GetPosition() +
                               Vector3(RandomFloat(-0.5f, 0.5f), RandomFloat(0.0f, 1.0f), RandomFloat(-0.5f, 0.5f));
            const WaterVolume* water = nullptr;
            for (const WaterVolume& w : context.world.waterVolumes) {
                if (Inside(w.box, at)) {
                    water = &w;
                    break;
                }
            }
            // Out of water, each point throws a grey smoke puff that spreads sideways. Under water
            // it becomes a bubble in the car's ring, which overwrites the oldest entry.
            if (!water) {
                Emit(context.world.particles.smoke.get(), at,
                     Vector3(RandomFloat(-12.5f, 12.5f), 0.0f, RandomFloat(-12.5f, 12.5f)), grey, 0);
                continue;
            }
            VehicleEffects::Bubble& b = effects.bubbles[effects.bubbleWrite];
            b.position = at;
            b.volume = water;
            effects.bubblesRising = true;
            // The write index wraps at bubbleCount.
            effects.bubbleWrite = uint8_t((effects.bubbleWrite + 1) % effects.bubbleCount) & 0x7F;
        }
    }
}

void Vehicle::BubbleStep(float dt) {
    // Bubbles rise at 25 per second and drift sideways. Each is dropped once it leaves its water
    // volume, and the flag clears when none are left.
    if (!effects.bubblesRising) return;
    bool rising = false;
    for (VehicleEffects::Bubble& b : effects.bubbles) {
        if (!b.volume) continue;
        b.position.y += 25.0f * dt;
        b.position.x += RandomFloat(-25.0f, 25.0f) * dt;
        b.position.z += RandomFloat(-25.0f, 25.0f) * dt;
        if (!Inside(b.volume->box, b.position)) b.volume = nullptr;
        rising = rising || b.volume;
    }
    effects.bubblesRising = rising;
}
