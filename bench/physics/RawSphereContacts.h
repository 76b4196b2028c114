#pragma once
// For the raw-ODE baselines: a sphere on a mesh touches it once, though the mesh reports the
// point for every triangle the sphere reaches. Reports whose normals agree are one contact, the
// deepest, as the physics layer keeps them; the baselines do the same so that both sides solve
// the same contacts.
#include <ode/ode.h>

namespace bench_raw {

inline int MergeSphereContacts(dContact* contacts, int n) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const dContactGeom& c = contacts[i].geom;
        int same = -1;
        for (int k = 0; k < kept && same < 0; ++k) {
            const dReal* m = contacts[k].geom.normal;
            if (c.normal[0] * m[0] + c.normal[1] * m[1] + c.normal[2] * m[2] > 0.9995) same = k;
        }
        if (same < 0) contacts[kept++].geom = c;
        else if (c.depth > contacts[same].geom.depth) contacts[same].geom = c;
    }
    return kept;
}

inline int MergeIfSphere(dGeomID a, dGeomID b, dContact* contacts, int n) {
    return dGeomGetClass(a) == dSphereClass || dGeomGetClass(b) == dSphereClass ? MergeSphereContacts(contacts, n) : n;
}

} // namespace bench_raw
