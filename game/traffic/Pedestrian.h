#pragma once
// A walking person of the city: an animated body that walks beside the pedestrian road graph's
// nodes, jumps out of the way of cars coming at it, and can be knocked down and killed. It is an
// item of the world's object tree, a client of the physics world and the damage receiver of its
// own box geom. Pedestrians are pooled: the manager that placed them adds them to and removes
// them from the world; they reach their game through the manager's `PedestrianSite`.
// Its state is its own: the walk along the pavement graph, the hurt (knock, death, blood) and
// what a step's contacts asked for are private parts; callers read it through accessors and
// change it through the operations below. The kinds built on it drive its state, facing and
// speed themselves.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/core/Math.h"
#include "engine/core/SharedString.h"
#include "game/traffic/PedestrianRecord.h"
#include "game/world/DamageReceiver.h"
#include "game/world/ObjectQuadTree.h"
#include "game/world/PhysicsWorld.h"

class BoneAnimation;
class BoxGeom;
class D3D8Mesh;
class PedestrianType;
class RigidBody;
class StreetEvents;
class World;
struct RoadNode;
struct VehicleContext;

// What pedestrians reach their game through; owned by the manager that places them.
struct PedestrianSite {
    World* world = nullptr;
    VehicleContext* vehicles = nullptr;  // the cars they dodge; null: none
    StreetEvents* events = nullptr;      // null: nobody listens
    // Bodies for pedestrians being thrown or lying dead: every body made, and the free ones.
    std::vector<std::unique_ptr<RigidBody>> bodies;
    std::vector<RigidBody*> freeBodies;
};

class Pedestrian : public QuadTreeItem, public PhysicsClient, public DamageReceiver, public GeomOwner {
public:
    enum State : int32_t { Walking = 0, Jumping = 1, Running = 3, Knocked = 4, Dead = 5, Standing = 6, Waiting = 7 };

    static constexpr float kArrivalRadiusSquared = 15.0f * 15.0f;
    static constexpr float kFastCarSpeedSquared = 300.0f;
    // The largest turn a hit gives about each axis, radians a second.
    static constexpr float kSpin = 4.0f;

    Pedestrian(PedestrianType& type, PedestrianSite& site);
    ~Pedestrian() override;
    Pedestrian(const Pedestrian&) = delete;
    Pedestrian& operator=(const Pedestrian&) = delete;

    // The feet: the box's centre less the type's foot offset, turned.
    Vector3 GetPosition() const;
    void SetPosition(const Vector3& feet);
    void SetOrientation(const Quaternion& orientation);
    Quaternion GetOrientation() const;
    // State, place, speed and health as a networked fare sends them, and a peer's record taken
    // (health kept within 0 and the maximum).
    PedestrianRecord Record() const;
    void ApplyRecord(const PedestrianRecord& record);
    // Stops, facing along the direction, and stands idle.
    void StandAt(const Vector3& direction);
    void ResumeWalking();
    // The next target node: never the node just left unless it is a dead end (then turns back);
    // false when the target has no links or there is no target.
    bool PickNextNode();
    void AttachBody();
    void ReleaseBody();

    // A car as a pedestrian sees it coming.
    struct CarMotion {
        Vector3 position, velocity;
    };
    // Turns aside from a car predicted near within the next second, or jumps away from a fast
    // one. False when the pedestrian, having no target, stops looking at the other cars.
    bool React(const CarMotion& car, float dt);

    // QuadTreeItem
    void OnAdded(ObjectQuadTree& tree) override;
    void GetBounds(BoundingBox& out) const override;
    void Update(ObjectQuadTree& tree, const Camera* camera, float dt) override;
    bool Cull(ObjectQuadTree& tree, const Camera& camera) override;
    void Draw(ObjectQuadTree& tree, const Camera& camera) override;
    // PhysicsClient
    void OnAdded(PhysicsWorld& world) override;
    void OnRemoved(PhysicsWorld& world) override;
    void UpdateBounds(PhysicsWorld& world, float dt) override;
    // Collision and damage
    bool IgnorePair(PhysicsGeom* own, PhysicsGeom* other) override;
    bool FilterContact(PhysicsGeom* own, PhysicsGeom* other, Vector3* position, Vector3* normal, float* depth) override;
    JointForceReceiver* GetForceReceiver(PhysicsGeom* own, PhysicsGeom* other) override;
    void OnDamaged(float amount, int32_t kind, const void* source) override;
    void OnDestroyed(int32_t kind) override;
    DamageReceiver* GetDamageReceiver() override { return this; }

    // What it is and where it lives.
    PedestrianType& Type() const { return type; }
    PedestrianSite& Site() const { return site; }
    // The body it has while thrown or lying dead (null while it walks), its box and its own
    // pose of the kind's body (null without an animated body).
    RigidBody* Body() const { return body_; }
    BoxGeom* Geom() const { return geom_.get(); }
    D3D8Mesh* Pose() const { return player_.get(); }

    // What it does now, which way it faces and how fast it goes that way.
    int32_t GetState() const { return state; }
    const Vector3& GetFacing() const { return facing; }
    float GetSpeed() const { return speed; }
    // Stands still in the state without a change of pose: a game mode parks a fare so.
    void Hold(int32_t newState);
    // Turns to face along the direction, as it is.
    void Face(const Vector3& direction) { facing = direction; }

    // The pavement nodes it walks between (null: none) and its distance beside them.
    RoadNode* PreviousNode() const { return walk_.previousNode; }
    RoadNode* TargetNode() const { return walk_.targetNode; }
    float SideOffset() const { return walk_.sideOffset; }
    // Walks from one node to the next (null, null: stays where it is put), the offset kept or
    // given.
    void PutOnRoute(RoadNode* from, RoadNode* to);
    void PutOnRoute(RoadNode* from, RoadNode* to, float sideOffset);

    // From now on a slow car's touch throws it too, as any hit does (the people who stand at
    // their places).
    void ThrowOnDamage() { hurt_.thrownOnDamage = true; }
    // Killed by a car's hit (not by a blast, flames or shots).
    bool KilledByHit() const { return hurt_.killedByHit; }
    // Who knocked it down first; null: nobody.
    GeomOwner* Hitter() const { return hurt_.hitter; }
    // Seconds a knock has left before it ends in death.
    float KnockTimeLeft() const { return hurt_.knockTimer; }
    // The frame it was last culled in for drawing, and whether the camera saw it since its
    // last update.
    uint32_t DrawnFrame() const { return drawnFrame_; }
    bool Seen() const { return visible_; }

    // The level its one-shot sounds of the game's group play at (1 without a game's groups).
    float GroupVolume(int32_t group) const;
    // What the body plays now (null: nothing, or no animated body).
    const BoneAnimation* Playing() const;

protected:
    PedestrianType& type;
    PedestrianSite& site;
    int32_t state = Waiting;
    Vector3 facing{0.0f, 0.0f, -1.0f};
    float speed = 0.0f;

    // Not drawn yet: the pose does not step until the camera has seen it.
    void ForgetDrawnFrame() { drawnFrame_ = 0xFFFFFFFFu; }
    // The kind's animations this pedestrian's body can play besides the walker's own (missing
    // ones are left out).
    void Bind(std::initializer_list<BoneAnimation*> animations);
    // Looped.
    void Play(BoneAnimation* animation);
    void SetMoving(int32_t newState, BoneAnimation* animation);

private:
    void Dodge(float dt);
    void Move(float dt);
    // Dead from now on: state and fields only, as a hook inside a step may do. `instigated`: the
    // killing damage named who dealt it, whose hit the death's sound then tells.
    void MarkDead(bool byHit, bool instigated);
    // The rest of a death marked dead: the street's hit event, the sound and, while it stays in
    // the world, the fall.
    void ReportDeath(bool staying = true);
    void ApplySpin();
    // Blood shows while the game's blood flag is on.
    bool BloodShown() const;
    void EmitBlood(const Vector3& at, const Vector3& velocity, float alpha);
    void Bleed(float dt);
    void LaySplats();
    // A random sound of the list (else the fallback; null: none) at the pedestrian.
    void PlayHere(const std::vector<SharedString>& sounds, const char* fallback);

    // The walk along the pavement graph.
    struct Walk {
        RoadNode* previousNode = nullptr;
        RoadNode* targetNode = nullptr;
        float sideOffset = 0.0f;
        float radiusFactor = 1.0f, speedFactor = 1.0f, turnFactor = 1.0f;
        uint32_t randomState = 0;
        // Since the jump aside began; the run after it.
        float dodgeClock = 0.0f;
        float runTimer = 0.0f;
    };
    // Hits, the knock, death and the blood.
    struct Hurt {
        float hitMark = 0.0f;
        float knockTimer = 0.0f;
        float bleedTimer = 0.0f;
        float sprayAccumulator = 0.0f;
        float burstAccumulator = 0.0f;
        // Where a body killed otherwise than by a hit bleeds from, in its own frame.
        std::array<Vector3, 8> bodyPoints{};
        float splashCooldown = 0.0f;
        Vector3 splashDirection;
        GeomOwner* hitter = nullptr;
        bool killedByHit = false;
        bool thrownOnDamage = false;
    };
    // What this step's contacts and hits asked for, done once the step is over: a blood
    // splash sound, splats where it hit the city; killed inside a step it is dead at once, and
    // what the death does beyond this pedestrian (the street hears of it, its sound, the body
    // that falls) follows; a hit's random turn is given to the body (or once it has one).
    struct StepRequests {
        bool splash = false;
        bool splat = false;
        Vector3 splatPoint, splatNormal;
        bool death = false;
        bool hitSound = false;
        bool spin = false;
        Vector3 turn;
    };

    RigidBody* body_ = nullptr;
    std::unique_ptr<BoxGeom> geom_;
    std::unique_ptr<D3D8Mesh> player_;  // this pedestrian's own pose of the type's body
    uint32_t drawnFrame_ = 0xFFFFFFFFu;
    float animationClock_ = 0.0f;
    bool visible_ = false;
    Walk walk_;
    Hurt hurt_;
    StepRequests pending_;
};
