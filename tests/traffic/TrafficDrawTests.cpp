// A traffic car drawn by the real GL device (offscreen) through the traffic manager's draw after
// the world's cull: white halos glow at its head lights, red ones at its tail lights, each only
// where its lights are; a wreck shows none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/MatrixStack.h"
#include "game/world/ParticleBatch.h"
#include "tests/support/FrameSchedule.h"
#include "tests/traffic/TrafficTestSupport.h"
#include "tests/support/RenderTestSupport.h"
#include "tests/support/OffscreenDevice.h"

namespace {

constexpr int W = 160, H = 120;

D3D8RenderFacility& Facility() { return testing_support::SharedOffscreenFacility(W, H); }

int Channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

class TrafficDraw : public traffic_test::TrafficTest {
protected:
    void SetUp() override {
        flat.engine.services.renderer = &f;
        ZKEngine::Instance().rendererReady = true;
        f.SetCullMode(1);
        ASSERT_TRUE(world_testing::WriteSolidTexture("Textures/Traffic.ZKT", 0xFF202040u));
        ASSERT_TRUE(world_testing::WriteSolidTexture("Textures/Halo01.ZKT", 0xFFFF0000u));
        ASSERT_TRUE(world_testing::WriteSolidTexture("Textures/Halo02.ZKT", 0xFFFFFFFFu));
        TrafficTest::SetUp();
        // A straight road along -z.
        Graph().Resize(3);
        for (int i = 0; i < 3; ++i) Graph().nodes[size_t(i)].position = Vector3(0, 0, -1000.0f * float(i));
        traffic_test::Link(Graph(), {0, 1, 2});
        MakeManager();
        ASSERT_NE(fleet->haloBatch, nullptr);
        ASSERT_NE(fleet->frontHalo, nullptr);
        ASSERT_NE(fleet->rearHalo, nullptr);
    }
    void TearDown() override {
        TrafficTest::TearDown();
        flat.engine.services.renderer = nullptr;
        ZKEngine::Instance().rendererReady = false;
    }
    // The frame's world step and cull, then the traffic's draw; with `halos` false the halo
    // batch is held back, so the picture shows the car alone.
    std::vector<uint32_t> Picture(bool halos) {
        std::unique_ptr<ParticleBatch> held;
        if (!halos) held.swap(fleet->haloBatch);
        Frame(0.0f);
        f.PushState(&camera);
        f.Clear(kClearTarget | kClearDepth | kClearStencil);
        f.GetMatrixStack()->LoadIdentity();
        traffic->Draw(flat.world, camera);
        f.PopState();
        if (!halos) held.swap(fleet->haloBatch);
        return f.GrabScreen(true);
    }

    D3D8RenderFacility& f = Facility();
};

}  // namespace

TEST_F(TrafficDraw, HeadLightsGlowWhiteAheadTailLightsRedBehindAndAWreckShowsNone) {
    TrafficCar* car = SpawnAt(0);
    ASSERT_NE(car, nullptr);
    const TrafficCarType& kind = car->Type();
    ASSERT_EQ(kind.frontLights.size(), 2u);
    ASSERT_EQ(kind.rearLights.size(), 2u);
    // Driving a while at the players' frame times first.
    const testing_support::FrameSchedule frames = testing_support::UnevenFrames();
    for (int i = 0; i < 30; ++i) Frame(frames(i));
    ASSERT_EQ(car->GetState(), TrafficCar::Driving);

    struct Case {
        const char* name;
        float lookFrom;  // along the car's heading: + ahead of it, - behind
        bool wrecked;
        const std::vector<TrafficCarType::LightRecord>* lit;  // null: none
        bool white;
    } cases[] = {{"seen from ahead", 70.0f, false, &kind.frontLights, true},
                 {"seen from behind", -70.0f, false, &kind.rearLights, false},
                 {"a wreck seen from behind", -70.0f, true, nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wrecked) car->health = 0.0f;
        const Vector3 centre = car->GetPosition();
        camera = world_testing::LookingCamera(centre + car->Place().direction * c.lookFrom + Vector3(0, 6, 0),
                                              car->Place().direction * -c.lookFrom, W, H);
        const std::vector<uint32_t> plain = Picture(false), lit = Picture(true);
        ASSERT_EQ(plain.size(), size_t(W * H));
        // Where the kind's lights stand on this car: half a turn about the vertical from the
        // file, as the chassis model.
        Matrix4 model = car->GetOrientation().ToMatrix();
        const Vector3 origin = car->Origin();
        model.Translate(origin.x, origin.y, origin.z);
        model = Matrix4::RotationY(Pi) * model;
        auto at = [&](const TrafficCarType::LightRecord& light) {
            const Vector2 p = camera.Project(model.TransformCoord(light.position));
            EXPECT_GT(p.x, 2.0f);
            EXPECT_LT(p.x, W - 3.0f);
            EXPECT_GT(p.y, 2.0f);
            EXPECT_LT(p.y, H - 3.0f);
            return size_t(int(p.y)) * W + size_t(int(p.x));
        };
        if (c.lit) {
            for (const auto& light : *c.lit) {
                const size_t i = at(light);
                const uint32_t before = plain[i], after = lit[i];
                SCOPED_TRACE(testing::Message() << std::hex << before << " -> " << after);
                EXPECT_GT(Channel(after, 16), Channel(before, 16) + 100) << "it glows";
                EXPECT_GT(Channel(after, 16), 200);
                if (c.white) {
                    EXPECT_GT(Channel(after, 8), 200) << "white";
                    EXPECT_GT(Channel(after, 0), 200);
                } else {
                    EXPECT_EQ(Channel(after, 8), Channel(before, 8)) << "red only";
                }
            }
        }
        // Only at the lights: the picture away from every light is the car's alone.
        size_t changed = 0, away = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + size_t(x);
                if (plain[i] == lit[i]) continue;
                ++changed;
                float nearest = 1e9f;
                for (const auto* list : {&kind.frontLights, &kind.rearLights})
                    for (const auto& light : *list) {
                        const Vector2 p = camera.Project(model.TransformCoord(light.position));
                        nearest = std::min(nearest, std::hypot(p.x - float(x), p.y - float(y)));
                    }
                if (nearest > 12.0f) ++away;
            }
        EXPECT_EQ(away, 0u) << changed << " pixels changed";
        if (c.wrecked) { EXPECT_EQ(changed, 0u) << "a wreck's lights are out"; }
        else EXPECT_GT(changed, 20u);
    }
}
