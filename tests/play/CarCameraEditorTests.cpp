// The car-camera editor's frame on a record as a table (the shared camera of views 10 and 11
// keeps its distance range and its view unflipped, a car's own cameras have no limits), the
// flare editor's turn and the flare point file's bytes read back by the world.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/Math.h"
#include "game/play/CarCameraEditor.h"
#include "game/vehicles/CarCamera.h"
#include "game/world/FlareFile.h"
#include "game/world/World.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/FakeInputDevice.h"
#include "tests/support/TestSupport.h"

using testing_support::FakeInputDevice;

TEST(CarCameraEditor, SharedCameraKeepsItsRangeAndViewCarCamerasHaveNoLimit) {
    struct Case {
        const char* name;
        bool shared;
        float startDistance;
        float wheel;
        float mouseY;
        float distance;  // after the frame
        bool turned;     // the rotation changed
    };
    const Case cases[] = {
        {"shared: the wheel within the range", true, 100.0f, 50.0f, 0.0f, 105.0f, false},
        {"shared: held at 300", true, 290.0f, 500.0f, 0.0f, 300.0f, false},
        {"shared: held at 40", true, 50.0f, -500.0f, 0.0f, 40.0f, false},
        {"car camera: beyond 300", false, 290.0f, 500.0f, 0.0f, 340.0f, false},
        {"car camera: below 40, even negative", false, 50.0f, -1000.0f, 0.0f, -50.0f, false},
        {"shared: a small tilt is taken", true, 100.0f, 0.0f, 2.0f, 100.0f, true},
        {"shared: a tilt that flips the view is refused", true, 100.0f, 0.0f, 150.0f, 100.0f, false},
        {"car camera: the same tilt is taken", false, 100.0f, 0.0f, 150.0f, 100.0f, true},
    };
    FakeInputDevice input;
    for (const Case& c : cases) {
        CarCamera cam;
        cam.distance = c.startDistance;
        MouseState mouse;
        mouse.wheel = c.wheel;
        mouse.y = c.mouseY;
        car_camera_editor::Control(cam, c.shared, &mouse, input, 0.016f);
        EXPECT_FLOAT_EQ(cam.distance, c.distance) << c.name;
        EXPECT_EQ(!(cam.rotation == Quaternion()), c.turned) << c.name;
    }
}

TEST(CarCameraEditor, HeldKeysMoveTheRecordAtUnevenFrameTimes) {
    FakeInputDevice input;
    CarCamera cam;
    input.held = {car_camera_editor::kXUp, car_camera_editor::kYDown, car_camera_editor::kZUp};
    float total = 0.0f;
    for (const float dt : {0.013f, 0.031f, 0.007f, 0.052f}) {
        car_camera_editor::Control(cam, false, nullptr, input, dt);
        total += dt;
    }
    EXPECT_NEAR(cam.position.x, total * 10.0f, 1e-4f);
    EXPECT_NEAR(cam.position.y, -total * 10.0f, 1e-4f);
    EXPECT_NEAR(cam.position.z, total * 10.0f, 1e-4f);
}

// The ten files of a car kind, 45 bytes each: "ZK2", version 0, position, rotation x y z w,
// distance, lerp, the two flags; cameras never edited are written too. A folder that cannot be
// written is reported.
TEST(CarCameraFiles, TenFilesOfGoldenBytes) {
    testing_support::TempWorkDir dir;
    std::filesystem::create_directories("Vehicles/Gold");
    CarCamera cameras[CarCamera::kPerCar];
    cameras[7].position = Vector3(1.5f, -2.0f, 30.0f);
    cameras[7].rotation = Quaternion(0.1f, 0.2f, 0.3f, 0.9f);
    cameras[7].distance = 250.0f;
    cameras[7].lerp = 0.25f;
    cameras[7].viewCar = false;
    cameras[7].attached = true;
    ASSERT_TRUE(SaveCarCameras(SharedString("Gold"), cameras));
    for (int32_t n = 0; n < CarCamera::kPerCar; ++n) {
        const std::string bytes = dir.ReadBytes("Vehicles/Gold/" + std::to_string(n) + ".CAM");
        ASSERT_EQ(bytes.size(), 45u) << n;
        EXPECT_EQ(bytes.substr(0, 7), std::string("ZK2\0\0\0\0", 7)) << n;
        float f[9];
        std::memcpy(f, bytes.data() + 7, sizeof f);
        const CarCamera& c = cameras[n];
        const float expected[9] = {c.position.x, c.position.y, c.position.z, c.rotation.x, c.rotation.y,
                                   c.rotation.z, c.rotation.w, c.distance, c.lerp};
        for (int i = 0; i < 9; ++i) EXPECT_EQ(f[i], expected[i]) << n << " float " << i;
        EXPECT_EQ(uint8_t(bytes[43]), c.viewCar ? 1 : 0) << n;
        EXPECT_EQ(uint8_t(bytes[44]), c.attached ? 1 : 0) << n;
    }
    EXPECT_EQ(dir.ReadBytes("Vehicles/Gold/7.CAM").substr(19, 16),
              std::string("\xCD\xCC\xCC\x3D\xCD\xCC\x4C\x3E\x9A\x99\x99\x3E\x66\x66\x66\x3F", 16))
        << "0.1, 0.2, 0.3, 0.9 little-endian";
    EXPECT_FALSE(SaveCarCameras(SharedString("NoFolder"), cameras));
}

TEST(FlareFile, GoldenBytesTheWorldReadsBackAndTheEditorTurnsThePoint) {
    testing_support::TempWorkDir dir;
    std::filesystem::create_directories("Misc");
    const Vector3 point(100.0f, 50.0f, 0.0f);
    ASSERT_TRUE(SaveFlarePoint(2, point));
    const std::string bytes = dir.ReadBytes("Misc/2.CSS");
    ASSERT_EQ(bytes.size(), 19u);
    EXPECT_EQ(bytes.substr(0, 7), std::string("ZK2\0\0\0\x10", 7));
    float f[3];
    std::memcpy(f, bytes.data() + 7, sizeof f);
    EXPECT_EQ(f[0], 100.0f);
    EXPECT_EQ(f[1], 50.0f);
    EXPECT_EQ(f[2], 0.0f);
    const std::vector<uint8_t> inMemory = FlareFileBytes(point); // what the tools write
    EXPECT_EQ(std::string(inMemory.begin(), inMemory.end()), bytes);

    GameSession session;
    World world(session, testing_support::NoEngine()); // reads the four sky files
    EXPECT_TRUE(world.skies[2].hasFlarePoint);
    EXPECT_FALSE(world.skies[1].hasFlarePoint);
    EXPECT_EQ(world.skies[2].flarePoint.x, 100.0f);

    // Turning about the vertical keeps the height and the distance from the origin.
    FakeInputDevice input;
    input.held = {car_camera_editor::kXUp};
    SkyRecord& sky = world.skies[2];
    car_camera_editor::TurnFlarePoint(sky, input, 0.3f);
    EXPECT_FLOAT_EQ(sky.flarePoint.y, 50.0f);
    EXPECT_NEAR(sky.flarePoint.Length(), point.Length(), 1e-3f);
    EXPECT_GT(std::abs(sky.flarePoint.z), 1.0f);

    // A file that cannot be written says so.
    testing_support::LogCapture log;
    std::filesystem::remove_all("Misc");
    EXPECT_FALSE(SaveFlarePoint(0, point));
    EXPECT_TRUE(log.Contains("Could not save the flare point"));
}
