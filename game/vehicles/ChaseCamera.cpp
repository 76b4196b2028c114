#include "game/vehicles/ChaseCamera.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/audio/AudioDevice.h"
#include "engine/core/EngineServices.h"
#include "engine/core/Geometry.h"
#include "engine/render/RenderFacility.h"
#include "game/vehicles/CarCamera.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleBody.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/PhysicsWorld.h"
#include "game/world/World.h"
#include "game/world/WorldObject.h"
#include "game/world/WorldObjectManager.h"
#include "platform/sys/Random.h"

namespace {

// Dark blue, the colour of the water seen from inside it.
constexpr Color UnderwaterFog = Color::FromARGB(0xFF204080);

Quaternion Conjugate(const Quaternion& q) { return Quaternion(-q.x, -q.y, -q.z, q.w); }

} // namespace

CarCamera& ChaseCamera::DefaultCarCamera() {
    static CarCamera record;
    return record;
}

ChaseCamera::ChaseCamera(const EngineServices& engine, PhysicsWorld* physics) : engine_(engine), physics_(physics) {
    SetFov(DefaultFov);
    CarCamera& d = DefaultCarCamera();
    d.distance = 100.0f;
    d.lerp = 1.0f;
    d.viewCar = true;
    d.attached = false;
}

void ChaseCamera::SetTarget(Vehicle* vehicle) {
    if (vehicle == target) return;
    target = vehicle;
    cameraIndex = 0;
    aimed_ = false;
    SetFov(DefaultFov);
}

void ChaseCamera::SetCameraIndex(uint32_t index) {
    // The spectator stands where the camera stood when it was chosen (a player's key, the slow
    // special): a point left from an earlier wreck, or the origin, may lie anywhere in the city.
    if (index == SpectatorView && cameraIndex != SpectatorView) wreckViewPoint = position;
    cameraIndex = index;
    aimed_ = false;
    if (!target) return;
    viewCar = index <= SpectatorView ? target->CameraRecord(index).viewCar : true;
}

void ChaseCamera::Reset() {
    cameraIndex = 0;
    target = nullptr;
    position = Vector3();
    orientation = Quaternion();
    positionDirty = 1;
    orientationDirty = 1;
    wreckViewActive = false;
    aimed_ = false;
}

Quaternion ChaseCamera::WorldOrientation() const { return Conjugate(orientation); }

Quaternion ChaseCamera::LookRotation(const Vector3& f) {
    const Vector3 s = Vector3(f.z, 0.0f, -f.x).Normalized();
    const Vector3 u = Vector3::Cross(f, s);
    Matrix4 m;
    for (int r = 0; r < 3; ++r) {
        m.m[r][0] = s[r];
        m.m[r][1] = u[r];
        m.m[r][2] = f[r];
    }
    return Quaternion(m * Matrix4::RotationY(Pi));
}

void ChaseCamera::Update(float dt) {
    if (RenderFacility* renderer = engine_.renderer) {
        const Rect screen{0, 0, renderer->ViewportWidth(), renderer->ViewportHeight()};
        if (!(screen == viewport)) SetViewport(screen);
    }
    if (underwater) {
        EnableFog(true);
        SetFogRange(-0.75f, 0.5f);
        SetFogColor(UnderwaterFog);
    } else {
        EnableFog(false);
    }

    uint32_t view = cameraIndex;
    if (target) {
        if (target->damage.health == 0.0f && cameraIndex != FreeView) {
            if (!wreckViewActive && cameraIndex != SpectatorView) {
                wreckViewPoint = position;
                wreckViewActive = true;
            }
            view = SpectatorView;
        } else {
            wreckViewActive = false;
        }
    }

    if (target && view != FreeView) {
        if (view == SpectatorView) {
            SpectatorStep();
        } else if (view == LookAtView) {
            LookAtStep(dt);
        } else if (view <= WorldView) {
            RecordStep(view, dt);
        }
        const float wanted = (position - target->GetPosition()).Length();
        KeepOutOfWalls(viewCar);
        KeepOutOfObjects();
        if (viewCar && view <= WorldView && view != SpectatorView) KeepCarInSight(wanted);
        KeepNearPlaneOut();
        if (viewCar) KeepOutOfBody();
        if (viewCar) KeepOutOfOtherCars();
        // Risen, lifted or moved out of an object into something else: out of the object again,
        // and back on the car's side of the walls last (a knocked crate may lie against one).
        KeepOutOfObjects();
        KeepOutOfWalls(viewCar);
    }

    if (Orthographic()) {
        position = orthographicCentre + Vector3(0.0f, 1000.0f, 0.0f);
        const float down[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
        orientation = Quaternion(Matrix4(down));
        positionDirty = 1;
        orientationDirty = 1;
    }

    // The view-volume planes use the projection: a changed one is rebuilt first.
    if (ProjectionDirty()) {
        RebuildProjection();
        positionDirty = 1;
    }
    Apply();

    if (engine_.sound && engine_.sound->Listener()) {
        AudioListener* listener = engine_.sound->Listener();
        listener->SetPosition(position);
        Quaternion turned = orientation;
        turned.RotateY(Pi);
        listener->SetOrientation(turned);
    }
}

void ChaseCamera::SpectatorStep() {
    const Vector3 car = target->GetPosition();
    const Vector3 d = car - position;
    const float distance = d.Length();
    if (distance > 0.0f) {
        Vector3 f = d / distance;
        if (wreckViewActive) {
            f.y += 0.25f;
            f.Normalize();
        }
        // Straight above or below the car there is no side to build the view on.
        if (f.x != 0.0f || f.z != 0.0f) orientation = LookRotation(f);
    }

    if ((collideWithWorld || jumpAhead || jumpAheadWhenFar) && (distance > 1000.0f || jumpAhead)) {
        jumpAhead = false;
        Vector3 v = target->GetLinearVelocity();
        v.y = 0.0f;
        if (v.LengthSquared() > 0.0f) {
            v.Normalize();
            Vector3 side(v.z, 0.0f, -v.x);
            if (plat::EngineRand() % 2 == 0) side.Negate();
            wreckViewPoint = car + v * 500.0f + side * 50.0f + Vector3(0.0f, 30.0f, 0.0f);
        }
    }
    position = wreckViewPoint + Vector3(0.0f, distance * 0.01f, 0.0f);
    positionDirty = 1;
    orientationDirty = 1;
}

void ChaseCamera::LookAtStep(float dt) {
    Vector3 f = lookAtPoint - position;
    if (f.LengthSquared() > 0.0f) {
        f.Normalize();
        if (f.x != 0.0f || f.z != 0.0f) orientation = LookRotation(f);
    }
    position.y += dt * 3.0f;
    positionDirty = 1;
    orientationDirty = 1;
}

void ChaseCamera::RecordStep(uint32_t view, float dt) {
    const CarCamera& record = view >= DefaultView ? DefaultCarCamera() : target->CameraRecord(view);
    Matrix4 frame;
    if (view != WorldView) target->GetOrientation().ToMatrix(frame);
    if (!record.attached) {
        Vector3 h = frame.TransformNormal(Vector3(0.0f, 0.0f, -1.0f));
        h.y = 0.0f;
        // A car pointing straight up has no heading: the last one stands.
        if (h.LengthSquared() > 1e-12f) heading_ = h.Normalized();
        frame.SetIdentity();
        RotationFromDirection(heading_, frame.m);
    }

    Quaternion q = record.rotation;
    if (view == 8) {
        q.RotateY(orbitAngle);
        orbitAngle += dt;
    }
    // The driver's look back turns the view about.
    if (target->controls.lookBack) q.RotateY(Pi);
    const Quaternion aim = q * Quaternion(frame);
    // The follow turns on from where it stood, not from a look turned down at the car.
    const Quaternion current = aimed_ ? follow_ : Conjugate(orientation);
    aimed_ = false;
    const Quaternion now = current.Slerp(aim, Clamp(dt * record.lerp * 4.0f, 0.0f, 1.0f));

    pivot = target->GetPosition() + frame.TransformNormal(record.position);
    position = pivot + now.ToMatrix().TransformNormal(Vector3(0.0f, 0.0f, record.distance));
    orientation = Conjugate(now);
    follow_ = now;
    positionDirty = 1;
    orientationDirty = 1;
}

void ChaseCamera::KeepOutOfWalls(bool cars) {
    if (!collideWithWorld || !physics_) return;
    const Vector3 car = target->GetPosition();
    const Vector3 toCamera = position - car;
    const float length = toCamera.Length();
    if (!(length > 0.0f)) return;
    const Vector3 along = toCamera / length;
    RayHit hit;
    bool found = physics_->CastRay(car, along, length, SightRayBits, target->Space(), hit);
    if (cars) {
        // The first car on the ray past the placed objects and past the distance KeepCarInSight
        // keeps: stopped at a car standing right behind, the camera would be lifted straight
        // above its own car and look down on the roof, the road ahead out of the picture.
        const float sight = 3.0f * target->Definition().chassisBox.halfExtents.Length();
        RayHit other;
        if (FirstCarOnRay(car, along, found ? hit.distance : length, sight, other) && (!found || other.distance < hit.distance)) {
            hit = other;
            found = true;
        }
    }
    if (found && toCamera.LengthSquared() > (hit.position - car).LengthSquared()) {
        position = hit.position + hit.normal * Clearance;
        positionDirty = 1;
    }
}

bool ChaseCamera::FirstCarOnRay(const Vector3& origin, const Vector3& along, float length, float nearest, RayHit& hit) const {
    float from = 0.0f;
    for (int k = 0; k < 8 && from < length; ++k) {
        if (!physics_->CastRay(origin + along * from, along, length - from, VehicleBody::CarCategory, target->Space(), hit)) return false;
        const float distance = from + hit.distance;
        if (distance < nearest || (hit.geom && (hit.geom->GetCategoryBits() & WorldObject::PlacedObjectBit))) {
            from = distance + 0.01f;
            continue;
        }
        hit.distance = distance;
        return true;
    }
    return false;
}

void ChaseCamera::KeepNearPlaneOut() {
    if (!collideWithWorld || !physics_) return;
    RayHit hit;
    // The corners of the near plane as the camera stands and looks: one beyond a wall would open
    // the wall's inside to the picture, so the camera backs off along the wall's normal until
    // the corner is on its side again.
    const int32_t width = viewport.right - viewport.left, height = viewport.bottom - viewport.top;
    const float aspect = width > 0 && height > 0 ? float(width) / float(height) : 1.0f;
    const float halfHeight = nearPlane * std::tan(fov * 0.5f), halfWidth = halfHeight * aspect;
    const Matrix4 look = WorldOrientation().ToMatrix();
    for (int c = 0; c < 4; ++c) {
        const Vector3 corner = look.TransformNormal(
            Vector3((c & 1) ? halfWidth : -halfWidth, (c & 2) ? halfHeight : -halfHeight, -nearPlane));
        const float reach = corner.Length();
        if (!physics_->CastRay(position, corner, reach, SightRayBits, target->Space(), hit)) continue;
        const float beyond = (reach - hit.distance) * std::fabs(Vector3::Dot(corner / reach, hit.normal));
        position += hit.normal * (beyond + 0.05f);
        positionDirty = 1;
    }
}

void ChaseCamera::KeepOutOfBody() {
    // The car's body grown by the near plane: nearer, the camera would look through its panels.
    const BoundingBox& box = target->Definition().chassisBox;
    const Matrix4 turn = target->GetOrientation().ToMatrix();
    const Vector3 d = position - target->GetPosition();
    float rise = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const float along = d.x * turn.m[axis][0] + d.y * turn.m[axis][1] + d.z * turn.m[axis][2] - box.centre[axis];
        const float half = box.halfExtents[axis] + nearPlane;
        if (std::fabs(along) >= half) return;
        // How far straight up the camera leaves the box across this axis's faces.
        const float up = turn.m[axis][1];
        if (std::fabs(up) > 1e-6f) rise = std::min(rise, ((up > 0.0f ? half : -half) - along) / up);
    }
    // Pulled in against a wall beside the car, or swung under it after a hit: lifted clear of
    // the body.
    if (!std::isfinite(rise)) return;
    position.y += rise + 0.01f;
    positionDirty = 1;
}

void ChaseCamera::LookAtPivot() {
    const Vector3 look = pivot - position;
    const float distance = look.Length();
    if (!(distance > 0.0f) || (look.x == 0.0f && look.z == 0.0f)) return;
    orientation = LookRotation(look / distance);
    orientationDirty = 1;
    aimed_ = true;
}

void ChaseCamera::KeepOutOfOtherCars() {
    if (!collideWithWorld || !physics_) return;
    // Down onto the camera's point from above the tallest car: a roof struck above the point
    // covers it, with the car's body below. Placed objects are left to KeepOutOfObjects.
    constexpr float Above = 40.0f;
    const Vector3 down(0.0f, -1.0f, 0.0f);
    RayHit hit;
    if (!FirstCarOnRay(position + Vector3(0.0f, Above, 0.0f), down, Above, 0.0f, hit)) return;
    if (!(hit.position.y > position.y - nearPlane)) return;
    position.y = hit.position.y + nearPlane + Clearance;
    positionDirty = 1;
    LookAtPivot();
}

void ChaseCamera::MeasureObjectParts(WorldObjectManager& objects) {
    partBoxes_.clear();
    kindFirstBox_.clear();
    kindReach_.clear();
    const auto& kinds = objects.Kinds();
    const auto& meshes = objects.Meshes();
    for (const WorldObjectKind& kind : kinds) {
        kindFirstBox_.push_back(uint32_t(partBoxes_.size()));
        float reach = 0.0f;
        for (const ObjectPart& part : kind.parts) {
            if (kind.mesh < 0 || size_t(kind.mesh) >= meshes.size()) break;
            const ObjectMesh& mesh = meshes[size_t(kind.mesh)];
            Vector3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
            for (int32_t v = std::max(part.range[2], 0); v < part.range[2] + part.range[3] && size_t(v) < mesh.vertices.size(); ++v)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], mesh.vertices[size_t(v)].position[a]);
                    hi[a] = std::max(hi[a], mesh.vertices[size_t(v)].position[a]);
                }
            if (!(lo.x <= hi.x)) continue;
            const PartBox box{(lo + hi) * 0.5f, (hi - lo) * 0.5f};
            partBoxes_.push_back(box);
            reach = std::max(reach, box.centre.Length() + box.half.Length());
        }
        kindReach_.push_back(reach);
    }
    kindFirstBox_.push_back(uint32_t(partBoxes_.size()));
    measured_ = &objects;
    measuredKinds_ = kinds.size();
}

void ChaseCamera::KeepOutOfObjects() {
    if (!collideWithWorld) return;
    WorldObjectManager* objects = target->context.world.objects.get();
    if (!objects) return;
    if (objects != measured_ || objects->Kinds().size() != measuredKinds_) MeasureObjectParts(*objects);
    const WorldObjectKind* firstKind = objects->Kinds().data();
    const int32_t variant = objects->MissionVariant();
    for (int32_t i = 0; i < objects->ObjectCount(); ++i) {
        const WorldObject& object = objects->Object(i);
        if (!object.kind || object.Shattered()) continue;
        if (object.kind->missionVariant != 0 && object.kind->missionVariant - 1 != variant) continue;
        const size_t k = size_t(object.kind - firstKind);
        if (k >= kindReach_.size()) continue;
        const Vector3 origin = object.GetPosition();
        const float reach = kindReach_[k] + Clearance;
        if ((position - origin).LengthSquared() > reach * reach) continue;
        const Matrix4 turn = object.GetOrientation().ToMatrix();
        Vector3 local;
        for (int axis = 0; axis < 3; ++axis)
            local[axis] = Vector3::Dot(position - origin, Vector3(turn.m[axis][0], turn.m[axis][1], turn.m[axis][2]));
        for (uint32_t b = kindFirstBox_[k]; b < kindFirstBox_[k + 1]; ++b) {
            const PartBox& box = partBoxes_[b];
            // In the part's box grown by the clearance: out through the nearest face but the
            // bottom one (under a crown or a pane lies the street).
            float least = std::numeric_limits<float>::infinity();
            int leastAxis = -1;
            float leastSign = 0.0f;
            bool inside = true;
            for (int a = 0; a < 3 && inside; ++a) {
                const float lo = box.centre[a] - box.half[a] - Clearance, hi = box.centre[a] + box.half[a] + Clearance;
                if (!(local[a] > lo && local[a] < hi)) inside = false;
                if (hi - local[a] < least) least = hi - local[a], leastAxis = a, leastSign = 1.0f;
                if (a != 1 && local[a] - lo < least) least = local[a] - lo, leastAxis = a, leastSign = -1.0f;
            }
            if (!inside || leastAxis < 0) continue;
            local[leastAxis] += leastSign * least;
            position = origin + turn.TransformNormal(local);
            positionDirty = 1;
        }
    }
}

void ChaseCamera::KeepCarInSight(float wanted) {
    // Nearer than three times the body's half diagonal the car fills most of the picture.
    const float sight = std::min(wanted, 3.0f * target->Definition().chassisBox.halfExtents.Length());
    const Vector3 car = target->GetPosition();
    const Vector3 offset = position - car;
    if (offset.LengthSquared() >= sight * sight) return;
    const float level = offset.x * offset.x + offset.z * offset.z;
    float rise = std::sqrt(std::max(sight * sight - level, 0.0f)) - offset.y;
    if (!(rise > 0.0f)) return;
    // Up as far as the city lets it, short of what stands above.
    if (physics_) {
        RayHit hit;
        if (physics_->CastRay(position, Vector3(0.0f, 1.0f, 0.0f), rise + Clearance, SightRayBits, target->Space(), hit))
            rise = std::max(hit.distance - Clearance, 0.0f);
    }
    position.y += rise;
    positionDirty = 1;
    LookAtPivot();
}
