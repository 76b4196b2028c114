/*
 * Adds to the fare a per-kind tariff read from the text tables, one destination drop point, and
 * spoken lines in the game's language. The destination is switched on at boarding and off at
 * arrival or getting out. The tariff is loaded at construction and may be loaded again later.
 */
#include "game/traffic/HailingPedestrian.h"

#include "engine/audio/AudioDevice.h"
#include "engine/core/EngineServices.h"
#include "engine/core/LanguageSet.h"
#include "game/traffic/StreetEvents.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/LevelData.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

namespace {

constexpr float kSoundNear = 25.0f, kSoundFar = 100.0f;

// Used so that tariff names match whatever their case.
SharedString Upper(SharedString s) {
    SharedString copy(s.c_str());
    copy.ToUpper();
    return copy;
}

}  // namespace

HailingPedestrian::HailingPedestrian(PedestrianType& type_, PedestrianSite& site_) : Fare(type_, site_) {
    LoadFareTariff();
}

void HailingPedestrian::LoadFareTariff() {
    // These defaults stay when there is no language service or no entry matches the kind.
    tariff = kDefaultTariff;
    tariffSpread = 0.2f;
    limit = 200.0f;
    const EngineServices* engine = site.world ? &site.world->engine : nullptr;
    if (engine && engine->language) {
        const SharedString kind = Upper(type.name);
        // The table's first text holds the entry count. Entry i starts kTariffStride times i texts
        // after it, with the kind's name at offset 1 and the values at offsets 4 to 9.
        const int32_t count = engine->Text(kTariffTable).ToInt(0);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t entry = kTariffTable + kTariffStride * i;
            if (!(Upper(engine->Text(entry + 1)) == kind)) continue;
            // The values sit beside the name that matched.
            auto value = [&](int32_t k) { return float(engine->Text(entry + k).ToFloat(0)); };
            // The tariff is a base plus a random extra up to the value at 5. The limit is drawn
            // between the values at 6 and 7, and the spread is the value at 8 plus or minus up to
            // the value at 9. Each call draws again.
            tariff = value(4) + RandomFloat(0.0f, value(5));
            limit = RandomFloat(value(6), value(7));
            tariffSpread = value(8) + RandomFloat(-value(9), value(9));
            // The first matching entry wins.
            break;
        }
    }
    spare = 0.9f;
}

void HailingPedestrian::SetDestination(int32_t index) {
    // An index outside the world's drop points leaves the destination unchanged.
    if (!site.world || index < 0 || size_t(index) >= site.world->dropPoints.size()) return;
    DropPoint& point = site.world->dropPoints[size_t(index)];
    destinations.clear();
    // The pointer points into the world's drop-point list; the destination's name goes in
    // names[2].
    destinations.push_back(&point);
    names[2] = point.name;
}

void HailingPedestrian::PlayVoice(PedestrianType::Voice voice) {
    const std::vector<SharedString>& files = type.voices[size_t(voice)];
    if (files.empty() || !site.world) return;
    const EngineServices& engine = site.world->engine;
    const SharedString& file = files[size_t(plat::EngineRand()) % files.size()];
    // Voice files sit in a per-language folder; without a language service the English one is
    // used.
    const char* language = engine.language ? engine.language->Name().c_str() : "English";
    if (engine.sound)
        engine.sound->PlaySound3D(SharedString::Format("Pedestrians\\%s\\%s\\%s", type.name.c_str(), language, file.c_str()),
                                  GetPosition(), kSoundNear, kSoundFar, GroupVolume(VehicleContext::SpeechSounds), nullptr);
}

bool HailingPedestrian::Board(Vehicle& car) {
    if (!mayBoard) return false;
    if (DropPoint* to = Destination()) to->Activate();
    StartRide(car);
    PlayVoice(PedestrianType::Pickup);
    if (StreetEvents* events = Events()) events->OnFareBoarded(&car, *this);
    return true;
}

void HailingPedestrian::HailingArrive(bool success) {
    if (!mayBoard) return;
    if (DropPoint* to = Destination()) to->Deactivate();
    // Judged without the verdict log; the drop-off line is only spoken on success.
    Judge(success, false);
    if (success) PlayVoice(PedestrianType::Getoff);
    leaveTimer = kLeaveTime;
    if (cab) Leave(*cab);
}

void HailingPedestrian::Arrive(bool success) { HailingArrive(success); }

void HailingPedestrian::GetOut() {
    if (!mayBoard) return;
    PlayVoice(PedestrianType::Getoff);
    if (DropPoint* to = Destination()) to->Deactivate();
    // Reported while cab still names the car, which is cleared before leaving.
    if (StreetEvents* events = Events()) events->OnFareGotOut(cab, *this);
    Vehicle* car = cab;
    cab = nullptr;
    leaveTimer = kLeaveTime;
    if (car) Leave(*car);
}

void HailingPedestrian::Update(ObjectQuadTree& tree, const Camera* camera, float dt) {
    Fare::Update(tree, camera, dt);
    // Drop points are ticked only during a ride.
    if (!cab) return;
    for (DropPoint* point : destinations)
        if (point) point->Update(dt);
}
