#pragma once
// The game's one scene camera. It follows a car through the car's camera records, shows a
// spectator view of a wrecked car, can look at a fixed point or be left free for other code,
// keeps itself out of walls and drives the sound listener.
#include <cstdint>
#include <vector>

#include "engine/core/Camera.h"
#include "engine/core/Math.h"

struct EngineServices;
class PhysicsWorld;
struct RayHit;
class Vehicle;
class WorldObjectManager;
struct CarCamera;

class ChaseCamera : public Camera {
public:
    // View indices besides the car's records 0..8.
    static constexpr uint32_t SpectatorView = 9;
    static constexpr uint32_t DefaultView = 10;      // the default record in the car's frame
    static constexpr uint32_t WorldView = 11;        // the default record in the world frame
    static constexpr uint32_t LookAtView = 0xBABE;   // from where it stands toward lookAtPoint
    static constexpr uint32_t FreeView = 0xFFFF;     // position and rotation left to other code
    static constexpr float DefaultFov = 50.0f * Pi / 180.0f;
    // The static city's collision category: what the sight ray meets.
    static constexpr uint32_t SightRayBits = 1;
    // How far in front of a wall or a placed object the sight ray leaves the camera.
    static constexpr float Clearance = 2.5f;

    // The viewport follows the engine's renderer and the sound listener the camera (the services
    // outlive the camera). physics may be null: no wall test.
    explicit ChaseCamera(const EngineServices& engine, PhysicsWorld* physics = nullptr);
    ChaseCamera(const EngineServices&& engine, PhysicsWorld* physics = nullptr) = delete;

    // A different car: follow it from view 0 with the default field of view. The same car:
    // nothing changes.
    void SetTarget(Vehicle* vehicle);
    // Whether the car itself is drawn follows the record of views 0..9 (always for others);
    // without a target the flag keeps its value.
    void SetCameraIndex(uint32_t index);
    // Per frame: the view, the wall test, the view matrices and the sound listener.
    void Update(float dt);
    // The game's reset: view 0, no target, at the origin, unturned.
    void Reset();

    void SetPhysics(PhysicsWorld* physics) { physics_ = physics; }
    Vehicle* Target() const { return target; }
    uint32_t CameraIndex() const { return cameraIndex; }
    // The camera's facing in the world (local -z is where it looks).
    Quaternion WorldOrientation() const;

    // The record every car shares for views 10 and 11.
    static CarCamera& DefaultCarCamera();

    float orbitAngle = 0.0f;
    Vehicle* target = nullptr;
    uint32_t cameraIndex = 0;
    Vector3 wreckViewPoint;
    // The last pivot of a record view.
    Vector3 pivot;
    Vector3 lookAtPoint;
    // The point an orthographic view looks down on (from 1000 above).
    Vector3 orthographicCentre;
    bool viewCar = true;
    bool underwater = false;
    bool collideWithWorld = true;
    bool wreckViewActive = false;
    bool jumpAhead = false;
    bool jumpAheadWhenFar = false;

private:
    void SpectatorStep();
    void LookAtStep(float dt);
    void RecordStep(uint32_t view, float dt);
    // The sight ray from the car to the camera: a wall between brings the camera to the
    // clearance in front of it; with `cars`, another car or a traffic car between does too (the
    // followed car stays in sight).
    void KeepOutOfWalls(bool cars);
    // The near plane, as the camera stands and looks, kept on the camera's side of the walls, so
    // the picture never shows the inside of one.
    void KeepNearPlaneOut();
    // The city's placed objects (a tree's trunk and crown, a glass pane, a post): a camera in a
    // drawn part of one, or nearer to it than the clearance, is moved out of it.
    void KeepOutOfObjects();
    // A camera brought so near that the car would fill the picture rises until it stands at
    // least the car's sight distance off, and looks down at the pivot.
    void KeepCarInSight(float wanted);
    // A camera in the followed car's body (grown by the near plane) is lifted out of it.
    void KeepOutOfBody();
    // A camera under another car's roof (the sight ray passes through a car close behind, and a
    // queued van may stand where the camera would) is lifted onto that roof and looks down at the
    // pivot: from inside, the picture would be the other car's inside, one flat colour.
    void KeepOutOfOtherCars();
    // Turns the camera, where it stands, to the pivot (not from straight above it).
    void LookAtPivot();
    // The first car on the ray from `origin` at least `nearest` along it. Other cars and the
    // traffic share a category bit with the placed objects, which the ray goes on through.
    bool FirstCarOnRay(const Vector3& origin, const Vector3& along, float length, float nearest, RayHit& hit) const;
    // The boxes round the drawn parts of each object kind, in the kind's frame.
    void MeasureObjectParts(WorldObjectManager& objects);
    // The rotation that looks along the unit direction f with the world's up.
    static Quaternion LookRotation(const Vector3& f);

    const EngineServices& engine_;
    PhysicsWorld* physics_;
    // The record views' follow orientation (C' of the last frame) while the drawn orientation
    // is turned to keep the car in sight.
    Quaternion follow_;
    bool aimed_ = false;
    // Part boxes of the object kinds, measured once per loaded set of kinds.
    struct PartBox {
        Vector3 centre, half;
    };
    std::vector<PartBox> partBoxes_;
    std::vector<uint32_t> kindFirstBox_; // per kind, its first box; one more entry ends the last
    std::vector<float> kindReach_;       // per kind, how far its boxes reach from its origin
    const WorldObjectManager* measured_ = nullptr;
    size_t measuredKinds_ = 0;
    // The last usable flattened heading of the target (a car pointing straight up has none).
    Vector3 heading_{0.0f, 0.0f, -1.0f};
};
