/*
 * A street pedestrian. Alive and unhit, it is a box geom moved directly, walking from node to node
 * of a road graph, steering toward each target and sidestepping or jumping from cars in its way. A
 * hit knocks it down, and a rigid body from the site's pool lets the physics throw it; after the
 * knock time, or when damage destroys it, it dies, the street events hear of it, it bleeds, and
 * its geom and body are later given up. Collision hooks only note contacts; Update and
 * UpdateBounds act on the notes. Cull's visibility gates animation and blood.
 */
#include "game/traffic/Pedestrian.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Camera.h"
#include "engine/core/Geometry.h"
#include "engine/core/Debugger.h"
#include "engine/render/BoneAnimation.h"
#include "engine/render/Mesh.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/RenderFacility.h"
#include "game/traffic/PedestrianType.h"
#include "game/traffic/StreetEvents.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/BoundaryPlane.h"
#include "game/world/Decals.h"
#include "game/world/GameSession.h"
#include "game/world/LevelData.h"
#include "game/world/ParticleSystem.h"
#include "game/world/PhysicsGeom.h"
#include "game/world/RigidBody.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

namespace {

// Category of the geom before it enters a physics world; OnAdded replaces it with 0x104, whose
// kPedestrianBit is what other pedestrians test in IgnorePair.
constexpr uint32_t kPedestrianCategory = 0x10;
constexpr uint32_t kStaticBit = 0x01;  // the city's collision mesh
constexpr uint32_t kVehicleBit = 0x80;
constexpr uint32_t kPedestrianBit = 0x100;

SurfaceMaterial& LivingSurface() {
    static SurfaceMaterial s(INFINITY);
    return s;
}
SurfaceMaterial& DeadSurface() {
    static SurfaceMaterial s(10000000.0f);
    return s;
}

// The turn about y that looks along a horizontal direction ((0, 0, -1) unturned).
Quaternion LookAlong(const Vector3& d) {
    if (d.x == 0.0f && d.z == 0.0f) return Quaternion();
    return Quaternion(Vector3(0.0f, 1.0f, 0.0f), std::atan2(-d.x, -d.z));
}

Vector3 Turned(const Quaternion& q, const Vector3& v) { return q.ToMatrix().TransformNormal(v); }

}  // namespace

Pedestrian::Pedestrian(PedestrianType& type_, PedestrianSite& site_)
    : DamageReceiver(0.5f, 1, 0.01f), type(type_), site(site_) {
    itemFlags = 3;
    listenerFlags = AskIgnorePair | AskForceReceiver | AskFilterContact;
    // Both surfaces are statics shared by all pedestrians: their friction is set again here, so a
    // change made to them lasts only until the next pedestrian is made.
    LivingSurface().friction = INFINITY;
    DeadSurface().friction = 10000000.0f;
    // A random start of the clock spreads the animation steps of pedestrians made together over
    // different frames.
    animationClock_ = RandomFloat(0.0f, 1.0f);
    // Each pedestrian's own seed for the route choices in PickNextNode.
    walk_.randomState = uint32_t(plat::EngineRand());
    // Without a body mesh there is no player: Play, the animation steps and Draw then do nothing.
    if (type.body) {
        player_.reset(type.body->Clone());
        for (BoneAnimation* a : {type.walk.get(), type.jump.get(), type.run.get(), type.idle.get(), type.getIn2.get(),
                                 type.getIn3.get()})
            if (a) player_->AddAnimation(a);
    }
    geom_ = std::make_unique<BoxGeom>(type.size * 0.5f);
    geom_->SetCategoryBits(kPedestrianCategory);
    geom_->SetOwner(this);
    geom_->listeners.push_back(this);
    ownGeom = geom_.get();
}

Pedestrian::~Pedestrian() = default;

// The pose is read from the body while one is attached, from the geom otherwise; AttachBody and
// ReleaseBody copy it between them.
Quaternion Pedestrian::GetOrientation() const {
    Quaternion q;
    if (body_) body_->GetOrientation(q);
    else geom_->GetOrientation(q);
    return q;
}

PedestrianRecord Pedestrian::Record() const {
    return {uint32_t(state), GetPosition(), GetOrientation(), speed, GetHealth()};
}

void Pedestrian::ApplyRecord(const PedestrianRecord& record) {
    // Orientation before position: SetPosition turns the foot offset by the current orientation,
    // so the other order would place the feet by the old turn.
    SetOrientation(record.orientation);
    SetPosition(record.position);
    speed = record.speed;
    state = int32_t(record.state);
    health = std::clamp(record.health, 0.0f, maxHealth);
}

// Positions are of the feet: the box centre less the foot offset turned with the pedestrian. With
// an offset of (0, 9, 0) and no turn, a centre at height 9 gives feet at 0.
Vector3 Pedestrian::GetPosition() const {
    const Vector3 centre = body_ ? body_->GetPosition() : geom_->GetPosition();
    return centre - Turned(GetOrientation(), type.footOffset);
}

void Pedestrian::SetPosition(const Vector3& feet) {
    const Vector3 centre = feet + Turned(GetOrientation(), type.footOffset);
    if (body_) body_->SetPosition(centre);
    else geom_->SetPosition(centre);
}

void Pedestrian::SetOrientation(const Quaternion& q) {
    if (body_) body_->SetOrientation(q);
    else geom_->SetOrientation(q);
}

void Pedestrian::Bind(std::initializer_list<BoneAnimation*> animations) {
    if (!player_) return;
    for (BoneAnimation* a : animations)
        if (a) player_->AddAnimation(a);
}

float Pedestrian::GroupVolume(int32_t group) const {
    // Full volume when the site has no vehicle context.
    return site.vehicles ? site.vehicles->GroupVolume(VehicleContext::SoundGroup(group)) : 1.0f;
}

const BoneAnimation* Pedestrian::Playing() const { return player_ ? player_->PlayingAnimation() : nullptr; }

void Pedestrian::Play(BoneAnimation* animation) {
    if (player_ && animation) player_->PlayAnimation(animation, 0xFFFFFFFFu, false);
}

void Pedestrian::SetMoving(int32_t newState, BoneAnimation* animation) {
    state = newState;
    // Speed comes from the animation: a SpeedLength of 2.5 gives 50 / 2.5 = 20.
    speed = 50.0f / type.SpeedLength(animation);
    Play(animation);
}

void Pedestrian::StandAt(const Vector3& direction) {
    facing = direction;
    speed = 0.0f;
    // The idle animation restarts only on entering Standing, not on every call.
    if (state != Standing) {
        state = Standing;
        Play(type.idle.get());
    }
}

void Pedestrian::Hold(int32_t newState) {
    state = newState;
    speed = 0.0f;
}

void Pedestrian::PutOnRoute(RoadNode* from, RoadNode* to) {
    walk_.previousNode = from;
    walk_.targetNode = to;
}

void Pedestrian::PutOnRoute(RoadNode* from, RoadNode* to, float sideOffset) {
    PutOnRoute(from, to);
    walk_.sideOffset = sideOffset;
}

void Pedestrian::ResumeWalking() {
    // Already walking: the walk animation is left running.
    if (state != Walking) SetMoving(Walking, type.walk.get());
}

// Moves the route one node on; false, with the route unchanged, when there is no target, the
// target has no links, or the chosen link is null.
bool Pedestrian::PickNextNode() {
    if (!walk_.targetNode) return false;
    const int32_t count = int32_t(walk_.targetNode->links.size());
    if (count <= 0) return false;
    int32_t index = 0;
    if (count == 1) {
        // A dead end: turn a little so the way back is not straight through, and go back.
        facing.x += 0.1f;
        facing.y = 0.0f;
        facing.z += 0.01f;
    } else {
        // A linear congruential step on the pedestrian's own state, wrapping modulo 2^32. With
        // three links and a draw of 1, link 1 is taken unless it leads back to the previous node,
        // then link 2.
        walk_.randomState = walk_.randomState * 1664525u + 1013904223u;
        index = int32_t(walk_.randomState % uint32_t(count));
        if (walk_.targetNode->links[size_t(index)] == walk_.previousNode) index = (index + 1) % count;
    }
    RoadNode* next = walk_.targetNode->links[size_t(index)];
    if (!next) return false;
    walk_.previousNode = walk_.targetNode;
    walk_.targetNode = next;
    return true;
}

void Pedestrian::AttachBody() {
    // Does nothing when a body is attached. Otherwise the front of the site's free list is reused,
    // or a new body is made, owned by the site's body list.
    if (body_) return;
    if (!site.freeBodies.empty()) {
        body_ = site.freeBodies.front();
        site.freeBodies.erase(site.freeBodies.begin());
    } else {
        site.bodies.push_back(std::make_unique<RigidBody>(site.world->physics));
        body_ = site.bodies.back().get();
    }
    // The body starts at the geom's pose and with the walking velocity, facing times speed, so a
    // hit walker keeps its motion.
    body_->SetMass(1000.0f);
    body_->SetBoxInertia(type.size * 0.5f);
    body_->Enable();
    Quaternion q;
    geom_->GetOrientation(q);
    body_->SetPosition(geom_->GetPosition());
    body_->SetOrientation(q);
    // Through the body_, so that the contacts' force hooks find this pedestrian from it; the
    // geom_ is bound once the collision call it may be made in is over.
    body_->SetGeom(geom_.get());
    body_->SetLinearVelocity(facing * speed);
    body_->SetAngularVelocity(Vector3());
}

void Pedestrian::ReleaseBody() {
    // The body's last pose goes back to the geom, which carries the pedestrian once the body is
    // unbound; the disabled body joins the free list, still owned by the site.
    if (!body_) return;
    Quaternion q;
    body_->GetOrientation(q);
    const Vector3 p = body_->GetPosition();
    body_->SetGeom(nullptr);
    geom_->SetPosition(p);
    geom_->SetOrientation(q);
    body_->Disable();
    site.freeBodies.push_back(body_);
    body_ = nullptr;
}

void Pedestrian::OnAdded(ObjectQuadTree&) {
    // A pedestrian put in the tree starts standing, on its idle animation.
    Play(type.idle.get());
    state = Standing;
}

void Pedestrian::GetBounds(BoundingBox& out) const { geom_->GetBounds(out); }

void Pedestrian::OnAdded(PhysicsWorld& world) {
    geom_->AddToWorld(world);
    // 0x104 carries kPedestrianBit, which other pedestrians test in IgnorePair.
    geom_->SetCategoryBits(0x104);
    // The static city (category 1) too: a pedestrian thrown by a car lands on the ground
    // instead of falling through it. A walker has no body_, so the pair costs nothing.
    geom_->SetCollideBits(0x183);
    geom_->SetSurface(&LivingSurface());
    geom_->Enable();
    // Back from the pool whole: whatever happened to it in its last time out is over.
    health = maxHealth;
    // Only a knocked or dead state goes back to Standing; any other, such as Walking, is kept.
    if (state == Knocked || state == Dead) state = Standing;
    hurt_.hitMark = hurt_.knockTimer = hurt_.bleedTimer = 0.0f;
    hurt_.sprayAccumulator = hurt_.burstAccumulator = hurt_.splashCooldown = 0.0f;
    pending_.splash = pending_.splat = pending_.death = pending_.hitSound = pending_.spin = false;
    hurt_.killedByHit = false;
    // Not seen until the next Cull.
    visible_ = false;
    // With a route, it is placed at a random point of the edge from previous to target node, 10
    // above it, as UpdateBounds aims, facing along the edge; orientation goes before position for
    // the foot offset. Without a route it stays where it was.
    if (walk_.previousNode && walk_.targetNode) {
        const Vector3 a = walk_.previousNode->position, b = walk_.targetNode->position;
        const Vector3 along = b - a;
        const Vector3 p = a + along * RandomFloat(0.0f, 1.0f) + Vector3(0.0f, 10.0f, 0.0f);
        Vector3 flat(along.x, 0.0f, along.z);
        if (flat.LengthSquared() > 0.0f) facing = flat.Normalized();
        SetOrientation(LookAlong(facing));
        SetPosition(p);
        speed = 20.0f;
    }
    // No hitter is carried into the new life.
    hurt_.hitter = nullptr;
}

void Pedestrian::OnRemoved(PhysicsWorld& world) {
    // Taken away in the frame it was killed: the death is told all the same.
    if (pending_.death) ReportDeath(false);
    // Released before the geom leaves the world, so the body's pose is copied onto the geom and
    // the body returns to the pool.
    ReleaseBody();
    geom_->RemoveFromWorld(world);
}

void Pedestrian::Update(ObjectQuadTree&, const Camera* camera, float dt) {
    itemFlags |= Moved;
    // Update and UpdateBounds both report a death marked in the collision hooks; whichever runs
    // first does it, once.
    if (pending_.death) ReportDeath();
    hurt_.splashCooldown -= dt;
    const uint32_t frame = site.world->engine.FrameNumber();
    // Animation steps only for a pedestrian culled in the frame just before, or a dead one. The
    // interval grows with squared camera distance: at 300 units it is 90000 / 600000 = 0.15 s;
    // inside about 141 units it stays 1/30 s. Step gets the whole accumulated time.
    if ((drawnFrame_ + 1u == frame || state == Dead) && player_) {
        animationClock_ += dt;
        float interval = 1.0f / 30.0f;
        if (camera) interval = std::max(interval, (camera->position - GetPosition()).LengthSquared() * (1.0f / 600000.0f));
        if (animationClock_ > interval) {
            player_->Step(animationClock_);
            animationClock_ = 0.0f;
        }
    }
    // Dodging stops once the geom is disabled, five seconds after death.
    if (geom_->IsEnabled()) Dodge(dt);
    // Sounds and decals asked for by FilterContact during the collision are made here.
    if (pending_.splash) {
        pending_.splash = false;
        PlayHere(type.bloodSounds, nullptr);
    }
    if (pending_.splat) {
        pending_.splat = false;
        if (BloodShown()) LaySplats();
    }
    // Cleared each frame; only Cull sets it again, and the blood in UpdateBounds needs it.
    visible_ = false;
}

void Pedestrian::Dodge(float dt) {
    // Each car is checked until React returns false, which it does only for a car near a
    // pedestrian with no target node.
    if (!site.vehicles) return;
    for (Vehicle* car : site.vehicles->vehicles)
        if (car && !React(CarMotion{car->GetPosition(), car->GetLinearVelocity()}, dt)) return;
}

bool Pedestrian::React(const CarMotion& car, float dt) {
    if (!geom_->IsEnabled()) return true;
    // Only a walker, a runner, or a jumper more than 0.25 s into its jump reacts.
    if (!(state == Walking || state == Running || (state == Jumping && walk_.dodgeClock > 0.25f))) return true;
    const Vector3 me = GetPosition();
    const float s = car.velocity.LengthSquared();
    // Squared radius: 1500, about 39 units, for a car slower than 10; 750, about 27, for a faster
    // one.
    const float threshold = s < 100.0f ? 1500.0f : 750.0f;
    // The car's place is predicted 0.2, 0.4, up to 1.0 s ahead; the first close one decides and
    // ends the check. A car at the origin moving (0, 0, 20) is looked for at z 4, 8, 12, 16 and
    // 20.
    for (int k = 1; k <= 5; ++k) {
        const Vector3 predicted = car.position + car.velocity * (float(k) * 0.2f);
        const Vector3 d = me - predicted;
        if (d.LengthSquared() >= threshold) continue;
        // Perpendicular, in the ground plane, to the line from the predicted car to the
        // pedestrian: the way to step aside.
        Vector3 side(-d.z, 0.0f, d.x);
        if (side.LengthSquared() > 0.0f) side.Normalize();
        if (!walk_.targetNode) return false;
        // Close to its target, squared distance under 1000, it takes the next node first, and
        // waits when there is none.
        if ((walk_.targetNode->position - me).LengthSquared() < 1000.0f && !PickNextNode()) {
            state = Waiting;
            Debugger::Instance().Log(3, "Ped has no target");
        }
        // A fast car makes it jump sideways, once per jump; a slower one turns its facing toward
        // the side at 3 per second, capped at a full turn.
        if (s >= kFastCarSpeedSquared && state != Jumping) {
            facing = side;
            walk_.dodgeClock = 0.0f;
            SetMoving(Jumping, type.jump.get());
        } else if (s < kFastCarSpeedSquared) {
            const float f = Clamp(dt * 3.0f, 0.0f, 1.0f);
            facing = facing + (side - facing) * f;
            facing.y = 0.0f;
            if (facing.LengthSquared() > 0.0f) facing.Normalize();
        }
        return true;
    }
    return true;
}

void Pedestrian::UpdateBounds(PhysicsWorld&, float dt) {
    if (pending_.death) ReportDeath();
    if (pending_.spin && body_) ApplySpin();
    if (state == Running && geom_->IsEnabled()) {
        // Running lasts the 2 s set when a jump ends, then it walks again.
        walk_.runTimer -= dt;
        if (walk_.runTimer < 0.0f) SetMoving(Walking, type.walk.get());
    }
    if ((state == Walking || state == Running || state == Knocked) && walk_.targetNode) {
        const Quaternion q = GetOrientation();
        // Aims at the target node plus the side offset, turned with the pedestrian, and 10 up, the
        // height OnAdded places it at.
        const Vector3 aim = walk_.targetNode->position + Turned(q, Vector3(walk_.sideOffset, 10.0f, 0.0f));
        const Vector3 me = GetPosition();
        Vector3 to = aim - me;
        // Within the arrival radius, scaled by the route's factor, it takes the next node; with
        // none it stands still.
        if (to.LengthSquared() < kArrivalRadiusSquared * walk_.radiusFactor && !PickNextNode()) {
            speed = 0.0f;
            if (state != Standing) {
                state = Standing;
                Play(type.idle.get());
            }
        }
        if (state != Standing) {
            to.y = 0.0f;
            if (to.LengthSquared() > 0.0f) to.Normalize();
            // Blend toward the target at dt × turnFactor × 3, capped at 1: with a factor of 1 and
            // dt 0.02, facing moves 6% of the way each step.
            const float f = std::max(0.0f, dt * walk_.turnFactor * 3.0f);
            facing = facing + (to - facing) * std::min(f, 1.0f);
            if (facing.LengthSquared() > 0.0f) facing.Normalize();
        }
    }
    if (state == Jumping) {
        walk_.dodgeClock += dt;
        // A jump lasts the jump animation's SpeedLength, then it runs for 2 s.
        if (walk_.dodgeClock >= type.SpeedLength(type.jump.get())) {
            walk_.runTimer = 2.0f;
            SetMoving(Running, type.run.get());
        }
    }
    if (state == Dead) {
        // The bleed timer starts at 5 on death.
        hurt_.bleedTimer -= dt;
        // Bursts from the body_ of one not killed by a hit (a blast, flames), while it is seen.
        if (hurt_.bleedTimer > 0.0f && !hurt_.killedByHit && visible_ && BloodShown()) {
            hurt_.burstAccumulator += dt;
            const Quaternion q = GetOrientation();
            const Vector3 at = GetPosition();
            // Each burst puts blood at all body points; the next costs 0.1 / max(timer, 1) of
            // accumulated time, so 0.02 s with 5 s left and 0.1 s at 1 s or less. An accumulator
            // of 0.016 gives one burst and falls to -0.004.
            while (hurt_.burstAccumulator >= 0.0f) {
                for (const Vector3& point : hurt_.bodyPoints)
                    EmitBlood(at + Turned(q, point),
                              Vector3(RandomFloat(-0.5f, 0.5f), RandomFloat(-0.5f, 0.5f), RandomFloat(-0.5f, 0.5f)) * 150.0f,
                              1.0f);
                hurt_.burstAccumulator -= 0.1f / std::max(hurt_.bleedTimer, 1.0f);
            }
        }
        // After 5 s dead the geom stops colliding; 2 s later the body goes back to the pool, its
        // pose to the geom.
        if (hurt_.bleedTimer < 0.0f) {
            geom_->Disable();
            if (body_ && hurt_.bleedTimer < -2.0f) ReleaseBody();
        }
    }
    // Knocked down, or lying dead after a hit: blood sprays from it while it is seen.
    if ((state == Knocked || (state == Dead && hurt_.killedByHit && hurt_.bleedTimer > -5.0f)) && visible_ && BloodShown()) {
        // One particle per 0.01 s: a 0.016 s frame from zero gives two, leaving -0.004. One killed
        // by a hit sprays until the timer reaches -5, 10 s after death.
        hurt_.sprayAccumulator += dt;
        BoundingBox b;
        GetBounds(b);
        while (hurt_.sprayAccumulator > 0.0f) {
            const Vector3 at = b.centre + Vector3(RandomFloat(-7.5f, 7.5f), RandomFloat(-b.halfExtents.y, b.halfExtents.y),
                                                  RandomFloat(-7.5f, 7.5f));
            EmitBlood(at, Vector3(RandomFloat(-25.0f, 25.0f), RandomFloat(10.0f, 35.0f), RandomFloat(0.0f, 25.0f)), 0.5f);
            hurt_.sprayAccumulator -= 0.01f;
        }
    }
    if (state == Knocked) {
        // Thrown on damage, it gets its body at once, and any pending spin with it.
        if (hurt_.thrownOnDamage) {
            AttachBody();
            if (pending_.spin) ApplySpin();
        }
        hurt_.knockTimer -= dt;
        // When the knock time, 5 to 10 s from OnDamaged, runs out, it dies with a body attached,
        // health 0 and the hitter as instigator, and the death is reported at once.
        if (hurt_.knockTimer < 0.0f) {
            AttachBody();
            instigator = hurt_.hitter;
            health = 0.0f;
            hurt_.knockTimer = 0.0f;
            // Knocked over by another knocked one, nobody hit it: it dies without the hit sound.
            MarkDead(true, instigator != nullptr);
            ReportDeath();
        }
    }
    if (state != Dead) {
        // Written as !(... > 0) so a NaN length also falls back to (0, 0, -1).
        if (!(facing.LengthSquared() > 0.0f)) facing = Vector3(0.0f, 0.0f, -1.0f);
        const Quaternion q = LookAlong(facing);
        // The feet step along the facing; the orientation is set first so the foot offset is
        // turned by the new one.
        const Vector3 p = GetPosition() + facing * (speed * dt * walk_.speedFactor);
        SetOrientation(q);
        SetPosition(p);
    }
}

bool Pedestrian::Cull(ObjectQuadTree&, const Camera& camera) {
    BoundingBox b;
    GetBounds(b);
    // Beyond 2000 units or outside the view it is not drawn and stays unseen this frame.
    if ((camera.position - b.centre).LengthSquared() > 2000.0f * 2000.0f) return false;
    if (!camera.IsBoxVisible(b)) return false;
    const uint32_t frame = site.world->engine.FrameNumber();
    // A frame's first cull empties the kind's list: a game that culls without drawing must not
    // pile up pedestrians there.
    if (type.drawListFrame != frame) {
        type.drawList.clear();
        type.drawListFrame = frame;
    }
    // The kind's list holds each pedestrian culled this frame; drawnFrame_ also gates animation in
    // the next Update.
    type.drawList.push_back(this);
    drawnFrame_ = frame;
    visible_ = true;
    return true;
}

void Pedestrian::Draw(ObjectQuadTree&, const Camera& camera) {
    RenderFacility* renderer = site.world->engine.renderer;
    MatrixStack* stack = renderer ? renderer->GetMatrixStack() : nullptr;
    if (!stack || !player_) return;
    // Drawn at the box centre, feet plus the turned foot offset, turned as the pedestrian.
    Matrix4 world = GetOrientation().ToMatrix();
    const Vector3 p = GetPosition() + Turned(GetOrientation(), type.footOffset);
    world.Translate(p.x, p.y, p.z);
    // One killed by a hit is drawn in a render state of its own: what was batched before it
    // goes first, and the camera's state is put afresh after it.
    const bool own = hurt_.killedByHit;
    if (own) renderer->PushState(const_cast<Camera*>(&camera));
    stack->Push();
    stack->Load(world);
    player_->Render();
    stack->Pop();
    if (own) renderer->PopState();
}

bool Pedestrian::IgnorePair(PhysicsGeom*, PhysicsGeom* other) {
    // True sets the pair aside. Car parts that are not spaces are ignored for a dead pedestrian,
    // and for a live one not thrown on damage unless the car's body moves faster than 75; a part
    // with no body is ignored too.
    const uint32_t bits = other ? other->GetCategoryBits() : 0u;
    if (bits & kVehicleBit) {
        // A car's space is asked first: its chassis box, which has the body_, decides.
        if (other->flags & PhysicsGeom::IsSpace) return false;
        if (state == Dead) return true;
        RigidBody* carBody = other->GetBody();
        if (!hurt_.thrownOnDamage && (!carBody || carBody->GetLinearVelocity().LengthSquared() < 75.0f * 75.0f)) return true;
        return false;
    }
    // Anything neither car nor pedestrian, such as the city, is collided with.
    if (!(bits & kPedestrianBit)) return false;
    auto* them = dynamic_cast<Pedestrian*>(other->GetOwner());
    if (them) {
        // A knocked neighbour knocks this one down with zero damage of kind 0, which leaves its
        // health as it is.
        if (them->state == Knocked && health > 0.0f) OnDamaged(0.0f, 0, nullptr);
        // Pedestrians never push each other: they drift apart sideways.
        const Vector3 right = Turned(GetOrientation(), Vector3(1.0f, 0.0f, 0.0f));
        // A tenth of the sideways separation: a neighbour 4 units to its right moves its side
        // offset by -0.4, away from it.
        walk_.sideOffset += 0.1f * (geom_->GetPosition() - other->GetPosition()).Dot(right);
    }
    return true;
}

bool Pedestrian::FilterContact(PhysicsGeom*, PhysicsGeom* other, Vector3* position, Vector3* normal, float*) {
    // Inside the collision: only noted here, acted on by the frame's update.
    if (!body_) return true;
    const uint32_t bits = other ? other->GetCategoryBits() : 0u;
    const Vector3 v = body_->GetLinearVelocity();
    // Category bits of 0 count as the city too.
    const bool city = bits == 0u || (bits & kStaticBit);
    // A splash, at most every 0.25 s, when the thrown body meets the city, or a dead one a car, at
    // squared speed above 50.
    if ((city || (state == Dead && (bits & kVehicleBit))) && v.LengthSquared() > 50.0f && hurt_.splashCooldown < 0.0f) {
        hurt_.splashCooldown = 0.25f;
        hurt_.splashDirection = v.Normalized();
        pending_.splash = true;
    }
    // Splats only on the static city, under half health, not killed by a hit, one pending at a
    // time. A still body, slower than 20 and turning under 10, lays none; otherwise the chance
    // falls with speed: at 20 only a draw above 0.8 lays them.
    if ((bits & kStaticBit) && health < maxHealth * 0.5f && !hurt_.killedByHit && position && normal && !pending_.splat) {
        const float speed = v.Length();
        const bool still = speed < 20.0f && body_->GetAngularVelocity().Length() < 10.0f;
        if (!still && !(speed * 0.04f > RandomFloat(0.0f, 1.0f))) {
            pending_.splat = true;
            pending_.splatPoint = *position;
            pending_.splatNormal = *normal;
        }
    }
    return true;
}

JointForceReceiver* Pedestrian::GetForceReceiver(PhysicsGeom* own, PhysicsGeom* other) {
    // A live pedestrian gets its body as soon as a contact asks for forces, so the contact acts on
    // a real body; a dead one is not given one here.
    if (state != Dead) AttachBody();
    return DamageReceiver::GetForceReceiver(own, other);
}

void Pedestrian::OnDamaged(float, int32_t kind, const void*) {
    hurt_.hitMark = 1.0f;
    // Any nonzero kind kills outright; kind 0 only knocks. The first instigator seen is kept as
    // hitter.
    if (kind != 0) health = 0.0f;
    if (!hurt_.hitter) hurt_.hitter = instigator;
    // Anything but a blast or bullets sets it turning.
    if (kind != DamageBlast && kind != DamageBullet) {
        pending_.turn = Vector3(RandomFloat(-1.0f, 1.0f), RandomFloat(-1.0f, 1.0f), RandomFloat(-1.0f, 1.0f)) * kSpin;
        pending_.spin = true;
    }
    if (state != Knocked && state != Dead) {
        // Knock time of 5 to 10 s; an already knocked or dead pedestrian keeps its timer.
        hurt_.knockTimer = (RandomFloat(0.0f, 1.0f) + 1.0f) * 5.0f;
        state = Knocked;
        speed = 80.0f;
    }
}

void Pedestrian::OnDestroyed(int32_t) {
    // Dead as the damage kills, even when the knock it gave has not run out; the rest of the
    // death follows once the step is over.
    if (state == Dead) return;
    // Killed by a hit, and with the hit sound, only when an instigator is known.
    MarkDead(instigator != nullptr, instigator != nullptr);
}

void Pedestrian::MarkDead(bool byHit, bool instigated) {
    if (state == Dead) return;
    state = Dead;
    pending_.death = true;
    pending_.hitSound = instigated;
    hurt_.bleedTimer = 5.0f;
    // Eight points up the body_, from the bottom of its bounds.
    const float bottom = type.footOffset.y - type.size.y * 0.5f;
    for (int i = 0; i < 8; ++i)
        hurt_.bodyPoints[size_t(i)] = Vector3(type.footOffset.x, bottom + float(i) * type.size.y / 8.0f, type.footOffset.z);
    hurt_.killedByHit = byHit;
}

void Pedestrian::ReportDeath(bool staying) {
    if (!pending_.death) return;
    // Cleared first, so each death is reported once.
    pending_.death = false;
    // The hitter goes out as a vehicle, null when it is none.
    if (site.events) site.events->OnPedestrianHit(dynamic_cast<Vehicle*>(hurt_.hitter), *this);
    const Vector3 forward = Turned(GetOrientation(), Vector3(0.0f, 0.0f, -1.0f));
    // The first fall when the splash direction lies ahead of the pedestrian or is zero, the second
    // when it lies behind.
    BoneAnimation* fall = type.falls[forward.Dot(hurt_.splashDirection) >= 0.0f ? 0 : 1];
    if (player_ && fall) player_->PlayAnimation(fall, 1, false);
    // The body_ falls (a car's hit has thrown it already; a shot one goes on the way the knock
    // sent it).
    if (staying && site.world) AttachBody();
    if (pending_.spin && body_) ApplySpin();
    speed = 0.0f;
    geom_->SetSurface(&DeadSurface());
    // Played from the kind's hit sounds, or the fallback name when it has none.
    if (pending_.hitSound) PlayHere(type.hitSounds, "HitPed.WAV");
    pending_.hitSound = false;
}

void Pedestrian::ApplySpin() {
    pending_.spin = false;
    // Adds the pending turn to the body's spin; callers check the body first.
    body_->SetAngularVelocity(body_->GetAngularVelocity() + pending_.turn);
}

bool Pedestrian::BloodShown() const { return site.world && site.world->session.bloodEnabled; }

void Pedestrian::EmitBlood(const Vector3& at, const Vector3& velocity, float alpha) {
    BloodParticleSystem* blood = site.world ? site.world->particles.blood.get() : nullptr;
    ParticleGroup* g = blood ? blood->Emit(ParticleSystem::kFromPool) : nullptr;
    if (!g) return;
    g->position = at;
    g->velocity = velocity;
    // The alpha goes to the fourth colour channel.
    g->colour[3] = alpha;
}

void Pedestrian::LaySplats() {
    BloodParticleSystem* blood = site.world ? site.world->particles.blood.get() : nullptr;
    if (!blood) return;
    DecalRing& ring = site.world->decalRing;
    Vector3 p, q;
    // p and q span the contact plane.
    OrthonormalBasis(pending_.splatNormal, p, q);
    BoundaryPlane* city = site.world ? site.world->boundary.get() : nullptr;
    // Ten square decals, each of half side 2.5 to 5 at a random turn, within 6 units of the
    // contact point in the plane and lifted 0.2 along the normal.
    for (int i = 0; i < 10; ++i) {
        const float size = (RandomFloat(0.0f, 1.0f) + 1.0f) * 2.5f;
        const float turn = RandomFloat(0.0f, 6.2831853f);
        const Vector3 u = (p * std::cos(turn) + q * std::sin(turn)) * size;
        const Vector3 w = (q * std::cos(turn) - p * std::sin(turn)) * size;
        const Vector3 centre = pending_.splatPoint + p * RandomFloat(-6.0f, 6.0f) + q * RandomFloat(-6.0f, 6.0f) +
                               pending_.splatNormal * 0.2f;
        const int32_t number = ring.Counter();
        DecalRecord* record = ring.Next(&blood->SplatOwner());
        // Stops at the first record the ring cannot give.
        if (!record) return;
        // The city keeps the numbers of the decals that lie on it.
        if (city) city->staticDecals.push_back(number);
        const Vector3 corners[4] = {centre - u - w, centre - u + w, centre + u - w, centre + u + w};
        static const Vector2 uv[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
            record->quad.corners[k] = corners[k];
            record->quad.texCoords[k] = uv[k];
            for (float& c : record->quad.colour) c = 1.0f;
        }
    }
}

void Pedestrian::PlayHere(const std::vector<SharedString>& sounds, const char* fallback) {
    AudioDevice* sound = site.world ? site.world->engine.sound : nullptr;
    if (!sound || (sounds.empty() && !fallback)) return;
    // A random entry of the list; the fallback only when the list is empty.
    const SharedString name = sounds.empty() ? SharedString(fallback) : sounds[size_t(plat::EngineRand()) % sounds.size()];
    VolumeGroup* effects = site.vehicles ? site.vehicles->effectsVolume : nullptr;
    // Volume follows the effects group when there is one, full otherwise.
    sound->PlaySound3D(name, GetPosition(), 10.0f, 150.0f, effects ? effects->GetEffectiveVolume() : 1.0f);
}
