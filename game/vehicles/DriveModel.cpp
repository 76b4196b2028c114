/*
 * The drive model's formulas: a car definition's handling copied into DriveHandling, then each
 * frame's gear shift, steering angle and skid, wheel motor velocity and force limits, revs, tyre
 * slip and wheel contact CFM. Every function reads only its arguments, apart from one gear-power
 * table built on first use. Results pass through Finite or a clamp, so a NaN or infinity from a
 * power or a zero divisor becomes 0 or a bound before it can reach the physics.
 * SteeringTargetFromTerm and SteeringSkid both take the speed term, so one pow a frame serves
 * both.
 */
#include "game/vehicles/DriveModel.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/core/Math.h"
#include "game/vehicles/CarDefinition.h"
#include "game/world/PhysicsWorld.h"

namespace vehicles_detail {

// A field-for-field copy; only the weight-shift and minimum-steering fields have names that differ
// from the definition's.
DriveHandling HandlingOf(const CarHandling& c) {
    DriveHandling h;
    h.forwardSpeedFactor = c.forwardSpeedFactor;
    h.engineForce = c.engineForce;
    h.weightShift = c.weightShiftFactor;
    h.forwardSteeringLock = c.forwardSteeringLock;
    h.reverseSteeringLock = c.reverseSteeringLock;
    h.steeringReferenceSpeed = c.steeringReferenceSpeed;
    h.brakeStrength = c.brakeStrength;
    h.handbrakeStrength = c.handbrakeStrength;
    h.gearCount = c.gearCount;
    h.steeringSpeedScale = c.steeringSpeedScale;
    h.reverseSpeedFactor = c.reverseSpeedFactor;
    h.steeringExponent = c.steeringExponent;
    h.minimumSteering = c.minimumSteeringFactor;
    h.massValue = c.massValue;
    return h;
}

namespace {
// NaN and both infinities become 0; every finite value, however large, passes through unchanged.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// gear^1.5, the same value std::pow gives, from a table for the gears cars have.
float GearPower(int32_t gear) {
    // Built once, on the first call, for gears 0..16; any gear outside that range falls back to
    // std::pow.
    static const auto table = [] {
        std::array<float, 17> t{};
        for (size_t g = 0; g < t.size(); ++g) t[g] = std::pow(float(g), 1.5f);
        return t;
    }();
    return size_t(gear) < table.size() ? table[size_t(gear)] : std::pow(float(gear), 1.5f);
}
} // namespace

int32_t ShiftGear(int32_t gear, int32_t gearCount, float revs) {
    // Up-shift: never from reverse or from the top gear. Gear 1 needs revs above 5, every other
    // gear above 8.25, so neutral (0) only moves to gear 1 once the revs pass 8.25.
    if (gear != -1 && gear < gearCount) {
        if (gear == 1) {
            if (revs > 5.0f) gear = 2;
        } else if (revs > 8.25f) {
            ++gear;
        }
    }
    // The down-shift test runs on the gear the up-shift left: gear 2 drops to 1 under 1.5 revs,
    // higher gears drop one under 3. Both down thresholds lie below the up ones, so an up-shift is
    // never undone in the same frame: gear 1 at 5.5 revs becomes 2 and stays there.
    if (gear > 1) {
        if (gear == 2) {
            if (revs < 1.5f) gear = 1;
        } else if (revs < 3.0f) {
            --gear;
        }
    }
    return gear;
}

float SteeringSpeedTerm(const DriveHandling& h, float speed) {
    // A zero reference speed or scale would divide by zero, so the term is 0 and steering never
    // fades. Example: reference 50, speed 100, exponent 2 gives ratio 1 and a term of
    // 1/(scale·50000). A negative speed with a fractional exponent gives NaN, which Finite turns
    // into 0.
    if (h.steeringReferenceSpeed == 0.0f || h.steeringSpeedScale == 0.0f) return 0.0f;
    const float ratio = speed / (2.0f * h.steeringReferenceSpeed);
    return Finite(std::pow(ratio, h.steeringExponent) / (h.steeringSpeedScale * 50000.0f));
}

float SteeringTarget(const DriveHandling& h, int32_t gear, float speed, float steerInput) {
    return SteeringTargetFromTerm(h, gear, SteeringSpeedTerm(h, speed), steerInput);
}

float SteeringTargetFromTerm(const DriveHandling& h, int32_t gear, float speedTerm, float steerInput) {
    // Only reverse (-1) uses its own lock; neutral counts as forward.
    const float lock = gear == -1 ? h.reverseSteeringLock : h.forwardSteeringLock;
    // Grip never falls below minimumSteering, however large the term. Example: term 0.2, minimum
    // 0.3, input 1, lock 1 gives 0.8·π/4 ≈ 0.63 rad.
    const float grip = std::max(1.0f - speedTerm, h.minimumSteering);
    return Clamp(Finite(grip * steerInput * QuarterPi * lock), -HalfPi, HalfPi);
}

float SteeringSkid(float speedTerm, float steerAngle, float target, const DriveTuning& t) {
    // A zero target would divide by zero: no steering aim means no extra skid.
    if (target == 0.0f) return 0.0f;
    return std::min(speedTerm, 2.0f) * std::fabs(steerAngle / target) * 0.2f * (t.power + 0.5f);
}

WheelMotorPlan PlanWheelMotors(const DriveHandling& h, const DriveTuning& t, const WheelMotorInput& in) {
    WheelMotorPlan plan;
    const float* y = in.wheelHeights;
    // Climb is how far wheels 0 and 1 stand, on average, above wheel 2, divided by 6 and kept to
    // 0..2. Both 3 higher gives 0.5, which raises every wheel's force limit by half.
    plan.climb = Clamp(((y[0] - y[2]) + (y[1] - y[2])) * 0.5f / 6.0f, 0.0f, 2.0f);
    // A car with no maximum health counts as unhurt. Health 0 gives √0.5 ≈ 0.71 of the engine
    // force; full health gives 1.
    const float healthShare = in.maxHealth > 0.0f ? in.health / in.maxHealth : 1.0f;
    plan.healthFactor = std::min(1.0f, Sqrt(std::max(0.0f, healthShare * 0.5f + 0.5f)));
    const float used = std::max(0.0f, in.throttle - 0.15f * h.brakeStrength * in.brake);

    // With the default tuning, a+0.75, 1.25-a, b, e and f are all 1, leaving the plain handling
    // numbers.
    const float a = 0.5f * t.gearing;
    const float b = 0.25f * t.power + 0.75f;
    const float e = 1.1f - 0.2f * t.loadA;
    const float f = 1.1f - 0.2f * t.loadB;
    float engine = 0.0f;
    float sign = 0.0f;
    // Neutral leaves target, engine and sign at 0, so the motor velocity is 0.
    if (in.gear >= 1) {
        const float g = GearPower(in.gear);
        plan.targetSpeed = g * h.forwardSpeedFactor * 30.0f * (a + 0.75f) * b * e * f;
        // Higher gears aim faster (gear 4 at 8 times gear 1, from gear^1.5) but push less, since
        // the force is divided by g+3.
        engine = h.engineForce * (1.25f - a) * b * e * in.throttle * plan.healthFactor * 20000.0f / (g + 3.0f);
        sign = 1.0f;
    } else if (in.gear == -1) {
        plan.targetSpeed = h.reverseSpeedFactor * 30.0f * (a + 0.75f) * b * e * f;
        engine = h.engineForce * (1.25f - a) * b * e * in.throttle * plan.healthFactor * 2500.0f;
        sign = -1.0f;
    }

    float force = h.brakeStrength * in.brake * 10000.0f + engine +
                  (1.0f - used) * h.handbrakeStrength * in.handbrake * 5000.0f;
    // At rest the holding force would be infinite: the speed counts as at least 1.
    if (in.speed < 100.0f) force += 100000.0f / std::max(in.speed, 1.0f);
    // The brace adds 100000 at rest and 2000 at speed 50; the total force is never under 2000.
    force = std::max(Finite(force), 2000.0f);

    plan.velocity = Finite(sign * plan.targetSpeed * used);
    const float share = h.massValue > 0.0f ? h.massValue * 0.125f : 1.0f;
    // Each wheel's limit scales with its own mass against an eighth of the car's mass value, so
    // the weight shift, which moves wheel masses, also moves force to the loaded wheels.
    for (int i = 0; i < 4; ++i) plan.maxForce[i] = Finite(in.wheelMasses[i] * force * (plan.climb + 1.0f) / share);
    return plan;
}

float NextRevs(float revs, int32_t gear, float targetSpeed, float throttle, float meanBackSpin, float dt) {
    // Neutral: the revs fall by 4 a second, then the throttle adds up to 20 a second, capped at
    // 10.
    if (gear == 0) {
        revs = std::max(0.0f, revs - 4.0f * dt);
        return std::min(10.0f, revs + dt * throttle * 20.0f);
    }
    const float ratio = targetSpeed > 0.0f ? meanBackSpin / targetSpeed : 0.0f;
    // The exponent 2/√|gear| makes low gears rise more slowly: at half the target speed, gear 1
    // aims at 2.5 revs and gear 4 at 5. A target speed of 0 aims at 0.
    const float aim = Finite(std::pow(ratio, 2.0f / Sqrt(float(std::abs(gear)))) * 10.0f);
    return revs + (aim - revs) * Approach(4.0f, dt);
}

void WheelSlip(const DriveHandling& h, const DriveTuning& t, int32_t gear, float speed, float skid, float brake,
               float handbrake, float out[4]) {
    // Slip grows with speed, from 0 at 25 to full at 50 and above; below 25 every wheel keeps full
    // grip.
    const float high = Clamp(speed - 25.0f, 0.0f, 25.0f) * 0.04f;
    const float hand = h.handbrakeStrength * handbrake;
    float q = skid * skid * 0.002f;
    const float braking = h.brakeStrength * brake * t.grip * q;
    if (braking > 0.0f) q *= 0.0625f;
    float front;
    float back;
    // In a forward gear, the handbrake weighs on the back wheels about seven times as much as on
    // the front, and braking lowers slip. In neutral or reverse the shares swap and braking adds
    // to the slip.
    if (gear > 0) {
        const float rolling = std::max(0.0f, q - speed * 4e-06f);
        front = (hand * 0.00018181818f - braking + rolling) * high;
        back = (hand * 0.0013333333f - braking + rolling) * high;
    } else {
        front = (hand * 0.0013333333f + braking + q) * high;
        back = (hand * 0.00018181818f + braking + q) * high;
    }
    // A negative slip would be a negative compliance in the solver: grip is at most full.
    front = std::max(0.0f, Finite(front));
    back = std::max(0.0f, Finite(back));
    out[0] = out[1] = front;
    out[2] = out[3] = back;
}

float WheelContactCfm(float wheelMass) {
    // Masses at or below the built wheel mass, NaN or infinity use the world CFM; a wheel of mass
    // 1000 gets a twentieth of it.
    if (!(wheelMass > WheelMass) || !std::isfinite(wheelMass)) return PhysicsWorld::WorldCfm;
    return PhysicsWorld::WorldCfm * WheelMass / wheelMass;
}

} // namespace vehicles_detail
