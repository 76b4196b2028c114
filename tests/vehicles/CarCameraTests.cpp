// Car camera files: ten records saved by the game read back equal, a car without any gets ten
// defaults and ten lines, and bad files fall back safely.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <limits>

#include "tests/vehicles/CarTestSupport.h"
#include "tools/writers/ZktWriter.h"

namespace {

using car_test::CarTest;

// Every field of the record depends on n, so the ten saved records differ from one another and
// from the default. For n = 3: position (3, 6, -3), distance 53, lerp 1.25, viewCar false (3 is
// odd) and attached true (3 % 3 == 0).
CarCamera Distinct(int n) {
    CarCamera c;
    c.position = Vector3(float(n), float(n) * 2.0f, -float(n));
    c.rotation = Quaternion(Vector3(0, 1, 0), 0.1f * float(n));
    c.distance = 50.0f + float(n);
    c.lerp = 0.5f + 0.25f * float(n);
    c.viewCar = n % 2 == 0;
    c.attached = n % 3 == 0;
    return c;
}

TEST_F(CarTest, TenSavedCamerasReadBackEqual) {
    car_test::WriteCar("Cam", car_test::SmallCar());
    CarCamera saved[CarCamera::kPerCar];
    for (int n = 0; n < CarCamera::kPerCar; ++n) saved[n] = Distinct(n);
    // Writes all kPerCar files for the car, which the definition load below reads back.
    ASSERT_TRUE(SaveCarCameras("Cam", saved));
    // The tools' writer writes the same bytes as the game's save.
    ASSERT_TRUE(tools::WriteCam("Vehicles/Cam/9.CAM", saved[9]));
    // Only the size is compared here. The content check is the load below, where index 9 now holds
    // the file the tools wrote.
    EXPECT_EQ(dir.ReadBytes("Vehicles/Cam/9.CAM").size(), size_t(CarCamera::kFileSize));

    log.Clear();
    const CarDefinition d("Cam.VQC");
    for (int n = 0; n < CarCamera::kPerCar; ++n) EXPECT_EQ(d.cameras[n], saved[n]) << n;
    EXPECT_FALSE(log.Contains("is missing!"));
}

TEST_F(CarTest, ACarWithoutCameraFilesGetsTenDefaultsAndTenLines) {
    car_test::WriteCar("NoCam", car_test::SmallCar());
    log.Clear();
    // No .CAM file was written for this car, so each index takes the default record and logs its
    // own line.
    const CarDefinition d("NoCam.VQC");
    for (int n = 0; n < CarCamera::kPerCar; ++n) {
        EXPECT_EQ(d.cameras[n], CarCamera());
        // The logged path uses backslashes and the index as the file name, from 0.CAM to 9.CAM.
        EXPECT_TRUE(log.Contains("Vehicles\\NoCam\\" + std::to_string(n) + ".CAM is missing!")) << n;
    }
    EXPECT_EQ(d.cameras[0].distance, 100.0f);
    EXPECT_EQ(d.cameras[0].rotation, Quaternion());
    EXPECT_TRUE(d.cameras[0].viewCar);
    EXPECT_FALSE(d.cameras[0].attached);
}

TEST_F(CarTest, BadCameraFilesFallBackSafely) {
    // good is a valid 45-byte file of Distinct(3). The cases patch copies of it at offset 0
    // (magic), 3 (version), 19 (four rotation floats), 35 (distance) and 43 (a flag byte).
    const std::vector<uint8_t> good = CarCameraBytes(Distinct(3));
    auto patched = [&](size_t at, const void* value, size_t size) {
        std::vector<uint8_t> b = good;
        std::memcpy(&b[at], value, size);
        return b;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), zero[4] = {0, 0, 0, 0};
    const float nans[4] = {nan, 0, 0, 1};
    const uint32_t anyVersion = 0xDEADBEEFu;
    const uint8_t seven = 7;
    // The line a file gets: none, the one of a missing file, or the one of a file that is there
    // but cannot be read (with why).
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* line;
        CarCamera expected;
    };
    // A zero or NaN rotation resets only the rotation to identity and keeps the other fields,
    // without a line.
    CarCamera identity = Distinct(3);
    identity.rotation = Quaternion();
    // A NaN distance falls back to 100, the default distance, and keeps the rest.
    CarCamera farDefault = Distinct(3);
    farDefault.distance = 100.0f;
    const std::string path = "Vehicles\\Bad\\0.CAM";
    const std::string unreadable = path + " cannot be read: ";
    // A wrong size or magic gives the whole default record and a line saying why. The other cases
    // keep the file and log nothing. Distinct(3) has viewCar false, so byte 7 reading back as true
    // shows that any nonzero flag byte counts as true.
    const Case cases[] = {
        {"cut to 44 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1), "44 bytes where a camera file has 45", CarCamera()},
        {"five bytes", std::vector<uint8_t>(good.begin(), good.begin() + 5), "5 bytes where a camera file has 45", CarCamera()},
        {"empty", {}, "0 bytes where a camera file has 45", CarCamera()},
        {"wrong magic", patched(0, "ZK3", 3), "it does not start with \"ZK2\"", CarCamera()},
        {"any version", patched(3, &anyVersion, 4), nullptr, Distinct(3)},
        {"zero rotation", patched(19, zero, 16), nullptr, identity},
        {"NaN rotation", patched(19, nans, 16), nullptr, identity},
        {"NaN distance", patched(35, &nan, 4), nullptr, farDefault},
        {"flag byte 7", patched(43, &seven, 1), nullptr, [] { CarCamera c = Distinct(3); c.viewCar = true; return c; }()},
    };
    std::filesystem::create_directories("Vehicles/Bad");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(tools::WriteFileBytes("Vehicles/Bad/0.CAM", c.bytes));
        log.Clear();
        EXPECT_EQ(ReadCarCamera("Vehicles\\Bad\\0.CAM"), c.expected);
        // The file exists in every case, so a bad one is never reported as missing.
        EXPECT_FALSE(log.Contains(path + " is missing!")) << "the file is there";
        if (c.line) {
            EXPECT_TRUE(log.Contains(unreadable + c.line));
        } else {
            EXPECT_FALSE(log.Contains(unreadable));
        }
    }

    // No file at all is the one case called missing.
    std::filesystem::remove("Vehicles/Bad/0.CAM");
    log.Clear();
    EXPECT_EQ(ReadCarCamera("Vehicles\\Bad\\0.CAM"), CarCamera());
    EXPECT_TRUE(log.Contains(path + " is missing!"));
    EXPECT_FALSE(log.Contains(unreadable));
}

}  // namespace
