/*
 * Builds small procedural models and one bone animation by filling ZkmModel vertex, index,
 * material, shader, node and collision data directly. Geometry is appended first through AddBox,
 * AddTriangle or direct pushes, and only then does WholePart record everything appended so far as
 * one part, so each builder makes its node after its geometry. AddTexturedMaterial resets
 * textures, materials and shaders to one entry each, and later shader or material changes edit
 * entry 0 of what it left. PersonModel and CurrencyModel start from FigureModel and BallModel and
 * rewrite positions and shader settings afterwards. WaveAnimation's bone list uses the same five
 * names in the same order as FigureModel's bones.
 */
#include "tools/writers/MeshShapes.h"

#include <cmath>

namespace tools {
namespace {

ZkmVertex Vertex(const Vector3& p, const Vector3& n, float u, float v) {
    ZkmVertex out;
    out.position = p;
    out.normal = n;
    out.u = u;
    out.v = v;
    return out;
}

// Appends triangle (a, b, c) wound so that its face points along `outward`.
void AddTriangle(ZkmModel& m, uint32_t a, uint32_t b, uint32_t c, const Vector3& outward) {
    // The face normal is the cross product of the edges from a to b and from a to c. A negative
    // dot with `outward` means the winding is backwards, and swapping b and c reverses it.
    // `outward` need not be unit length; only its sign against the face matters.
    const Vector3& p = m.vertices[a].position;
    const Vector3 face = Vector3::Cross(m.vertices[b].position - p, m.vertices[c].position - p);
    if (Vector3::Dot(face, outward) < 0.0f) std::swap(b, c);
    m.indices.insert(m.indices.end(), {a, b, c});
}

// The single range runs from firstIndex to the end of the index list and from firstVertex to the
// end of the vertex list. It reads the current sizes, so geometry appended after this call is not
// covered.
ZkmPart WholePart(const ZkmModel& m, uint32_t firstIndex = 0, uint32_t firstVertex = 0) {
    ZkmPart p;
    p.ranges = {{firstIndex, uint32_t(m.indices.size()) - firstIndex, firstVertex, uint32_t(m.vertices.size()) - firstVertex}};
    return p;
}

// The node's collision mesh: an axis-aligned box.
void CollisionBox(ZkmNode& n, const Vector3& lo, const Vector3& hi) {
    // Bits 0, 1 and 2 of i pick hi or lo for x, y and z. For example, i = 5 (binary 101) gives
    // (hi.x, lo.y, hi.z).
    for (int i = 0; i < 8; ++i)
        n.collisionPositions.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
    // Two triangles per side, corner numbers as above.
    n.collisionIndices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                          2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
}

// Places `turn` between a move by -pivot and a move back by +pivot, so the turn acts about the
// pivot point rather than about the origin.
Matrix4 AboutPivot(const Vector3& pivot, const Matrix4& turn) {
    Matrix4 m = Matrix4::Translation(-pivot.x, -pivot.y, -pivot.z) * turn;
    m.Translate(pivot.x, pivot.y, pivot.z);
    return m;
}

}  // namespace

// Returns the index of the first new vertex. Each of the six sides gets its own four vertices, so
// normals and uvs stay flat per side: 24 vertices and 36 indices in all. The table's unit vectors
// are scaled by the half extents, so on the +x side the first corner is c + (h.x, -h.y, -h.z).
uint32_t AddBox(ZkmModel& m, const Vector3& c, const Vector3& h) {
    // Per side: the outward normal and two axes with u x v = n.
    static const Vector3 sides[6][3] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    const uint32_t first = uint32_t(m.vertices.size());
    auto scaled = [&](const Vector3& d) { return Vector3(d.x * h.x, d.y * h.y, d.z * h.z); };
    for (const auto& s : sides) {
        const Vector3 n = scaled(s[0]), u = scaled(s[1]), v = scaled(s[2]);
        const uint32_t b = uint32_t(m.vertices.size());
        m.vertices.push_back(Vertex(c + n - u - v, s[0], 0, 1));
        m.vertices.push_back(Vertex(c + n + u - v, s[0], 1, 1));
        m.vertices.push_back(Vertex(c + n + u + v, s[0], 1, 0));
        m.vertices.push_back(Vertex(c + n - u + v, s[0], 0, 0));
        // Corners run -u-v, +u-v, +u+v, -u+v. With u x v = n, both triangles wind
        // counter-clockwise seen from outside, so no AddTriangle check is needed here.
        m.indices.insert(m.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    return first;
}

// Replaces any earlier textures, materials and shaders rather than appending. Material slot 0
// refers to texture index 0.
void AddTexturedMaterial(ZkmModel& m, const std::string& texture) {
    m.textures = {texture};
    ZkmMaterial material;
    material.textures[0] = 0;
    m.materials = {material};
    m.shaders = {ZkmShader()};
}

// Replaces every existing node. Call it after all geometry is in place, because WholePart reads
// the sizes at this moment.
void SingleNode(ZkmModel& model, const std::string& name) {
    ZkmNode n;
    n.name = name;
    n.parts = {WholePart(model)};
    model.nodes = {n};
}

// Changes every shader in the model, so it only has an effect once AddTexturedMaterial or
// something similar has created them.
void ModulateByLight(ZkmModel& m) {
    for (ZkmShader& shader : m.shaders) {
        shader.lighting = 1;
        shader.stages[0].colorOp = 3;  // modulate
        shader.stages[0].colorArg1 = 2;  // texture
        shader.stages[0].colorArg2 = 1;  // diffuse
        shader.stages[0].alphaOp = 1;  // the texture's alpha
        shader.stages[0].alphaArg1 = 2;
    }
}

ZkmModel CrateModel(const std::string& texture, float half) {
    ZkmModel m;
    AddTexturedMaterial(m, texture);
    // The box must be built before WholePart on the node below, or the part would cover no
    // geometry.
    AddBox(m, {0, 0, 0}, {half, half, half});
    ZkmNode n;
    n.name = "Crate";
    CollisionBox(n, {-half, -half, -half}, {half, half, half});
    n.parts = {WholePart(m)};
    m.nodes = {n};
    // The two markers sit at the centres of the top face and the +x face, each with that face's
    // unit normal.
    m.markers = {{"Top", {0, half, 0}, {0, 1, 0}}, {"Side", {half, 0, 0}, {1, 0, 0}}};
    return m;
}

ZkmModel ArrowModel(const std::string& texture, std::vector<uint32_t>& texels) {
    // Model units: 30 long, the head 12 of it, 13 wide and 7 tall at its base; the shaft 2.5 by
    // 2.5. The head's base lies in the front half, so the wide end is the pointed one.
    constexpr float kTip = -16.0f, kHeadBase = -4.0f, kTail = 14.0f;
    constexpr float kHeadHalfWidth = 6.5f, kHeadHalfHeight = 3.5f, kShaftHalf = 1.25f;
    constexpr uint32_t kHead = 0xFFFFD028u, kShaft = 0xFFFF8418u;
    // Each face gets a kCell by kCell block of texels, laid out row by row across the texture. The
    // code makes ten faces: four head sides, the head's back, four shaft sides and the tail.
    constexpr int kCell = 4, kCellsPerRow = kArrowTextureSize / kCell;
    ZkmModel m;
    AddTexturedMaterial(m, texture);
    for (ZkmShader& shader : m.shaders) shader.lighting = 0;
    // Texels that no face claims stay opaque black.
    texels.assign(size_t(kArrowTextureSize * kArrowTextureSize), 0xFF000000u);
    int cells = 0;
    const Vector3 light = Vector3(0.3f, 1.0f, 0.1f).Normalized();
    // One flat face of three or four corners facing away from `inside`: a texture cell of its
    // own in the shade of its colour that its outward normal gets.
    auto face = [&](std::initializer_list<Vector3> corners, const Vector3& inside, uint32_t colour, float dim = 1.0f) {
        const Vector3* c = corners.begin();
        Vector3 n = Vector3::Cross(c[1] - c[0], c[2] - c[0]).Normalized();
        // Whether the cross product points out depends on corner order, so it is compared with the
        // direction from the inside point to a corner and negated if it points inward.
        if (Vector3::Dot(n, c[0] - inside) < 0.0f) n = n * -1.0f;
        // Shade is 0.5 for faces turned away from the light and up to 1 for faces pointing
        // straight at it. An upward face gives about 0.5 + 0.5 × 0.95 ≈ 0.98 before `dim`.
        const float shade = (0.5f + 0.5f * std::fmax(0.0f, Vector3::Dot(n, light))) * dim;
        const int cx = cells % kCellsPerRow, cy = cells / kCellsPerRow;
        ++cells;
        uint32_t argb = 0xFF000000u;
        // Red, green and blue are each scaled by the shade. Alpha is forced to fully opaque
        // whatever `colour` holds.
        for (int shift : {16, 8, 0}) argb |= uint32_t(float((colour >> shift) & 0xFF) * shade) << shift;
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x) texels[size_t((cy * kCell + y) * kArrowTextureSize + cx * kCell + x)] = argb;
        // All corners sample the centre of the face's cell, so the whole face reads one flat
        // colour and filtering never reaches a neighbouring cell.
        const float u = (float(cx * kCell) + kCell * 0.5f) / float(kArrowTextureSize);
        const float v = (float(cy * kCell) + kCell * 0.5f) / float(kArrowTextureSize);
        const uint32_t b = uint32_t(m.vertices.size());
        for (const Vector3& p : corners) m.vertices.push_back(Vertex(p, n, u, v));
        AddTriangle(m, b, b + 1, b + 2, n);
        if (corners.size() == 4) AddTriangle(m, b, b + 2, b + 3, n);
    };
    const float w = kHeadHalfWidth, h = kHeadHalfHeight, s = kShaftHalf;
    const Vector3 tip(0, 0, kTip), head(0, 0, (kTip + kHeadBase) * 0.5f), shaft(0, 0, (kHeadBase + kTail) * 0.5f);
    const Vector3 corner[4] = {{-w, -h, kHeadBase}, {w, -h, kHeadBase}, {w, h, kHeadBase}, {-w, h, kHeadBase}};
    // The head: four sloping sides meeting at the tip, and its back in shadow, so an arrow
    // pointing away shows a dark face and one pointing back bright sides meeting in a point.
    for (int i = 0; i < 4; ++i) face({tip, corner[i], corner[(i + 1) % 4]}, head, kHead);
    // The back faces +z, away from the head's middle. Its dot with the light is only about 0.1, so
    // with dim 0.55 its shade is roughly 0.3.
    face({corner[0], corner[1], corner[2], corner[3]}, head, kHead, 0.55f);
    // The shaft: a box from the head's back to the tail, its front hidden in the head.
    const Vector3 ring[4] = {{-s, -s, 0}, {s, -s, 0}, {s, s, 0}, {-s, s, 0}};
    for (int i = 0; i < 4; ++i) {
        const Vector3 p = ring[i], q = ring[(i + 1) % 4];
        face({p + Vector3(0, 0, kHeadBase), q + Vector3(0, 0, kHeadBase), q + Vector3(0, 0, kTail), p + Vector3(0, 0, kTail)}, shaft,
             kShaft);
    }
    // The tail end gets a cap. The front end at kHeadBase has none, since the head's back covers
    // it.
    face({ring[0] + Vector3(0, 0, kTail), ring[1] + Vector3(0, 0, kTail), ring[2] + Vector3(0, 0, kTail), ring[3] + Vector3(0, 0, kTail)},
         shaft, kShaft);
    SingleNode(m, "Arrow");
    return m;
}

ZkmModel WheelModel(const std::string& texture, int sides, float radius, float halfWidth) {
    ZkmModel m;
    AddTexturedMaterial(m, texture);
    for (int i = 0; i < sides; ++i) {
        // The axle lies along x. Around the rim, segment i spans angles a0 to a1 in the y-z plane,
        // and u runs from 0 to 1 once around so the texture wraps.
        const float a0 = TwoPi * float(i) / float(sides), a1 = TwoPi * float(i + 1) / float(sides);
        const Vector3 d0{0, std::cos(a0), std::sin(a0)}, d1{0, std::cos(a1), std::sin(a1)};
        const Vector3 mid = (d0 + d1).Normalized();
        const uint32_t b = uint32_t(m.vertices.size());
        const float u0 = float(i) / float(sides), u1 = float(i + 1) / float(sides);
        m.vertices.push_back(Vertex(Vector3(-halfWidth, 0, 0) + d0 * radius, d0, u0, 0));
        m.vertices.push_back(Vertex(Vector3(halfWidth, 0, 0) + d0 * radius, d0, u0, 1));
        m.vertices.push_back(Vertex(Vector3(halfWidth, 0, 0) + d1 * radius, d1, u1, 1));
        m.vertices.push_back(Vertex(Vector3(-halfWidth, 0, 0) + d1 * radius, d1, u1, 0));
        // `mid` only decides the winding. The vertices keep their own radial normals d0 and d1, so
        // the rim shades smoothly.
        AddTriangle(m, b, b + 1, b + 2, mid);
        AddTriangle(m, b, b + 2, b + 3, mid);
    }
    // One flat cap per side of the wheel. Each cap is a fan around a centre vertex, with sides + 1
    // vertices and uvs mapped onto a disc centred at (0.5, 0.5).
    for (float side : {-1.0f, 1.0f}) {
        const Vector3 n{side, 0, 0};
        const uint32_t centre = uint32_t(m.vertices.size());
        m.vertices.push_back(Vertex({side * halfWidth, 0, 0}, n, 0.5f, 0.5f));
        for (int i = 0; i < sides; ++i) {
            const float a = TwoPi * float(i) / float(sides);
            m.vertices.push_back(Vertex({side * halfWidth, radius * std::cos(a), radius * std::sin(a)}, n,
                                        0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)));
        }
        // The modulo joins the last triangle back to the first rim vertex, so the cap ring needs
        // no duplicate vertex.
        for (int i = 0; i < sides; ++i)
            AddTriangle(m, centre, centre + 1 + uint32_t(i), centre + 1 + uint32_t((i + 1) % sides), n);
    }
    ZkmNode n;
    n.name = "Wheel";
    n.flags = 0;  // grouped parts
    CollisionBox(n, {-halfWidth, -radius, -radius}, {halfWidth, radius, radius});
    ZkmGroup g;
    g.name = "Rim";
    g.parts = {WholePart(m)};
    n.groups = {g};
    m.nodes = {n};
    return m;
}

namespace {
// Boxes of the figure in bone order: hip, torso, head, left arm, right arm.
const Vector3 kFigureCentres[5] = {{0, 1.0f, 0}, {0, 1.6f, 0}, {0, 2.3f, 0}, {-0.5f, 1.65f, 0}, {0.5f, 1.65f, 0}};
const Vector3 kFigureHalves[5] = {{0.3f, 0.15f, 0.15f}, {0.35f, 0.45f, 0.2f}, {0.2f, 0.2f, 0.2f}, {0.1f, 0.4f, 0.1f},
                                  {0.1f, 0.4f, 0.1f}};
const char* const kFigureBones[5] = {"Hip", "Torso", "Head", "ArmL", "ArmR"};
const Vector3 kRightShoulder{0.5f, 2.05f, 0};
}  // namespace

ZkmModel FigureModel(const std::string& texture) {
    ZkmModel m;
    AddTexturedMaterial(m, texture);
    ZkmBone bones[5];
    for (int b = 0; b < 5; ++b) {
        bones[b].name = kFigureBones[b];
        const uint32_t first = AddBox(m, kFigureCentres[b], kFigureHalves[b]);
        // 24 is the vertex count AddBox appends per box (six sides of four). These indices tie
        // every vertex of that box to the bone.
        for (uint32_t v = 0; v < 24; ++v) bones[b].vertices.push_back(first + v);
    }
    // The torso's children must be set before the torso goes into the hip's list. The hip takes
    // the torso as it is at that point, so this order keeps the head and arms under it.
    bones[1].children = {bones[2], bones[3], bones[4]};
    bones[0].children = {bones[1]};
    ZkmNode n;
    n.name = "Figure";
    n.flags = ZkmNode::kDirect | ZkmNode::kBones;
    CollisionBox(n, {-0.6f, 0.85f, -0.2f}, {0.6f, 2.5f, 0.2f});
    n.parts = {WholePart(m)};
    n.bones = {bones[0]};
    m.nodes = {n};
    return m;
}

ZkaAnimation WaveAnimation(int keys, float duration) {
    ZkaAnimation a;
    a.bones.assign(std::begin(kFigureBones), std::end(kFigureBones));
    for (int k = 0; k < keys; ++k) {
        ZkaKey key;
        key.duration = duration;
        key.matrices.assign(5, Matrix4());
        // Up from hanging to raised and back: a half turn at the middle key.
        const float angle = Pi * std::sin(Pi * float(k) / float(keys));
        // Only index 4, the right arm, moves. Every other bone keeps a default-constructed matrix.
        key.matrices[4] = AboutPivot(kRightShoulder, Matrix4::RotationZ(angle));
        a.keys.push_back(key);
    }
    return a;
}

Vector3 PersonPoint(const Vector3& p) {
    constexpr float kScale = 7.2f;  // 2.5 units to 18
    constexpr float kDrop = 10.0f;
    // The head's top at y = 2.5 maps to 18 − 10 = 8, and the base y = 0 maps to −10.
    return {p.x * kScale, p.y * kScale - kDrop, p.z * kScale};
}

ZkmModel PersonModel(const std::string& texture) {
    ZkmModel m = FigureModel(texture);
    // Collision positions go through the same mapping, so the collision box still matches the
    // scaled mesh.
    for (ZkmVertex& v : m.vertices) v.position = PersonPoint(v.position);
    for (ZkmNode& n : m.nodes)
        for (Vector3& p : n.collisionPositions) p = PersonPoint(p);
    return m;
}

ZkmModel BallModel(const std::string& texture, float radius, int slices, int stacks) {
    ZkmModel m;
    AddTexturedMaterial(m, texture);
    m.materials[0].textures[1] = 0x10000;  // the environment cube
    ZkmShader& s = m.shaders[0];
    // Turns on stage 1 alongside stage 0, so the reflection added in stage 1 is used.
    s.stageMask = 3;
    s.stages[1].colorOp = 6;  // add the reflection
    s.stages[1].colorArg1 = 2;
    s.stages[1].colorArg2 = 0;
    // The grid holds (stacks + 1) × (slices + 1) vertices. The seam column is duplicated at phi =
    // 0 and 2π, so u can run from 0 to 1 without wrapping.
    for (int j = 0; j <= stacks; ++j) {
        const float theta = Pi * float(j) / float(stacks);
        for (int i = 0; i <= slices; ++i) {
            const float phi = TwoPi * float(i) / float(slices);
            const Vector3 d{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            m.vertices.push_back(Vertex(d * radius, d, float(i) / float(slices), float(j) / float(stacks)));
        }
    }
    const uint32_t row = uint32_t(slices) + 1;
    for (uint32_t j = 0; j < uint32_t(stacks); ++j)
        for (uint32_t i = 0; i < uint32_t(slices); ++i) {
            // a and b lie on ring j, and c and d lie below them on ring j + 1. For example, slices
            // = 16 gives row = 17, so with a = 0 the quad is 0, 1, 17, 18. The summed normals only
            // set the winding direction.
            const uint32_t a = j * row + i, b = a + 1, c = a + row, d = c + 1;
            const Vector3 out = (m.vertices[a].normal + m.vertices[b].normal + m.vertices[c].normal + m.vertices[d].normal);
            // Ring 0 and ring `stacks` each collapse to a single pole point. The triangle that
            // would have two corners there is skipped, because it has no area.
            if (j > 0) AddTriangle(m, a, b, d, out);
            if (j + 1 < uint32_t(stacks)) AddTriangle(m, a, d, c, out);
        }
    ZkmNode n;
    n.name = "Ball";
    CollisionBox(n, {-radius, -radius, -radius}, {radius, radius, radius});
    n.parts = {WholePart(m)};
    m.nodes = {n};
    return m;
}

ZkmModel GroundModel(const std::string& texture, int n, float size) {
    ZkmModel m;
    AddTexturedMaterial(m, texture);
    // n must be at least 2, since step divides by n − 1. For example, n = 3 and size = 10 give
    // step 5 and vertices at −5, 0 and 5 on each axis: 9 vertices and 24 indices.
    const float step = size / float(n - 1), origin = -0.5f * size;
    m.vertices.reserve(size_t(n) * size_t(n));
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
            m.vertices.push_back(Vertex({origin + step * float(x), 0, origin + step * float(z)}, {0, 1, 0},
                                        float(x) / float(n - 1), float(z) / float(n - 1)));
    m.indices.reserve(size_t(n - 1) * size_t(n - 1) * 6);
    for (uint32_t z = 0; z + 1 < uint32_t(n); ++z)
        for (uint32_t x = 0; x + 1 < uint32_t(n); ++x) {
            const uint32_t p00 = z * uint32_t(n) + x, p10 = p00 + 1, p01 = p00 + uint32_t(n), p11 = p01 + 1;
            // Split along the p00–p11 diagonal, wound so the up-facing grid faces +y.
            m.indices.insert(m.indices.end(), {p00, p01, p11, p00, p11, p10});
        }
    ZkmNode node;
    node.name = "Ground";
    const float h = 0.5f * size;
    // The collision surface is one flat square with the same extent as the visual grid, made of
    // two triangles.
    node.collisionPositions = {{-h, 0, -h}, {h, 0, -h}, {-h, 0, h}, {h, 0, h}};
    node.collisionIndices = {0, 2, 3, 0, 3, 1};
    node.parts = {WholePart(m)};
    m.nodes = {node};
    return m;
}

ZkmModel CurrencyModel(const std::string& texture) {
    // 16 across: at 800 x 600 it reads as a coin from a block away (about 15 pixels at 300
    // units). Its middle is 6 above the point the fare holds it at, so even at the bottom of its
    // bob it clears the head.
    ZkmModel m = BallModel(texture, 1.0f, 16, 8);
    // The unit ball becomes a disc 16 across in x and y and 3.2 thick in z. Its centre moves 6 up,
    // so y now spans −2 to 14.
    for (ZkmVertex& v : m.vertices)
        v.position = Vector3(v.position.x * 8.0f, v.position.y * 8.0f + 6.0f, v.position.z * 1.6f);
    // Setting stageMask to 1 below drops the reflection stage that BallModel added.
    m.materials[0].textures[1] = 0xFFFFFFFFu;  // no reflection
    ZkmShader& s = m.shaders[0];
    s.stageMask = 1;
    s.lighting = 0;
    // In the file's numbering: modulate (3) the texture (2) by the texture factor (4).
    s.stages[0].colorOp = 3;
    s.stages[0].colorArg1 = 2;
    s.stages[0].colorArg2 = 4;
    // Every part of every node is bound to slot 0, the only slot in the list.
    m.slots = {"Fader"};
    for (ZkmNode& n : m.nodes)
        for (ZkmPart& p : n.parts) p.slot = 0;
    return m;
}

}  // namespace tools
