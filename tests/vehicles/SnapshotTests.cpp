// The car's network record: where each field lies, the short buffer, a wreck's record on a live
// copy, records a peer must not be able to break a car with, a copy without bodies, and the
// object channel forgetting a car that goes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "game/vehicles/VehicleSnapshot.h"
#include "game/world/RigidBody.h"
#include "tests/vehicles/SpecialTestSupport.h"

using namespace special_test;
namespace snap = vehicle_snapshot;

namespace {

// Reads four bytes low byte first and copies the bits into a float with memcpy, so the result does
// not depend on the host's byte order.
float FloatAt(const std::vector<uint8_t>& b, int32_t offset) {
    uint32_t bits = uint32_t(b[size_t(offset)]) | uint32_t(b[size_t(offset) + 1]) << 8 |
                    uint32_t(b[size_t(offset) + 2]) << 16 | uint32_t(b[size_t(offset) + 3]) << 24;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The inverse of FloatAt: writes the float's bits low byte first at offset.
void PutFloatAt(std::vector<uint8_t>& b, int32_t offset, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int i = 0; i < 4; ++i) b[size_t(offset + i)] = uint8_t(bits >> (8 * i));
}

// Reads a little-endian 32-bit value; the final cast gives back negative values such as gear -1.
int32_t IntAt(const std::vector<uint8_t>& b, int32_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(b[size_t(offset + i)]) << (8 * i);
    return int32_t(v);
}

class SnapshotTest : public SpecialTest {
protected:
    // Every body of the car in a state of its own; the drive fields distinct.
    void Stir(Vehicle& v) {
        // Chassis first, then the four wheels: the same order the record uses, body i at i *
        // snap::BodySize.
        RigidBody* bodies[5] = {v.ChassisBody(), v.WheelBody(0), v.WheelBody(1), v.WheelBody(2), v.WheelBody(3)};
        for (int i = 0; i < 5; ++i) {
            // k runs from 1 to 5, so every body gets values of its own; for example, wheel 0 (k =
            // 2) sits at x = 20, which the offset test finds at byte 52.
            const float k = float(i + 1);
            bodies[i]->SetPosition(Vector3(10.0f * k, 20.0f * k, 30.0f * k));
            bodies[i]->SetOrientation(Quaternion(Vector3(0, 1, 0), 0.1f * k));
            bodies[i]->SetLinearVelocity(Vector3(k, 2.0f * k, 3.0f * k));
            bodies[i]->SetAngularVelocity(Vector3(-k, -2.0f * k, -3.0f * k));
        }
        // All of these values are exact in binary floating point, so the offset test can compare
        // them with EXPECT_EQ.
        v.drive.revs = 7.5f;
        v.drive.gear = -1;
        v.drive.steerAngle = 0.25f;
        v.controls.throttle = 0.5f;
        v.controls.brake = 0.125f;
        v.controls.steerInput = -0.75f;
        v.controls.handbrake = 1.0f;
        v.damage.health = 640.0f;
        v.effects.headlightsOn = 1;
    }
    std::vector<uint8_t> Record(Vehicle& v) {
        // The 0xFF fill leaves any byte the write skips visible in the record; a full write must
        // return snap::Size.
        std::vector<uint8_t> b(snap::Size, 0xFF);
        EXPECT_EQ(v.WriteSnapshot(b.data(), int32_t(b.size())), snap::Size);
        return b;
    }
};

} // namespace

TEST_F(SnapshotTest, EveryFieldLiesAtItsOffset) {
    Stir(*car);
    const std::vector<uint8_t> b = Record(*car);
    struct Field {
        const char* name;
        int32_t offset;
        float expected;
    };
    std::vector<Field> fields;
    RigidBody* bodies[5] = {car->ChassisBody(), car->WheelBody(0), car->WheelBody(1), car->WheelBody(2), car->WheelBody(3)};
    for (int i = 0; i < 5; ++i) {
        // Each body takes 13 floats, 52 bytes: position, quaternion x y z w, linear velocity, then
        // angular velocity.
        const int32_t at = i * snap::BodySize;
        const Vector3 p = bodies[i]->GetPosition(), v = bodies[i]->GetLinearVelocity(), w = bodies[i]->GetAngularVelocity();
        Quaternion q;
        bodies[i]->GetOrientation(q);
        const float values[13] = {p.x, p.y, p.z, q.x, q.y, q.z, q.w, v.x, v.y, v.z, w.x, w.y, w.z};
        for (int j = 0; j < 13; ++j) fields.push_back({"body", at + 4 * j, values[j]});
    }
    // The drive fields follow the five bodies at 5 * 52 = 260: revs, gear as an int at 264, then
    // one float every 4 bytes up to health at 288, with the flag word at 292, 296 bytes in all.
    fields.push_back({"revs", 260, 7.5f});
    fields.push_back({"steer angle", 268, 0.25f});
    fields.push_back({"throttle", 272, 0.5f});
    fields.push_back({"brake", 276, 0.125f});
    fields.push_back({"steer input", 280, -0.75f});
    fields.push_back({"handbrake", 284, 1.0f});
    fields.push_back({"health", 288, 640.0f});
    for (const Field& f : fields) EXPECT_EQ(FloatAt(b, f.offset), f.expected) << f.name << " at " << f.offset;
    EXPECT_EQ(FloatAt(b, 52), 20.0f) << "wheel 0's position follows the chassis record";
    EXPECT_EQ(IntAt(b, 264), -1) << "gear";
    // The flag word holds headlights in bit 0, and no other bit is set.
    EXPECT_EQ(IntAt(b, 292), 1) << "headlights in bit 0, the other bits 0";
}

// Too short a buffer, or null with size 0, only reports the size needed and writes nothing, so a
// caller can ask first.
TEST_F(SnapshotTest, AShortBufferGetsTheSizeAndStaysUntouched) {
    std::vector<uint8_t> b(snap::Size - 1, 0xAB);
    EXPECT_EQ(car->WriteSnapshot(b.data(), int32_t(b.size())), snap::Size);
    EXPECT_EQ(b, std::vector<uint8_t>(snap::Size - 1, 0xAB));
    EXPECT_EQ(car->WriteSnapshot(nullptr, 0), snap::Size);
}

TEST_F(SnapshotTest, ARecordMovesAnotherCarsBodiesAndFields) {
    Vehicle* copy = flat.AddCar(taxi, 200.0f, 0.0f);
    Stir(*car);
    const std::vector<uint8_t> b = Record(*car);
    copy->ReadSnapshot(b.data(), int32_t(b.size()));
    // Reading and writing back gives byte-identical records, so reading drops no field.
    EXPECT_EQ(Record(*copy), b) << "the copy writes the same record back";
    EXPECT_EQ(copy->GetPosition().x, car->GetPosition().x);
    EXPECT_EQ(copy->drive.gear, -1);
    EXPECT_EQ(copy->effects.headlightsOn, 1);
}

// A record with health 0 on a live copy blows it up once, the explosion owned by the copy's
// chassis geom; the same record again adds none.
TEST_F(SnapshotTest, AWreckRecordExplodesALiveCopyOnce) {
    Vehicle* copy = flat.AddCar(taxi, 200.0f, 0.0f);
    car->damage.health = 0.0f;
    const std::vector<uint8_t> b = Record(*car);
    copy->ReadSnapshot(b.data(), int32_t(b.size()));
    EXPECT_EQ(copy->damage.health, 0.0f);
    ASSERT_EQ(LiveExplosions(), 1u);
    EXPECT_EQ(flat.context.explosions->pool.Live()[0]->owner, copy->ChassisGeom());
    copy->ReadSnapshot(b.data(), int32_t(b.size()));
    EXPECT_EQ(LiveExplosions(), 1u) << "the same record again: still one";
}

TEST_F(SnapshotTest, RecordsAPeerCouldBreakACarWithAreDroppedOrMendedWhole) {
    Vehicle* copy = flat.AddCar(taxi, 200.0f, 0.0f);
    Stir(*car);
    const std::vector<uint8_t> good = Record(*car);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool applies;
        std::function<void(Vehicle&)> check;
    };
    // Wrong lengths and values that are not finite or out of range drop the whole record; a zero
    // or long quaternion is normalised, gear is clamped to between -1 and gearCount, and health to
    // between 0 and MaxHealth.
    const std::vector<Case> cases = {
        {"295 bytes", [](auto& b) { b.pop_back(); }, false, nullptr},
        {"297 bytes", [](auto& b) { b.push_back(0); }, false, nullptr},
        {"NaN position", [&](auto& b) { PutFloatAt(b, 4, nan); }, false, nullptr},
        {"1e30 wheel velocity", [](auto& b) { PutFloatAt(b, snap::Wheels + 28, 1e30f); }, false, nullptr},
        {"a position far beyond the world", [](auto& b) { PutFloatAt(b, 0, 1e20f); }, false, nullptr},
        {"a wheel spinning beyond reason", [](auto& b) { PutFloatAt(b, snap::Wheels + 3 * snap::BodySize + 40, -5e7f); }, false, nullptr},
        {"infinite health", [](auto& b) { PutFloatAt(b, snap::Health, std::numeric_limits<float>::infinity()); }, false, nullptr},
        {"zero quaternion", [](auto& b) { for (int i = 0; i < 4; ++i) PutFloatAt(b, 12 + 4 * i, 0.0f); }, true,
         [](Vehicle& v) {
             Quaternion q;
             v.ChassisBody()->GetOrientation(q);
             // A zero quaternion becomes the identity: w near 1 and no vector part.
             EXPECT_NEAR(q.w, 1.0f, 1e-5f);
             EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z, 0.0f, 1e-6f);
         }},
        {"long quaternion", [](auto& b) { for (int i = 0; i < 4; ++i) PutFloatAt(b, 12 + 4 * i, 2.0f); }, true,
         [](Vehicle& v) {
             Quaternion q;
             v.ChassisBody()->GetOrientation(q);
             // Four components of 2 have length 4; after mending, the length is 1.
             EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-4f);
         }},
        {"gear 99", [](auto& b) { b[snap::Gear] = 99; b[snap::Gear + 1] = b[snap::Gear + 2] = b[snap::Gear + 3] = 0; }, true,
         [](Vehicle& v) { EXPECT_EQ(v.drive.gear, v.Definition().handling.gearCount); }},
        {"gear -7", [](auto& b) { b[snap::Gear] = 0xF9; b[snap::Gear + 1] = b[snap::Gear + 2] = b[snap::Gear + 3] = 0xFF; }, true,
         [](Vehicle& v) { EXPECT_EQ(v.drive.gear, -1); }},
        {"health 5000", [](auto& b) { PutFloatAt(b, snap::Health, 5000.0f); }, true,
         [](Vehicle& v) { EXPECT_EQ(v.damage.health, VehicleDamage::MaxHealth); }},
        {"health -3", [](auto& b) { PutFloatAt(b, snap::Health, -3.0f); }, true,
         [](Vehicle& v) { EXPECT_EQ(v.damage.health, 0.0f); }},
    };
    // Each case starts the copy from a known state (x 200, full health, gear 1), so a dropped
    // record shows as no change at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        copy->SetPosition(Vector3(200.0f, 2.0f, 0.0f));
        copy->damage.health = VehicleDamage::MaxHealth;
        copy->drive.gear = 1;
        std::vector<uint8_t> b = good;
        c.change(b);
        copy->ReadSnapshot(b.data(), int32_t(b.size()));
        if (c.applies) {
            // A mended record still applies whole, so the chassis x equals the record's.
            EXPECT_EQ(copy->ChassisBody()->GetPosition().x, FloatAt(good, 0));
            c.check(*copy);
        } else {
            EXPECT_EQ(copy->GetPosition().x, 200.0f) << "nothing of the record applied";
            EXPECT_EQ(copy->drive.gear, 1);
            EXPECT_EQ(copy->damage.health, VehicleDamage::MaxHealth);
        }
        // Five frames of physics after each case show that neither dropping nor mending left NaN
        // in the car.
        for (int i = 0; i < 5; ++i) flat.Frame();
        EXPECT_FALSE(std::isnan(copy->GetPosition().y));
    }
}

TEST_F(SnapshotTest, ACopyWithoutBodiesTakesTheFieldsOnly) {
    Stir(*car);
    car->damage.health = 0.0f;
    const std::vector<uint8_t> b = Record(*car);
    // A car made with Create and never added to physics has no bodies, so only the plain fields
    // are read.
    std::unique_ptr<Vehicle> loose = Vehicle::Create(flat.context, taxi);
    ASSERT_FALSE(loose->InPhysics());
    loose->ReadSnapshot(b.data(), int32_t(b.size()));
    EXPECT_EQ(loose->drive.revs, 7.5f);
    EXPECT_EQ(loose->damage.health, 0.0f);
    EXPECT_EQ(LiveExplosions(), 0u) << "no chassis to blow up";
}

TEST_F(SnapshotTest, ACarThatGoesLeavesTheObjectChannelAndAResetNumbersFromZero) {
    ObjectChannel& channel = flat.world.objectChannel;
    Vehicle* copy = flat.AddCar(taxi, 200.0f, 0.0f);
    channel.Register(car);
    channel.Register(copy);
    // Ids are given out from 0 in order of registration, so the copy, second to register, gets 1.
    ASSERT_EQ(copy->objectId, 1u);
    // Taking the copy out of both vehicle lists is enough for the channel to drop it.
    std::erase(flat.context.vehicles, copy);
    std::erase_if(flat.context.ownedVehicles, [&](auto& owned) { return owned.get() == copy; });
    EXPECT_EQ(channel.GetObjects(), std::vector<NetObject*>{car});
    // A record for the gone car's id arrives: nobody takes it.
    std::vector<uint8_t> message(4 + snap::Size, 0);
    message[0] = 1;
    channel.Receive(message.data(), int32_t(message.size()));
    channel.Clear();
    EXPECT_TRUE(channel.GetObjects().empty());
    // After Clear, registration numbers from 0 again.
    channel.Register(car);
    EXPECT_EQ(car->objectId, 0u);
}

// Another player's car gets its driver's inputs from the records only (20 a second, every
// fourth frame or so): between two records it drives on with the last ones, so at full throttle
// it keeps within 2 % of its driver's speed, through the real world's frames.
TEST_F(SnapshotTest, ARemoteCarKeepsItsDriversLastInputsBetweenRecords) {
    // The copy drives 200 units beside the driver: each record is moved over by that much.
    Vehicle* copy = flat.AddCar(taxi, 0.0f, 200.0f);
    // Marks the copy as another player's car in a network game, the case this test is about.
    copy->network.flagWord |= VehicleNetwork::PlayerCarFlag | VehicleNetwork::NetworkCarFlag;
    car->flags |= NetObject::kSendEveryUpdate;
    // 80 frames a second and a record every fourth frame give 20 records a second.
    constexpr float kDt = 1.0f / 80.0f;
    constexpr int kFramesPerRecord = 4;
    float worst = 0.0f;
    int measured = 0;
    for (int frame = 0; frame < 240; ++frame) {
        // Holding up each frame drives the player's car at full throttle.
        input.held = {kKeyUp};
        player->Update();
        if (frame % kFramesPerRecord == 0) {
            std::vector<uint8_t> b = Record(*car);
            for (int body = 0; body < 5; ++body) {
                // Byte 8 of each body is its position z; adding 200 keeps the copy in its own lane
                // instead of on top of the driver.
                const int32_t z = body * snap::BodySize + 8;
                PutFloatAt(b, z, FloatAt(b, z) + 200.0f);
            }
            copy->ReadSnapshot(b.data(), int32_t(b.size()));
        }
        flat.Frame(kDt);
        const float driver = car->GetLinearVelocity().Length();
        // From a start of some speed on (a second in), before the next record puts it right.
        if (frame >= 80 && frame % kFramesPerRecord == kFramesPerRecord - 1) {
            ASSERT_GT(driver, 1.0f);
            // The gap is relative: 0.3 units/s at a driver speed of 20 gives 0.015, within the 2 %
            // bound.
            worst = std::max(worst, std::fabs(copy->GetLinearVelocity().Length() - driver) / driver);
            ++measured;
        }
    }
    EXPECT_GT(measured, 30);
    EXPECT_LT(worst, 0.02f) << "the copy fell " << worst * 100.0f << " % behind its driver before the next record";
    EXPECT_GT(copy->controls.throttle, 0.0f) << "the last record's throttle is still held";
}
