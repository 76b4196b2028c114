/*
 * Provides the developer tools for editing chase-camera records and sky flare points while
 * playing. EditedCamera and FollowedCarCamera choose which record a view edits. Control applies
 * one frame of mouse and key input to that record. MarkerPoint and DrawMarker show a cross where
 * the camera looks, and TurnFlarePoint turns a sky's flare direction with the same keys.
 */
#include "game/play/CarCameraEditor.h"

#include <algorithm>

#include "engine/core/InputDevice.h"
#include "engine/render/GeomRenderer.h"
#include "game/vehicles/CarCamera.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/ChaseCamera.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/WorldRecordFactories.h"

namespace car_camera_editor {

namespace {

// About one degree of turn per mouse unit.
constexpr float kTurnPerUnit = 0.0175f;
constexpr float kWheelPerUnit = 0.1f;
constexpr float kMovePerSecond = 10.0f;

// The view would flip: the camera's up axis points down, or the arm from the pivot out to the
// camera (its own +z) dips below a height of -0.1, under the car.
bool Flipped(const Quaternion& rotation) {
    const Matrix4 m = rotation.ToMatrix();
    return m.m[1][1] < 0.0f || m.m[2][1] < -0.1f;
}

// Rotates p as a direction about the axis through the origin; translation plays no part.
Vector3 Turned(const Vector3& p, const Vector3& axis, float angle) {
    return Quaternion(axis, angle).ToMatrix().TransformNormal(p);
}

} // namespace

CarCamera* FollowedCarCamera(ChaseCamera& camera) {
    const uint32_t view = camera.CameraIndex();
    Vehicle* car = camera.Target();
    if (view >= uint32_t(CarCamera::kPerCar) || !car || !car->definition) return nullptr;
    // Looked up in the catalogue by name, so the change reaches the kind's definition that every
    // car of the kind reads.
    CarDefinition* kind = CarCatalogue::Instance().FindByName(car->definition->name);
    return kind ? &kind->cameras[view] : nullptr;
}

CarCamera* EditedCamera(ChaseCamera& camera) {
    const uint32_t view = camera.CameraIndex();
    if (view == ChaseCamera::DefaultView || view == ChaseCamera::WorldView) return &ChaseCamera::DefaultCarCamera();
    return FollowedCarCamera(camera);
}

void Control(CarCamera& edited, bool shared, const MouseState* mouse, InputDevice& input, float dt) {
    if (mouse) {
        const Quaternion before = edited.rotation;
        if (mouse->x != 0.0f) edited.rotation.PreRotateY(-mouse->x * kTurnPerUnit);
        if (mouse->y != 0.0f) edited.rotation.RotateX(-mouse->y * kTurnPerUnit);
        // Yaw and pitch are undone together if their result would flip the shared camera's view.
        if (shared && Flipped(edited.rotation)) edited.rotation = before;
        edited.distance += mouse->wheel * kWheelPerUnit;
        // Only the shared camera is clamped; a car kind's camera distance can take any value.
        if (shared) edited.distance = std::clamp(edited.distance, kMinDistance, kMaxDistance);
    }
    // At dt = 0.02 each held key moves the camera 0.2 units.
    const float step = dt * kMovePerSecond;
    if (input.Held(kXDown)) edited.position.x -= step;
    if (input.Held(kXUp)) edited.position.x += step;
    if (input.Held(kYUp)) edited.position.y += step;
    if (input.Held(kYDown)) edited.position.y -= step;
    if (input.Held(kZUp)) edited.position.z += step;
    if (input.Held(kZDown)) edited.position.z -= step;
}

bool MarkerPoint(const ChaseCamera& camera, Vector3& point) {
    const uint32_t view = camera.CameraIndex();
    const Vector3 raised(0.0f, 10.0f, 0.0f);
    if (view == ChaseCamera::LookAtView) {
        point = camera.lookAtPoint + raised;
        return true;
    }
    // The look-at view is tested first; views past WorldView, or record views with no target, have
    // no marker.
    if (view > ChaseCamera::WorldView || !camera.Target()) return false;
    point = camera.pivot + raised;
    return true;
}

void DrawMarker(GeomRenderer& lines, const Vector3& point) {
    static const uint32_t kColours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    const Vector3 arms[3] = {Vector3(5.0f, 0.0f, 0.0f), Vector3(0.0f, 5.0f, 0.0f), Vector3(0.0f, 0.0f, 5.0f)};
    for (int i = 0; i < 3; ++i) lines.DrawLine(point - arms[i], point + arms[i], &kColours[i]);
}

void TurnFlarePoint(SkyRecord& sky, InputDevice& input, float dt) {
    // Turns at one third of a radian per second. The keys turn the point about the vertical axis
    // or the z axis; the y keys do nothing here.
    const float step = dt / 3.0f;
    const Vector3 up(0.0f, 1.0f, 0.0f), side(0.0f, 0.0f, 1.0f);
    if (input.Held(kXDown)) sky.flarePoint = Turned(sky.flarePoint, up, -step);
    if (input.Held(kXUp)) sky.flarePoint = Turned(sky.flarePoint, up, step);
    if (input.Held(kZUp)) sky.flarePoint = Turned(sky.flarePoint, side, step);
    if (input.Held(kZDown)) sky.flarePoint = Turned(sky.flarePoint, side, -step);
}

} // namespace car_camera_editor
