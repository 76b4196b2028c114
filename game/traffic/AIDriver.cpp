// The computer driver: route, look-ahead, sensors, pedals and steering, getting unstuck, and its
// weapon.
#include "game/traffic/AIDriver.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Geometry.h"
#include "game/vehicles/CarCatalogue.h"
#include "game/vehicles/CarDefinition.h"
#include "game/vehicles/CarItem.h"
#include "game/vehicles/DriveModel.h"
#include "game/vehicles/DrivingRules.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/VehicleContext.h"
#include "game/world/LevelData.h"
#include "game/world/World.h"
#include "platform/sys/Random.h"

namespace {

const Vector3 kUp(0.0f, 1.0f, 0.0f);

Vector3 Turned(const Quaternion& q, const Vector3& axis) { return q.ToMatrix().TransformNormal(axis); }

float Distance(const RoadNode* a, const RoadNode* b) { return (b->position - a->position).Length(); }

// The point of segment a..b nearest p, and how far along the segment it lies.
Vector3 Project(const Vector3& a, const Vector3& b, const Vector3& p, float& along) {
    const Vector3 ab = b - a;
    const float l2 = ab.LengthSquared();
    float t = l2 > 0.0f ? Vector3::Dot(p - a, ab) / l2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    along = t * std::sqrt(l2);
    return a + ab * t;
}

} // namespace

AIDriver::AIDriver(VehicleContext& context_)
    : CollisionListener(AskIgnorePair | AskFilterContact), context(context_), world(context_.world) {
    seed_ = uint32_t(plat::EngineRand());
    phase_ = RandomFloat(0.0f, 1.0f);
    sensors_.contacts.reserve(kMaxContacts);
    route_.visited.reserve(kVisitedKept + 1);
    for (PhysicsGeom* g : {static_cast<PhysicsGeom*>(&sensors_.proximity),
                           static_cast<PhysicsGeom*>(&sensors_.leftRay), static_cast<PhysicsGeom*>(&sensors_.rightRay)}) {
        g->SetCategoryBits(kSensorCategory);
        g->SetCollideBits(g == &sensors_.proximity ? kSphereCollide : kRayCollide);
        g->listeners.push_back(this);
    }
    for (RayGeom* ray : {&sensors_.leftRay, &sensors_.rightRay}) {
        ray->SetParams(true, true);
        // Rays have no body: without this the walls they look for (which have none either) are
        // never tried against them.
        ray->flags |= PhysicsGeom::AlwaysCollide;
    }
    if (world.physics.GetSpace()) {
        sensors_.proximity.AddToWorld(world.physics);
        sensors_.leftRay.AddToWorld(world.physics);
        sensors_.rightRay.AddToWorld(world.physics);
        sensors_.inSpace = true;
    }
    world.drawables.push_back(this);
    // The chased car may leave the game while it is chased: it clears `target` as it goes.
    context.carReferences.push_back(&pursuit_.target);
}

AIDriver::~AIDriver() {
    std::erase(context.carReferences, &pursuit_.target);
    auto& list = world.drawables;
    list.erase(std::remove(list.begin(), list.end(), static_cast<Drawable*>(this)), list.end());
    if (sensors_.inSpace) {
        sensors_.proximity.RemoveFromWorld(world.physics);
        sensors_.leftRay.RemoveFromWorld(world.physics);
        sensors_.rightRay.RemoveFromWorld(world.physics);
    }
    // The car outlives its driver: it gets its own definition back.
    if (vehicle && ownDefinition_ && vehicle->definition == ownDefinition_.get()) vehicle->definition = originalDefinition_;
    // A car let go keeps no input of its driver's.
    if (vehicle && vehicle->controller == this) {
        vehicle->controller = nullptr;
        vehicle->ApplyControls(VehicleControls{});
    }
}

uint32_t AIDriver::NextRandom() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return seed_;
}

CarSpecial* AIDriver::FirstSpecial() const {
    if (!vehicle || vehicle->items.specials.empty()) return nullptr;
    return dynamic_cast<CarSpecial*>(vehicle->items.specials.front());
}

void AIDriver::DriveStep(PhysicsWorld& /*world*/, float dt) { Update(dt); }

// ---------------------------------------------------------------------------------------------
// Placing and routing

void AIDriver::PlaceAt(const Vector3& position, const Matrix4& /*matrix*/, bool routeFlag_) {
    route_.placedPosition = position;
    route_.routeFlag = routeFlag_;
    if (!vehicle) return;
    vehicle->Respawn(false);
    vehicle->ResetControls();
    pedals_.stuckTime = 0.0f;
    pedals_.shifts = 0;
    pedals_.pedal = 0.0f;
    route_.reached = false;

    RoadNode* start = nullptr;
    if (route_.routeFlag) {
        const RoadGraph* graph = route_.graph;
        if (graph && graph->startNode >= 0 && graph->startNode < graph->Count())
            start = &route_.graph->nodes[size_t(graph->startNode)];
    } else {
        route_.graph = world.graphs.driver.get();
        start = route_.graph ? route_.graph->FindNearestFreeNode(position) : nullptr;
    }
    route_.homeNode = route_.graph ? route_.graph->FindNearestFreeNode(position) : nullptr;
    // No node to start from: the driver keeps what it had and brakes.
    if (start) {
        RoadNode* next = start->PickFreeNeighbour(true);
        if (next) {
            route_.currentNode = start;
            route_.nodes.clear();
            route_.length = 0.0f;
            route_.lastIndex = -1;
            Append(next);
        }
    }

    if (route_.currentNode && !route_.nodes.empty()) {
        Vector3 heading = route_.nodes.front()->position - route_.currentNode->position;
        heading.y = 0.0f;
        if (heading.LengthSquared() > 0.0f) {
            heading.Normalize();
            const Vehicle* target = pursuit_.target;
            if (target && Vector3::Dot(heading, Turned(target->GetOrientation(), Vector3(0, 0, 1))) < 0.0f)
                heading = heading * -1.0f;
            Quaternion facing;
            if (FacingRotation(heading, facing)) vehicle->SetOrientation(facing);
        }
    }
    const bool atNode = route_.currentNode && (pursuit_.mode == FollowRoad || position.LengthSquared() == 0.0f);
    vehicle->SetPosition((atNode ? route_.currentNode->position : position) + Vector3(0.0f, 10.0f, 0.0f));

    if (!ownDefinition_) {
        if (const CarDefinition* handling = CarCatalogue::Instance().FindByFlag(kCarAiTemplate)) {
            originalDefinition_ = vehicle->definition;
            ownDefinition_ = std::make_unique<CarDefinition>(*vehicle->definition);
            ownDefinition_->CopyHandling(*handling);
            vehicle->definition = ownDefinition_.get();
        }
    }
}

void AIDriver::ChaseTarget(Vehicle* target, const Vector3* point) {
    pursuit_.mode = Chase;
    pursuit_.target = target;
    if (point) pursuit_.targetPoint = *point;
}

void AIDriver::StandAt(RoadNode* node, const std::vector<RoadNode*>& ahead) {
    route_.currentNode = node;
    route_.nodes.clear();
    route_.length = 0.0f;
    route_.lastIndex = -1;
    for (RoadNode* next : ahead) Append(next);
}

bool AIDriver::Append(RoadNode* node) {
    if (!node) return false;
    const RoadNode* from = route_.nodes.empty() ? route_.currentNode : route_.nodes.back();
    if (from) route_.length += Distance(from, node);
    route_.nodes.push_back(node);
    route_.lastIndex = int(route_.nodes.size()) - 1;
    return true;
}

void AIDriver::ConsumeFirst() {
    RoadNode* node = route_.nodes.front();
    if (route_.currentNode) route_.length -= Distance(route_.currentNode, node);
    route_.length = std::max(route_.length, 0.0f);
    route_.currentNode = node;
    route_.visited.push_back(node);
    route_.nodes.erase(route_.nodes.begin());
    route_.lastIndex = int(route_.nodes.size()) - 1;
}

void AIDriver::ExtendRoute(float& routeLength, const float& travelled, int& lastIndex) {
    // Nodes on top of each other add no length: the node count bounds the loop as well.
    while (routeLength < travelled + kRouteAhead && route_.nodes.size() < kMaxRouteNodes) {
        RoadNode* last = route_.nodes.empty() ? route_.currentNode : route_.nodes.back();
        if (!last || last->links.empty()) return;
        RoadNode* next = nullptr;
        if (pursuit_.mode == Wander && last->links.size() > 1) {
            for (int tries = 0; tries < 5; ++tries) {
                next = last->links[NextRandom() % last->links.size()];
                if (std::find(route_.visited.begin(), route_.visited.end(), next) == route_.visited.end()) break;
            }
        } else {
            next = last->PickFreeNeighbour(true);
        }
        if (!next) return;
        routeLength += (next->position - last->position).Length();
        route_.nodes.push_back(next);
        lastIndex = int(route_.nodes.size()) - 1;
    }
}

void AIDriver::ReRoute() {
    route_.graph = world.graphs.driver.get();
    if (!route_.graph || !vehicle) return;
    RoadNode* nearest = route_.graph->FindNearestFreeNode(vehicle->GetPosition());
    if (!nearest) return;
    RoadNode* next = nearest->PickFreeNeighbour(true);
    if (!next) return;
    route_.currentNode = nearest;
    route_.nodes.clear();
    route_.length = 0.0f;
    Append(next);
}

void AIDriver::PutBack() {
    if (route_.nodes.empty()) return;
    RoadNode* node = route_.nodes.front();
    RespawnPoint point;
    point.position = node->position;
    if (route_.nodes.size() > 1) {
        point.directionPoints.push_back(route_.nodes[1]->position);
    } else if (route_.currentNode) {
        point.directionPoints.push_back(node->position + (node->position - route_.currentNode->position));
    }
    vehicle->PlaceAt(point);
    pedals_.stuckTime = 0.0f;
    pedals_.shifts = 0;
    // It stands on that node now: the next one is where it goes.
    if (route_.nodes.size() > 1) ConsumeFirst();
}

// ---------------------------------------------------------------------------------------------
// Steering

float AIDriver::SteerValue(const Vector3& direction, const Quaternion& orientation) {
    Vector3 d = direction;
    if (d.LengthSquared() <= 0.0f) return 0.0f;
    d.Normalize();
    // The car's nose is its local -z: b is taken along its tail. Rounding must not push a
    // point straight behind or beside out of every case.
    const float b = std::clamp(Vector3::Dot(d, Turned(orientation, Vector3(0, 0, 1))), -1.0f, 1.0f);
    const float r = std::clamp(Vector3::Dot(d, Turned(orientation, Vector3(1, 0, 0))), -1.0f, 1.0f);
    if (b >= 0.0f && b <= 1.0f && r >= 0.0f && r <= 1.0f) return 1.0f;
    if (b >= -1.0f && b <= 0.0f && r >= -1.0f && r <= 1.0f) return r * 0.5f;
    if (b >= 0.0f && b <= 1.0f && r >= -1.0f && r <= 0.0f) return -1.0f;
    return 0.0f;
}

void AIDriver::PlaceSensors(const Vector3& position, const Vector3& forward, float speed) {
    sensors_.proximity.SetPosition(position);
    sensors_.proximity.SetRadius(2.0f * (speed + 0.01f));
    const Vector3 side = Vector3::Cross(forward, kUp);
    const float length = 2.0f * speed + 0.01f;
    sensors_.leftRay.SetLength(length);
    sensors_.rightRay.SetLength(length);
    sensors_.leftRay.Set(position, (forward - side * 0.1f).Normalized());
    sensors_.rightRay.Set(position, (forward + side * 0.1f).Normalized());
}

float AIDriver::AvoidSteer(const Vector3& position, const Vector3& right, float dt) {
    Vector3 sum[2];
    int count[2] = {0, 0};
    const SensorContact* pressing = nullptr;
    for (SensorContact& c : sensors_.contacts) {
        if (c.fromRay) {
            const int k = c.geometry == &sensors_.leftRay ? 0 : 1;
            sum[k] = sum[k] + c.point;
            ++count[k];
        } else if (c.contactTime >= 5.0f && !pressing) {
            pressing = &c;
        }
    }
    Vector3 away;
    bool found = false;
    if (count[0] || count[1]) {
        // Both rays felt something: only the nearer one counts, so the car swerves one way.
        Vector3 mean[2];
        for (int k = 0; k < 2; ++k)
            if (count[k]) mean[k] = sum[k] * (1.0f / float(count[k]));
        int k = count[0] ? 0 : 1;
        if (count[0] && count[1] &&
            (mean[1] - position).LengthSquared() < (mean[0] - position).LengthSquared())
            k = 1;
        away = mean[k];
        found = true;
    } else if (pressing) {
        away = pressing->point;
        found = true;
    }

    // The records age, their contact times follow their touching, and old ones go.
    for (SensorContact& c : sensors_.contacts) {
        c.age += dt;
        c.contactTime = c.touching ? c.contactTime + dt : std::max(0.0f, c.contactTime - dt);
        c.touching = 0;
    }
    std::erase_if(sensors_.contacts, [](const SensorContact& c) { return c.age > (c.fromRay ? 0.1f : 10.0f); });

    if (!found) return 0.0f;
    return Vector3::Dot(away - position, right) > 0.0f ? -1.0f : 1.0f;
}

float AIDriver::RollingThrottle(float speed) const {
    const Vehicle& car = *vehicle;
    if (car.drive.gear < 1) return 0.0f;
    vehicles_detail::WheelMotorInput in;
    in.gear = car.drive.gear;
    in.throttle = 1.0f;
    const float wheelSpeed = vehicles_detail::PlanWheelMotors(car.Handling(), car.Tuning(), in).targetSpeed *
                             car.Definition().WheelRadius(2);
    return wheelSpeed > 0.0f ? std::clamp(speed / wheelSpeed, 0.0f, 1.0f) : 1.0f;
}

float AIDriver::CornerSpeed(const Vector3& position) const {
    const std::vector<RoadNode*>& route = route_.nodes;
    // Each route node turns the road by the angle between the ways in and out of it; spread
    // over the mean of those two lengths that is a bend of radius length / angle, which the car
    // takes at sqrt(grip x radius). Farther ahead the car may come faster, by what it can shed
    // braking on the way there.
    float allowed = topSpeed_;
    Vector3 from = position;
    float ahead = 0.0f;
    for (size_t i = 0; i + 1 < route.size() && ahead < kCornerLookAhead; ++i) {
        Vector3 in = route[i]->position - from;
        Vector3 out = route[i + 1]->position - route[i]->position;
        in.y = out.y = 0.0f;
        const float lengthIn = in.Length(), lengthOut = out.Length();
        ahead += lengthIn;
        from = route[i]->position;
        if (lengthIn < 1.0f || lengthOut < 1.0f) continue;
        const float cosine = std::clamp(Vector3::Dot(in, out) / (lengthIn * lengthOut), -1.0f, 1.0f);
        const float angle = std::acos(cosine);
        if (angle < 0.01f) continue;
        const float radius = 0.5f * (lengthIn + lengthOut) / angle;
        const float bend = std::sqrt(kCornerGrip * radius);
        allowed = std::min(allowed, std::sqrt(bend * bend + 2.0f * kCornerBraking * std::max(0.0f, ahead - lengthIn * 0.5f)));
    }
    // Never so slow that the car would count itself stuck.
    return std::max(allowed, kCornerSlowest);
}

// ---------------------------------------------------------------------------------------------
// The update

void AIDriver::Halt() {
    sensors_.contacts.clear();
    wanted_.brake = 1.0f;
}

void AIDriver::Drive(const VehicleControls& wanted, bool triggerWeapon) {
    if (!vehicle) return;
    vehicle->ApplyControls(wanted);
    if (triggerWeapon && vehicle->items.weapon && !vehicle->IsWrecked()) vehicle->items.weapon->Trigger();
}

void AIDriver::Update(float dt) {
    if (!vehicle || disabled_ || vehicle->IsWrecked()) return;
    // The chased car is gone (it left the game, or was dropped as a wreck): the guns stop, and a
    // chase of a car does not turn into a chase of the point it was never given: the car drives
    // on along its road.
    if (pursuit_.chasedCar && !pursuit_.target) {
        StopGuns();
        if (pursuit_.mode == Chase) pursuit_.mode = FollowRoad;
    }
    pursuit_.chasedCar = pursuit_.target != nullptr;
    // The driver runs after every physics sub-step: what it asks now replaces what it asked
    // after the last one, in one record handed to the car as a player's controller hands its own.
    wanted_ = VehicleControls{};
    wanted_.lookBack = vehicle->controls.lookBack;
    triggerWeapon_ = false;
    Plan(dt);
    Drive(wanted_, triggerWeapon_);
}

void AIDriver::Plan(float dt) {
    std::vector<RoadNode*>& route = route_.nodes;
    phase_ += dt;
    if (context.rules && context.rules->inputLocked) {
        Halt();
        return;
    }
    if (route.empty()) {
        Halt();
        return;
    }

    Vehicle& car = *vehicle;
    const Vector3 position = car.GetPosition();
    const Quaternion orientation = car.GetOrientation();
    const Vector3 forward = Turned(orientation, Vector3(0, 0, -1));
    const Vector3 right = Turned(orientation, Vector3(1, 0, 0));
    float speed = car.GetLinearVelocity().Length();
    if (!(speed < 2000.0f)) speed = 0.0f;
    pursuit_.shotTimer += dt;

    PlaceSensors(position, forward, speed);

    // Where the car is along the road it drives.
    const Vector3 from = route_.currentNode ? route_.currentNode->position : route.front()->position;
    float travelled = 0.0f;
    const Vector3 onRoad = Project(from, route.front()->position, position, travelled);
    Vector3 aim = route.front()->position;
    if ((position - onRoad).LengthSquared() > kOnRoadSquared) {
        Vector3 along = route.front()->position - from;
        if (along.LengthSquared() > 0.0f) aim = onRoad + along.Normalized() * speed;
    }
    ExtendRoute(route_.length, travelled, route_.lastIndex);

    pursuit_.chasing = false;
    if (pursuit_.mode == Chase) {
        const Vehicle* target = pursuit_.target;
        const Vector3 chased = target ? target->GetPosition() : pursuit_.targetPoint;
        const float range = kChaseRange + (target ? 0.5f * target->GetLinearVelocity().Length() : 0.0f);
        if ((chased - position).LengthSquared() < range * range) {
            aim = chased;
            pursuit_.chasing = true;
        }
    }

    // Nodes the car has reached leave the route.
    std::vector<RoadNode*>& visited = route_.visited;
    if (visited.size() > kVisitedKept) visited.erase(visited.begin(), visited.end() - kVisitedKept);
    // A node is reached within `speed` of it, or once the car is past it along the road: a car
    // that turns wider than that would otherwise circle a node it overshot for ever.
    const auto reachedFirst = [&] {
        const Vector3 to = route.front()->position;
        if ((to - position).LengthSquared() < speed * speed) return true;
        if (!route_.currentNode) return false;
        const Vector3 along = to - route_.currentNode->position;
        return along.LengthSquared() > 0.0f && Vector3::Dot(position - route_.currentNode->position, along) >= along.LengthSquared();
    };
    while (!route.empty() && reachedFirst()) {
        if (route.size() == 1) {
            ExtendRoute(route_.length, travelled, route_.lastIndex);
            // A dead end, or every way on taken: the last node stays.
            if (route.size() == 1) break;
        }
        if (pursuit_.mode == Wander && route.size() == 1) break;
        ConsumeFirst();
        if (visited.size() > kVisitedKept) visited.erase(visited.begin());
        if (route_.routeFlag && route_.currentNode == route_.homeNode && route_.homeNode &&
            car.Definition().HasFlag(kCarPolice | kCarAiTemplate))
            route_.reached = true;
    }
    if (route.empty()) return;
    // Having come to a last node it cannot go on from, the car stops on it and waits for a
    // way on to come free (the route grew above if there was one).
    const float stopDistance = speed + kStopMargin;
    const bool waiting = route.size() == 1 && (route.front()->position - position).LengthSquared() < stopDistance * stopDistance;

    // Steering: the sensors first, else the aim.
    const float avoid = AvoidSteer(position, right, dt);
    float s = avoid != 0.0f ? avoid : SteerValue(aim - position, orientation);
    if (car.drive.gear == -1) s = 0.0f;
    // A positive steering input turns the car towards its +x side, as s counts.
    if (s != 0.0f) wanted_.steerInput = (s > 0.0f ? 1.0f : -1.0f) * std::sqrt(std::fabs(s));
    float turn = std::fabs(s);
    if (route.size() > 1) turn = std::max(turn, std::fabs(SteerValue(route[1]->position - position, orientation)));

    // Pedals. Faster than the bends ahead allow, the car brakes before them. In a bend it keeps
    // at least the accelerator that lets its wheels roll at its speed: the drive holds the
    // wheels to the speed the accelerator asks, so a car that lifts off slides on held wheels
    // and goes straight on whatever it steers.
    // A car chasing its target goes where the target goes, not along the route.
    const float cornerSpeed = pursuit_.chasing ? topSpeed_ : CornerSpeed(position);
    if (waiting) {
        wanted_.brake = 1.0f;
    } else if (speed > cornerSpeed + kCornerBrakeMargin) {
        wanted_.brake = 1.0f;
        pedals_.pedal -= pedals_.pedal * std::max(0.0f, 4.0f * dt);
    } else if (speed < 150.0f) {
        wanted_.throttle = 1.0f;
        pedals_.pedal -= pedals_.pedal * std::max(0.0f, 4.0f * dt);
    } else if (speed >= 250.0f && turn >= 0.6f) {
        pedals_.pedal += (1.0f - pedals_.pedal) * std::max(0.0f, dt);
        wanted_.brake = pedals_.pedal;
    } else if (speed < topSpeed_) {
        const float rolling = RollingThrottle(speed);
        wanted_.throttle = speed > cornerSpeed ? rolling : std::max(1.0f - turn, rolling);
        pedals_.pedal -= pedals_.pedal * std::max(0.0f, 4.0f * dt);
    }

    // Stuck: back out, then try again; put back on the road when that does not help.
    if (car.drive.gear >= 1) {
        pedals_.stuckTime = speed < kStuckSpeed ? pedals_.stuckTime + dt : 0.0f;
        if (pedals_.stuckTime > kStuckSeconds) {
            car.ShiftBackward();
            ++pedals_.shifts;
            pedals_.stuckTime = 0.0f;
        }
    } else if (car.drive.gear == -1) {
        pedals_.stuckTime += dt;
        if (pedals_.stuckTime > kStuckSeconds) {
            car.ShiftForward();
            ++pedals_.shifts;
            pedals_.stuckTime = 0.0f;
        }
    }
    if (speed >= kFreeSpeed) pedals_.shifts = 0;
    if (pedals_.shifts > kShiftsBeforePutBack && !car.IsWrecked()) {
        PutBack();
    } else if (!pursuit_.chasing && !car.IsWrecked() && route_.currentNode) {
        // Fallen off the road (or driven up something): back on it.
        float unused = 0.0f;
        const Vector3 under = Project(route_.currentNode->position, route.front()->position, position, unused);
        if (std::fabs(position.y - under.y) >= kOffRoadHeight) PutBack();
    }

    FireWeapon(position, forward, speed, dt);
}

// ---------------------------------------------------------------------------------------------
// Weapons

void AIDriver::StopGuns() {
    if (vehicle && vehicle->items.weapon) vehicle->items.weapon->CeaseFire();
}

void AIDriver::FireWeapon(const Vector3& position, const Vector3& forward, float speed, float /*dt*/) {
    Vehicle& car = *vehicle;
    CarItem* weapon = car.items.weapon;
    if (!weapon || car.IsWrecked()) return;
    if (pursuit_.target && pursuit_.target->IsWrecked()) {
        pursuit_.target = nullptr;
        StopGuns();
    }
    if (!pursuit_.target) return;

    const Vector3 toTarget = pursuit_.target->GetPosition() - position;
    DriverShot shot;
    shot.distance = toTarget.Length();
    shot.aim = shot.distance > 0.0f ? Vector3::Dot(forward, toTarget * (1.0f / shot.distance)) : 1.0f;
    shot.speed = speed;
    shot.sinceShot = pursuit_.shotTimer;
    shot.armed = pursuit_.mode != Wander;
    shot.target = pursuit_.target->ChassisGeom();
    if (shot.distance >= kWeaponRange) {
        StopGuns();
    } else if (car.Definition().HasFlag(kCarTank)) {
        if (shot.aim > 0.9f)
            if (CarSpecial* special = FirstSpecial()) special->Use();
    } else if (weapon->AimForDriver(shot, wanted_)) {
        triggerWeapon_ = true;
        if (wanted_.fire) pursuit_.shotTimer = 0.0f;
    }
}

// ---------------------------------------------------------------------------------------------
// Sensor hooks: inside the physics step, so they only write records.

bool AIDriver::IgnorePair(PhysicsGeom* /*own*/, PhysicsGeom* other) {
    if (other->GetCategoryBits() & 0x100) return true;
    return vehicle && other == vehicle->ChassisGeom();
}

bool AIDriver::FilterContact(PhysicsGeom* own, PhysicsGeom* other, Vector3* position, Vector3* normal,
                             float* /*depth*/) {
    if (!vehicle) return false;
    if (own == &sensors_.proximity) {
        Vector3 travel = vehicle->GetLinearVelocity();
        if (travel.LengthSquared() <= 0.0f) return false;
        travel.Normalize();
        if (Vector3::Dot(*normal, travel) >= -0.9f) return false;
        for (SensorContact& c : sensors_.contacts) {
            if (!c.fromRay && c.geometry == other) {
                c.point = *position;
                c.touching = 1;
                c.age = 0.0f;
                return false;
            }
        }
        if (sensors_.contacts.size() < kMaxContacts) {
            SensorContact c;
            c.geometry = other;
            c.point = *position;
            c.touching = 1;
            sensors_.contacts.push_back(c);
        }
        return false;
    }
    if (own == &sensors_.leftRay || own == &sensors_.rightRay) {
        if (normal->y > 0.5f) return false; // the ground
        if (sensors_.contacts.size() < kMaxContacts) {
            SensorContact c;
            c.geometry = own;
            c.point = *position;
            c.fromRay = 1;
            sensors_.contacts.push_back(c);
        }
    }
    return false;
}
