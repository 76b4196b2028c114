// The street's voices follow the game's sound groups: a fare's wave calls and verdict and the
// till's ring at the ambient level, a hailing pedestrian's spoken lines at the speech level, the
// traffic's horns in the effects group.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/audio/AudioDevice.h"
#include "game/traffic/Fare.h"
#include "game/traffic/HailingPedestrian.h"
#include "game/traffic/PedestrianType.h"
#include "platform/sys/Random.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/traffic/TrafficTestSupport.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"

namespace {

// Each test gets a pedestrian kind PED01 whose body model and voice files are written here, a
// traffic horn file, and the fake audio device and three volume groups wired into the engine and
// the vehicle context.
class VoiceVolumeTest : public traffic_test::TrafficTest {
protected:
    void SetUp() override {
        TrafficTest::SetUp();
        // A fixed seed makes the engine's random draws repeat from run to run.
        plat::SetEngineRandSeed(11);
        std::filesystem::create_directories("Pedestrians/PED01/English");
        ASSERT_TRUE(tools::WriteZkm("Pedestrians/PED01/Body.ZKM", tools::FigureModel("Figure.ZKT")));
        // The voice files hold only the four bytes "RIFF"; the fake device records each sound's
        // name and level.
        for (const char* voice : {"Posi1.wav", "Nega1.wav", "Wave1.wav", "English/Pickup1.wav"})
            dir.WriteBytes(std::string("Pedestrians/PED01/") + voice, "RIFF");
        std::filesystem::create_directories("Audio/Traffic");
        dir.WriteBytes("Audio/Traffic/Horn1.WAV", "RIFF");
        flat.engine.services.sound = &sound;
        flat.engine.services.language = nullptr;  // the voices are the English ones
        // The context reads groups by SoundGroup index, so the array's order of effects, speech
        // and ambient must match those values.
        flat.context.soundGroups = groups;
        flat.context.effectsVolume = &effects;
        type = std::make_unique<PedestrianType>(SharedString("PED01.VQP"), flat.engine.services);
        site.world = &flat.world;
        site.vehicles = &flat.context;
    }
    void TearDown() override {
        // The cabs that Cab adds are dropped from the context before the base fixture tears the
        // world down.
        flat.context.vehicles.clear();
        flat.context.ownedVehicles.clear();
        TrafficTest::TearDown();
        flat.engine.services.sound = nullptr;
    }
    Vehicle* Cab() {
        Vehicle* car = flat.AddCar(taxi, 0.0f, 0.0f);
        car->cab.singlePassenger = 1;
        return car;
    }
    // The level the last placed sound whose name holds the part was played at (-1: none).
    float PlacedAt(const std::string& part) const {
        // Searches from the newest placed sound backwards, so the latest match wins. The -1 it
        // returns when nothing matches equals neither tested level, so a sound that never played
        // fails the check.
        for (auto it = sound.placed.rbegin(); it != sound.placed.rend(); ++it)
            if (it->name.find(part) != std::string::npos) return it->volume;
        return -1.0f;
    }

    testing_support::FakeAudioDevice sound;
    VolumeGroup effects, speech, ambient;
    // Indexed by row.group in the test below, e.g. groups[VehicleContext::AmbientSounds] is the
    // ambient group.
    VolumeGroup* groups[3] = {&effects, &speech, &ambient};
    std::unique_ptr<PedestrianType> type;
    PedestrianSite site;
};

TEST_F(VoiceVolumeTest, EachVoiceSoundsAtItsGroupsLevel) {
    const struct {
        const char* name;
        VehicleContext::SoundGroup group;
        std::function<float()> play;  // the level it was heard at
    } rows[] = {
        {"a fare's wave call", VehicleContext::AmbientSounds,
         [&] {
             Fare fare(*type, site);
             fare.Hold(Pedestrian::Standing);
             fare.Wave(Vector3(1, 0, 0));
             return PlacedAt("Wave1.wav");
         }},
        {"a fare's verdict", VehicleContext::AmbientSounds,
         [&] {
             Fare fare(*type, site);
             Vehicle* car = Cab();
             car->AddPassenger(fare);
             fare.Hold(Fare::InCab);
             fare.Arrive(true);
             return PlacedAt("Posi1.wav");
         }},
        {"a hailing pedestrian's greeting", VehicleContext::SpeechSounds,
         [&] {
             HailingPedestrian fare(*type, site);
             Vehicle* car = Cab();
             car->AddPassenger(fare);
             return PlacedAt("Pickup1.wav");
         }},
        {"the till", VehicleContext::AmbientSounds,
         [&] {
             flat.session.zone = 1;
             Fare fare(*type, site);
             Vehicle* car = Cab();
             car->AddPassenger(fare);
             car->DeliverPassenger(true);
             // The till is checked among the one-shot sounds, not the placed ones.
             for (const auto& s : sound.oneShots)
                 if (s.name == "Cash.WAV") return s.volume;
             return -1.0f;
         }},
        {"a traffic horn", VehicleContext::EffectsSounds,
         [&] {
             // The manager is made on the first horn row and reused at the next level. The horn's
             // heard level is its own value times its parent group's volume.
             if (!traffic) MakeManager();
             if (fleet->horns.empty()) return -1.0f;
             AudioVoice* horn = fleet->horns[0];
             return horn->Value() * horn->ParentVolume();
         }},
    };
    // Each row runs at 0 and at 0.5. Every group is reset to 1 and only the row's group is
    // changed, so a sound that reads the wrong group is heard at 1 and fails.
    for (const float level : {0.0f, 0.5f}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << " at " << level);
            for (VolumeGroup* g : groups) g->SetVolume(1.0f);
            groups[row.group]->SetVolume(level);
            // Cleared so the row's lookup sees only its own sounds.
            sound.placed.clear();
            sound.oneShots.clear();
            EXPECT_FLOAT_EQ(row.play(), level);
            // Drops the cabs this row added so the next row starts with none.
            flat.context.vehicles.clear();
            flat.context.ownedVehicles.clear();
        }
    }
}

}  // namespace
