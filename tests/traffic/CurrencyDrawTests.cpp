// The currency symbol drawn by the real GL device (offscreen): above a waiting fare it shows its
// texture tinted green for a near destination and red for a far one; a riding fare shows none.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/render/D3D8RenderFacility.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/PedestrianType.h"
#include "game/world/GameSession.h"
#include "game/world/LevelData.h"
#include "game/world/World.h"
#include "tests/support/TestSupport.h"
#include "tests/support/RenderTestSupport.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"

namespace {

// The offscreen target is 160 by 120, so the pixel read back is the centre one at (80, 60).
constexpr int kW = 160, kH = 120;

// Takes one 8-bit channel of a packed ARGB value; for 0xFF00FF00, shift 16 gives red 0 and shift 8
// gives green 255.
int Channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

TEST(CurrencyDraw, TheSymbolShowsGreenNearRedFarAndNoneWhileRiding) {
    auto facility = world_testing::OffscreenFacility(kW, kH);
    ASSERT_TRUE(facility->DeviceReady());
    testing_support::TempWorkDir dir;
    std::filesystem::create_directories("Models");
    std::filesystem::create_directories("Pedestrians/PED01");
    ASSERT_TRUE(tools::WriteZkm("Models/Currency.ZKM", tools::CurrencyModel("Currency.ZKT")));
    ASSERT_TRUE(world_testing::WriteSolidTexture("Textures/Currency.ZKT", 0xFFFFFFFFu));
    world_testing::EngineOn engine{facility.get()};
    GameSession session;
    World world(session, engine.Services());
    PedestrianType type(SharedString("PED01.VQP"), engine.Services());
    PedestrianSite site;
    site.world = &world;
    // Drop point 0 sits at the fare's own position and drop point 1 lies 15000 away along x, so
    // destination 0 is near and destination 1 is far.
    for (float d : {0.0f, 15000.0f}) {
        DropPoint to;
        to.position = Vector3(d, 0, 0);
        world.dropPoints.push_back(to);
    }

    struct Row {
        int32_t destination;
        bool riding;
        int red, green;  // -1: the cleared screen shows through
    } rows[] = {{0, false, 0, 255}, {1, false, 255, 0}, {0, true, -1, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "destination " << row.destination << (row.riding ? ", riding" : ""));
        LocalCurrencyPedestrian fare(type, site);
        fare.SetPosition(Vector3(0, 0, 0));
        fare.SetDestination(row.destination);
        fare.OnAdded(static_cast<ObjectQuadTree&>(world));
        if (row.riding) fare.Hold(Fare::InCab);
        // Looking at the symbol from in front, as it stands at the start of its turn.
        fare.bobClock = 0.0f;
        // The camera is aimed from this matrix, so it is read after the clock is reset to the same
        // turn the draw uses.
        const Matrix4 at = fare.SymbolMatrix();
        // The fourth row of the matrix holds the symbol's translation; the camera stands 30 units
        // along +z looking down -z at it.
        const Vector3 symbol(at.m[3][0], at.m[3][1], at.m[3][2]);
        Camera camera = world_testing::LookingCamera(symbol + Vector3(0, 0, 30), Vector3(0, 0, -1), kW, kH);
        auto centre = [&](bool draw) {
            for (int frame = 0; frame < 2; ++frame) {
                facility->PushState(&camera);
                facility->Clear(kClearTarget | kClearDepth);
                if (draw) fare.Draw(world, camera);
                facility->PopState();
            }
            // Only the centre pixel is read, after the second of the two frames.
            uint32_t p = 0;
            facility->Device()->ReadPixels(true, kW / 2, kH / 2, 1, 1, &p);
            return p;
        };
        // The undrawn frame gives the clear colour that the riding row is compared with.
        const uint32_t cleared = centre(false), p = centre(true);
        SCOPED_TRACE(testing::Message() << "pixel " << Channel(p, 16) << ", " << Channel(p, 8) << ", " << Channel(p, 0));
        if (row.red < 0) {
            // Only the low 24 bits (RGB) are compared, so alpha is ignored.
            EXPECT_EQ(p & 0xFFFFFFu, cleared & 0xFFFFFFu);
            continue;
        }
        EXPECT_NEAR(Channel(p, 16), row.red, 3);
        EXPECT_NEAR(Channel(p, 8), row.green, 3);
        // Blue stays near 0 because a white texture tinted pure green or red has no blue.
        EXPECT_NEAR(Channel(p, 0), 0, 3);
    }
}

}  // namespace
