// Mission 0 played headless at 60 and at 10 frames a second: a waiting fare on the pavement,
// the cab driven along the road past it by the arrow keys and braked to rest where a player
// stops when the fare's coin is near on screen (beside it, one, two and three car lengths past,
// and beside it on the far lane), then left standing. Whether the fare walks over and gets in
// within eight seconds is the table, printed: stopped beside the coin or a length past it, on
// either lane, the cab is picked up; three lengths past, never; a cab at rest within the fare's
// reach (100 from it) always is, one beyond it never. With METROFARE_SHOTS set, each stop is
// written as a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"
#include "game/play/Game.h"
#include "game/traffic/CurrencyPedestrian.h"
#include "game/traffic/PedestrianController.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/LevelData.h"
#include "game/world/PhysicsGeom.h"
#include "game/world/World.h"
#include "tests/support/FareRun.h"
#include "tests/support/FrameShot.h"
#include "tests/support/GameHarness.h"

using testing_support::FareRun;
using testing_support::GameHarness;

namespace {

Vector3 Flat(const Vector3& v) { return Vector3(v.x, 0.0f, v.z); }

Vector3 Unit(const Vector3& v) {
    const float l = v.Length();
    return l > 0.0001f ? v * (1.0f / l) : Vector3();
}

// Where the cab stops, counted from the fare: car lengths along the road past it (0: the car's
// middle level with the fare), on the lane next to the fare's pavement or on the far one; and
// whether the fare gets in: always, never, or as the street's width puts the cab within the
// fare's reach or not.
enum class Pickup { Always, Never, WithinReach };
struct Stop {
    const char* name;
    float lengths;
    bool farLane;
    Pickup pickup;
};
constexpr Stop kStops[] = {
    {"beside the coin", 0.0f, false, Pickup::Always},
    {"one length past", 1.0f, false, Pickup::Always},
    {"two lengths past", 2.0f, false, Pickup::WithinReach},
    {"three lengths past", 3.0f, false, Pickup::Never},
    {"beside it on the far lane", 0.0f, true, Pickup::Always},
};
constexpr size_t kStopCount = sizeof(kStops) / sizeof(kStops[0]);
constexpr float kRates[] = {60.0f, 10.0f};

struct Outcome {
    bool measured = false, boarded = false, waved = false, walked = false;
    float lateral = 0.0f, past = 0.0f, distance = 0.0f, door = 0.0f;
    float restSpeedSquared = 0.0f, seconds = -1.0f;
    std::string note;
};

// A lane of the drivers' graph as a line: a point on it and its way.
struct Lane {
    Vector3 point, along;
    // How far the point is from it across (signed).
    float Across(const Vector3& p) const { return Flat(p - point).Dot(Vector3(0.0f, 1.0f, 0.0f).Cross(along)); }
    float Along(const Vector3& p) const { return Flat(p - point).Dot(along); }
};

// The lane nearest the point among those running `sign` times the way of `way` (any way when
// `way` is zero), measured across; false when the graph has none.
bool NearestLane(const RoadGraph& graph, const Vector3& p, const Vector3& way, float sign, Lane& out) {
    float best = 1e9f;
    for (const RoadNode& node : graph.nodes) {
        for (const RoadNode* next : node.links) {
            if (!next) continue;
            const Vector3 d = Flat(next->position - node.position);
            // Only the straight pieces between a lane's own nodes.
            if (d.Length() < 1.0f || d.Length() > 400.0f) continue;
            const Lane lane{Flat(node.position), Unit(d)};
            if (way.LengthSquared() > 0.0f && lane.along.Dot(way) * sign < 0.9f) continue;
            const float t = lane.Along(p);
            if (t < -10.0f || t > d.Length() + 10.0f) continue;
            const float across = std::fabs(lane.Across(p));
            if (across < best) {
                best = across;
                out = lane;
            }
        }
    }
    return best < 1e9f;
}

// How far the fare can still walk straight on before its way turns (its ring's corner).
float StraightAhead(const Pedestrian& p) {
    const RoadNode* from = p.PreviousNode();
    const RoadNode* to = p.TargetNode();
    if (!from || !to) return 0.0f;
    const Vector3 way = Unit(Flat(to->position - from->position));
    float ahead = Flat(to->position - p.GetPosition()).Dot(way);
    for (int hops = 0; hops < 8; ++hops) {
        const RoadNode* next = nullptr;
        for (const RoadNode* n : to->links)
            if (n && n != from) next = n;
        if (!next || Unit(Flat(next->position - to->position)).Dot(way) < 0.99f) break;
        ahead += Flat(next->position - to->position).Length();
        from = to;
        to = next;
    }
    return ahead;
}

class StopTable {
public:
    explicit StopTable(std::vector<std::vector<Outcome>>& table) : table_(table) {}

    // One frame of the run once the car is on the road; false when the table is done.
    bool Frame(GameHarness& h, int32_t frame);

private:
    enum Step { Pick, Settle, Approach, Rest, Wait, Done };
    bool PickFare(GameHarness& h);
    void Drive(GameHarness& h, int32_t frame);
    Outcome& Row() { return table_[rate_][stop_]; }

    std::vector<std::vector<Outcome>>& table_;
    size_t rate_ = 0, stop_ = 0;
    Step step_ = Pick;
    bool rateSet_ = false;
    float stepClock_ = 0.0f, restFor_ = 0.0f, length_ = 44.0f;
    int32_t picks_ = 0, retries_ = 0;
    Lane lane_;
    CurrencyPedestrianBase* fare_ = nullptr;
    Vector3 target_, coin_;
    bool chosen_ = false, noticed_ = false;
};

bool StopTable::PickFare(GameHarness& h) {
    Game& game = h.GameState();
    auto* controller = dynamic_cast<PedestrianController*>(game.pedestrians.get());
    Vehicle* car = game.PlayerCar();
    const RoadGraph* graph = game.world.graphs.driver.get();
    if (!controller || !car || !graph) return false;
    const Stop& stop = kStops[stop_];
    for (LocalCurrencyPedestrian* p : controller->active) {
        if (p->cab || p->Riding() || !p->WantsCab() || p->GetState() != Pedestrian::Walking) continue;
        // The fare alone: no other waiting fare near enough to come to the same cab.
        bool alone = true;
        for (const LocalCurrencyPedestrian* q : controller->active)
            if (q != p && !q->cab && (q->GetPosition() - p->GetPosition()).LengthSquared() < 400.0f * 400.0f) alone = false;
        if (!alone || StraightAhead(*p) < 250.0f) continue;
        // The lane by its pavement (the nearest, running its own way) and the road's other lane,
        // running the other way.
        Lane near;
        if (!NearestLane(*graph, p->GetPosition(), Vector3(), 1.0f, near)) continue;
        Lane far;
        if (!NearestLane(*graph, p->GetPosition(), near.along, -1.0f, far)) continue;
        // Both the road's own lanes: the near one between the fare and the far one.
        const float nearAcross = std::fabs(near.Across(p->GetPosition())), farAcross = std::fabs(far.Across(p->GetPosition()));
        if (nearAcross > 60.0f || farAcross < nearAcross || farAcross > 130.0f) continue;
        lane_ = stop.farLane ? far : near;
        // From 350 behind the fare to four lengths past it the road must run straight on.
        const float at = lane_.Along(p->GetPosition());
        const Vector3 start = lane_.point + lane_.along * (at - 350.0f);
        Lane check;
        if (!NearestLane(*graph, start, lane_.along, 1.0f, check) || std::fabs(check.Across(start)) > 5.0f) continue;
        const Vector3 end = lane_.point + lane_.along * (at + 4.0f * length_);
        if (!NearestLane(*graph, end, lane_.along, 1.0f, check) || std::fabs(check.Across(end)) > 5.0f) continue;
        fare_ = p;
        // The car on the lane, at rest, facing along it, a little above the road.
        const float yaw = std::atan2(-lane_.along.x, -lane_.along.z);
        car->SetOrientation(Quaternion(Vector3(0.0f, 1.0f, 0.0f), yaw));
        car->SetPosition(Vector3(start.x, car->GetPosition().y + 1.0f, start.z));
        return true;
    }
    return false;
}

// A player's foot and hands on the keys: up to a town speed, off the throttle and on the brake
// in time to come to rest at the target, held on the lane by a touch of the wheel.
void StopTable::Drive(GameHarness& h, int32_t frame) {
    Vehicle* car = h.GameState().PlayerCar();
    const Vector3 p = car->GetPosition(), v = car->GetLinearVelocity();
    const float speed = Flat(v).Dot(lane_.along);
    const float remaining = lane_.Along(target_) - lane_.Along(p);
    // The speed to have here to come to rest at the target on the cab's brakes, forward or (past
    // it) back; nothing pressed once the car is there.
    const float reach = std::min(90.0f, std::sqrt(2.0f * 30.0f * std::fabs(remaining)));
    const float wanted = std::fabs(remaining) < 6.0f ? 0.0f : std::copysign(reach, remaining);
    if (speed < wanted - 6.0f) h.Hold(frame + 1, kKeyUp, 1);
    else if (speed > wanted + 3.0f) h.Hold(frame + 1, kKeyDown, 1);
    // Steering: back toward the lane's line, against the nose's turn off it. The wheel turns the
    // car toward its own +x (its left) on Left.
    const Matrix4 turn = car->GetOrientation().ToMatrix();
    const Vector3 side = Vector3(0.0f, 1.0f, 0.0f).Cross(lane_.along);
    const Vector3 forward = Unit(Flat(turn.TransformNormal(Vector3(0.0f, 0.0f, -1.0f))));
    const Vector3 left = Unit(Flat(turn.TransformNormal(Vector3(1.0f, 0.0f, 0.0f))));
    const float toward = -(lane_.Across(p) * 0.02f + forward.Dot(side) * 2.0f);
    if (speed > 5.0f && std::fabs(toward) > 0.05f) h.Hold(frame + 1, (toward > 0.0f) == (left.Dot(side) > 0.0f) ? kKeyLeft : kKeyRight, 1);
}

bool StopTable::Frame(GameHarness& h, int32_t frame) {
    if (!rateSet_) {
        h.SetFrameTimes(testing_support::SteadyFrames("steady", 1.0f / kRates[rate_]));
        rateSet_ = true;
    }
    const float dt = h.Engine().Services().FrameTime();
    stepClock_ += dt;
    Vehicle* car = h.GameState().PlayerCar();
    if (!car) return false;
    length_ = 2.0f * car->body.chassisBox->GetHalfExtents().z;
    Outcome& row = Row();
    auto next = [&](Step s) {
        step_ = s;
        stepClock_ = 0.0f;
    };
    switch (step_) {
    case Pick:
        if (PickFare(h)) {
            chosen_ = noticed_ = false;
            coin_ = fare_->GetPosition();
            next(Settle);
        } else if (stepClock_ > 2.0f) {
            // None fit here: somewhere else in the city, for new fares round the car.
            const RoadGraph& graph = *h.GameState().world.graphs.driver;
            const RoadNode& node = graph.nodes[size_t(37 * ++picks_) % graph.nodes.size()];
            car->SetPosition(node.position + Vector3(0.0f, car->GetPosition().y + 1.0f, 0.0f));
            stepClock_ = 0.0f;
            if (picks_ > 40) {
                ADD_FAILURE() << "no waiting fare on a straight street found";
                return false;
            }
        }
        break;
    case Settle:
        if (stepClock_ > 0.5f) next(Approach);
        break;
    case Approach: {
        const Stop& stop = kStops[stop_];
        // The target follows the coin as a player follows it; where the fare stood before it
        // set off toward the cab is where the coin was.
        const int32_t state = fare_->GetState();
        noticed_ = noticed_ || state == Pedestrian::Waiting || state == Fare::WalkingToCab || fare_->Riding();
        if (!noticed_) coin_ = fare_->GetPosition();
        // Close to it the player keeps to the spot chosen.
        if (!chosen_) target_ = lane_.point + lane_.along * (lane_.Along(coin_) + stop.lengths * length_);
        chosen_ = chosen_ || std::fabs(lane_.Along(target_) - lane_.Along(car->GetPosition())) < 40.0f;
        Drive(h, frame);
        restFor_ = car->GetLinearVelocity().Length() < 2.0f ? restFor_ + dt : 0.0f;
        const bool there = std::fabs(lane_.Along(target_) - lane_.Along(car->GetPosition())) < 15.0f;
        // At rest at its stop; or the fare got in as the car crept up to it.
        if ((restFor_ > 0.3f && there) || fare_->cab == car) next(Rest);
        if (stepClock_ > 25.0f) {
            row.note = "the car never came to rest at its stop";
            next(Wait);
            stepClock_ = 100.0f;
        }
        break;
    }
    case Rest: {
        const Vector3 at = car->GetPosition(), f = coin_;
        row.measured = true;
        row.lateral = std::fabs(lane_.Across(f) - lane_.Across(at));
        row.past = (lane_.Along(at) - lane_.Along(f)) / length_;
        row.distance = (at - f).Length();
        row.door = (car->GetDoorPoint(0) - f).Length();
        testing_support::TakeShot(h, "fare-stop-" + std::to_string(int(kRates[rate_])) + "fps-" + std::to_string(stop_));
        next(Wait);
        break;
    }
    case Wait: {
        row.restSpeedSquared = std::max(row.restSpeedSquared, car->GetLinearVelocity().LengthSquared());
        const int32_t state = fare_->GetState();
        row.waved = row.waved || state == Pedestrian::Waiting;
        row.walked = row.walked || state == Fare::WalkingToCab;
        if (fare_->cab == car) {
            row.boarded = true;
            row.seconds = stepClock_;
        } else if (car->cab.passenger) {
            // One that came by on the pavement got in first: the stop is driven again.
            car->DropPassenger();
            if (++retries_ > 3) {
                row.note = "other fares boarded";
            } else {
                row = Outcome();
                next(Pick);
                break;
            }
        }
        if (row.boarded || !row.note.empty() || stepClock_ > 8.0f) {
            // As the player's drop key does: the fare out, the cab free for the next stop.
            if (car->cab.passenger) car->DropPassenger();
            next(Pick);
            retries_ = 0;
            if (++stop_ == kStopCount) {
                stop_ = 0;
                rateSet_ = false;
                if (++rate_ == sizeof(kRates) / sizeof(kRates[0])) {
                    step_ = Done;
                    return false;
                }
            }
        }
        break;
    }
    case Done:
        return false;
    }
    return true;
}

} // namespace

TEST(FareStopRun, AFareGetsIntoACabStoppedWithinItsReachAtTenAndSixtyFramesASecond) {
    GameHarness harness(METROFARE_DEMO_BINARY, 5);
    ASSERT_TRUE(harness.TreeWritten());
    // The run reads pixels only for the pictures METROFARE_SHOTS asks for, which keep their size.
    harness.SmallFramesUnlessShotsAsked();
    harness.SetFrameTimes(testing_support::SteadyFrames("steady", 1.0f / 60.0f));
    FareRun run(60.0f);
    std::vector<std::vector<Outcome>> table(sizeof(kRates) / sizeof(kRates[0]), std::vector<Outcome>(kStopCount));
    StopTable stops(table);
    bool finished = false;
    harness.Run(
        [&](GameHarness& h, int32_t frame) {
            if (!run.OnTheRoad(h, frame)) return true;
            if (stops.Frame(h, frame)) return true;
            finished = true;
            return FareRun::Finish(h);
        },
        20000);
    ASSERT_TRUE(finished) << "the table was not played to its end";
    for (size_t r = 0; r < table.size(); ++r)
        for (size_t s = 0; s < kStopCount; ++s) {
            const Outcome& o = table[r][s];
            std::printf("[ stop     ] %2.0f fps %-26s at rest %.2f lengths past, %5.1f across, %5.1f from the fare (door "
                        "%5.1f), speed^2 at rest <= %.2f: %s%s%s %s\n",
                        double(kRates[r]), kStops[s].name, double(o.past), double(o.lateral), double(o.distance),
                        double(o.door), double(o.restSpeedSquared),
                        o.boarded ? "boarded after " : (o.walked ? "walked, did not board" : (o.waved ? "waved only" : "nothing")),
                        o.boarded ? std::to_string(o.seconds).substr(0, 4).c_str() : "", o.boarded ? " s" : "", o.note.c_str());
            SCOPED_TRACE(testing::Message() << kRates[r] << " fps, " << kStops[s].name);
            EXPECT_TRUE(o.measured) << o.note;
            EXPECT_TRUE(o.note.empty()) << o.note;
            EXPECT_LT(o.restSpeedSquared, 250.0f) << "the cab at rest is slow enough to be walked to";
            // Within its reach of the coin (less a margin for the car's rocking) the fare comes to
            // the cab; beyond it, never.
            if (o.distance < 95.0f) {
                EXPECT_TRUE(o.boarded) << o.distance << " from the coin";
            } else if (o.distance > 105.0f) {
                EXPECT_FALSE(o.boarded) << o.distance << " from the coin";
            }
            if (kStops[s].pickup != Pickup::WithinReach) {
                EXPECT_EQ(o.boarded, kStops[s].pickup == Pickup::Always);
            }
        }
}
