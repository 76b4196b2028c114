// Fares with real cars on flat ground: which car a fare goes for, when it walks, waves, gets in,
// how it judges the ride and what it tells the mode; the hailing pedestrians' destinations and
// tariff; the currency pedestrians' colour, price, allowance and state record; and the cars'
// side of taking, delivering and forgetting their passengers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioDevice.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/Fare.h"
#include "game/traffic/HailingPedestrian.h"
#include "game/traffic/PedestrianController.h"
#include "game/traffic/PedestrianType.h"
#include "game/traffic/StreetEvents.h"
#include "game/world/LevelData.h"
#include "game/world/PhysicsGeom.h"
#include "game/world/RigidBody.h"
#include "platform/sys/Random.h"
#include "tests/support/VehicleTestSupport.h"
#include "tests/support/WorldTestSupport.h"
#include "tools/writers/MeshShapes.h"
#include "tools/writers/MeshWriter.h"

namespace {

// Remembers the names of the sounds played.
class RecordingSound : public NullAudioDevice {
public:
    // Both the flat and the positional play calls land in one list, so a test counts a voice
    // however it was played.
    void PlaySound(const SharedString& name, float, PlaybackObserver*) override { played.emplace_back(name.c_str()); }
    void PlaySound3D(const SharedString& name, const Vector3&, float, float, float, PlaybackObserver*) override {
        played.emplace_back(name.c_str());
    }
    // Counts recorded names that contain the given text anywhere. A test can ask for "Posi1.wav"
    // or "Cash.WAV" without knowing the rest of the name the sound was played under.
    int Count(const std::string& part) const {
        int n = 0;
        for (const std::string& p : played)
            if (p.find(part) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> played;
};

// Records each street-event hook in the order it fires, with its car and fare. A failure carries
// neither, so its car and fare are stored as nulls.
class RecordingFareEvents : public StreetEvents {
public:
    void OnFareBoarded(Vehicle* cab, Fare& fare) override { calls.push_back({"boarded", cab, &fare}); }
    void OnFareGotOut(Vehicle* cab, Fare& fare) override { calls.push_back({"got out", cab, &fare}); }
    void OnFareDelivered(Vehicle* cab, Fare& fare) override {
        calls.push_back({"delivered", cab, &fare});
        // The price is read inside the hook, while the fare still holds the value it was delivered
        // with. It stays -1 until some delivery has been seen.
        deliveredPrice = fare.Price();
    }
    void OnFareFailed() override { calls.push_back({"failed", nullptr, nullptr}); }
    struct Call {
        std::string what;
        Vehicle* cab;
        Fare* fare;
    };
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Call& c : calls) names.push_back(c.what);
        return names;
    }
    std::vector<Call> calls;
    int32_t deliveredPrice = -1;
};

using Names = std::vector<std::string>;

// Flat ground with real cars, plus one pedestrian kind, PED01, written to disk so that fares can
// be built from it. Each fare made here shares the kind, the recording sound device and the
// recording events through the site.
class FareTest : public vehicle_test::VehicleTest {
protected:
    void SetUp() override {
        vehicle_test::VehicleTest::SetUp();
        // A fixed seed makes every random choice the fares and controller make repeat from run to
        // run.
        plat::SetEngineRandSeed(11);
        // The kind's file is empty; the kind is built only from the folder of the same name
        // written below: body, walk, wave, and the three voices.
        dir.WriteBytes("Pedestrians/PED01.VQP", "");
        std::filesystem::create_directories("Pedestrians/PED01");
        ASSERT_TRUE(tools::WriteZkm("Pedestrians/PED01/Body.ZKM", tools::FigureModel("Figure.ZKT")));
        ASSERT_TRUE(tools::WriteZka("Pedestrians/PED01/Walk.ZKA", tools::WaveAnimation(4, 0.25f)));
        ASSERT_TRUE(tools::WriteZka("Pedestrians/PED01/Wave1.ZKA", tools::WaveAnimation(4, 0.25f)));
        for (const char* voice : {"Posi1.wav", "Nega1.wav", "Wave1.wav"})
            dir.WriteBytes(std::string("Pedestrians/PED01/") + voice, "RIFF");
        // The recording device goes into the services before the kind is built from those
        // services.
        flat.engine.services.sound = &sound;
        type = std::make_unique<PedestrianType>(SharedString("PED01.VQP"), flat.engine.services);
        // Fares made with this site see this world, these cars and the recording events.
        site.world = &flat.world;
        site.vehicles = &flat.context;
        site.events = &events;
    }

    // The cars go while the sound device they play on is still here.
    void TearDown() override {
        flat.context.vehicles.clear();
        flat.context.ownedVehicles.clear();
    }

    // Builds a pedestrian of any kind that takes a kind and a site, such as Fare,
    // HailingPedestrian or a currency kind. It is placed and held in Standing, so every test
    // starts from the same state whatever the constructor picked.
    template <class Kind = Fare>
    std::unique_ptr<Kind> Make(const Vector3& at) {
        auto p = std::make_unique<Kind>(*type, site);
        p->SetPosition(at);
        p->Hold(Pedestrian::Standing);
        return p;
    }
    // A car of the taxi kind at (x, z), moving along x at the speed (or with the velocity).
    Vehicle* Car(float x, float z, float speed = 0.0f, int32_t capacity = 1) {
        return Car(x, z, Vector3(speed, 0, 0), capacity);
    }
    // The capacity goes into singlePassenger: with 1 the car takes one rider and no list, with
    // more it keeps a list (see the boarding tests). The chassis velocity is what the fares read
    // as the car's speed.
    Vehicle* Car(float x, float z, const Vector3& velocity, int32_t capacity = 1) {
        Vehicle* car = flat.AddCar(taxi, x, z);
        car->cab.singlePassenger = capacity;
        car->ChassisBody()->SetLinearVelocity(velocity);
        return car;
    }
    // Advances only this fare, with no second object passed to its update; the rest of the world
    // does not step.
    void Frame(Fare& fare, float dt = vehicle_test::Step) { fare.Update(flat.world, nullptr, dt); }
    // Fares that must notice cars are stood at this height; fares whose position is set by hand
    // stand at 0.
    float CarHeight() const { return vehicle_test::WheelRadius - 1.4f; }
    // A drop point at (x, z), on the ground.
    int32_t AddDropPoint(float x, float z, const char* name = "Harbour") {
        DropPoint d;
        d.position = Vector3(x, 0, z);
        d.name = SharedString(name);
        d.variants = {1};
        flat.world.dropPoints.push_back(d);
        // The index is what SetDestination takes.
        return int32_t(flat.world.dropPoints.size()) - 1;
    }

    RecordingSound sound;
    RecordingFareEvents events;
    std::unique_ptr<PedestrianType> type;
    PedestrianSite site;
};

// FindCab returns the chosen car and fills the point to walk to and the squared distance to it.
TEST_F(FareTest, ItGoesForTheNearestCarWithRoomAndInState8MeasuresToTheNextDoor) {
    // Equal distance: the car earlier in the list.
    {
        Vehicle* first = Car(60, 0);
        Car(-60, 0);
        auto fare = Make(Vector3(0, CarHeight(), 0));
        Vector3 point;
        float d = 0;
        EXPECT_EQ(fare->FindCab(point, d), first);
        // The distance is squared: a car 60 away gives 60 × 60 = 3600.
        EXPECT_FLOAT_EQ(d, 3600.0f);
        // Emptying both car lists leaves the next block with only its own cars.
        flat.context.vehicles.clear();
        flat.context.ownedVehicles.clear();
    }
    // A car for one with a passenger never attracts it; a car for three with two aboard does,
    // though it is farther.
    {
        // These two only fill seats; their place does not matter.
        auto rider = Make(Vector3(500, 0, 500));
        auto second = Make(Vector3(500, 0, 500));
        Vehicle* full = Car(20, 0, 0, 1);
        // The seat is filled by hand rather than by AddPassenger, so no boarding event fires and
        // the fare's own cab stays unset.
        full->cab.passenger = rider.get();
        Vehicle* roomy = Car(0, 120, 0, 3);
        roomy->cab.passengers = {rider.get(), second.get()};
        // As AddPassenger does for a car with a list, the first in the list is also the passenger.
        roomy->cab.passenger = rider.get();
        auto fare = Make(Vector3(0, CarHeight(), 0));
        Vector3 point;
        float d = 0;
        EXPECT_EQ(fare->FindCab(point, d), roomy);
        // Walking to it, it aims at the third door: the one the next passenger takes.
        fare->Hold(Fare::WalkingToCab);
        EXPECT_EQ(fare->FindCab(point, d), roomy);
        const Vector3 door = roomy->GetDoorPoint(2);
        EXPECT_FLOAT_EQ(point.x, door.x);
        EXPECT_FLOAT_EQ(point.z, door.z);
        // The seats are emptied before these fares are destroyed at the end of the block, so no
        // car is left holding them.
        roomy->cab.passengers.clear();
        roomy->cab.passenger = nullptr;
        full->cab.passenger = nullptr;
    }
}

TEST_F(FareTest, ANearSlowCarIsWalkedToAFastOrFarOneWavedAtAndWithin5ItGetsIn) {
    // Velocities whose squares are exactly 250 and just under it.
    const Vector3 still, justSlow(15.0f, 0.0f, 4.99f), tooFast(15.0f, 0.0f, 5.0f);
    // Each row: the car's distance along x, its velocity, and the state the fare reaches after one
    // frame.
    struct Row {
        float distance;
        Vector3 velocity;
        int32_t state;
    } rows[] = {
        {60.0f, justSlow, Fare::WalkingToCab}, // near and slow enough: walks to its door
        {60.0f, tooFast, Pedestrian::Waiting},  // squared speed 250: waves
        {120.0f, still, Pedestrian::Waiting},   // beyond 100: waves
        {160.0f, still, Pedestrian::Standing},  // beyond 150: not noticed
        {4.9f, still, Fare::InCab},             // within 5: in
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "distance " << row.distance << ", speed squared " << row.velocity.LengthSquared());
        events.calls.clear();
        Vehicle* car = Car(row.distance, 0, row.velocity);
        auto fare = Make(Vector3(0, CarHeight(), 0));
        Frame(*fare);
        EXPECT_EQ(fare->GetState(), row.state);
        if (row.state == Fare::WalkingToCab) { EXPECT_FLOAT_EQ(fare->GetSpeed(), Fare::kWalkToCabSpeed); }
        if (row.state == Fare::InCab) {
            EXPECT_EQ(car->cab.passenger, fare.get());
            EXPECT_EQ(fare->cab, car);
            EXPECT_EQ(events.Names(), Names{"boarded"});
            EXPECT_EQ(events.calls[0].cab, car);
            // Out again before its car is cleared, so the car does not outlive its rider with the
            // seat still taken.
            car->DropPassenger();
        } else {
            EXPECT_EQ(car->cab.passenger, nullptr);
            // Walking, waving or not noticing a car fires no event; only boarding does.
            EXPECT_TRUE(events.calls.empty());
        }
        flat.context.vehicles.clear();
        flat.context.ownedVehicles.clear();
    }
}

// The two graph nodes are 400 apart and linked both ways, giving the fare a route it can walk on
// once it stops waving.
TEST_F(FareTest, AWaverWithSomewhereToGoWalksOnOnceNoCarIsNear) {
    flat.world.graphs.pedestrian = std::make_unique<RoadGraph>();
    RoadGraph& graph = *flat.world.graphs.pedestrian;
    graph.Resize(2);
    graph.nodes[0].position = Vector3(0, 0, 0);
    graph.nodes[1].position = Vector3(0, 0, 400);
    graph.nodes[0].links.push_back(&graph.nodes[1]);
    graph.nodes[1].links.push_back(&graph.nodes[0]);
    Vehicle* car = Car(120, 0);
    auto fare = Make(Vector3(0, CarHeight(), 0));
    fare->PutOnRoute(&graph.nodes[0], &graph.nodes[1]);
    Frame(*fare);
    ASSERT_EQ(fare->GetState(), Pedestrian::Waiting);
    // Waving started in this frame, and its call played once.
    EXPECT_EQ(sound.Count("Wave1.wav"), 1) << "a wave starts with a call";
    // Moved to 2000, well past the 150 at which a car is noticed.
    car->SetPosition(Vector3(2000, CarHeight(), 0));
    Frame(*fare);
    EXPECT_EQ(fare->GetState(), Pedestrian::Walking);
}

// The verdict: slower than 70 km/h over the straight line, or more damage than a fifth of the
// car's health, is a bad ride (the Nega voice); the hook is the caller's choice.
TEST_F(FareTest, TheArrivalVerdictAndItsHook) {
    // Each row gives the straight-line distance from the boarding point, the ride time and damage,
    // the success flag passed to Arrive, the expected voice and the expected hook.
    struct Row {
        const char* name;
        float distance, rideTime, rideDamage;
        bool success;
        const char* voice;
        const char* hook;
    } rows[] = {
        {"exactly 70 km/h", 194.44444f, 1.0f, 0.0f, true, "Posi", "delivered"},
        {"just under 70 km/h", 194.4f, 1.0f, 0.0f, true, "Nega", "delivered"},
        {"damage exactly a fifth", 1000.0f, 1.0f, 200.0f, true, "Posi", "delivered"},
        {"damage over a fifth", 1000.0f, 1.0f, 200.1f, true, "Nega", "delivered"},
        {"no ride time", 0.0f, 0.0f, 0.0f, true, "Posi", "delivered"},
        {"a good ride that failed", 1000.0f, 1.0f, 0.0f, false, "Posi", "failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sound.played.clear();
        events.calls.clear();
        Vehicle* car = Car(0, 0);
        auto fare = Make(Vector3(0, 0, 0));
        car->AddPassenger(*fare);
        // The fare is put in by the car, then held InCab and put back at the origin, so that only
        // boardPosition sets the distance.
        fare->Hold(Fare::InCab);
        fare->SetPosition(Vector3(0, 0, 0));
        fare->boardPosition = Vector3(-row.distance, 0, 0);
        fare->rideTime = row.rideTime;
        fare->rideDamage = row.rideDamage;
        // Clears the "boarded" that AddPassenger sent, leaving only what Arrive sends.
        events.calls.clear();
        fare->Arrive(row.success);
        EXPECT_EQ(sound.Count(std::string(row.voice) + "1.wav"), 1);
        // Only the voice plays on arrival; nothing else sounds.
        EXPECT_EQ(sound.played.size(), 1u);
        EXPECT_EQ(events.Names(), Names{row.hook});
        // Out at the car's first door, standing (it has nowhere to walk).
        EXPECT_EQ(fare->GetState(), Pedestrian::Standing);
        EXPECT_FLOAT_EQ(fare->leaveTimer, Fare::kLeaveTime);
        const Vector3 door = car->GetDoorPoint(0), at = fare->GetPosition();
        EXPECT_NEAR(at.x, door.x, 1e-3f);
        EXPECT_NEAR(at.z, door.z, 1e-3f);
        flat.context.vehicles.clear();
        flat.context.ownedVehicles.clear();
    }
}

TEST_F(FareTest, ForThreeSecondsAfterGettingOutNoContactCounts) {
    // The other car runs at 100, fast enough to count in a contact once the grace time is over.
    Vehicle* car = Car(0, 0);
    Vehicle* other = Car(300, 0, 100.0f);
    auto fare = Make(Vector3(0, 0, 0));
    car->AddPassenger(*fare);
    car->DropPassenger();
    // The fare's own car is moved 2000 away, so it is not the car the fare meets.
    car->SetPosition(Vector3(0, CarHeight(), 2000));  // driven off
    ASSERT_EQ(fare->cab, nullptr);
    ASSERT_EQ(events.Names(), (Names{"boarded", "got out"}));
    PhysicsGeom* fast = other->ChassisGeom();
    EXPECT_TRUE(fare->IgnorePair(fare->Geom(), fast));
    // Uneven frames adding up to just under 3 s, then past it.
    const float frames[] = {0.013f, 0.05f, 0.021f, 0.1f};
    float t = 0.0f;
    // The loop stops once t reaches 2.8, and its last frame is at most 0.1, so t ends between 2.8
    // and 2.9: still inside the three seconds.
    for (int i = 0; t + 0.1f < 2.9f; ++i) {
        Frame(*fare, frames[i % 4]);
        t += frames[i % 4];
    }
    EXPECT_TRUE(fare->IgnorePair(fare->Geom(), fast));
    // Steps of 0.05 carry t just past 3.0, to no more than 3.05.
    while (t <= 3.0f) {
        Frame(*fare, 0.05f);
        t += 0.05f;
    }
    // The timer stops at zero rather than going below it.
    EXPECT_FLOAT_EQ(fare->leaveTimer, 0.0f);
    EXPECT_FALSE(fare->IgnorePair(fare->Geom(), fast)) << "a fast car counts again";
}

TEST_F(FareTest, ACarTakesOneRiderOrAListAndDeliversOnlyWhenSlowOrForced) {
    // One at a time: the passenger, no list.
    {
        Vehicle* car = Car(0, 0);
        auto fare = Make(Vector3(0, 0, 0));
        car->AddPassenger(*fare);
        EXPECT_EQ(car->cab.passenger, fare.get());
        EXPECT_TRUE(car->cab.passengers.empty());
        EXPECT_EQ(fare->cab, car);
        // Boarding sets the door opening to 1.
        EXPECT_EQ(car->cab.doorOpening, 1);
        // Put out again before the car is destroyed at teardown, so the car does not keep this
        // fare.
        car->DropPassenger();
    }
    // Several: the first is the passenger, each gets its place in the list.
    {
        // Capacity 3, so the car keeps a list, and seats follow the boarding order: 0 for a, 1 for
        // b.
        Vehicle* car = Car(100, 0, 0, 3);
        auto a = Make(Vector3(0, 0, 0));
        auto b = Make(Vector3(0, 0, 0));
        car->AddPassenger(*a);
        car->AddPassenger(*b);
        EXPECT_EQ(car->cab.passenger, a.get());
        EXPECT_EQ(car->cab.passengers, (std::vector<Passenger*>{a.get(), b.get()}));
        EXPECT_EQ(a->seat, 0);
        EXPECT_EQ(b->seat, 1);
        EXPECT_EQ(b->cab, car);
        // Forced delivery takes only the front rider: a leaves, and b stays in the list with the
        // car's passenger slot left empty.
        car->DeliverPassenger(true);
        EXPECT_EQ(car->cab.passenger, nullptr);
        EXPECT_EQ(car->cab.passengers, (std::vector<Passenger*>{b.get()}));
        EXPECT_EQ(a->cab, nullptr);
        // The list is emptied by hand. Destroying a car sets the cab of every rider in its list to
        // null (see AGoneCarLeavesNoRiderPointingAtIt), and b is destroyed before the car.
        car->cab.passengers.clear();
    }
    // A rider that will not board is not kept.
    {
        Vehicle* car = Car(200, 0);
        auto fare = Make(Vector3(0, 0, 0));
        // A fare with mayBoard false is turned away: neither side points at the other.
        fare->mayBoard = false;
        car->AddPassenger(*fare);
        EXPECT_EQ(car->cab.passenger, nullptr);
        EXPECT_EQ(fare->cab, nullptr);
    }
    // 20 km/h delivers, a hair faster waits, forced always delivers.
    struct Row {
        float speed;
        bool force, delivered;
    } rows[] = {{55.55555f, false, true}, {55.5556f, false, false}, {200.0f, true, true}, {0.0f, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "speed " << row.speed << (row.force ? " forced" : ""));
        events.calls.clear();
        Vehicle* car = Car(300, 0);
        auto fare = Make(Vector3(0, 0, 0));
        car->AddPassenger(*fare);
        car->ChassisBody()->SetLinearVelocity(Vector3(row.speed, 0, 0));
        car->DeliverPassenger(row.force);
        EXPECT_EQ(car->cab.passenger == nullptr, row.delivered);
        // When nothing was delivered, the last event is the boarding from AddPassenger.
        EXPECT_EQ(events.Names().back(), row.delivered ? "delivered" : "boarded");
    }
}

TEST_F(FareTest, TheTillRingsOnlyInZones1And2) {
    // Zones 0 and 3 bound the two ringing zones on each side.
    for (int32_t zone : {0, 1, 2, 3}) {
        SCOPED_TRACE(zone);
        sound.played.clear();
        // The zone is read from the session at the moment of delivery.
        flat.session.zone = zone;
        Vehicle* car = Car(0, 0);
        auto fare = Make(Vector3(0, 0, 0));
        car->AddPassenger(*fare);
        car->DeliverPassenger(false);
        EXPECT_EQ(sound.Count("Cash.WAV"), zone == 1 || zone == 2 ? 1 : 0);
        flat.context.vehicles.clear();
        flat.context.ownedVehicles.clear();
    }
}

// A wreck puts its rider out and the blast hurts it: it is knocked down and will not get up.
TEST_F(FareTest, ARiderHitAsItsCarIsWreckedIsKnockedDownForGood) {
    Vehicle* car = Car(0, 0);
    auto fare = Make(Vector3(0, 0, 0));
    car->AddPassenger(*fare);
    car->DropPassenger();
    // The hit is far larger than any health: it leaves 0 and the Dead state.
    fare->TakeHit(100000.0f, 3);
    EXPECT_EQ(fare->GetState(), Pedestrian::Dead);
    EXPECT_FLOAT_EQ(fare->health, 0.0f);
}

TEST_F(FareTest, AGoneCarLeavesNoRiderPointingAtIt) {
    auto a = Make(Vector3(0, 0, 0));
    auto b = Make(Vector3(0, 0, 0));
    {
        // Capacity 3, so both riders are in the list, not just in the passenger slot.
        Vehicle* car = Car(0, 0, 0, 3);
        car->AddPassenger(*a);
        car->AddPassenger(*b);
        ASSERT_EQ(a->cab, car);
        // Destroying the car clears the cab of every rider it held, listed or not.
        flat.context.vehicles.clear();
        flat.context.ownedVehicles.clear();
    }
    EXPECT_EQ(a->cab, nullptr);
    EXPECT_EQ(b->cab, nullptr);
}

// A wrecked cab puts its rider out once, once the step is over, and the blast kills it; bringing
// the car back puts nobody out again.
TEST_F(FareTest, AWreckedCabsRiderGetsOutOnceAndDies) {
    auto fare = Make(Vector3(0, 0, 0));
    Vehicle* car = Car(0, 0);
    car->AddPassenger(*fare);
    ASSERT_EQ(fare->cab, car);
    // Five frames run before the wreck.
    flat.Frames(5);
    car->damage.TakeDamage(5000.0f, DamageBlast, nullptr);
    // The blast alone does not put the rider out; that waits for the next frame.
    EXPECT_EQ(fare->cab, car) << "not inside the hit";
    flat.Frame();
    EXPECT_EQ(fare->cab, nullptr);
    EXPECT_EQ(car->cab.passenger, nullptr);
    EXPECT_EQ(fare->GetHealth(), 0.0f);
    EXPECT_EQ(events.Names(), (Names{"boarded", "got out"}));
    // Respawning a car with no rider sends no second "got out".
    car->Respawn(false);
    EXPECT_EQ(events.Names(), (Names{"boarded", "got out"}));
}

TEST_F(FareTest, BoardingLightsTheDestinationAndEveryEndOfTheRidePutsItOut) {
    const int32_t harbour = AddDropPoint(3000, 0);
    // Ends 0, 1 and 2 are a successful arrival, a failed one and the car dropping its rider. Each
    // must put the point's light out.
    for (int end = 0; end < 3; ++end) {
        SCOPED_TRACE(end);
        Vehicle* car = Car(0, 0);
        auto fare = Make<HailingPedestrian>(Vector3(0, 0, 0));
        fare->SetDestination(harbour);
        // The destination's name goes into the third name slot.
        EXPECT_EQ(fare->names[2], SharedString("Harbour"));
        // An index past the drop-point list leaves the earlier destination in place.
        fare->SetDestination(99);  // out of range: kept
        ASSERT_EQ(fare->Destination(), &flat.world.dropPoints[size_t(harbour)]);
        car->AddPassenger(*fare);
        // Boarding, not SetDestination, lights the point.
        EXPECT_TRUE(flat.world.dropPoints[size_t(harbour)].IsActive());
        if (end == 0) fare->Arrive(true);
        if (end == 1) fare->Arrive(false);
        if (end == 2) car->DropPassenger();
        EXPECT_FALSE(flat.world.dropPoints[size_t(harbour)].IsActive());
        flat.context.vehicles.clear();
        flat.context.ownedVehicles.clear();
    }
}

// With no entries in the text table the kind gets the default tariff, a limit of 200 and a spare
// of 0.9.
TEST_F(FareTest, TheTariffComesFromTheKindsEntryElseTheDefault) {
    auto plain = Make<HailingPedestrian>(Vector3());
    EXPECT_FLOAT_EQ(plain->tariff, HailingPedestrian::kDefaultTariff);
    EXPECT_FLOAT_EQ(plain->limit, 200.0f);
    EXPECT_FLOAT_EQ(plain->spare, 0.9f);
    // Two entries; the second is this kind's (named in lower case), its values beside it.
    flat.engine.SetText(8880000, "2");
    flat.engine.SetText(8880001, "PED02");
    // "ped01" matches the kind PED01, so case is ignored in the match.
    flat.engine.SetText(8880101, "ped01");
    const char* first[] = {"0", "0", "5", "0", "1", "1", "0", "0"};
    // Of the second entry's values, the third is read as the tariff, the fifth as the limit and
    // the seventh as tariffSpread. The first entry's values are never used, since its name is
    // another kind's.
    const char* second[] = {"0", "0", "0.5", "0", "300", "300", "0.7", "0"};
    for (int k = 0; k < 8; ++k) {
        flat.engine.SetText(8880002 + k, first[k]);
        flat.engine.SetText(8880102 + k, second[k]);
    }
    auto priced = Make<HailingPedestrian>(Vector3());
    EXPECT_FLOAT_EQ(priced->tariff, 0.5f);
    EXPECT_FLOAT_EQ(priced->limit, 300.0f);
    EXPECT_FLOAT_EQ(priced->tariffSpread, 0.7f);
}

// ---------------------------------------------------------------------------------------------
// Currency pedestrians

TEST_F(FareTest, TheSymbolGoesFromGreenThroughYellowToRed) {
    // Colours are ARGB: 0 away is green, 7500 yellow, 15000 red, and 40000 stays red, so the
    // colour stops changing at 15000.
    struct Row {
        float distance;
        uint32_t colour;
    } rows[] = {{0.0f, 0xFF00FF00u}, {7500.0f, 0xFFFFFF00u}, {15000.0f, 0xFFFF0000u}, {40000.0f, 0xFFFF0000u}};
    for (const Row& row : rows) {
        // Each row adds its own drop point; earlier rows' points stay in the list but are not this
        // fare's.
        const int32_t point = AddDropPoint(row.distance, 0);
        auto p = Make<LocalCurrencyPedestrian>(Vector3(0, 0, 0));
        p->SetDestination(point);
        // The colour is checked after the fare is added to the world.
        flat.world.Add(p.get());
        EXPECT_EQ(p->faderColour, row.colour) << row.distance;
        flat.world.Remove(p.get());
    }
}

TEST_F(FareTest, BothKindsPriceAndTimeTheirRideByTheDistance) {
    const int32_t point = AddDropPoint(7500, 0);
    auto network = Make<CurrencyPedestrian>(Vector3(0, 0, 0));
    auto local = Make<LocalCurrencyPedestrian>(Vector3(0, 0, 0));
    // Only the local kind looks for cabs itself.
    EXPECT_FALSE(network->looksForCabs);
    EXPECT_TRUE(local->looksForCabs);
    for (CurrencyPedestrianBase* p : {static_cast<CurrencyPedestrianBase*>(network.get()),
                                      static_cast<CurrencyPedestrianBase*>(local.get())}) {
        p->SetDestination(point);
        flat.world.Add(p);
        // When added to the world, 7500 away is taken as x = 7500 / 15000 = 0.5. The allowance is
        // 0.5^0.7 × 100, about 61.6, for both kinds.
        EXPECT_NEAR(p->timeAllowance, std::pow(0.5f, 0.7f) * 100.0f, 1e-3f);
    }
    EXPECT_EQ(network->price, int32_t(std::pow(0.5f, 0.875f) * network->tariff * 300.0f));
    // The network kind's price scales with its tariff and 300, the local one's with 200 alone:
    // 0.5^0.875 × 200 ≈ 109.06, so 109.
    EXPECT_EQ(local->price, int32_t(std::pow(0.5f, 0.875f) * 200.0f));
    EXPECT_EQ(local->priceCopy, local->price);
    // Boarding: the single-player kind takes x = d / 10000 and the square root.
    Vehicle* car = Car(0, 0);
    // The car is marked as both a network car and the player's car before either kind boards.
    car->network.flagWord = VehicleNetwork::NetworkCarFlag | VehicleNetwork::PlayerCarFlag;
    car->AddPassenger(*local);
    // On boarding x = 7500 / 10000 = 0.75: allowance √0.75 × 100 ≈ 86.6, price 0.75^0.875 × 200 ≈
    // 155.5, so 155.
    EXPECT_NEAR(local->timeAllowance, std::sqrt(0.75f) * 100.0f, 1e-3f);
    EXPECT_EQ(local->price, int32_t(std::pow(0.75f, 0.875f) * 200.0f));
    EXPECT_EQ(car->network.flagWord, VehicleNetwork::NetworkCarFlag | VehicleNetwork::PlayerCarFlag)
        << "outside a drop run the car keeps its flags";
    car->DropPassenger();
    car->AddPassenger(*network);
    // Boarding the network kind clears the network flag and keeps the player flag.
    EXPECT_EQ(car->network.flagWord, VehicleNetwork::PlayerCarFlag);
    car->DropPassenger();
    // Both are taken back out of the world before they are destroyed.
    flat.world.Remove(network.get());
    flat.world.Remove(local.get());
}

TEST_F(FareTest, TheNetworkKindFailsAtTheEndOfItsTimeTheLocalKindDrainsItsPriceFirst) {
    const int32_t point = AddDropPoint(5000, 0);
    Vehicle* car = Car(0, 0);
    // The network kind: out and failed the frame its allowance goes below 0.
    auto network = Make<CurrencyPedestrian>(Vector3(0, 0, 0));
    network->SetDestination(point);
    car->AddPassenger(*network);
    network->Hold(Fare::InCab);
    // With 0.02 left, a frame of 0.01 leaves 0.01 and it rides on. The next 0.015 takes it to
    // -0.005, below 0, and it fails in that frame.
    network->timeAllowance = 0.02f;
    Frame(*network, 0.01f);
    EXPECT_EQ(car->cab.passenger, network.get());
    Frame(*network, 0.015f);
    EXPECT_EQ(car->cab.passenger, nullptr);
    EXPECT_EQ(network->cab, nullptr);
    // Failing also drops its destination.
    EXPECT_TRUE(network->destinations.empty());
    EXPECT_EQ(events.Names(), (Names{"boarded", "failed"}));
    events.calls.clear();

    // The local kind: at 75 frames a second its price falls 10 a second once the time is up,
    // and it fails only when the price is gone.
    auto local = Make<LocalCurrencyPedestrian>(Vector3(0, 0, 0));
    local->SetDestination(point);
    car->AddPassenger(*local);
    local->Hold(Fare::InCab);
    // With no time left, each second costs 10 of the price: one second of 75 frames takes 25 to
    // about 15. Rounding may leave it one away.
    local->timeAllowance = 0.0f;
    local->price = 25;
    for (int i = 0; i < 75; ++i) Frame(*local, 1.0f / 75.0f);
    EXPECT_NEAR(local->price, 15, 1);
    EXPECT_FLOAT_EQ(local->timeAllowance, 0.0f);
    EXPECT_EQ(car->cab.passenger, local.get());
    int frames = 0;
    // The 1000 cap ends the loop if the fare never fails.
    while (car->cab.passenger && frames < 1000) {
        Frame(*local, 1.0f / 75.0f);
        ++frames;
    }
    // 15 at 10 a second is 1.5 s, and 1.5 × 75 = 112.5 frames, so about 113.
    EXPECT_NEAR(frames, 113, 2) << "15 left at 10 a second: 1.5 s";
    EXPECT_EQ(events.Names(), (Names{"boarded", "failed"}));
}

TEST_F(FareTest, TheLocalKindAtItsDestinationIsDeliveredAndAlwaysCounts) {
    const int32_t point = AddDropPoint(400, 0);
    Vehicle* car = Car(0, 0);
    auto local = Make<LocalCurrencyPedestrian>(Vector3(0, 0, 0));
    local->SetDestination(point);
    flat.world.Add(local.get());
    car->AddPassenger(*local);
    local->Hold(Fare::InCab);
    // 900 is over a fifth of the car's health, so the verdict calls this a bad ride; the hook is
    // still "delivered".
    local->rideDamage = 900.0f;  // a bad ride by the fare's own verdict
    const int32_t price = local->price;
    // At the origin it is 400 from the point, outside its zone, so it rides on.
    Frame(*local);
    ASSERT_EQ(car->cab.passenger, local.get()) << "still on its way";
    // Now 100 from the point, inside its zone. It boarded outside, so this first entry delivers
    // it.
    local->SetPosition(Vector3(300, 0, 0));
    Frame(*local);
    EXPECT_EQ(car->cab.passenger, nullptr);
    EXPECT_EQ(events.Names(), (Names{"boarded", "delivered"}));
    // The price delivered is the one set at boarding; one frame's ride does not change it.
    EXPECT_EQ(events.deliveredPrice, price);
    EXPECT_TRUE(local->destinations.empty());
    flat.world.Remove(local.get());
}

// A ride delivers on coming into the destination's zone only once it has been outside it: a
// fare that boards inside its zone rides out and back before it is set down.
TEST_F(FareTest, BothKindsBoardingInsideTheirDestinationAreDeliveredOnlyAfterLeavingIt) {
    const int32_t point = AddDropPoint(100, 0);
    struct Step {
        float x;
        bool riding;
    };
    // Boards 100 from the point, rides on inside, leaves the zone, comes back.
    const std::vector<Step> steps = {{0, true}, {-40, true}, {-100, true}, {60, false}};
    auto ride = [&](CurrencyPedestrianBase& fare, const char* kind) {
        events.calls.clear();
        Vehicle* car = Car(0, 0);
        fare.SetDestination(point);
        flat.world.Add(&fare);
        car->AddPassenger(fare);
        fare.Hold(Fare::InCab);
        for (const Step& step : steps) {
            fare.SetPosition(Vector3(step.x, 0, 0));
            Frame(fare);
            EXPECT_EQ(car->cab.passenger == &fare, step.riding) << kind << " at x = " << step.x;
        }
        EXPECT_EQ(events.Names(), (Names{"boarded", "delivered"})) << kind;
        // A fare that was not set down is put out by hand before it is removed from the world.
        if (car->cab.passenger) car->DropPassenger();
        flat.world.Remove(&fare);
    };
    auto local = Make<LocalCurrencyPedestrian>(Vector3(0, 0, 0));
    ride(*local, "local kind");
    auto network = Make<CurrencyPedestrian>(Vector3(0, 0, 0));
    ride(*network, "network kind");
}

TEST_F(FareTest, InADropRunTheLocalKindGivesUpItsDestinationButIsPricedByIt) {
    // The drop-run game type changes how the local kind boards.
    flat.session.gameType = LocalCurrencyPedestrian::kDropRunGameType;
    // At 10000, boarding gives x = 10000 / 10000 = 1: allowance √1 × 100 = 100 and price 1^0.875 ×
    // 200 = 200.
    const int32_t point = AddDropPoint(10000, 0);
    Vehicle* car = Car(0, 0);
    car->network.flagWord = VehicleNetwork::NetworkCarFlag;
    auto local = Make<LocalCurrencyPedestrian>(Vector3(0, 0, 0));
    local->SetDestination(point);
    car->AddPassenger(*local);
    EXPECT_TRUE(local->destinations.empty());
    EXPECT_FALSE(flat.world.dropPoints[size_t(point)].IsActive()) << "the run's own target stays the only one lit";
    // In a drop run, boarding clears the car's network flag as well.
    EXPECT_EQ(car->network.flagWord, 0u);
    EXPECT_NEAR(local->timeAllowance, 100.0f, 1e-3f);
    EXPECT_EQ(local->price, 200);
    local->Hold(Fare::InCab);
    Frame(*local);  // no destination: no arrival test
    EXPECT_EQ(car->cab.passenger, local.get());
    car->DropPassenger();
}

TEST_F(FareTest, TheStateRecordRoundTripsAndBadRecordsChangeNothing) {
    auto from = Make<CurrencyPedestrian>(Vector3(12, 3, -40));
    from->health = 0.25f;
    from->SetOrientation(Quaternion(Vector3(0, 1, 0), 0.7f));
    // The record's fields are the state, position, orientation, speed and health; here the state
    // is WalkingToCab and the speed 30.
    from->ApplyRecord({Fare::WalkingToCab, from->GetPosition(), from->GetOrientation(), 30.0f, from->GetHealth()});
    uint8_t record[CurrencyPedestrian::kStateSize + 4];
    // WriteState returns the record's 40 bytes even when the buffer is too small; then it writes
    // nothing.
    EXPECT_EQ(from->WriteState(record, 39), 40);
    // The fill shows which bytes a write touches.
    std::memset(record, 0xAB, sizeof record);
    EXPECT_EQ(from->WriteState(record, 39), 40);
    EXPECT_EQ(record[0], 0xAB) << "a short buffer is left alone";
    ASSERT_EQ(from->WriteState(record, sizeof record), 40);
    // Exactly 40 bytes are written; the byte after them keeps the fill.
    EXPECT_EQ(record[40], 0xAB);

    auto to = Make<CurrencyPedestrian>(Vector3(0, 0, 0));
    to->ReadState(record, 40);
    EXPECT_EQ(to->GetState(), Fare::WalkingToCab);
    EXPECT_FLOAT_EQ(to->GetSpeed(), 30.0f);
    EXPECT_FLOAT_EQ(to->health, 0.25f);
    const Vector3 p = to->GetPosition();
    EXPECT_NEAR(p.x, 12, 1e-3f);
    EXPECT_NEAR(p.y, 3, 1e-3f);
    EXPECT_NEAR(p.z, -40, 1e-3f);

    // Each bad record goes to a target held Standing at speed 5 at x = 1. A refused record must
    // leave all three as they were.
    auto bad = [&](const char* name, const std::function<void(uint8_t*)>& spoil, int32_t size) {
        SCOPED_TRACE(name);
        uint8_t copy[sizeof record];
        std::memcpy(copy, record, sizeof record);
        spoil(copy);
        auto target = Make<CurrencyPedestrian>(Vector3(1, 2, 3));
        target->ApplyRecord({Pedestrian::Standing, target->GetPosition(), target->GetOrientation(), 5.0f, target->GetHealth()});
        target->ReadState(copy, size);
        EXPECT_EQ(target->GetState(), Pedestrian::Standing);
        EXPECT_FLOAT_EQ(target->GetSpeed(), 5.0f);
        EXPECT_NEAR(target->GetPosition().x, 1.0f, 1e-4f);
    };
    // 39 bytes is one short of a record.
    bad("short", [](uint8_t*) {}, 39);
    // The first bytes hold the state; 11 is refused.
    bad("state 11", [](uint8_t* r) { r[0] = 11; }, 40);
    // Setting byte 3 to 0x80 puts the state far out of range.
    bad("huge state", [](uint8_t* r) { r[3] = 0x80; }, 40);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The position starts at byte 4 and the health at byte 36.
    bad("NaN position", [&](uint8_t* r) { std::memcpy(r + 4, &nan, 4); }, 40);
    bad("infinite health", [&](uint8_t* r) { std::memcpy(r + 36, &inf, 4); }, 40);

    // A finite health out of 0..maximum is kept within them, and the rest of the record is taken.
    const float most = to->GetMaxHealth();
    // Health -3 keeps 0, four times the maximum keeps the maximum, 1e30 keeps the maximum, and
    // -0.0 compares equal to 0.
    struct HealthCase { float sent, kept; } healths[] = {{-3.0f, 0.0f}, {most * 4.0f, most}, {1e30f, most}, {-0.0f, 0.0f}};
    for (const HealthCase& c : healths) {
        uint8_t copy[sizeof record];
        std::memcpy(copy, record, sizeof record);
        std::memcpy(copy + 36, &c.sent, 4);
        auto target = Make<CurrencyPedestrian>(Vector3(1, 2, 3));
        target->ReadState(copy, 40);
        EXPECT_EQ(target->health, c.kept) << c.sent;
        // A health out of range does not spoil the record: the state and position are still taken.
        EXPECT_EQ(target->GetState(), Fare::WalkingToCab) << c.sent;
        EXPECT_NEAR(target->GetPosition().x, 12.0f, 1e-3f) << c.sent;
    }
}

// A copy riding in another machine's car lives on that machine's records. While they come it
// rides on, however long; when they stop (the record of the ride's end went astray) it gets out
// where it is after two seconds of silence, as the other machines show it; a copy in this
// machine's own car never does, whatever the records.
TEST_F(FareTest, ACopyRidingOnAnotherMachinesRecordsGetsOutWhenTheyStop) {
    auto sender = Make<CurrencyPedestrian>(Vector3(300, 0, 40));
    // The sender is InCab at (300, 0, 40); its record is what the copies receive.
    sender->ApplyRecord({Fare::InCab, sender->GetPosition(), sender->GetOrientation(), 0.0f, sender->GetHealth()});
    uint8_t riding[CurrencyPedestrian::kStateSize];
    ASSERT_EQ(sender->WriteState(riding, sizeof riding), CurrencyPedestrian::kStateSize);

    // Each case: how often records arrive, whether the copy rides in this machine's own car, how
    // long it runs, and whether it is still riding at the end.
    struct Case {
        const char* what;
        float recordEvery;  // seconds between records; 0: none after the first
        bool ownCar;
        float seconds;
        bool riding;
    } cases[] = {
        {"records every half second", 0.5f, false, 6.0f, true},
        {"records every 1.9 s", 1.9f, false, 6.0f, true},
        {"no record after the first, 1.9 s", 0.0f, false, 1.9f, true},
        {"no record after the first, 2.1 s", 0.0f, false, 2.1f, false},
        {"in this machine's own car", 0.0f, true, 6.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto copy = Make<CurrencyPedestrian>(Vector3(0, 0, 0));
        Vehicle* car = nullptr;
        if (c.ownCar) {
            // The own car stands where the sender is, at (300, 40).
            car = Car(300, 40);
            car->AddPassenger(*copy);
            ASSERT_EQ(copy->cab, car);
            copy->timeAllowance = 1000.0f;  // its ride does not run out meanwhile
        }
        copy->ReadState(riding, sizeof riding);
        ASSERT_TRUE(copy->Riding());
        const float dt = 0.05f;
        float sinceRecord = 0.0f;
        // The half-step margin makes the loop run seconds / dt frames despite float drift: 2.1 /
        // 0.05 = 42 frames.
        for (float t = 0.0f; t + 0.5f * dt < c.seconds; t += dt) {
            Frame(*copy, dt);
            sinceRecord += dt;
            // A record is read again once the gap reaches recordEvery, within half a frame, so a
            // gap of 1.9 s is really 38 frames.
            if (c.recordEvery > 0.0f && sinceRecord + 0.5f * dt >= c.recordEvery) {
                copy->ReadState(riding, sizeof riding);
                sinceRecord = 0.0f;
            }
        }
        EXPECT_EQ(copy->Riding(), c.riding);
        if (!c.riding) {
            // It gets out where the records last placed it, the sender's position, within 1.
            EXPECT_NEAR((copy->GetPosition() - Vector3(300, 0, 40)).Length(), 0.0f, 1.0f) << "out where it rode";
            EXPECT_EQ(copy->cab, nullptr);
        }
        if (car) {
            EXPECT_EQ(car->cab.passenger, copy.get());
            car->DropPassenger();
        }
        flat.context.vehicles.clear();
        flat.context.ownedVehicles.clear();
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The cab missions' crowd

namespace {

// Adds a pavement ring and a player car at the origin to the fare fixture. The controller, when a
// test makes one, is built over the world, the crowd, the cars and the recording events.
class ControllerTest : public FareTest {
protected:
    void SetUp() override {
        FareTest::SetUp();
        // A pavement ring 1750 from the origin, where the player's car stands.
        world_testing::PavementRing(flat.world);
        player = Car(0, 0);
        // The player flag is added to whatever flags the new car has.
        player->network.flagWord |= VehicleNetwork::PlayerCarFlag;
    }
    void TearDown() override {
        // The controller goes before the base teardown clears the cars.
        controller.reset();
        FareTest::TearDown();
    }
    PedestrianCrowd crowd;
    std::unique_ptr<PedestrianController> controller;
    Vehicle* player = nullptr;
};

TEST_F(ControllerTest, WithoutDropPointsThereAreNoCurrencyPedestrians) {
    controller = std::make_unique<PedestrianController>(flat.world, crowd, &flat.context, &events);
    controller->Init();
    // Twenty updates with no drop points still create no currency pedestrian and activate none.
    for (int i = 0; i < 20; ++i) controller->Update();
    EXPECT_TRUE(controller->currency.empty());
    EXPECT_TRUE(controller->active.empty());
}

TEST_F(ControllerTest, EightWaitRoundThePlayerWithDestinationsAndGoWithTheCrowd) {
    // k % 2 picks the sign of x and k / 2 the sign of z: k = 0 gives (-1750, -1750), 1 gives
    // (1750, -1750), 2 gives (-1750, 1750), and 3 gives (1750, 1750).
    for (int k = 0; k < 4; ++k) AddDropPoint(1750.0f * float(k % 2 ? 1 : -1), 1750.0f * float(k / 2 ? 1 : -1), "Corner");
    controller = std::make_unique<PedestrianController>(flat.world, crowd, &flat.context, &events);
    controller->density = 0.25f;
    controller->Init();
    // With density 0.25, Init makes 8 currency pedestrians, all free.
    ASSERT_EQ(controller->currency.size(), 8u);
    EXPECT_EQ(controller->free.size(), 8u);
    for (int i = 0; i < 12; ++i) controller->Update();
    // Each update activates at most one, so 12 updates are more than the 8 needed.
    ASSERT_EQ(controller->active.size(), 8u) << "one a frame";
    EXPECT_TRUE(controller->free.empty());
    for (LocalCurrencyPedestrian* p : controller->active) {
        ASSERT_NE(p->Destination(), nullptr);
        const Vector3 from = p->PreviousNode()->position, to = p->Destination()->position;
        // Each destination is more than 100 from the node the fare came from: the squared distance
        // is over 10000.
        EXPECT_GT((to.x - from.x) * (to.x - from.x) + (to.z - from.z) * (to.z - from.z), 100.0f * 100.0f);
        EXPECT_EQ(p->GetState(), Pedestrian::Walking);
        EXPECT_GT(p->price, 0);
    }
    EXPECT_FALSE(crowd.active.empty());
    // The player drives far away: crowd and fares leave in the same update.
    player->SetPosition(Vector3(20000, 5, 0));
    controller->Update();
    EXPECT_TRUE(crowd.active.empty());
    EXPECT_TRUE(controller->active.empty());
    // The fares sent away go back to the free list; none is lost.
    EXPECT_EQ(controller->free.size(), 8u);
}

// Wherever on its first link a fare is stood, its destination's arrival zone is not there;
// when only a destination that near is left, no fare is placed on that link.
TEST_F(ControllerTest, NoFareIsPlacedInsideItsDestinationsArrivalZone) {
    RoadGraph& ring = *flat.world.graphs.pedestrian;
    struct Case {
        const char* what;
        std::vector<Vector3> points;
    };
    // The ring has 8 nodes: link i runs from node i to node (i + 1) % 8.
    std::vector<Vector3> midpoints, node0 = {ring.nodes[0].position};
    for (size_t i = 0; i < 8; ++i) midpoints.push_back((ring.nodes[i].position + ring.nodes[(i + 1) % 8].position) * 0.5f);
    const std::vector<Case> cases = {{"a point halfway along every link", midpoints},
                                     {"one point on a node", node0}};
    for (const Case& c : cases) {
        // Each case starts with only its own drop points, and gets a controller built after they
        // are in place.
        flat.world.dropPoints.clear();
        for (const Vector3& at : c.points) AddDropPoint(at.x, at.z, "Kerb");
        player->SetPosition(Vector3(0, 5, 0));
        controller = std::make_unique<PedestrianController>(flat.world, crowd, &flat.context, &events);
        controller->Init();
        int placed = 0;
        for (int round = 0; round < 40; ++round) {
            // The player comes back to the origin each round, having been sent away at the end of
            // the last one.
            player->SetPosition(Vector3(0, 5, 0));
            // Ten updates give up to ten placements a round, across 40 rounds.
            for (int i = 0; i < 10; ++i) controller->Update();
            for (LocalCurrencyPedestrian* p : controller->active) {
                ++placed;
                ASSERT_NE(p->Destination(), nullptr) << c.what;
                EXPECT_FALSE(p->Destination()->Contains(p->GetPosition()))
                    << c.what << ": a fare at (" << p->GetPosition().x << ", " << p->GetPosition().z
                    << ") stands in its destination's zone";
            }
            // Sending the player away clears every active fare, so the next round places fresh
            // ones.
            player->SetPosition(Vector3(20000, 5, 0));
            controller->Update();
            ASSERT_TRUE(controller->active.empty()) << c.what;
        }
        // More than 100 placements show the check ran on many fares, not a few.
        EXPECT_GT(placed, 100) << c.what;
        // The controller goes before the next case clears the drop points it was built with.
        controller.reset();
    }
}

TEST_F(ControllerTest, AResetTakesARidingFareOutOfItsCar) {
    AddDropPoint(3000, 0, "Far");
    controller = std::make_unique<PedestrianController>(flat.world, crowd, &flat.context, &events);
    controller->Init();
    // With one drop point, one update activates one fare.
    controller->Update();
    ASSERT_EQ(controller->active.size(), 1u);
    LocalCurrencyPedestrian* fare = controller->active.front();
    // The fare is put straight into the player's car, without walking to it.
    player->AddPassenger(*fare);
    ASSERT_EQ(player->cab.passenger, fare);
    // Reset empties the car's seat as well as the fare's cab, and returns all 8 to the free list.
    controller->Reset();
    EXPECT_EQ(player->cab.passenger, nullptr) << "no car keeps a fare the crowd took back";
    EXPECT_EQ(fare->cab, nullptr);
    EXPECT_EQ(controller->free.size(), 8u);
}

}  // namespace
