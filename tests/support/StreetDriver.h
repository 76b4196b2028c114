#pragma once
// A player at the wheel by the arrow keys only, along the streets to a goal: the shortest way
// over the AI drivers' road graph to the node nearest the goal (each turn costed as some way
// straight on), driven down the middle of the road and through each crossing on a wide arc
// (from the outer side of the road in to the outer side of the road out), steering by pure
// pursuit at a point ahead on that way (further the faster the car goes and the further it is
// off the way) by keys held for a share of the frames, the yaw the arc asks for against the
// car's damping the swing; fast on the straights, braking in time for each turn and for a goal
// close by by what the cab's brakes shed (in proportion to the speed), no throttle at speed
// while the wheel is turned or the car slides; coming to rest near the goal or on the road at
// the point nearest it, moved across toward it (crept into at a walk). A goal far back by the
// one-way lanes: the car turns round on the road, in one sweep at full lock where the road is
// wide enough for the cab's circle, else by three points (forward on full lock toward the far
// kerb, back on the other lock, forward out). Stuck against something while meaning to
// move: a moment in reverse.
// One call a frame, from a harness watcher.
#include <cstdint>
#include <vector>

#include "engine/core/Math.h"

struct RoadNode;
class RoadGraph;

namespace testing_support {

class GameHarness;

class StreetDriver {
public:
    // Speeds in units a second, the braking the slowing counts on in units a second squared.
    float cruise = 400.0f;
    float turning = 80.0f;
    float braking = 45.0f;
    // The cab's brakes shed speed in proportion to it: the speed shed a unit of way (1/s).
    float slowing = 0.7f;
    // Steering: the look-ahead in seconds of the speed, the gain on the pursuit arc's curvature
    // and on the yaw it asks for against the car's.
    float lookTime = 1.1f;
    float steerGain = 100.0f;
    float yawDamping = 0.5f;
    // The throttle is held only while the wheels' turn wanted (1: full lock) times the speed
    // stays below this.
    float throttleTurn = 20.0f;
    // Nor while the car slides: its nose more than this off the way it moves (radians).
    float slideLimit = 0.12f;
    // The speed held while turning round on the road at full lock.
    float roundSpeed = 55.0f;
    // The roads: their width kerb to kerb and a lane's line off the road's middle; the cab's
    // tightest circle across (at a crawl, with some room to spare), wider than the road from
    // its lane to the far kerb asks for a turn by three points at `pointSpeed`.
    float roadWidth = 100.0f;
    float laneOffset = 25.0f;
    float turnCircle = 170.0f;
    float pointSpeed = 55.0f;
    // The swing damped more the faster the car goes: the damping's gain grows by this share
    // each 100 units a second.
    float yawDampingGrowth = 0.0f;
    // A turn through a crossing: the arc's radius, and how far outside the road's middle it
    // begins and ends (the car's middle some 20 from the kerb).
    float turnRadius = 300.0f;
    float turnOutside = 30.0f;
    // What a turn costs in the planning, as way straight on.
    float turnCost = 300.0f;
    // How much longer the way ahead must be than the way back for the car to turn round.
    float turnRoundCost = 900.0f;
    // How far the resting point is moved off the road's middle toward the goal, at most (the
    // car's middle some 20 from the kerb).
    float kerbSide = 30.0f;
    // The car stops once this near the goal (a fare walks to a cab within 100).
    float stopWithin = 70.0f;

    // Holds this frame's keys (for the next frame) toward the goal. The goal may move.
    void Drive(GameHarness& h, int32_t frame, const Vector3& goal);
    // Whether the car has come to rest within `stopWithin` of the goal or at its resting point.
    bool Arrived() const { return arrived_; }
    // The distance along the way still to go, as the last call planned it.
    float Remaining() const { return remaining_; }

private:
    // One frame of turning round.
    void TurnRound(GameHarness& h, int32_t frame, float speed, const Vector3& at, const Vector3& forward);
    // The speed from which the car slows to `speedThere` within `distance`.
    float Reach(float speedThere, float distance) const;
    // The node ahead to start from: lying ahead of the car, its lane running the car's way.
    RoadNode* StartNode(RoadGraph& graph, const Vector3& at, const Vector3& forward) const;
    // The shortest way from `from` to the node nearest the goal (restricted nodes avoided).
    void Plan(RoadGraph& graph, RoadNode* from, const Vector3& goal);

    std::vector<RoadNode*> path_;
    // The nodes last passed (four at most), and they with the path.
    std::vector<RoadNode*> passed_;
    std::vector<RoadNode*> nodes_;
    RoadNode* target_ = nullptr;
    std::vector<Vector3> way_;
    std::vector<float> distance_;
    std::vector<int32_t> previous_;
    // The steering's share of key presses not yet given.
    float steerOwed_ = 0.0f;
    float clock_ = 0.0f, stuckSince_ = -1.0f, reverseUntil_ = -1.0f, remaining_ = 0.0f;
    bool arrived_ = false;
    bool turningRound_ = false;
    // The turn by three points: 0 forward, 1 back, 2 forward out; where it began and since when
    // in this point.
    int roundPoint_ = 0;
    float pointSince_ = 0.0f;
    Vector3 roundAt_;
    Vector3 roundFrom_;
    float roundedAt_ = -100.0f;
    // The car's heading at the last call, for how fast it turns.
    Vector3 lastForward_;
    bool haveForward_ = false;
};

} // namespace testing_support
