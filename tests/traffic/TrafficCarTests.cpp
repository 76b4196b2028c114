// A traffic car on a three-node loop in a real physics world, at players' frame times: it waits
// where its way is taken and goes on once it is free, never passes a road block, returns to the
// road only when knocked near where it stood, smokes and burns by its health and, wrecked,
// explodes once and tells the game once.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "game/vehicles/Explosion.h"
#include "game/world/RigidBody.h"
#include "platform/sys/Random.h"
#include "tests/support/FakeAudioDevice.h"
#include "tests/support/FrameSchedule.h"
#include "tests/traffic/TrafficTestSupport.h"
#include "tools/writers/AudioWriter.h"

using namespace traffic_test;
using testing_support::FrameSchedule;
using testing_support::TrackedVoice;

namespace {

// Fixture shared by every test here, with one graph and one manager per test. Each case ends with
// traffic->Reset(), so the next case or schedule starts on the same loop with no cars out.
class TrafficCarTest : public TrafficTest {
protected:
    void SetUp() override {
        TrafficTest::SetUp();
        // A triangle in front of the camera, about 400 units a side, driven 0 -> 1 -> 2 -> 0.
        Graph().Resize(3);
        Graph().nodes[0].position = Vector3(-200, 0, 0);
        Graph().nodes[1].position = Vector3(200, 0, 0);
        Graph().nodes[2].position = Vector3(0, 0, -350);
        // A speed factor of 1 on every node, so no stretch of the loop slows a car down or speeds
        // it up.
        for (RoadNode& n : Graph().nodes) n.speedFactor = 1.0f;
        // The trailing 0 closes the loop. A car that leaves node 2 heads for node 0 next, and the
        // first test takes that as its sign of having gone round.
        Link(Graph(), {0, 1, 2, 0});
        // The manager is made only after every node has its position, speed factor and links.
        MakeManager();
    }
    // Frames of the schedule until the condition holds or the time is up; the seconds taken.
    template <class Done>
    float RunUntil(const FrameSchedule& schedule, float seconds, Done done) {
        // The condition is checked before each frame, so a condition already true returns 0 and
        // runs no frame. Otherwise the returned time can pass `seconds` by less than one frame; 8
        // s at 1/20 s frames is about 160 frames.
        float t = 0.0f;
        for (int32_t frame = 0; t < seconds; ++frame) {
            if (done()) return t;
            // The frame index goes to the schedule, so an uneven schedule gives different times
            // frame by frame.
            const float dt = schedule(frame);
            Frame(dt);
            t += dt;
        }
        return t;
    }
    // Ground-plane distance that ignores y, so ride height and suspension do not count: (3, 10, 4)
    // against the origin gives 5.
    static float Flat(const Vector3& a, const Vector3& b) { return std::hypot(a.x - b.x, a.z - b.z); }
};

// Each case in this file runs under all three: steady 75 Hz, uneven frames, and steady 20 Hz.
const FrameSchedule kSchedules[] = {testing_support::SteadyFrames("1/75", 1.0f / 75.0f), testing_support::UnevenFrames(),
                                    testing_support::SteadyFrames("1/20", 1.0f / 20.0f)};

}  // namespace

TEST_F(TrafficCarTest, WaitsWhereItsWayIsTakenAndGoesOnOnceItIsFree) {
    enum Blocker { Held, Light, RoadBlock };
    struct Case {
        const char* name;
        Blocker blocker;
        bool freed;  // a road block is never lifted here
    } cases[] = {{"the next node is held", Held, true}, {"a light took the links", Light, true}, {"a road block", RoadBlock, false}};
    for (const FrameSchedule& schedule : kSchedules) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(schedule.name) + ": " + c.name);
            RoadNode& one = Graph().nodes[1];
            RoadNode& two = Graph().nodes[2];
            // A copy of node 1's links, so the light case can put them back after clearing them.
            std::vector<RoadNode*> links = one.links;
            if (c.blocker == Held) two.occupancy += 1;
            if (c.blocker == Light) one.links.clear();
            if (c.blocker == RoadBlock) one.occupancy |= RoadNode::Restricted;

            TrafficCar* car = SpawnAt(0);
            ASSERT_NE(car, nullptr);
            EXPECT_EQ(car->GetState(), TrafficCar::Driving);
            EXPECT_EQ(car->Place().nextNode, &one);
            // Spawning at node 0 already adds one to node 1's count, before any frame runs.
            EXPECT_EQ(one.occupancy & RoadNode::CountMask, 1u) << "the car holds the node it drives to";
            // It drives up to node 1 and stops there.
            RunUntil(schedule, 8.0f, [&] { return car->GetState() == TrafficCar::Waiting && car->Place().speed < 1.0f; });
            ASSERT_EQ(car->GetState(), TrafficCar::Waiting);
            EXPECT_LT(Flat(car->Origin(), one.position), 60.0f);
            // It stays while the way is taken.
            const Vector3 waitedAt = car->Origin();
            // A condition that is never true runs the full three seconds.
            RunUntil(schedule, 3.0f, [] { return false; });
            EXPECT_EQ(car->GetState(), TrafficCar::Waiting);
            EXPECT_EQ(car->Place().nextNode, &one) << "never past node 1";
            EXPECT_LT(Flat(car->Origin(), waitedAt), 2.0f);

            // Only what was set is undone; the road block stays, so that case checks no departure.
            if (c.blocker == Held) two.occupancy -= 1;
            if (c.blocker == Light) one.links = links;
            if (c.freed) {
                // nextNode becomes node 0 only once the car has left node 2, going round 0 -> 1 ->
                // 2 -> 0.
                RunUntil(schedule, 10.0f, [&] { return car->Place().nextNode == &Graph().nodes[0]; });
                EXPECT_EQ(car->Place().currentNode, &two) << "round the loop";
                EXPECT_EQ(car->GetState(), TrafficCar::Driving);
                EXPECT_EQ(one.occupancy & RoadNode::CountMask, 0u) << "node 1 let go";
            }
            traffic->Reset();
            // Node 1 is cleared by hand because the road-block case set its Restricted bit
            // directly. The check below then covers every other node's word.
            one.occupancy = 0;
            for (const RoadNode& n : Graph().nodes) EXPECT_EQ(n.occupancy, 0u) << "the reset let every node go";
        }
    }
}

TEST_F(TrafficCarTest, AKnockedCarReturnsToTheRoadOnlyNearWhereItWasKnocked) {
    struct Case {
        float away;
        bool returns;
    } cases[] = {{40.0f, true}, {60.0f, false}};
    for (const FrameSchedule& schedule : kSchedules) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(schedule.name) + ": " + std::to_string(int(c.away)) + " units away");
            TrafficCar* car = SpawnAt(0);
            ASSERT_NE(car, nullptr);
            RunUntil(schedule, 0.5f, [] { return false; });
            car->TakeDamage(1.0f, DamageImpact, nullptr);
            EXPECT_EQ(car->Body(), nullptr) << "nothing moves inside the damage hook";
            Frame(schedule(0));
            ASSERT_EQ(car->GetState(), TrafficCar::Knocked);
            ASSERT_NE(car->Body(), nullptr);
            // Put it down, upright and still, away from where it stood.
            const Vector3 lift = car->GetPosition() - car->Origin();
            car->Body()->SetOrientation(Quaternion());
            // Half a unit above that height, so it settles by dropping rather than starting in the
            // ground.
            car->Body()->SetPosition(car->KnockPoint() + Vector3(c.away, 0, 0) + lift + Vector3(0, 0.5f, 0));
            car->Body()->SetLinearVelocity(Vector3());
            car->Body()->SetAngularVelocity(Vector3());

            // Stops when the car leaves Knocked or hands back its body, whichever comes first.
            const float rested = RunUntil(schedule, 6.0f, [&] { return car->GetState() != TrafficCar::Knocked || !car->Body(); });
            if (c.returns) {
                EXPECT_EQ(car->GetState(), TrafficCar::Recovering);
                EXPECT_EQ(car->Body(), nullptr);
                EXPECT_GE(rested, 2.4f) << "not before it has settled";
                RunUntil(schedule, 6.0f, [&] { return car->GetState() == TrafficCar::Driving; });
                EXPECT_EQ(car->GetState(), TrafficCar::Driving) << "five seconds later it drives again";
            } else {
                EXPECT_EQ(car->GetState(), TrafficCar::Knocked);
                EXPECT_EQ(car->Body(), nullptr) << "at rest it gives its body back";
                EXPECT_GE(rested, 2.0f);
                EXPECT_LT(rested, 3.5f);
                const Vector3 at = car->GetPosition();
                RunUntil(schedule, 3.0f, [] { return false; });
                EXPECT_LT((car->GetPosition() - at).Length(), 0.01f) << "it stays as an obstacle";
                EXPECT_EQ(car->GetState(), TrafficCar::Knocked);
            }
            // In both branches every body is back among the spares.
            EXPECT_EQ(fleet->spareBodies.size(), fleet->bodies.size()) << "the body went back to the spares";
            traffic->Reset();
        }
    }
}

TEST_F(TrafficCarTest, SmokesBelowHalfBurnsBelowAQuarterAndBurnsDown) {
    struct Case {
        float health;
        bool smokes, burns;
    } cases[] = {{0.6f, false, false}, {0.4f, true, false}, {0.2f, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.health);
        TrafficCar* car = SpawnAt(0);
        ASSERT_NE(car, nullptr);
        Frame(1.0f / 75.0f);
        // The damage leaves health at the case's fraction of maxHealth: 0.4 takes away 0.6 of it.
        car->TakeDamage(car->maxHealth * (1.0f - c.health), DamageBullet, nullptr);
        const float start = car->health;
        // 75 frames at 1/75 s is one second, so a burning car loses about ten health.
        for (int i = 0; i < 75; ++i) Frame(1.0f / 75.0f);
        EXPECT_EQ(car->SmokeEmitted() > 0, c.smokes);
        EXPECT_EQ(car->FireEmitted() > 0, c.burns);
        if (c.burns) { EXPECT_NEAR(car->health, start - 10.0f, 0.5f) << "ten a second"; }
        else EXPECT_FLOAT_EQ(car->health, start);
        traffic->Reset();
    }
    // Burning on, it is wrecked in the end.
    TrafficCar* car = SpawnAt(0);
    // With 5 left at ten a second, health reaches zero in about half a second, inside the 75
    // frames.
    car->TakeDamage(car->maxHealth - 5.0f, DamageBullet, nullptr);
    for (int i = 0; i < 75; ++i) Frame(1.0f / 75.0f);
    EXPECT_EQ(car->GetState(), TrafficCar::Wrecked);
    EXPECT_EQ(events.wrecks.size(), 1u);
}

TEST_F(TrafficCarTest, AWreckExplodesOnceAndTellsTheGameOnceAndFailsTheOneTouchGame) {
    struct Case {
        int32_t gameType;
        float damage;
        int fails;
    } cases[] = {{0, 600.0f, 0}, {10, 0.5f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gameType);
        flat.session.gameType = c.gameType;
        // Reports and fails accumulate across cases, so both are cleared first.
        events.wrecks.clear();
        flat.rules.fails = 0;
        TrafficCar* car = SpawnAt(0);
        ASSERT_NE(car, nullptr);
        Frame(1.0f / 75.0f);
        ExplosionPool& blasts = ExplosionPool::Of(flat.context);
        // Counting live blasts beforehand makes the check below count only this wreck's explosion.
        const size_t before = blasts.pool.Live().size();
        car->TakeDamage(c.damage, DamageBlast, nullptr);
        EXPECT_TRUE(events.wrecks.empty()) << "the hook only records";
        Frame(1.0f / 75.0f);
        EXPECT_EQ(car->GetState(), TrafficCar::Wrecked);
        EXPECT_EQ(events.wrecks.size(), 1u);
        EXPECT_EQ(blasts.pool.Live().size(), before + 1) << "one explosion";
        // Two seconds later a further blast on the wreck must neither report it again nor add a
        // fail.
        for (int i = 0; i < 150; ++i) Frame(1.0f / 75.0f);
        car->TakeDamage(50.0f, DamageBlast, nullptr);
        Frame(1.0f / 75.0f);
        EXPECT_EQ(events.wrecks.size(), 1u) << "told once";
        EXPECT_EQ(flat.rules.fails, c.fails);
        traffic->Reset();
    }
}

// The horns on a sound device that keeps what its voices were asked: the cars made with one.
namespace {

class TrafficHornTest : public TrafficCarTest {
protected:
    void SetUp() override {
        sound.trackVoices = true;
        flat.engine.services.sound = &sound;
        // 2205 samples at 22050 Hz is a tenth of a second of a constant level.
        const std::vector<int16_t> tone(2205, 3000);
        std::filesystem::create_directories("Audio/Traffic");
        for (const char* name : {"Audio/Traffic/Horn1.WAV", "Audio/Traffic/Horn2.WAV"})
            ASSERT_TRUE(tools::WriteWav(name, 1, 22050, tone));
        TrafficCarTest::SetUp();
    }
    void TearDown() override {
        // The base teardown runs while the device is still installed, and only then is it
        // unhooked.
        TrafficCarTest::TearDown();
        flat.engine.services.sound = nullptr;
    }
    testing_support::FakeAudioDevice sound;
};

}  // namespace

// Now and then, about one physics step in a hundred, a car on the road sounds one of the horns
// at its place, never one that is still sounding; a wreck never does. The horns sound half a
// second each here (the test ends them as the mixer would). Players' frame times.
TEST_F(TrafficHornTest, AHornSoundsNowAndThenAtTheCarNeverOverItselfAndNeverFromAWreck) {
    // The tracked voices are named with backslashes, as the game asks for them.
    const std::vector<TrackedVoice*> horns = sound.Tracked("Audio\\Traffic\\Horn");
    ASSERT_EQ(horns.size(), 2u) << "one voice per horn file";
    ASSERT_EQ(fleet->horns.size(), 2u);
    struct Case {
        const char* name;
        bool wrecked;
        int fewest, most;  // starts in 20 s
    } cases[] = {{"on the road", false, 5, 30}, {"a wreck", true, 0, 0}};
    for (const FrameSchedule& schedule : kSchedules) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(schedule.name) + ": " + c.name);
            // A fixed seed, so each schedule draws the same horn chances on every run.
            plat::SetEngineRandSeed(77);
            TrafficCar* car = SpawnAt(0);
            ASSERT_NE(car, nullptr);
            if (c.wrecked) {
                car->TakeDamage(car->maxHealth + 1.0f, DamageBlast, nullptr);
                Frame(schedule(0));
                ASSERT_EQ(car->GetState(), TrafficCar::Wrecked);
            }
            // Histories are wiped, so starts from earlier frames, earlier cases or the wrecking
            // frame do not count.
            for (TrackedVoice* h : horns) {
                h->Finish();
                h->startedAt.clear();
                h->startedWhilePlaying = 0;
            }
            std::vector<float> sounding(horns.size(), 0.0f);
            int far = 0;
            float t = 0.0f;
            for (int32_t frame = 0; t < 20.0f; ++frame) {
                const float dt = schedule(frame);
                std::vector<size_t> before;
                // Start counts before the frame, so only this frame's starts are checked for
                // distance.
                for (TrackedVoice* h : horns) before.push_back(h->startedAt.size());
                Frame(dt);
                t += dt;
                // A start counts as far when it is more than 125*dt + 1 units from the car's
                // end-of-frame place. At 1/20 s that is 7.25 units, which leaves room for the
                // car's travel within the frame.
                for (size_t i = 0; i < horns.size(); ++i) {
                    TrackedVoice& h = *horns[i];
                    // Started this frame: where the car stood after one of the frame's steps.
                    for (size_t k = before[i]; k < h.startedAt.size(); ++k)
                        if (Flat(h.startedAt[k], car->GetPosition()) > 125.0f * dt + 1.0f) ++far;
                    if (!h.playing) continue;
                    EXPECT_FALSE(h.looping) << "once, not looping";
                    // Playing time builds up per horn, and a horn is finished after half a second,
                    // as the mixer would.
                    sounding[i] += dt;
                    if (sounding[i] >= 0.5f) {
                        h.Finish();
                        sounding[i] = 0.0f;
                    }
                }
            }
            int starts = 0;
            for (TrackedVoice* h : horns) {
                starts += int(h->startedAt.size());
                EXPECT_EQ(h->startedWhilePlaying, 0) << h->name << " started over itself";
            }
            // In 20 seconds a car on the road must start between 5 and 30 horns in all; a wreck
            // must start none.
            EXPECT_GE(starts, c.fewest);
            EXPECT_LE(starts, c.most);
            EXPECT_EQ(far, 0) << "sounded away from the car";
            traffic->Reset();
        }
    }
}
