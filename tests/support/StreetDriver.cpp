#include "tests/support/StreetDriver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include "engine/core/Engine.h"
#include "engine/core/InputDevice.h"
#include "game/play/Game.h"
#include "game/vehicles/Vehicle.h"
#include "game/world/LevelData.h"
#include "game/world/World.h"
#include "tests/support/GameHarness.h"

namespace testing_support {

namespace {

// Half a cab's length, the nose's and the tail's way from its middle.
constexpr float kHalfLength = 25.0f;
// How near the kerb the nose or the tail comes in a turn by three points.
constexpr float kKerbRoom = 12.0f;
// A way point this near counts as reached.
constexpr float kReached = 40.0f;
// The way's points this near an arc's ends are left out: the way runs on from the road's middle
// to the arc at a slant the car takes without slowing.
constexpr float kStraightIn = 250.0f;

Vector3 Flat(const Vector3& v) { return Vector3(v.x, 0.0f, v.z); }

Vector3 Direction(const Vector3& from, const Vector3& to) {
    Vector3 d = Flat(to - from);
    const float length = d.Length();
    return length > 0.001f ? d * (1.0f / length) : Vector3(0.0f, 0.0f, 0.0f);
}

// Toward the road's middle from a lane running along d (the side a lane of the other way lies).
Vector3 Inward(const Vector3& d) { return Vector3(0.0f, 1.0f, 0.0f).Cross(d); }

// The point of segment a-b nearest p, as a fraction of the way from a.
float Along(const Vector3& a, const Vector3& b, const Vector3& p) {
    const Vector3 ab = Flat(b - a);
    const float l2 = ab.LengthSquared();
    return l2 > 0.0f ? std::clamp(Flat(p - a).Dot(ab) / l2, 0.0f, 1.0f) : 0.0f;
}

} // namespace

float StreetDriver::Reach(float speedThere, float distance) const {
    const float d = std::max(distance, 0.0f);
    return std::max(speedThere + slowing * d, std::sqrt(speedThere * speedThere + 2.0f * braking * d));
}

RoadNode* StreetDriver::StartNode(RoadGraph& graph, const Vector3& at, const Vector3& forward) const {
    RoadNode* best = nullptr;
    float bestDistance = 0.0f;
    for (RoadNode& node : graph.nodes) {
        if (node.links.empty() || !node.links[0] || (node.occupancy & RoadNode::Restricted)) continue;
        const Vector3 to = Flat(node.position) - at;
        const Vector3 lane = Direction(node.position, node.links[0]->position);
        if (forward.Dot(to) <= 0.0f || forward.Dot(lane) < 0.5f) continue;
        if (!best || to.LengthSquared() < bestDistance) {
            best = &node;
            bestDistance = to.LengthSquared();
        }
    }
    return best;
}

void StreetDriver::Plan(RoadGraph& graph, RoadNode* from, const Vector3& goal) {
    const size_t count = graph.nodes.size();
    auto index = [&](const RoadNode* n) { return size_t(n - graph.nodes.data()); };
    distance_.assign(count, std::numeric_limits<float>::infinity());
    previous_.assign(count, -1);
    using Entry = std::pair<float, size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    distance_[index(from)] = 0.0f;
    open.push({0.0f, index(from)});
    while (!open.empty()) {
        const auto [d, i] = open.top();
        open.pop();
        if (d > distance_[i]) continue;
        for (RoadNode* link : graph.nodes[i].links) {
            if (!link || (link->occupancy & RoadNode::Restricted)) continue;
            const size_t j = index(link);
            // A turn costs as much as some way straight on: the car slows for each.
            float through = d + Flat(link->position - graph.nodes[i].position).Length();
            if (previous_[i] >= 0 &&
                Direction(graph.nodes[size_t(previous_[i])].position, graph.nodes[i].position).Dot(Direction(graph.nodes[i].position, link->position)) < 0.8f)
                through += turnCost;
            if (through < distance_[j]) {
                distance_[j] = through;
                previous_[j] = int32_t(i);
                open.push({through, j});
            }
        }
    }
    // The node nearest the goal; the two lanes of a road are as near as each other once driven
    // down the middle, so of the nodes within a road's width of the nearest the closest to reach.
    float nearest = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < count; ++i)
        if (distance_[i] < std::numeric_limits<float>::infinity())
            nearest = std::min(nearest, Flat(graph.nodes[i].position - goal).Length());
    target_ = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (!(distance_[i] < std::numeric_limits<float>::infinity())) continue;
        if (Flat(graph.nodes[i].position - goal).Length() > nearest + 2.5f * laneOffset) continue;
        if (!target_ || distance_[i] < distance_[index(target_)]) target_ = &graph.nodes[i];
    }
    path_.clear();
    for (int32_t i = target_ ? int32_t(index(target_)) : -1; i >= 0; i = previous_[size_t(i)])
        path_.push_back(&graph.nodes[size_t(i)]);
    std::reverse(path_.begin(), path_.end());
}

void StreetDriver::TurnRound(GameHarness& h, int32_t frame, float speed, const Vector3& at, const Vector3& forward) {
    const float sinceStart = clock_ - pointSince_;
    bool stuck = false;
    if (std::fabs(speed) < 3.0f && sinceStart > 0.5f) {
        if (stuckSince_ < 0.0f) stuckSince_ = clock_;
        stuck = clock_ - stuckSince_ > 0.4f;
    } else {
        stuckSince_ = -1.0f;
    }
    const Vector3 inward = Inward(roundFrom_);
    // The road from the lane across: to the far kerb, and back to the near one.
    const float farKerb = roadWidth * 0.5f + laneOffset, nearKerb = roadWidth * 0.5f - laneOffset;
    if (farKerb >= turnCircle) {
        // Room for the circle: one sweep at full lock toward the other lanes (backing out with
        // the wheel the other way when the kerb stops the car).
        if (stuck && clock_ >= reverseUntil_) {
            reverseUntil_ = clock_ + 1.2f;
            stuckSince_ = -1.0f;
        }
        if (clock_ < reverseUntil_) {
            h.Hold(frame + 1, kKeyDown, 1);
            h.Hold(frame + 1, kKeyLeft, 1);
            return;
        }
        // Toward the side `left` points to: the right key (the engine's axes are mirrored).
        h.Hold(frame + 1, kKeyRight, 1);
        if (speed > roundSpeed + 5.0f) h.Hold(frame + 1, kKeyDown, 1);
        else if (speed < roundSpeed - 5.0f) h.Hold(frame + 1, kKeyUp, 1);
        return;
    }
    // By three points. The nose and the tail across the road from the lane the turn began on.
    const float nose = (at + forward * kHalfLength - roundAt_).Dot(inward);
    const float tail = (at - forward * kHalfLength - roundAt_).Dot(inward);
    // The nose swings past the way across the further the car turns: the wheel eased off the
    // far kerb once it points across.
    const float turned = -forward.Dot(roundFrom_);
    auto next = [&](int point) {
        roundPoint_ = point;
        pointSince_ = clock_;
        stuckSince_ = -1.0f;
    };
    if (roundPoint_ != 1) {
        // Forward on full lock toward the other lanes, at a crawl, until the nose nears the far
        // kerb (or the kerb stops it); out of the third point the turn ends once the car heads
        // back (see Drive).
        if ((nose > farKerb - kHalfLength * 0.4f - kKerbRoom && turned < 0.7f) || stuck || sinceStart > 6.0f) {
            next(1);
        } else {
            // Still rolling back out of the second point: braked to rest first, the wheel kept
            // on that point's lock (the other lock while the car still rolls back would swing the
            // nose back the way it came, undoing the turn).
            if (speed < -3.0f) {
                h.Hold(frame + 1, kKeyUp, 1);
                h.Hold(frame + 1, kKeyLeft, 1);
                return;
            }
            // Braked to a crawl first: full lock at speed spins the car.
            if (speed < pointSpeed + 20.0f) h.Hold(frame + 1, kKeyRight, 1);
            if (speed > pointSpeed + 5.0f) h.Hold(frame + 1, kKeyDown, 1);
            else if (speed < pointSpeed - 5.0f) h.Hold(frame + 1, kKeyUp, 1);
            return;
        }
    }
    // Back on the other lock (the nose swings on toward the way back), until the car has turned
    // some 120 degrees or the tail nears the near kerb.
    if ((turned > 0.5f && sinceStart > 0.8f) || tail < -nearKerb + kHalfLength * 0.4f + kKerbRoom || (stuck && sinceStart > 1.0f) || sinceStart > 5.0f) {
        next(2);
        h.Hold(frame + 1, kKeyRight, 1);
        if (speed < -3.0f) h.Hold(frame + 1, kKeyUp, 1);
        return;
    }
    // Still rolling forward out of the first point: braked to rest on its lock first.
    if (speed > 3.0f) {
        h.Hold(frame + 1, kKeyDown, 1);
        h.Hold(frame + 1, kKeyRight, 1);
        return;
    }
    h.Hold(frame + 1, kKeyLeft, 1);
    if (speed > -pointSpeed + 5.0f) h.Hold(frame + 1, kKeyDown, 1);
}

void StreetDriver::Drive(GameHarness& h, int32_t frame, const Vector3& goal) {
    Vehicle* car = h.GameState().PlayerCar();
    RoadGraph* graph = h.GameState().world.graphs.driver.get();
    if (!car || !graph || graph->nodes.empty()) return;
    const Vector3 at = Flat(car->GetPosition());
    const Vector3 velocity = Flat(car->GetLinearVelocity());
    const Vector3 forward = Direction(Vector3(), car->GetOrientation().ToMatrix().TransformNormal(Vector3(0.0f, 0.0f, -1.0f)));
    const float speed = velocity.Length() * (velocity.Dot(forward) < 0.0f ? -1.0f : 1.0f);
    clock_ += h.Engine().frameTime;

    // The nodes reached or passed give way to the next; the way is planned anew each frame from
    // the node ahead (the goal may walk, a light may turn the links). The last node, the one
    // nearest the goal, stays to plan from.
    while (path_.size() > 1) {
        const bool near = Flat(path_.front()->position - at).Length() < kReached;
        const bool passed = Along(path_[0]->position, path_[1]->position, at) > 0.0f;
        if (!near && !passed) break;
        passed_.push_back(path_.front());
        if (passed_.size() > 4) passed_.erase(passed_.begin());
        path_.erase(path_.begin());
    }
    if (path_.empty()) passed_.clear();
    // Turning round on the road: the wheel at full lock toward the other lanes, at a crawl
    // (backing out with the wheel the other way when the kerb stops the car), until the car
    // heads back the way it came.
    if (turningRound_) {
        if (forward.Dot(roundFrom_) < -0.7f) {
            turningRound_ = false;
            roundedAt_ = clock_;
            path_.clear();
            passed_.clear();
            haveForward_ = false;
        } else {
            TurnRound(h, frame, speed, at, forward);
            return;
        }
    }
    RoadNode* from = path_.empty() ? StartNode(*graph, at, forward) : path_.front();
    if (!from) return;
    // A goal much nearer by the lanes the other way: the car turns round (the lanes run one
    // way each, so the planning alone would send it round the blocks).
    if (RoadNode* back = StartNode(*graph, at, forward * -1.0f)) {
        Plan(*graph, back, goal);
        const float backWay = target_ ? distance_[size_t(target_ - graph->nodes.data())] : std::numeric_limits<float>::infinity();
        Plan(*graph, from, goal);
        const float aheadWay = target_ ? distance_[size_t(target_ - graph->nodes.data())] : std::numeric_limits<float>::infinity();
        if (backWay + turnRoundCost < aheadWay && Flat(goal - at).Length() > stopWithin && forward.Dot(goal - at) < 0.0f &&
            clock_ > roundedAt_ + 8.0f) {
            turningRound_ = true;
            roundFrom_ = forward;
            roundAt_ = at;
            roundPoint_ = 0;
            pointSince_ = clock_;
            stuckSince_ = -1.0f;
            reverseUntil_ = -1.0f;
            TurnRound(h, frame, speed, at, forward);
            return;
        }
    } else {
        Plan(*graph, from, goal);
    }
    if (path_.empty()) return;

    // The way from the nodes last passed: down the road's middle (each node moved inward from
    // its lane), and through a crossing on the widest arc the crossing allows: from the outer
    // side of the road in to the outer side of the road out, clear of the kerb's corner inside
    // the turn (the cab's tightest radius is some 75 units at a crawl).
    nodes_.assign(passed_.begin(), passed_.end());
    nodes_.insert(nodes_.end(), path_.begin(), path_.end());
    const size_t n = nodes_.size();
    auto leg = [&](size_t j) { return Direction(nodes_[j]->position, nodes_[j + 1]->position); };
    way_.clear();
    if (passed_.empty()) way_.push_back(at);
    // After an arc, the points of the road out that lie before its end, or just after it, are
    // left out.
    Vector3 arcEnd, arcOut;
    bool afterArc = false;
    for (size_t i = 0; i < n; ++i) {
        // A link between two lanes at right angles: the turn.
        if (i >= 1 && i + 2 < n && std::fabs(leg(i - 1).Dot(leg(i + 1))) < 0.3f) {
            const Vector3 u = leg(i - 1), v = leg(i + 1);
            const Vector3 in = Flat(nodes_[i]->position) + Inward(u) * laneOffset;
            const Vector3 out = Flat(nodes_[i + 1]->position) + Inward(v) * laneOffset;
            const Vector3 crossing = in + u * u.Dot(out - in);
            const Vector3 centre = crossing + (v - u) * (turnRadius - turnOutside);
            const Vector3 start = centre - v * turnRadius;
            // The points of the road in that lie past the arc's start, or just before it, are
            // left out.
            Vector3 left_out;
            while (!way_.empty() && u.Dot(way_.back() - start) > -kStraightIn && (way_.size() > 1 || !passed_.empty())) {
                left_out = way_.back();
                way_.pop_back();
            }
            // The road in left out whole: the way runs from its middle behind the car.
            if (way_.empty()) way_.push_back(left_out - u * std::max(0.0f, u.Dot(left_out - at) + 50.0f));
            for (int k = 0; k <= 6; ++k) {
                const float a = float(k) * (3.14159265f / 12.0f);
                way_.push_back(centre + (u * std::sin(a) - v * std::cos(a)) * turnRadius);
            }
            arcEnd = way_.back();
            arcOut = v;
            afterArc = true;
            ++i;
            continue;
        }
        const Vector3 d = i + 1 < n ? leg(i) : (i > 0 ? leg(i - 1) : forward);
        const Vector3 p = Flat(nodes_[i]->position) + Inward(d) * laneOffset;
        if (afterArc && arcOut.Dot(p - arcEnd) < kStraightIn && i + 1 < n) continue;
        afterArc = false;
        way_.push_back(p);
    }
    // The way counts from its point nearest the car, among its first legs.
    float offWay = 0.0f;
    if (way_.size() > 1) {
        size_t best = 0;
        float bestDistance = std::numeric_limits<float>::infinity(), along = 0.0f;
        for (size_t i = 0; i + 1 < way_.size() && along < 1500.0f; ++i) {
            const Vector3 p = way_[i] + (way_[i + 1] - way_[i]) * Along(way_[i], way_[i + 1], at);
            const float d = Flat(p - at).Length();
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
            along += Flat(way_[i + 1] - way_[i]).Length();
        }
        offWay = bestDistance;
        way_[best] = way_[best] + (way_[best + 1] - way_[best]) * Along(way_[best], way_[best + 1], at);
        way_.erase(way_.begin(), way_.begin() + std::ptrdiff_t(best));
    }
    // Where the car comes to rest: the way's point nearest the goal, moved across toward it.
    size_t restSegment = 0;
    float restFraction = 0.0f, restDistance = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i + 1 < way_.size(); ++i) {
        const float t = Along(way_[i], way_[i + 1], goal);
        const float d = Flat(way_[i] + (way_[i + 1] - way_[i]) * t - goal).Length();
        if (d < restDistance) {
            restDistance = d;
            restSegment = i;
            restFraction = t;
        }
    }
    const Vector3 onWay = way_[restSegment] + (way_[restSegment + 1] - way_[restSegment]) * restFraction;
    const Vector3 rest = onWay + Direction(onWay, goal) * std::clamp(restDistance - laneOffset, 0.0f, kerbSide);
    way_.resize(restSegment + 1);
    way_.push_back(onWay);
    way_.push_back(rest);

    // Steering at a point further along the way the faster the car goes (some 0.8 s ahead), and
    // the further the car is off it (back onto it at a slant, not across); the speed held down
    // for the turns ahead and for the stop, by what braking sheds on the way there.
    const float lookAhead = std::clamp(lookTime * std::fabs(speed) + 50.0f, 70.0f, 500.0f) + offWay;
    Vector3 aim = way_.back();
    float wanted = cruise, travelled = 0.0f;
    bool aimed = false;
    for (size_t i = 0; i + 1 < way_.size(); ++i) {
        const float leg = Flat(way_[i + 1] - way_[i]).Length();
        if (!aimed && travelled + leg >= lookAhead) {
            aim = way_[i] + (way_[i + 1] - way_[i]) * ((lookAhead - travelled) / std::max(leg, 0.001f));
            aimed = true;
        }
        travelled += leg;
        if (i + 2 < way_.size() && leg > 0.001f) {
            const Vector3 next = Flat(way_[i + 2] - way_[i + 1]);
            const float turn = next.Length() > 0.001f ? std::acos(std::clamp(Direction(way_[i], way_[i + 1]).Dot(next * (1.0f / next.Length())), -1.0f, 1.0f)) : 0.0f;
            if (turn > 0.2f) wanted = std::min(wanted, Reach(turning, travelled - 20.0f));
        }
    }
    remaining_ = travelled;
    // Near the goal or at the resting point the car is stopped outright; at the end of the road
    // part it creeps across toward the goal.
    const float along = remaining_ - Flat(rest - onWay).Length();
    // (At the end of the way but off it, as after a turn run wide, the car is not there yet.)
    const bool there = Flat(goal - at).Length() < stopWithin || (remaining_ < 15.0f && offWay < 30.0f);
    if (there) wanted = 0.0f;
    else if (along < 25.0f) wanted = std::min(wanted, 15.0f);
    else wanted = std::min(wanted, Reach(15.0f, along - 25.0f));
    // A goal close by in a straight line (round a corner, or walking toward the car): slow, to
    // stop by it or turn toward it in time.
    wanted = std::min(wanted, Reach(20.0f, Flat(goal - at).Length() - stopWithin));
    arrived_ = there && std::fabs(speed) < 8.0f;

    // Stuck against something while meaning to move: a second and a half in reverse, the
    // wheel turned the other way.
    const Vector3 ahead = aim - at;
    const Vector3 left = Vector3(0.0f, 1.0f, 0.0f).Cross(forward);
    const float side = left.Dot(ahead), front = forward.Dot(ahead);
    if (wanted > 20.0f && std::fabs(speed) < 3.0f) {
        if (stuckSince_ < 0.0f) stuckSince_ = clock_;
        if (clock_ - stuckSince_ > 1.5f) {
            reverseUntil_ = clock_ + 1.5f;
            stuckSince_ = -1.0f;
        }
    } else {
        stuckSince_ = -1.0f;
    }
    if (clock_ < reverseUntil_) {
        haveForward_ = false;
        h.Hold(frame + 1, kKeyDown, 1);
        h.Hold(frame + 1, side > 0.0f ? kKeyLeft : kKeyRight, 1);
        return;
    }
    // The wheel turned toward the aim by pure pursuit: the arc through the aim point, tighter
    // the further the aim lies off the nose and the nearer it is; a key held for that share of
    // the frames (the car's steering follows the keys smoothly). An aim on the side `left`
    // points to takes the right key (the engine's axes are mirrored). The yaw the arc asks for
    // against the yaw the car has: the difference damps the swing (without, the cab weaves
    // across the road at speed and at a few frames a second). Fast, the wheel is turned less:
    // the car slides and spins on a full lock.
    const float off = std::atan2(side, std::max(front, 0.0f) + 0.001f);
    const float reach = std::max(Flat(ahead).Length(), 1.0f);
    const float curvature = 2.0f * side / (reach * reach);
    const float dt = h.Engine().frameTime;
    const float yaw = haveForward_ && dt > 0.0f ? (forward - lastForward_).Dot(left) / dt : 0.0f;
    lastForward_ = forward;
    haveForward_ = true;
    const float yawWanted = curvature * std::fabs(speed);
    const float lock = std::clamp(120.0f / std::max(std::fabs(speed), 1.0f), 0.25f, 1.0f);
    // The front wheels turn by the square of the steering's angle: the share is the root of the
    // turn wanted, so that a small correction is not lost.
    const float damping = yawDamping * (1.0f + yawDampingGrowth * std::fabs(speed) / 100.0f);
    const float turnWanted = steerGain * curvature + damping * (yawWanted - yaw);
    const float share = std::clamp(std::copysign(std::sqrt(std::fabs(turnWanted)), turnWanted), -lock, lock);
    steerOwed_ += share;
    if (steerOwed_ > 0.5f) {
        h.Hold(frame + 1, kKeyRight, 1);
        steerOwed_ -= 1.0f;
    } else if (steerOwed_ < -0.5f) {
        h.Hold(frame + 1, kKeyLeft, 1);
        steerOwed_ += 1.0f;
    }
    if (arrived_) return;
    // An aim well off the nose: slow, as for a turn.
    if (std::fabs(off) > 0.35f) wanted = std::min(wanted, turning);
    // The throttle loosens the tyres' hold above some 125 units a second, the more the faster:
    // there not while the wheel is turned, nor while the car slides (its nose off the way it
    // moves), when it coasts.
    const float slide = std::fabs(speed) > 20.0f ? std::fabs(std::asin(std::clamp(left.Dot(velocity) / std::fabs(speed), -1.0f, 1.0f))) : 0.0f;
    const bool grip = std::fabs(turnWanted) * std::fabs(speed) < throttleTurn && slide < slideLimit;
    if (speed < wanted - 5.0f && (grip || speed < 120.0f)) h.Hold(frame + 1, kKeyUp, 1);
    else if (speed > wanted + 5.0f && speed > 3.0f) h.Hold(frame + 1, kKeyDown, 1);
}

} // namespace testing_support
