// Faces a contact meets hard: the face ahead of a fast sphere, found before the sphere can cross
// it, and a static wall, which pushes out gently and which a wheel meets as a wheel.
#include <algorithm>

#include "game/world/PhysicsWorldParts.h"

using namespace physics_detail;

namespace {

// Whether the pair's mixed friction is endless (a wheel's grip): MixSurfaces' mu is +infinity,
// found without mixing the rest of the surface.
bool EndlessGrip(const SurfaceMaterial* a, const SurfaceMaterial* b) {
    if (!a || !b) return true;
    const float mu = a->friction * b->friction;
    return std::isinf(mu) && mu > 0.0f;
}

} // namespace

// The mesh reports no contact for a sphere whose centre has passed behind a face, so a sphere
// that moves more than its radius in a step (a wheel at speed) can cross a wall's face between two
// collisions and end inside the wall, where no face touches it (and a car's wheel inside a wall
// then drags the car through it). A soft contact does not stop it either: a heavy car behind the
// wheel presses it in deeper than its radius. So the face its centre would come within half a
// radius of in the coming step gets a hard contact that allows the approach up to there and no
// more. Returns the contacts added after the first n (0 or 1).
[[gnu::hot]]
int PhysicsWorld::SweptSphereContact(PhysicsGeom* sphere, dxBody* body, PhysicsGeom* mesh, dxBody* meshBody,
                                     bool sphereFirst, int n, const dReal* centre, double radius) {
    if (n >= MaxContacts || !sweepRay_) return 0;
    if (!body || meshBody) return 0; // a moving sphere against the static mesh
    dGeomID gs = sphere->GetOuterGeom(), gm = mesh->GetOuterGeom();
    const double h = softStep_;
    const dReal* v = dBodyGetLinearVel(body);
    const double speed2 = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
    // Nearly every sphere is far slower than that: no root for those (the margin leaves the
    // cases near the limit to the exact test below).
    if (speed2 * h * h < 0.999 * radius * radius) [[likely]] return 0;
    const double speed = std::sqrt(speed2);
    const double travel = speed * h;
    if (!(travel > radius) || !std::isfinite(travel)) return 0;
    const double dir[3] = {v[0] / speed, v[1] / speed, v[2] / speed};
    const dReal* p = centre;
    dGeomID ray = sweepRay_->GetOuterGeom();
    dGeomRaySetLength(ray, dReal(travel + radius));
    dGeomRaySet(ray, p[0], p[1], p[2], dReal(dir[0]), dReal(dir[1]), dReal(dir[2]));
    TriMeshGeom::PrepareCallbacks(*mesh, *sweepRay_);
    dContactGeom hit;
    if (dCollide(ray, gm, 1, &hit, int(sizeof(dContactGeom))) != 1) return 0;
    // The face's normal towards the sphere, and how far the centre is from its plane.
    double face[3] = {hit.normal[0], hit.normal[1], hit.normal[2]};
    double cosine = -(face[0] * dir[0] + face[1] * dir[1] + face[2] * dir[2]);
    if (cosine < 0.0) {
        for (double& f : face) f = -f;
        cosine = -cosine;
    }
    const double distance = double(hit.depth) * cosine;
    // How far the centre may still come: it stays half the radius in front of the face.
    const double gap = std::max(distance - 0.5 * radius, 0.0);
    if (!(speed * cosine * h > gap) || !std::isfinite(gap)) return 0;
    const double sign = sphereFirst ? 1.0 : -1.0;
    dContact& c = contacts_[size_t(n)];
    c = dContact{};
    for (int k = 0; k < 3; ++k) {
        c.geom.pos[k] = dReal(p[k] - face[k] * distance);
        c.geom.normal[k] = dReal(sign * face[k]);
    }
    c.geom.depth = 0;
    c.geom.g1 = sphereFirst ? gs : gm;
    c.geom.g2 = sphereFirst ? gm : gs;
    c.geom.side1 = sphereFirst ? -1 : hit.side2;
    c.geom.side2 = sphereFirst ? hit.side2 : -1;
    sweptApproach_ = gap / h;
    return 1;
}

// A contact with a static face steeper than 60 degrees (a wall). A body a step carried deep into
// the wall (a car at speed) is pushed out no faster than MaxPushOutSpeed: ERP alone throws it back
// at a good part of its speed, and a chassis struck above its centre of mass is flung nose up. A
// wheel (a sphere of infinite friction) meets a wall as MeetWallAsWheel says; a step's edge it
// climbs never comes here (MeetStepEdgesAsWheel).
void PhysicsWorld::MeetWall(dContact& c) const {
    const bool wheel = std::isinf(c.surface.mu);
    const bool sphereFirst = dGeomGetClass(c.geom.g1) == dSphereClass;
    const bool sphere = sphereFirst || dGeomGetClass(c.geom.g2) == dSphereClass;
    if (!(c.surface.mode & dContactSoftERP) && c.geom.depth > 0 && softStep_ > 0.0f) {
        const double erp = dWorldGetERP(world_);
        if (erp * c.geom.depth > MaxPushOutSpeed * softStep_) {
            c.surface.mode |= dContactSoftERP;
            c.surface.soft_erp = dReal(MaxPushOutSpeed * softStep_ / c.geom.depth);
        }
    }
    if (wheel && sphere) MeetWallAsWheel(c, sphereFirst);
}

// A body's friction against a wall (not a wheel's) as a crash gives it: WallFriction of the push
// that stops the body coming at the wall in a step. The surfaces' friction is a fixed force, a
// small one beside a crash's: a car that struck a wall at a slant slid up the face with the
// struck side while its tyres held the road, and rolled over on them. A body that rests against
// the wall or scrapes along it, coming at it slower than WallGripSpeed, keeps the surfaces'
// friction: gripped, a car scraping a front with its side would be turned into the front.
// `approach`: how fast the body comes at the wall (the fastest of the pair's contacts, so that
// contacts on one line keep one surface and ShareFrictionRows still finds them).
[[gnu::hot]] void PhysicsWorld::GripWall(dContact& c, dxBody* body, double approach) const {
    if (!body || !(approach > double(WallGripSpeed)) || !(softStep_ > 0.0f) || !(c.surface.mu > 0) || std::isinf(c.surface.mu))
        return;
    if (!(std::fabs(c.geom.normal[1]) < WallNormalUp)) return;
    dMass m;
    dBodyGetMass(body, &m);
    const double grip = WallFriction * m.mass * approach / softStep_;
    if (grip > c.surface.mu) c.surface.mu = dReal(grip);
}

// How fast the body of a pair with the static world comes at the face of the contact (0 when it
// leaves it or the pair has bodies on both sides).
[[gnu::hot]] double PhysicsWorld::WallApproach(dxBody* body, const dContact& c) {
    if (!body) return 0.0;
    const dReal* v = dBodyGetLinearVel(body);
    const dReal* n = c.geom.normal;
    // The normal points into the first geom: out of the wall when the body's geom is first.
    const double out = dGeomGetBody(c.geom.g1) == body ? 1.0 : -1.0;
    return std::max(0.0, -out * (double(v[0]) * n[0] + double(v[1]) * n[1] + double(v[2]) * n[2]));
}

// A step's edge against a wheel (a kerb's top edge as the tyre meets it). The mesh reports that
// one point twice, once for each face that meets there: the top's with its upright normal and
// the side's with its level one. As they came, the side's held the wheel from coming closer
// along the line from the edge to its centre, which at speed turns most of the wheel's forward
// speed into a leap up and back, and the top's gripped the tyre at a point ahead of its foot,
// stopping it turning. A heavy wheel thrown up and back by a kerb threw the car over onto its
// nose or its tail. A tyre rolls up onto a kerb: the edge lifts the wheel straight up, as the
// step's top does once the wheel is over it, by as much as the edge overlaps the tyre, and it
// does not grip (the tyre grips the face it stands on, the road or the step's top);
// MeetStepAsWheel makes that contact once its listeners have seen it at the edge. One contact stands for each edge point. Only a wheel
// on the static world; returns the contacts left of the first n.
[[gnu::hot]] int PhysicsWorld::MeetStepEdgesAsWheel(PhysicsGeom* sphere, PhysicsGeom* mesh, bool sphereFirst, int n,
                                                   const dReal* centre, double radius) {
    if (dGeomGetBody(mesh->GetOuterGeom()) || !EndlessGrip(sphere->GetSurface(), mesh->GetSurface()))
        return n;
    const dReal* o = centre;
    // The normal points into the first geom: up into the wheel when it is first.
    const double sign = sphereFirst ? 1.0 : -1.0;
    // A face's own contact lies on its normal through the centre, an edge's well off it.
    constexpr double OnTheNormal = 0.999;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const dContactGeom& g = contacts_[size_t(i)].geom;
        const double d[3] = {double(o[0]) - g.pos[0], double(o[1]) - g.pos[1], double(o[2]) - g.pos[2]};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double along = sign * (d[0] * g.normal[0] + d[1] * g.normal[1] + d[2] * g.normal[2]);
        const bool step = kept < 64 && length > 1e-6 * radius && length < radius && d[1] >= StepNormalUp * length &&
                          along < OnTheNormal * length;
        if (step) [[unlikely]] {
            bool seen = false;
            for (int k = 0; k < kept && !seen; ++k) {
                if (!((stepEdges_ >> k) & 1u)) continue;
                const dReal* q = contacts_[size_t(k)].geom.pos;
                const double e[3] = {double(q[0]) - g.pos[0], double(q[1]) - g.pos[1], double(q[2]) - g.pos[2]};
                seen = e[0] * e[0] + e[1] * e[1] + e[2] * e[2] < 1e-6 * radius * radius;
            }
            if (seen) continue;
            dContactGeom& edge = contacts_[size_t(kept)].geom;
            if (kept != i) edge = g;
            edge.normal[0] = 0;
            edge.normal[1] = dReal(sign);
            edge.normal[2] = 0;
            edge.depth = dReal(radius - length);
            stepEdges_ |= uint64_t(1) << kept;
        } else if (kept != i) {
            contacts_[size_t(kept)].geom = g;
        }
        ++kept;
    }
    return kept;
}

// The joint's side of a step's edge (MeetStepEdgesAsWheel): no grip, and the lift at the
// wheel's centre, so that it does not turn the wheel either.
void PhysicsWorld::MeetStepAsWheel(dContact& c) const {
    dGeomID sphere = dGeomGetClass(c.geom.g1) == dSphereClass ? c.geom.g1 : c.geom.g2;
    const dReal* o = dGeomGetPosition(sphere);
    for (int k = 0; k < 3; ++k) c.geom.pos[k] = o[k];
    c.surface.mu = 0;
    c.surface.mode &= ~int(dContactMu2 | dContactFDir1);
}

// A wheel against a wall. A tyre's grip is for what it rolls on: against a wall it would turn the
// wheel's spin into a climb (a driven wheel pressed to a wall walks up it), so the wall's friction
// leaves the spin alone. It does hold the wheel itself from sliding up or down the face, as the
// chassis's friction would: a car struck square on tips back as the front wheels stop, and with
// them free to slide up the face its own momentum and its driven back wheels stood it on its tail
// (the car is a ladder against the wall). Along the wall the wheel slides freely (a scrape).
//
// The wall also stops the wheel before its centre is within half its radius of the face, as the
// swept test does for a sphere that would cross its radius in a step: the mesh gives a sphere no
// contact once its centre is behind a face, and a heavy wheel already deep in the face at speed
// (the car's nose struck first) passed its centre through in one step under the soft contact and
// ended inside the wall. Such a contact, and the hold up the face, are firm for the wheel's mass:
// hard but for a CFM that lets through a twentieth of what they stop, enough to keep them
// solvable beside the wheel's other contacts (the road, a swept face).
void PhysicsWorld::MeetWallAsWheel(dContact& c, bool sphereFirst) const {
    c.surface.mu = 0;
    dGeomID sphere = sphereFirst ? c.geom.g1 : c.geom.g2;
    dBodyID body = dGeomGetBody(sphere);
    if (!body || !(softStep_ > 0.0f)) return;
    dMass m;
    dBodyGetMass(body, &m);
    if (!(m.mass > 0)) return;
    const double h = softStep_;
    // Firm for the wheel's mass: a row of the world's CFM would let a heavy wheel through at a
    // good part of its speed. This lets through a twentieth of what the row stops in a step.
    const dReal firm = dReal(0.05 * h / m.mass);
    const dReal* n = c.geom.normal;
    // Up the face: the vertical with the normal's part taken out (a wall's normal is mostly level).
    double up[3] = {-n[1] * n[0], 1.0 - n[1] * n[1], -n[1] * n[2]};
    const double length = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    if (length > 1e-6) {
        for (double& u : up) u /= length;
        // Pushed at the wheel's centre, a sphere's contact is the same push (its normal runs
        // through the centre) and its friction turns the wheel no more.
        const dReal* o = dGeomGetPosition(sphere);
        for (int k = 0; k < 3; ++k) c.geom.pos[k] = o[k];
        c.surface.mode |= dContactFDir1 | dContactMu2 | dContactSlip1;
        c.surface.mu = dInfinity;
        c.surface.mu2 = 0;
        c.surface.slip1 = firm;
        for (int k = 0; k < 3; ++k) c.fdir1[k] = dReal(up[k]);
    }
    // How fast the centre comes at the face, and how far it may still come this step.
    const dReal* v = dBodyGetLinearVel(body);
    const double out = sphereFirst ? 1.0 : -1.0; // along the normal the sphere leaves the wall
    const double approach = -out * (double(v[0]) * n[0] + double(v[1]) * n[1] + double(v[2]) * n[2]);
    const double radius = dGeomSphereGetRadius(sphere);
    const double room = (radius - double(c.geom.depth)) - 0.5 * radius;
    if (!(approach * h > room)) return;
    // Past half the radius the wall pushes it back out, no faster than it would have.
    const double erp = (c.surface.mode & dContactSoftERP) ? double(c.surface.soft_erp) : double(dWorldGetERP(world_));
    const double pushOut = std::max(double(c.geom.depth), 0.0) * erp / h;
    c.surface.mode |= dContactMotionN | dContactSoftERP | dContactSoftCFM;
    c.surface.soft_erp = 0;
    c.surface.soft_cfm = firm;
    c.surface.motionN = dReal(std::min(-room / h, pushOut));
}

// A wheel's grip on the face under it is taken at its tread, where the tyre would touch, not
// where the face cuts into the sphere. A wheel sunk deep into a face (up onto a kerb at speed,
// or landing) was gripped at a point well inside its radius, which turns slower than the tread
// of a rolling wheel, and the grip braked it hard.
[[gnu::hot]] void PhysicsWorld::GripAtTread(dContact& c) {
    const bool sphereFirst = dGeomGetClass(c.geom.g1) == dSphereClass;
    dGeomID sphere = sphereFirst ? c.geom.g1 : c.geom.g2;
    if (!sphereFirst && dGeomGetClass(sphere) != dSphereClass) return;
    GripSphereAtTread(c, sphere, sphereFirst);
}
