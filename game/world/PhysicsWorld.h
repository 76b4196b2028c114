#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/Math.h"
#include "game/world/CollisionListener.h"
#include "game/world/ImpactQueue.h"
#include "game/world/OdeHandles.h"
#include "game/world/PhysicsGeom.h"
#include "game/world/PhysicsJoint.h"
#include "game/world/RigidBody.h"

class PhysicsWorld;

// Something that takes part in every physics sub-step.
class PhysicsClient {
public:
    virtual ~PhysicsClient() = default;
    virtual void OnAdded(PhysicsWorld&) {}
    virtual void OnRemoved(PhysicsWorld&) {}
    // After the integration step.
    virtual void UpdateBounds(PhysicsWorld&, float /*dt*/) {}
    // Before the space is collided.
    virtual void PreStep(PhysicsWorld&) {}
    // After collision, before the integration step.
    virtual void PostStep(PhysicsWorld&) {}
};

// NaN, infinity or a magnitude of 2^98 and more (as f32). Inline: every force a body is
// given is screened with it.
inline bool IsInvalidFloat(float x) {
    if (x > -10000.0f && x < 10000.0f) return false;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    return ((bits >> 23) & 0xFFu) > 224u;
}

// How one frame's time is cut into fixed sub-steps: fullSteps steps of stepSize, then one of
// lastStep. All sizes already carry the time scale. A sub-step whose size is not positive runs
// its clients but no integration. valid is false (and nothing runs) for a rate that is not a
// positive finite number.
struct FrameSplit {
    bool valid = false;
    int32_t fullSteps = 0;
    float stepSize = 0.0f;
    float lastStep = 0.0f;
    int32_t SubSteps() const { return valid ? fullSteps + 1 : 0; }
};
FrameSplit SplitFrame(float dt, float rate, float timeScale);

// The library's ERP and CFM stand for a spring and a damper only together with the step they
// are used over. Given the pair that is right for steps of `tuned` seconds, the pair that gives
// the same spring and damping over a step of `step` seconds (the same pair when the steps are
// equal). Non-positive or non-finite inputs leave the pair as it is.
void SoftnessForStep(float erp, float cfm, float tuned, float step, float& erpOut, float& cfmOut);

// The surface of one contact pair, mixed from the two geoms' materials. mode holds the rigid-body
// library's own contact-mode bits (see ContactModeBits).
struct MixedSurface {
    uint32_t mode = 0;
    float mu = 0.0f; // +infinity when either geom has no material
    float bounce = 0.0f;
    float bounceVelocity = 0.0f;
    float softErp = 0.0f;
    float softCfm = 0.0f;
    float slip = 0.0f; // both directions
};
MixedSurface MixSurfaces(const SurfaceMaterial* a, const SurfaceMaterial* b);

// The library's contact-mode bits as this build numbers them.
struct ContactModeBits {
    uint32_t bounce, softErp, softCfm, slip1, slip2, motionN;
    static ContactModeBits Get();
};

// The nearest hit of a ray query (PhysicsWorld::CastRay).
struct RayHit {
    PhysicsGeom* geom = nullptr; // the geom struck
    Vector3 position;
    Vector3 normal;              // unit surface normal, turned to face the ray's start
    float distance = 0.0f;       // from the ray's start
};

// Counters of the last sub-step, for diagnostics only.
struct PhysicsStats {
    uint32_t clients = 0;
    uint32_t geoms = 0;
    uint32_t nearCalls = 0;
    uint32_t collideCalls = 0;
    uint32_t pairsWithContacts = 0;
    uint32_t contacts = 0;
    uint32_t joints = 0;
    uint32_t droppedJoints = 0;
};

// The one rigid-body world: an ODE world, its top-level collision space, the per-step contact
// joints (from a fixed pool) and the clients and bodies that take part. Its code lies in one
// file a job; PhysicsWorldParts.h lists them.
class PhysicsWorld {
public:
    static constexpr int32_t ContactPoolSize = 1024;
    static constexpr int32_t MaxContacts = 1024;
    static constexpr size_t HistoryLength = 51;

    PhysicsWorld();
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // The top-level space; made once by the loader. A quadtree space bins on its centre and
    // extents down to depth levels; the other kinds ignore those values.
    dxSpace* CreateSpace(const Vector3& centre, const Vector3& extents, int32_t depth,
                         SpaceKind kind = SpaceKind::QuadTree);
    dxSpace* GetSpace() const { return space_; }
    dxWorld* GetOdeWorld() const { return world_; }

    void SetGravity(const Vector3& g);
    Vector3 GetGravity() const;

    void AddObject(PhysicsClient* client);
    void RemoveObject(PhysicsClient* client);
    int32_t ClientCount() const;

    void PreStep();
    void Collide();
    // Collides one geom (in the space or not, enabled or not) against the space.
    void CollideGeom(PhysicsGeom* geom);
    // Collides a pair directly; true when any contact was reported.
    bool TestPair(PhysicsGeom* a, PhysicsGeom* b);
    void PostStep();
    void Step(float dt);
    void CleanSpace();
    // The nearest hit of a ray from start along direction (normalised here) within length,
    // against the enabled geoms of the space and of the spaces inside it whose category bits
    // meet collideBits. skip (a geom or a whole space; null for none) is never hit. Triangle
    // meshes still ask their listeners which triangles count; no other listener is asked and
    // no contact is made. False (hit untouched) when nothing is hit or the ray is broken.
    // Runs on the thread that owns the world at the time (the loading thread while loading).
    bool CastRay(const Vector3& start, const Vector3& direction, float length, uint32_t collideBits,
                 const PhysicsGeom* skip, RayHit& hit);
    // One frame: the sub-steps of SplitFrame, each PreStep, Collide, PostStep, Step. The ERP and
    // CFM values are those of steps of 1 / rate.
    void Simulate(float dt, float rate, float timeScale);
    // The world's, the wheel joints' and the surfaces' ERP and CFM are the values for steps of
    // this many seconds (1/75 until set); a step of another size, like the last sub-step of a
    // frame, gets the values with the same spring and damping, so that what rests on the ground
    // rests at one height and rides alike whatever the frame time.
    void SetTunedStep(float seconds);
    float TunedStep() const { return tunedStep_; }
    // The world's ERP and CFM for steps of the tuned size.
    static constexpr float WorldErp = 0.4f;
    static constexpr float WorldCfm = 0.0001f;
    // The fastest a wall pushes a body out of it (a metre a second).
    static constexpr float MaxPushOutSpeed = 10.0f;
    // The friction of a body (not a wheel) against a wall, as a share of the wall's push: steel
    // scraping concrete (GripWall).
    static constexpr float WallFriction = 0.7f;
    // The slowest a body comes at a wall for the wall to grip it so (five metres a second): a
    // crash, not a scrape along it nor a car nudged against it.
    static constexpr float WallGripSpeed = 50.0f;
    // A static face whose normal's upward part is less than this is a wall (steeper than 60 degrees).
    static constexpr float WallNormalUp = 0.5f;
    // A wheel's contact at a face's edge that lies below its centre by at least this share of
    // their distance (a kerb's) is a step the wheel climbs, not a wall that holds it.
    static constexpr float StepNormalUp = 0.25f;

    // Collision dispatch (called from the near callback and by TestPair).
    int32_t CollideGeoms(PhysicsGeom* a, PhysicsGeom* b);
    // body and meshBody: the two geoms' bodies; centre and radius: the sphere's, as the library
    // gives them (asked once for the pair).
    int SweptSphereContact(PhysicsGeom* sphere, dxBody* body, PhysicsGeom* mesh, dxBody* meshBody, bool sphereFirst,
                           int n, const double* centre, double radius);
    void MeetWall(dContact& contact) const;
    void GripWall(dContact& contact, dxBody* body, double approach) const;
    static double WallApproach(dxBody* body, const dContact& contact);
    void MeetWallAsWheel(dContact& contact, bool sphereFirst) const;
    int MeetStepEdgesAsWheel(PhysicsGeom* sphere, PhysicsGeom* mesh, bool sphereFirst, int n, const double* centre,
                             double radius);
    void MeetStepAsWheel(dContact& contact) const;
    static void GripAtTread(dContact& contact);
    // What the dispatch decides once for a pair of geoms (defined with it).
    struct ContactPair;
    static void MakeContactSurface(dContact& contact, const PhysicsGeom* a, const PhysicsGeom* b);
    // A surface's soft ERP and CFM, given for steps of the tuned size, for the step the contact
    // is made for.
    void SoftenSurface(dSurfaceParameters& surface) const;
    static void NearCallback(void* data, dxGeom* o1, dxGeom* o2);

    // The hits the step's force hooks note; Step deals them once the hooks are over, before
    // the clients' UpdateBounds.
    ImpactQueue& Impacts() { return impacts_; }

    const PhysicsStats& Stats() const { return stats_; }
    // How many integration steps the world has taken: what a force hook heard belongs to the
    // step this names.
    uint32_t StepsTaken() const { return stepsTaken_; }
    int32_t ContactJointsInUse() const { return poolInUse_; }
    ContactJoint& PoolJoint(int32_t i) { return pool_[size_t(i)]; }
    // Good states recorded for a body (oldest first is entry 0).
    size_t HistorySize(const RigidBody* body) const;

    // Space edits go through these: while a space is being collided they are queued and
    // applied, in order, when the outermost collision call returns.
    static void SpaceAdd(dxSpace* space, dxGeom* geom);
    static void SpaceRemove(dxSpace* space, dxGeom* geom);
    // Binds a geom to a body (or none) and applies its offset from the body; deferred as above.
    static void GeomSetBody(dxGeom* geom, dxBody* body, const Vector3& offset);
    static void DestroyGeom(dxGeom* geom);
    static void DestroyBody(dxBody* body);
    static void DestroyTriMeshData(dxTriMeshData* data);
    static bool IsColliding();

private:
    friend class RigidBody;
    friend class Hinge2Joint;

    // One cache line holds two whole entries.
    struct alignas(32) PoseEntry {
        Vector3 position;
        Quaternion orientation;
    };
    struct BodyRecord {
        RigidBody* body = nullptr;
        dxBody* odeBody = nullptr;      // the body's library object, for the pass after the step
        // Where the library keeps the body's state (fixed for the object's life).
        const double* position = nullptr;
        const double* quaternion = nullptr;
        const double* linear = nullptr;
        const double* angular = nullptr;
        // The ring of up to HistoryLength entries (in the record's history column) starts at
        // slot start and holds count entries.
        uint32_t start = 0;
        uint32_t count = 0;
        Vector3 lastGoodPosition;
    };
    // The history rings of HistoryColumns neighbouring records, slot by slot: slot s of every
    // record of the block lies in one row. Bodies made together (a car's, a scene's) record
    // every step into the same slot, so the pass after each step writes along a row, a line for
    // two bodies in order, not a line somewhere in every body's own ring.
    static constexpr size_t HistoryColumns = 64;
    struct HistoryBlock {
        PoseEntry rows[HistoryLength][HistoryColumns];
    };
    // The history entry of record `record` at ring slot `slot`; its block must exist.
    PoseEntry& HistoryEntry(size_t record, uint32_t slot) {
        return historyBlocks_[record / HistoryColumns]->rows[slot][record % HistoryColumns];
    }
    bool HasHistoryBlock(size_t record) const {
        return record / HistoryColumns < historyBlocks_.size() && historyBlocks_[record / HistoryColumns];
    }

    void RegisterBody(RigidBody* body);
    void UnregisterBody(RigidBody* body);
    // Where the body's record lies in bodies_; -1 for a body of no record here.
    int32_t RecordIndex(const RigidBody* body) const;
    void RegisterJoint(Hinge2Joint* joint);
    void UnregisterJoint(Hinge2Joint* joint);
    // A setter was handed a value that could abort the step: the body is screened before it.
    void MarkSuspect(RigidBody* body);

    void ScreenSuspectsBeforeStep();
    void PrepareHingeFeedback();
    void RecordAndRepair(float dt);
    // The index into a history ring of a position start + count (both within the ring).
    static uint32_t RingSlot(uint32_t i) { return i < HistoryLength ? i : i - uint32_t(HistoryLength); }
    void RepairBody(BodyRecord& record, bool beforeStep);
    void ProcessJointForces(float h);
    void ApplyForceHook(PhysicsJoint& joint, float h);
    // The velocities before the step of the cars (bodies held together by wheel joints) that a
    // contact between two bodies touches, and the changes the hooks ask of them.
    void RecordSharedContacts();
    void RecordGroup(dxBody* root);
    int32_t GroupOf(dxBody* body) const;
    void ApplyGroupCorrections(float h);
    void FinishClientLoop();
    // Puts the ERP and CFM for steps of this size into the world and the wheel joints (nothing
    // when they hold them already).
    void SoftenFor(float step);
    struct PairShapes;
    // The steps of the one contact loop of CollideGeoms: a pair is begun at its first contact
    // (index of the call's n), each contact is taken (found: how many the library reported,
    // before the swept test's), and the pair is finished when its last contact is taken.
    bool BeginPair(ContactPair& pair, const PairShapes& shapes, PhysicsGeom* A, PhysicsGeom* B, int index, int n,
                   bool probe, uint32_t asksA, uint32_t asksB);
    // The loop of a pair that is not plain (out of the plain pair's path).
    [[gnu::noinline]] int32_t TakeNamedContacts(const PairShapes& shapes, int n, int found);
    void TakeContact(ContactPair& pair, int index, int found);
    void FinishPair(const ContactPair& pair);
    bool PrepareContact(const ContactPair& pair, dContactGeom& g);
    void AddContactJoint(const ContactPair& pair, dContact& c);
    // AddContactJoint's rare cases, kept out of its path: the joint of a wall's or a step's
    // contact (changed for it alone), a joint whose forces are heard, and a full pool.
    [[gnu::noinline]] dxJoint* CreateChangedContactJoint(const dContact& c, bool stepEdge);
    [[gnu::noinline]] void HookContactJoint(ContactJoint& wrapper, dxJoint* joint, int32_t index);
    [[gnu::noinline, gnu::cold]] void DropContactJoint();
    // A contact of the pair being collided that gets a joint once the pair's contacts are all
    // known, and how many contacts' friction rows along each of its two directions it carries.
    struct PendingContact {
        int32_t index;
        int32_t rows1, rows2;
    };
    // The joints of the pair's contacts from pairContacts_[first] on, in order.
    void MakePairJoints(const ContactPair& pair, size_t first);
    static void ShareFrictionRows(dContact* contacts, PendingContact* pending, size_t count, double cfm);

    dxWorld* world_ = nullptr;
    dxSpace* space_ = nullptr;
    dxJointGroup* contactGroup_ = nullptr;
    std::vector<PhysicsClient*> clients_;
    int32_t clientLoopDepth_ = 0;
    bool clientsRemoved_ = false;
    std::unique_ptr<ContactJoint[]> pool_;
    int32_t poolInUse_ = 0;
    std::vector<JointForceReceiver*> scratchReceivers_;
    ImpactQueue impacts_;
    std::vector<BodyRecord> bodies_;
    // Made when a record of the block first keeps history.
    std::vector<std::unique_ptr<HistoryBlock>> historyBlocks_;
    std::vector<RigidBody*> suspects_;
    std::vector<Hinge2Joint*> hinges_;
    // The joints of this sub-step whose forces go through the hook: pool indices of contact
    // joints with receivers, and attached wheel joints with receivers.
    std::vector<int32_t> hookedContacts_;
    std::vector<Hinge2Joint*> hookedHinges_;
    // Wheel joints with receivers, and whether the last pass over them left feedback installed:
    // while both are nothing, the pass before a step need not visit any wheel joint.
    int32_t hingesWithReceivers_ = 0;
    bool hingeFeedbackLeft_ = false;
    struct BodyVelocity {
        dxBody* body;
        int32_t group;
        double v[3], w[3];
    };
    struct PendingCorrection {
        int32_t group;
        double impulse[3];
    };
    static constexpr double MaxResponseScale = 4.0;
    std::vector<BodyVelocity> preStep_;
    std::vector<PendingCorrection> pending_;
    int32_t groupCount_ = 0;
    // Per group of the step: where its bodies start in preStep_ (one past the last group's end
    // at the back) and the sum of the changes asked of it.
    std::vector<int32_t> groupFirst_;
    std::vector<std::array<double, 3>> groupImpulse_;
    uint32_t sharedStamp_ = 0;
    uint32_t stepsTaken_ = 0;
    std::unique_ptr<RayGeom> queryRay_;
    std::unique_ptr<RayGeom> sweepRay_;
    double sweptApproach_ = 0.0; // the approach speed SweptSphereContact's contact allows
    uint64_t stepEdges_ = 0;     // the contacts of the pair colliding now that are a step's edge
    std::unique_ptr<dContact[]> contacts_;
    std::vector<PendingContact> pairContacts_;
    PhysicsStats stats_;
    bool poolFullLogged_ = false;
    float tunedStep_ = 1.0f / 75.0f;
    // The step size the world and joints hold their values for: the next step's while Simulate
    // runs, else the last step's.
    float softStep_ = 1.0f / 75.0f;
};
