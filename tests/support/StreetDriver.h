#pragma once
// A player at the wheel by the arrow keys only, along the streets to a goal: the shortest way
// over the AI drivers' road graph to the node nearest the goal, driven down the middle of the
// road and round each corner on the widest arc the road allows (about the kerb's corner inside
// the turn: the cab turns no tighter than some 125 units), steering at a point a little ahead on
// that way by keys held for a share of the frames, the wheel turned less the faster the car goes;
// slowing in time for each turn and coming to rest on the road at the point nearest the goal,
// moved across toward it. Stuck against something while meaning to move: a moment in reverse.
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
    float cruise = 140.0f;
    float turning = 35.0f;
    float braking = 60.0f;
    // How far the resting point is moved off the road's middle toward the goal, at most.
    float kerbSide = 50.0f;

    // Holds this frame's keys (for the next frame) toward the goal. The goal may move.
    void Drive(GameHarness& h, int32_t frame, const Vector3& goal);
    // Whether the car has come to rest at the goal's resting point.
    bool Arrived() const { return arrived_; }
    // The distance along the way still to go, as the last call planned it.
    float Remaining() const { return remaining_; }

private:
    // The node ahead to start from: lying ahead of the car, its lane running the car's way.
    RoadNode* StartNode(RoadGraph& graph, const Vector3& at, const Vector3& forward) const;
    // The shortest way from `from` to the node nearest the goal (restricted nodes avoided).
    void Plan(RoadGraph& graph, RoadNode* from, const Vector3& goal);

    std::vector<RoadNode*> path_;
    // The nodes last passed (two at most), and they with the path.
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
};

} // namespace testing_support
