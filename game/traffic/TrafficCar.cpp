/*
 * Runs the city's ambient traffic cars. A driving car is a kinematic box that follows random links
 * of the road graph, holding a count on its next node so that two cars do not head into the same
 * node. A contact force, damage or destruction only sets flags from the physics callbacks;
 * UpdateBounds then acts on them, and a knock swaps the box onto a rigid body borrowed from the
 * fleet. A car that comes to rest upright near where it was knocked drives kinematic again through
 * a Recovering spell. Below a quarter of its health a car burns until it is wrecked and explodes.
 * The fleet owns the bodies, halos and horns that all cars share; Cull refills the per-kind draw
 * lists on each pass, and Draw fades each car with distance.
 */
#include "game/traffic/TrafficCar.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/AudioDevice.h"
#include "engine/core/Camera.h"
#include "engine/render/Mesh.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/RenderFacility.h"
#include "engine/render/TextureFactory.h"
#include "game/traffic/StreetEvents.h"
#include "game/traffic/TrafficCarType.h"
#include "game/vehicles/DrivingRules.h"
#include "game/vehicles/Explosion.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/GameSession.h"
#include "game/world/LevelData.h"
#include "game/world/ParticleBatch.h"
#include "game/world/ParticleSystem.h"
#include "game/world/PhysicsGeom.h"
#include "game/world/RigidBody.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

namespace {

// The category bit that FilterContact treats as the static city.
constexpr uint32_t kStaticBit = 0x01;
constexpr int32_t kWreckGameType = 10;

// One surface shared by every traffic box, made on first use.
SurfaceMaterial& TrafficSurface() {
    static SurfaceMaterial s(100.0f);
    return s;
}

// The turn about y that heads the car along a direction (the car's front is its +z).
Quaternion HeadingAlong(const Vector3& d) {
    // atan2(x, z) is the yaw away from +z, so a direction (1, 0, 0) gives a quarter turn; a
    // vertical or zero direction gives no turn.
    if (d.x == 0.0f && d.z == 0.0f) return Quaternion();
    return Quaternion(Vector3(0.0f, 1.0f, 0.0f), std::atan2(d.x, d.z));
}

Vector3 Turned(const Quaternion& q, const Vector3& v) { return q.ToMatrix().TransformNormal(v); }

// Falls back instead of dividing by a zero, infinite or NaN length, so a stalled car keeps its
// last heading.
Vector3 Normalised(const Vector3& v, const Vector3& fallback) {
    const float l = v.LengthSquared();
    return l > 0.0f && std::isfinite(l) ? v * (1.0f / std::sqrt(l)) : fallback;
}

// Counts a car in the count bits only and leaves the other bits, such as Restricted, untouched; a
// full count wraps to zero within the mask.
void Raise(RoadNode* node) {
    if (node) node->occupancy = (node->occupancy & ~RoadNode::CountMask) | ((node->occupancy + 1) & RoadNode::CountMask);
}
// Never goes below zero, so lowering an empty node does nothing.
void Lower(RoadNode* node) {
    if (node && (node->occupancy & RoadNode::CountMask) != 0) node->occupancy -= 1;
}

// Emits one particle group with a single 8 by 8 quad centred on the point, unless there is no
// system or it returns no group.
void Emit(ParticleSystem* system, const Vector3& at, const Vector3& velocity, float grey, float alpha) {
    if (!system) return;
    ParticleGroup* g = system->Emit(1);
    if (!g) return;
    g->position = at;
    g->velocity = velocity;
    g->colour[0] = g->colour[1] = g->colour[2] = grey;
    g->colour[3] = alpha;
    if (g->quads.empty()) g->quads.push_back(ParticleQuad{0, 0, 1, 1, -4, -4, 8, 8});
    g->UpdateRadius();
}

}  // namespace

TrafficFleet::TrafficFleet() = default;

TrafficFleet::~TrafficFleet() {
    AudioDevice* sound = world ? world->engine.sound : nullptr;
    // Horn voices go back to the world's sound device; the cars are cleared before the halo batch
    // and the halo textures they draw with.
    for (AudioVoice* h : horns)
        if (sound) sound->ReleaseVoice(h);
    cars.clear();
    haloBatch.reset();
    delete frontHalo;
    delete rearHalo;
}

TrafficCar::TrafficCar(TrafficCarType& kind, TrafficFleet& fleet)
    : DamageReceiver(kMaxHealth, 2, 0.0f), kind_(kind), fleet_(fleet) {
    // Updated every frame and culled by the tree; the car asks to filter contacts and to receive
    // joint forces, which is how hits reach it.
    itemFlags = UpdateEachFrame | Culled;
    listenerFlags = AskForceReceiver | AskFilterContact;
    // Each side is at least 0.1, so a kind with a zero box still gets a solid box.
    const Vector3 half(std::max(kind_.boxSize.x, 0.1f) * 0.5f, std::max(kind_.boxSize.y, 0.1f) * 0.5f,
                       std::max(kind_.boxSize.z, 0.1f) * 0.5f);
    box_ = std::make_unique<BoxGeom>(half);
    box_->SetSurface(&TrafficSurface());
    box_->SetOwner(this);
    box_->listeners.push_back(this);
    box_->SetCategoryBits(kTrafficCategory);
    box_->SetCollideBits(kKinematicCollide);
    ownGeom = box_.get();
    // One halo per light, front lights first, matching the order in which DrawHalos fills them.
    effects_.halos.resize(kind_.frontLights.size() + kind_.rearLights.size());
    for (ParticleGroup& g : effects_.halos) {
        const float h = kHaloSize * 0.5f;
        g.quads.assign(1, ParticleQuad{0.0f, 0.0f, 1.0f, 1.0f, -h, -h, kHaloSize, kHaloSize});
        g.UpdateRadius();
        g.flags = ParticleGroup::kVisible | ParticleGroup::kFrustumTested;
    }
    if (AudioDevice* sound = fleet_.world ? fleet_.world->engine.sound : nullptr) {
        // Voices are heard from 50 to 500 and hang under the effects volume when there is one; a
        // failed creation leaves the effect null, which every use checks.
        auto voice = [&](const char* name) {
            AudioVoice* v = sound->CreateSound(SharedString(name), true);
            if (!v) return v;
            v->SetDistances(50.0f, 500.0f);
            if (fleet_.vehicles && fleet_.vehicles->effectsVolume) fleet_.vehicles->effectsVolume->AttachChild(v);
            return v;
        };
        effects_.engineSound = voice("Audio\\Traffic\\Engine.WAV");
        effects_.fireSound = voice("Audio\\Fire.WAV");
    }
}

TrafficCar::~TrafficCar() {
    AudioDevice* sound = fleet_.world ? fleet_.world->engine.sound : nullptr;
    if (sound) {
        if (effects_.engineSound) sound->ReleaseVoice(effects_.engineSound);
        if (effects_.fireSound) sound->ReleaseVoice(effects_.fireSound);
    }
}

void TrafficCar::TakeRoad(RoadNode& node, float maxHealth_) {
    maxHealth = maxHealth_;
    health = maxHealth;
    state_ = Driving;
    road_.currentNode = &node;
    // A node with no links, or a null first link, makes the car aim at its own node.
    road_.nextNode = node.links.empty() || !node.links[0] ? &node : node.links[0];
}

void TrafficCar::Retire() { state_ = Idle; }

Quaternion TrafficCar::GetOrientation() const {
    Quaternion q;
    if (body_) body_->GetOrientation(q);
    else box_->GetOrientation(q);
    return q;
}

// With a body attached, the body's pose is the car's; otherwise the box's pose is.
Vector3 TrafficCar::GetPosition() const { return body_ ? body_->GetPosition() : box_->GetPosition(); }

// The box centre less the kind's box centre, turned by the car's heading: the point that stands on
// the road node.
Vector3 TrafficCar::Origin() const { return GetPosition() - Turned(GetOrientation(), kind_.boxCentre); }

void TrafficCar::PlaceBox(const Vector3& centre, const Quaternion& q) {
    if (body_) {
        body_->SetPosition(centre);
        body_->SetOrientation(q);
    } else {
        box_->SetPosition(centre);
        box_->SetOrientation(q);
    }
}

// Picks a random link of the next node with a linear congruential step of the car's seed. It
// refuses, changing nothing but the seed, when the link is null or already counted or the next
// node is Restricted. On success the count moves from the old next node to the new one.
bool TrafficCar::AdvanceNode() {
    if (!road_.nextNode || road_.nextNode->links.empty()) return false;
    road_.seed = road_.seed * 1664525u + 1013904223u;
    RoadNode* candidate = road_.nextNode->links[road_.seed % uint32_t(road_.nextNode->links.size())];
    if (!candidate || (candidate->occupancy & RoadNode::CountMask) != 0) return false;
    if (road_.nextNode->occupancy & RoadNode::Restricted) return false;
    Lower(road_.nextNode);
    road_.currentNode = road_.nextNode;
    road_.nextNode = candidate;
    Raise(road_.nextNode);
    return true;
}

void TrafficCar::MakeDynamic() {
    // Already dynamic, or no world to simulate in: nothing changes.
    if (body_ || !fleet_.world) return;
    // Where it was knocked; recovery is later allowed only near this point.
    knock_.point = Origin();
    // Bodies go back to the spare list in MakeKinematic and are reused before a new one is made;
    // the fleet owns all of them.
    if (!fleet_.spareBodies.empty()) {
        body_ = fleet_.spareBodies.back();
        fleet_.spareBodies.pop_back();
    } else {
        fleet_.bodies.push_back(std::make_unique<RigidBody>(fleet_.world->physics));
        body_ = fleet_.bodies.back().get();
    }
    Quaternion q;
    box_->GetOrientation(q);
    body_->SetBoxMass(kind_.mass * 2.5f, box_->GetHalfExtents());
    body_->Enable();
    body_->SetPosition(box_->GetPosition());
    body_->SetOrientation(q);
    box_->SetBody(body_);
    // It keeps its driving velocity, so a knock carries the car on instead of stopping it dead.
    body_->SetLinearVelocity(road_.direction * road_.speed);
    body_->SetAngularVelocity(Vector3());
    box_->SetCollideBits(kSimulatedCollide);
    // Recovery waits for these 2.5 s of settle time to count down.
    knock_.settleTime = 2.5f;
    knock_.restTime = 0.0f;
}

void TrafficCar::MakeKinematic() {
    if (!body_) return;
    Quaternion q;
    body_->GetOrientation(q);
    const Vector3 p = body_->GetPosition();
    const Vector3 v = body_->GetLinearVelocity();
    box_->SetBody(nullptr);
    box_->SetPosition(p);
    box_->SetOrientation(q);
    // The body's speed becomes the driving speed and its forward axis the heading, so the car
    // drives on as it rolled; a zero-length forward keeps the old heading.
    road_.speed = std::sqrt(v.LengthSquared());
    road_.direction = Normalised(Turned(q, Vector3(0.0f, 0.0f, 1.0f)), road_.direction);
    body_->Disable();
    fleet_.spareBodies.push_back(body_);
    body_ = nullptr;
    box_->SetCollideBits(kKinematicCollide);
}

void TrafficCar::Wreck() {
    VehicleContext* context = fleet_.vehicles;
    const bool wasWrecked = state_ == Wrecked;
    // In this game type the first wreck of a traffic car fails the rules; wasWrecked stops a
    // second call from failing them again.
    if (context && context->session.gameType == kWreckGameType && !wasWrecked && context->rules) context->rules->Fail();
    state_ = Wrecked;
    // Blame goes to the last instigator OnDamaged recorded, when it is a vehicle, and the
    // explosion is then credited to that vehicle's chassis.
    Vehicle* by = dynamic_cast<Vehicle*>(knock_.lastInstigator);
    if (fleet_.events) fleet_.events->OnTrafficCarWrecked(by);
    if (effects_.engineSound) effects_.engineSound->Stop();
    if (context)
        Explosion::Spawn(*context, by ? by->ChassisGeom() : nullptr, GetPosition(), Explosion::WreckStart,
                         Explosion::WreckMaximum, Explosion::WreckGrowth, true);
}

// ---------------------------------------------------------------------------------------------
// The world's tree

void TrafficCar::OnAdded(ObjectQuadTree&) {
    const Vector3 at = GetPosition();
    if (effects_.engineSound) {
        effects_.engineSound->SetPosition(at);
        effects_.engineSound->Play(true);
    }
    if (effects_.fireSound) effects_.fireSound->SetPosition(at);
}

void TrafficCar::OnRemoved(ObjectQuadTree&) {
    if (effects_.engineSound) effects_.engineSound->Stop();
    if (effects_.fireSound) effects_.fireSound->Stop();
}

void TrafficCar::GetBounds(BoundingBox& out) const { box_->GetBounds(out); }

void TrafficCar::Update(ObjectQuadTree&, const Camera*, float) {
    // Cleared on every update and set again only by Cull, so SmokeAndFire can tell whether the car
    // was seen.
    effects_.visible = false;
    const Vector3 at = GetPosition();
    if (effects_.engineSound) effects_.engineSound->SetPosition(at);
    if (effects_.fireSound) effects_.fireSound->SetPosition(at);
    itemFlags |= Moved;
}

bool TrafficCar::Cull(ObjectQuadTree& tree, const Camera& camera) {
    // Every cull starts the lists afresh, seen or not: reflection passes and games without a
    // renderer cull without drawing, and a car must not be listed twice or after it left.
    const uint32_t pass = tree.CullPass();
    // The first car culled in a new pass empties every kind's list and the wreck list.
    if (fleet_.cullPass != pass) {
        fleet_.cullPass = pass;
        for (const auto& t : fleet_.types) t->drawList.clear();
        fleet_.wrecked.clear();
    }
    BoundingBox b;
    GetBounds(b);
    // Beyond kVisibleSquared or outside the frustum, the car is not listed.
    if ((camera.position - b.centre).LengthSquared() > kVisibleSquared) return false;
    if (!camera.IsBoxVisible(b)) return false;
    // Wrecks are listed apart from the living cars of their kind.
    if (health <= 0.0f) fleet_.wrecked.push_back(this);
    else kind_.drawList.push_back(this);
    effects_.visible = true;
    return true;
}

void TrafficCar::Draw(ObjectQuadTree&, const Camera& camera) {
    RenderFacility* renderer = fleet_.world ? fleet_.world->engine.renderer : nullptr;
    MatrixStack* stack = renderer ? renderer->GetMatrixStack() : nullptr;
    if (!stack) return;
    const Quaternion q = GetOrientation();
    Matrix4 world = q.ToMatrix();
    const Vector3 origin = Origin();
    world.Translate(origin.x, origin.y, origin.z);
    const float d = std::sqrt((camera.position - GetPosition()).LengthSquared());
    // Fully opaque up to 1000, then linear down to nothing at 2000: at 1500 the fade is 0.5.
    const float fade = d < 1000.0f ? 1.0f : d < 2000.0f ? 1.0f - (d - 1000.0f) / 1000.0f : 0.0f;
    // The fade goes into the alpha byte over white: 0.5 gives 127 in the top byte.
    const uint32_t factor = uint32_t(255.0f * fade) << 24 | 0x00FFFFFFu;
    auto fadeMesh = [&](D3D8Mesh* mesh) {
        // Only slots named Fader are given the factor.
        for (const ShaderVarsSlot& slot : mesh->ShaderVarsSlots())
            if (slot.name == "Fader") mesh->GetShaderVars(slot.name)->textureFactor = factor;
    };
    auto drawAt = [&](D3D8Mesh* mesh, const Matrix4& m) {
        if (!mesh) return;
        fadeMesh(mesh);
        stack->Push();
        stack->Load(m);
        mesh->Render();
        stack->Pop();
    };
    // The chassis models face the other way: half a turn about y.
    const Matrix4 turned = Matrix4::RotationY(3.14159265f) * world;
    if (health <= 0.0f) {
        drawAt(kind_.pieceMesh, turned);
        return;
    }
    if (!kind_.chassisMeshes.empty()) {
        const int32_t count = int32_t(kind_.chassisMeshes.size());
        // The damage ratio picks the chassis mesh: with 4 meshes, a car at 30% health has a ratio
        // of 0.7 and draws mesh 2, full health draws mesh 0, and the clamp keeps the index in
        // range.
        const float ratio = maxHealth > 0.0f ? 1.0f - health / maxHealth : 0.0f;
        const int32_t index = std::clamp(int32_t(std::floor(ratio * float(count))), 0, count - 1);
        drawAt(kind_.chassisMeshes[size_t(index)], turned);
    }
    // Wheels are drawn at their offsets in the unturned car frame, each spun about x by the wheel
    // angle.
    for (const Vector3& w : kind_.wheels)
        drawAt(kind_.wheelMesh, Matrix4::RotationX(road_.wheelAngle) * Matrix4::Translation(w.x, w.y, w.z) * world);
    // The lights stand in the kind's file space, as the chassis model does.
    DrawHalos(camera, turned, fade);
}

void TrafficCar::DrawHalos(const Camera& camera, const Matrix4& model, float fade) {
    // No batch, no halos, or a car faded out entirely: no halos are drawn.
    if (!fleet_.haloBatch || effects_.halos.empty() || fade <= 0.0f) return;
    std::vector<ParticleGroup*>& list = fleet_.haloDrawList;
    list.clear();
    size_t next = 0;
    const auto place = [&](const std::vector<TrafficCarType::LightRecord>& lights, TextureHandle* texture) {
        for (const TrafficCarType::LightRecord& light : lights) {
            // Lights beyond the halos made in the constructor are skipped.
            if (next >= effects_.halos.size()) return;
            ParticleGroup& g = effects_.halos[next++];
            g.position = model.TransformCoord(light.position);
            g.colour[0] = g.colour[1] = g.colour[2] = 1.0f;
            g.colour[3] = light.alpha * fade;
            g.texture = texture;
            g.flags |= ParticleGroup::kVisible;
            list.push_back(&g);
        }
    };
    place(kind_.frontLights, fleet_.frontHalo);
    place(kind_.rearLights, fleet_.rearHalo);
    // The shared list is cleared at the start of each call, so each car adds and flushes only its
    // own halos.
    fleet_.haloBatch->AddSystem(camera, list);
    fleet_.haloBatch->Flush();
}

// ---------------------------------------------------------------------------------------------
// Physics

void TrafficCar::OnAdded(PhysicsWorld& world) {
    // Entering the world, the car counts itself on its next node, then sits on its current node
    // headed toward the next, with the box centre raised by the kind's box centre.
    box_->AddToWorld(world);
    box_->SetCategoryBits(kTrafficCategory);
    box_->SetCollideBits(kKinematicCollide);
    Raise(road_.nextNode);
    if (road_.currentNode) {
        if (road_.nextNode)
            road_.direction = Normalised(road_.nextNode->position - road_.currentNode->position, road_.direction);
        const Quaternion q = HeadingAlong(road_.direction);
        box_->SetOrientation(q);
        box_->SetPosition(road_.currentNode->position + Turned(q, kind_.boxCentre));
    }
    // Fresh on the road: no timer running, nothing recorded, nobody to blame; only where it was
    // last knocked stays.
    const Vector3 knockedAt = knock_.point;
    knock_ = Knock{};
    knock_.point = knockedAt;
    effects_.fireDebt = effects_.smokeDebt = 0.0f;
    // Every placement restarts at base speed and full health.
    road_.speed = kBaseSpeed;
    instigator = nullptr;
    health = maxHealth;
    effects_.fireEmitted = effects_.smokeEmitted = 0;
}

void TrafficCar::OnRemoved(PhysicsWorld& world) {
    // A body still attached goes back to the fleet first; then the count held on the next node is
    // given up.
    MakeKinematic();
    box_->RemoveFromWorld(world);
    Lower(road_.nextNode);
}

bool TrafficCar::FilterContact(PhysicsGeom*, PhysicsGeom* other, Vector3*, Vector3* normal, float*) {
    // Contacts are sorted only while recovering. Touching the static city with a normal less than
    // 0.5 up, a wall rather than ground, knocks the car again; any other object resets the contact
    // timer. Every contact is kept.
    if (state_ == Recovering) {
        const uint32_t bits = other ? other->GetCategoryBits() : 0u;
        if (bits & kStaticBit) {
            knock_.touchedStatic = true;
            if (normal && normal->y < 0.5f) knock_.pending = true;
        } else {
            knock_.touchedOther = true;
        }
    }
    return true;
}

JointForceReceiver* TrafficCar::GetForceReceiver(PhysicsGeom* own, PhysicsGeom* other) {
    // Any force knocks a car that is not recovering; a recovering car is knocked only by others
    // whose category bits share kKinematicCollide.
    if (state_ != Recovering) knock_.pending = true;
    else if (other && (other->GetCategoryBits() & kKinematicCollide)) knock_.pending = true;
    return DamageReceiver::GetForceReceiver(own, other);
}

void TrafficCar::OnDamaged(float, int32_t, const void*) {
    // Damage knocks a car that is not recovering, on the next UpdateBounds; the instigator is kept
    // so a later wreck can be blamed on it.
    if (state_ != Recovering) {
        knock_.pending = true;
        knock_.fromDamage = true;
    }
    if (instigator) knock_.lastInstigator = instigator;
}

// The wreck happens in UpdateBounds, outside the damage callback.
void TrafficCar::OnDestroyed(int32_t) { knock_.wreckPending = true; }

void TrafficCar::UpdateBounds(PhysicsWorld&, float dt) {
    if (state_ == Idle) return;
    // A pending knock attaches a body; every moving state becomes Knocked, but a wreck stays
    // Wrecked.
    if (knock_.pending) {
        knock_.pending = false;
        MakeDynamic();
        if (state_ == Driving || state_ == Waiting || state_ == Recovering || (knock_.fromDamage && state_ != Wrecked))
            state_ = Knocked;
        knock_.fromDamage = false;
    }
    // Touching another object resets the contact time, and static-only contact adds to it; the
    // flags are cleared for the next physics step.
    if (knock_.touchedOther) knock_.contactTime = 0.0f;
    else if (knock_.touchedStatic) knock_.contactTime += dt;
    knock_.touchedStatic = knock_.touchedOther = false;

    // A horn now and then.
    if (health > 0.25f && !fleet_.horns.empty() && plat::EngineRand() % 100 == 0) {
        AudioVoice* horn = fleet_.horns[size_t(plat::EngineRand()) % fleet_.horns.size()];
        if (horn && !horn->IsPlaying()) {
            horn->SetPosition(GetPosition());
            horn->Play(false);
        }
    }
    // Below a quarter of its health a car burns at 10 health a second while any health is left.
    if (health > 0.0f && health < 0.25f * maxHealth) TakeDamage(10.0f * dt, DamageImpact, nullptr);
    if (knock_.wreckPending) {
        knock_.wreckPending = false;
        Wreck();
    }
    // wreckTime counts from the moment the health is gone, and it limits how long smoke and fire
    // last.
    if (health <= 0.0f) knock_.wreckTime += dt;
    SmokeAndFire(dt);

    switch (state_) {
    case Knocked:
    case Wrecked:
        if (!body_) break;
        // Settling counts only while the body moves slower than the rest speed.
        if (body_->GetLinearVelocity().LengthSquared() < kRestSpeedSquared) {
            knock_.settleTime -= dt;
            knock_.restTime += dt;
            // Recovery needs more than half its health, the settle time spent, its up axis mostly
            // up and its origin near the knock point; it then drives kinematic for 5 s while still
            // colliding as a simulated box.
            if (health > 0.5f * maxHealth && knock_.settleTime <= 0.0f && body_->GetUp().y > 0.75f &&
                (Origin() - knock_.point).LengthSquared() < kRecoverRadiusSquared) {
                MakeKinematic();
                state_ = Recovering;
                knock_.recoverTime = 5.0f;
                box_->SetCollideBits(kSimulatedCollide);
                break;
            }
        }
        // The body goes back only once the car has had its chance to return to the road: a car
        // at rest that could recover would otherwise be frozen off the road for good.
        if (knock_.restTime > 2.0f && knock_.settleTime <= 0.0f) MakeKinematic();
        break;
    case Recovering:
        // More than a quarter second pressed against the static city alone gives it back its body.
        if (knock_.contactTime > 0.25f) {
            MakeDynamic();
            state_ = Knocked;
            break;
        }
        knock_.recoverTime -= dt;
        // After 5 s of recovery it is an ordinary driving car again, with kinematic collisions.
        if (knock_.recoverTime < 0.0f) {
            state_ = Driving;
            box_->SetCollideBits(kKinematicCollide);
        }
        Drive(dt);
        Move(dt);
        break;
    case Driving:
    case Waiting:
        Drive(dt);
        Move(dt);
        break;
    default:
        break;
    }
}

void TrafficCar::Drive(float dt) {
    if (state_ == Driving || state_ == Recovering) {
        const float target = kBaseSpeed * (road_.currentNode ? road_.currentNode->speedFactor : 1.0f);
        // Speed closes a quarter of the gap per second: toward a target of 50 from 100, a 0.1 s
        // step gives 98.75.
        road_.speed += (target - road_.speed) * std::max(0.0f, 0.25f * dt);
        if (!road_.nextNode) return;
        // From the car's origin, which stands on its node: the box's centre lies higher.
        const Vector3 aim = road_.nextNode->position - Origin();
        // Within arrival range of the next node the car moves on to a new link, or waits when the
        // link is taken.
        if (aim.LengthSquared() < kArrivalSquared && !AdvanceNode()) state_ = Waiting;
        const Vector3 d = road_.direction;
        // The heading turns toward the aim by 4 per second of the difference and is renormalised,
        // so corners are smoothed rather than snapped.
        road_.direction = Normalised(d + (Normalised(aim, d) - d) * std::max(0.0f, 4.0f * dt), d);
    } else if (state_ == Waiting) {
        // A waiting car sheds speed at 4 per second of itself, capped at all of it, and tries the
        // node again on each update.
        road_.speed -= road_.speed * std::min(1.0f, std::max(0.0f, 4.0f * dt));
        if (AdvanceNode()) state_ = Driving;
    }
}

void TrafficCar::Move(float dt) {
    // The wheel spin grows by 0.002 per unit of speed on each update, not per second.
    road_.wheelAngle += road_.speed * 0.002f;
    const Quaternion q = HeadingAlong(road_.direction);
    PlaceBox(GetPosition() + road_.direction * (road_.speed * dt), q);
}

void TrafficCar::SmokeAndFire(float dt) {
    const float max = maxHealth;
    // An unseen car emits nothing, but once wrecked for more than 20 s it falls through and stops
    // the fire sound.
    if (!effects_.visible) {
        if (knock_.wreckTime <= 20.0f) return;
    } else if (health <= 0.25f * max && knock_.wreckTime < 10.0f) {
        effects_.fireDebt += dt;
        if (effects_.fireSound && !effects_.fireSound->IsPlaying()) {
            effects_.fireSound->SetPosition(GetPosition());
            effects_.fireSound->Play(true);
        }
        const Vector3 at = GetPosition();
        FireParticleSystem* fire = fleet_.world ? fleet_.world->particles.fire.get() : nullptr;
        while (effects_.fireDebt > 0.0f) {
            Emit(fire, at + Vector3(RandomFloat(-5.0f, 5.0f), 0.0f, RandomFloat(-5.0f, 5.0f)),
                 Vector3(RandomFloat(-5.0f, 5.0f), RandomFloat(20.0f, 40.0f), RandomFloat(-5.0f, 5.0f)), 1.0f, 0.5f);
            ++effects_.fireEmitted;
            effects_.fireDebt -= 0.01f;
        }
        return;
    } else if (health <= 0.5f * max && knock_.wreckTime < 20.0f) {
        effects_.smokeDebt += dt;
        const Vector3 at = GetPosition();
        SmokeParticleSystem* smoke = fleet_.world ? fleet_.world->particles.smoke.get() : nullptr;
        while (effects_.smokeDebt > 0.0f) {
            Emit(smoke, at + Vector3(RandomFloat(-3.0f, 3.0f), 0.0f, RandomFloat(-3.0f, 3.0f)),
                 Vector3(RandomFloat(-3.0f, 3.0f), RandomFloat(10.0f, 30.0f), RandomFloat(-3.0f, 3.0f)),
                 RandomFloat(0.0f, 0.5f), 1.0f);
            ++effects_.smokeEmitted;
            effects_.smokeDebt -= 0.01f;
        }
        return;
    }
    // In every other case the fire sound stops.
    if (effects_.fireSound && effects_.fireSound->IsPlaying()) effects_.fireSound->Stop();
}
