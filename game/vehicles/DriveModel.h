#pragma once
// The arithmetic of a car's drive model: gearbox, steering, wheel motors, revs, weight shift and
// tyre slip. Pure functions of plain values, so that the car's update stays readable and every
// formula can be checked on its own. Speeds are world units per second.
#include <cmath>
#include <cstdint>

#include "engine/core/Math.h"

struct CarHandling;

namespace vehicles_detail {

// The car's handling numbers that the drive model reads (taken from its definition).
struct DriveHandling {
    float forwardSpeedFactor = 0.0f;
    float engineForce = 0.0f;
    float weightShift = 0.0f;
    float forwardSteeringLock = 0.0f;
    float reverseSteeringLock = 0.0f;
    float steeringReferenceSpeed = 0.0f;
    float brakeStrength = 0.0f;
    float handbrakeStrength = 0.0f;
    int32_t gearCount = 0;
    float steeringSpeedScale = 0.0f;
    float reverseSpeedFactor = 0.0f;
    float steeringExponent = 0.0f;
    float minimumSteering = 0.0f;
    float massValue = 0.0f;
};

// The drive model's numbers out of a car definition's handling.
DriveHandling HandlingOf(const CarHandling& c);

// The per-car tuning values. Every car keeps the defaults, with which the motor factors are 1.
struct DriveTuning {
    float gearing = 0.5f;
    float power = 1.0f;
    float loadA = 0.5f;
    float loadB = 0.5f;
    float suspension = 0.5f;
    float grip = 0.125f;
    float wheelTurn = 0.0f;
    float wheelDrop = 0.0f;
};

// The gear after one frame's shift check (reverse is left alone; neutral goes into gear 1).
int32_t ShiftGear(int32_t gear, int32_t gearCount, float revs);

// How much the steering fades with speed (0 at rest); 0 when the reference speed or the speed
// scale is 0.
float SteeringSpeedTerm(const DriveHandling& h, float speed);
// The wheel angle the steering aims at for an input of -1..1, within a quarter turn either way.
float SteeringTarget(const DriveHandling& h, int32_t gear, float speed, float steerInput);
// The same from the speed term SteeringSpeedTerm gave for that speed (one power a frame).
float SteeringTargetFromTerm(const DriveHandling& h, int32_t gear, float speedTerm, float steerInput);
// The extra skid that steering adds for the current angle toward its target.
float SteeringSkid(float speedTerm, float steerAngle, float target, const DriveTuning& t);

// The wheel joints' motor settings for one frame.
struct WheelMotorInput {
    int32_t gear = 1;
    float throttle = 0.0f;
    float brake = 0.0f;
    float handbrake = 0.0f;
    float health = 1.0f;
    float maxHealth = 1.0f;
    float speed = 0.0f;
    float wheelHeights[4] = {};
    float wheelMasses[4] = {};
};
struct WheelMotorPlan {
    float targetSpeed = 0.0f;   // V: the wheel speed the gear aims at
    float velocity = 0.0f;      // signed motor velocity of every wheel
    float maxForce[4] = {};     // per wheel
    float climb = 0.0f;
    float healthFactor = 1.0f;
};
WheelMotorPlan PlanWheelMotors(const DriveHandling& h, const DriveTuning& t, const WheelMotorInput& in);

// Revs after one frame: in neutral they follow the throttle, in gear the back wheels' spin
// against the gear's target speed. meanBackSpin is the mean length of the back wheels'
// angular velocities.
float NextRevs(float revs, int32_t gear, float targetSpeed, float throttle, float meanBackSpin, float dt);

// The mass a wheel aims at while the car leans into a turn (left wheels 0 and 2, right 1 and 3).
// (Inline, as the two below: run for every wheel every frame.)
inline float WeightShiftAim(const DriveHandling& h, int32_t wheel, float steerAngle, float speed) {
    const float k = h.massValue;
    const float shift = h.weightShift * steerAngle * k * speed * speed * 6.6666666e-06f;
    const float d = std::isfinite(shift) ? shift : 0.0f;
    const bool left = wheel == 0 || wheel == 2;
    return Clamp(left ? k + d : k - d, 0.5f * k, 10.0f * k);
}

// The slip of each wheel's tyre for this frame.
void WheelSlip(const DriveHandling& h, const DriveTuning& t, int32_t gear, float speed, float skid, float brake,
               float handbrake, float out[4]);

// A wheel body's mass when the car is built; the weight shift moves it toward the car's mass
// value from there.
constexpr float WheelMass = 50.0f;

// The most torque a wheel's roll lock holds against its roll (Hinge2Joint::SetRollLock), per unit
// of the car's mass value: well above what the cab's corrections at town speed lean on the locks
// with (up to some 360 a unit), and low enough that a car sliding sideways into a wall at its top
// speed stays on its wheels (with no limit its own wheels tip it over, where a tyre would slide).
constexpr float RollLockTorquePerMass = 700.0f;

// Setting a body's mass re-inverts its inertia, so a wheel body does not take every small move of
// its smoothed mass: it takes the smoothed mass once that is this share of the body's mass away,
// and once the smoothed mass has all but reached its aim while the body is still a tenth of this
// share away (so that a steady aim is met within a ten-thousandth).
constexpr float WheelMassStep = 0.001f;
inline bool WheelTakesMass(float bodyMass, float smoothedMass, float aim) {
    if (!(smoothedMass > 0.0f) || !std::isfinite(smoothedMass) || smoothedMass == bodyMass) return false;
    const float step = WheelMassStep * bodyMass;
    const float off = std::fabs(smoothedMass - bodyMass);
    if (!(off <= step)) return true;
    return std::fabs(aim - smoothedMass) <= 0.1f * step && off > 0.1f * step;
}

// The CFM of a wheel's contact with what it stands on, for a wheel of this mass. The world's CFM
// holds a body of a wheel's built mass on the ground; a wheel as heavy as the weight shift makes
// it (the car's mass value, a thousand and more) would sink a good part of its radius into the
// road under that CFM, and dropping onto the road it would pass right through, since a mesh gives
// a sphere no contact once its centre is under a face. The contact keeps the built wheel's
// stiffness: the CFM falls as the mass grows.
float WheelContactCfm(float wheelMass);

// Whether a wheel's axle is plainly within `allowance` of where the chassis holds it, from the
// rotations' axes alone: the wheel's axle (its rotation's first row) against the chassis's three
// axes (rows of the chassis's rotation, turned by the front wheels' steering for a front wheel).
// True only when the sines are under half the allowance and the axle points the chassis's way,
// so that a wheel it passes is also within the allowance by the exact measure of its turn
// against the chassis (Vehicle::AlignWheels), which is worked out only for the others.
// (Inline, with the rows below: run for every wheel after every step.)
inline bool AxlePlainlySquare(const Vector3& axle, const Vector3& chassisX, const Vector3& chassisY,
                              const Vector3& chassisZ, float allowance) {
    const float half = 0.5f * allowance;
    const float y = axle.x * chassisY.x + axle.y * chassisY.y + axle.z * chassisY.z;
    const float z = axle.x * chassisZ.x + axle.y * chassisZ.y + axle.z * chassisZ.z;
    const float x = axle.x * chassisX.x + axle.y * chassisX.y + axle.z * chassisX.z;
    return y < half && y > -half && z < half && z > -half && x > 0.5f;
}
// The rows of the rotation's matrix as Quaternion::ToMatrix gives them: its local x, y and z
// axes in the world.
inline Vector3 RotationRowX(const Quaternion& q) {
    return {1.0f - 2.0f * (q.y * q.y + q.z * q.z), 2.0f * (q.x * q.y + q.w * q.z), 2.0f * (q.x * q.z - q.w * q.y)};
}
inline Vector3 RotationRowY(const Quaternion& q) {
    return {2.0f * (q.x * q.y - q.w * q.z), 1.0f - 2.0f * (q.x * q.x + q.z * q.z), 2.0f * (q.y * q.z + q.w * q.x)};
}
inline Vector3 RotationRowZ(const Quaternion& q) {
    return {2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x), 1.0f - 2.0f * (q.x * q.x + q.y * q.y)};
}
// A front wheel's held x and z axes: the chassis's turned about its vertical by the steering's
// matrix (a Matrix4::RotationY), as the rows of the steering times the chassis's rotation.
inline void SteeredAxes(const Vector3& chassisX, const Vector3& chassisZ, const Matrix4& steer, Vector3& x, Vector3& z) {
    x = chassisX * steer.m[0][0] + chassisZ * steer.m[0][2];
    z = chassisX * steer.m[2][0] + chassisZ * steer.m[2][2];
}

// The fraction of the way a smoothed value moves toward its aim at a rate per second, within
// 0..1 so that a long frame cannot overshoot.
inline float Approach(float rate, float dt) { return Clamp(rate * dt, 0.0f, 1.0f); }

} // namespace vehicles_detail
