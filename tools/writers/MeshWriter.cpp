/*
 * Serialises a ZkmModel or a ZkaAnimation into its byte image and writes that image to disk
 * through WriteFileBytes from the ZKT writer. MeshBytes adds quaternion records, matrix records
 * and the "ZK2"-plus-version header on top of the shared Bytes appender. Each record goes through
 * MeshBytes in one pass, in the fixed order the format keeps. Every list is written as a 32-bit
 * count followed by its entries, and each node's flags decide which optional sections follow that
 * node.
 */
#include "tools/writers/MeshWriter.h"

#include <cstring>

#include "tools/writers/Bytes.h"
#include "tools/writers/ZktWriter.h"

namespace tools {
namespace {

// The mesh formats' own records over the shared appender.
class MeshBytes : public Bytes {
public:
    // Four floats in x, y, z, w order, with w last; node and group rotations both use this order.
    void Quat(const Quaternion& q) {
        F32(q.x);
        F32(q.y);
        F32(q.z);
        F32(q.w);
    }
    // Sixteen floats row by row over m.m, first row first, with no count written, so the shape of
    // m.m fixes the record size.
    void Matrix(const Matrix4& m) {
        for (const auto& row : m.m)
            for (float f : row) F32(f);
    }
    // Three magic bytes, then the 32-bit version; ZkmBytes and ZkaBytes both open with this
    // header, each passing its own version field.
    void Header(uint32_t version) {
        for (char c : {'Z', 'K', '2'}) U8(uint8_t(c));
        U32(version);
    }
};

// The direct and grouped forms differ only in the width of the parameter: one byte in a direct
// node, which keeps only the low byte, and four bytes in a group. Each range follows as four
// words: start index, index count, first vertex, vertex count.
void PutPart(MeshBytes& b, const ZkmPart& p, bool direct) {
    b.U32(p.material);
    b.U32(p.shader);
    b.U32(p.slot);
    if (direct) b.U8(uint8_t(p.parameter));
    else b.U32(uint32_t(p.parameter));
    b.U32(uint32_t(p.ranges.size()));
    for (const ZkmRange& r : p.ranges) {
        b.U32(r.startIndex);
        b.U32(r.indexCount);
        b.U32(r.firstVertex);
        b.U32(r.vertexCount);
    }
}

// Writes the tree depth first: a bone's name, its vertex list and its child count come before any
// child's record, so each child is nested inside its parent's record.
void PutBone(MeshBytes& b, const ZkmBone& bone) {
    b.String(bone.name);
    b.U32(uint32_t(bone.vertices.size()));
    for (uint32_t v : bone.vertices) b.U32(v);
    b.U32(uint32_t(bone.children.size()));
    for (const ZkmBone& child : bone.children) PutBone(b, child);
}

}  // namespace

// Each of the eight stages reads the texture-coordinate set of its own number, so stage 3 uses set
// 3. Only stage 0 has its colour and alpha ops and second arguments set to 1; the other stages
// keep their member defaults.
ZkmShader::ZkmShader() {
    for (int s = 0; s < 8; ++s) stages[s].texCoord = int8_t(s);
    stages[0].colorOp = stages[0].alphaOp = 1;
    stages[0].colorArg2 = stages[0].alphaArg2 = 1;
}

// The sections follow in a fixed order: textures, materials, shaders, slots, vertices, indices,
// nodes, then the optional markers.
std::vector<uint8_t> ZkmBytes(const ZkmModel& m) {
    MeshBytes b;
    b.Header(m.version);
    b.U32(uint32_t(m.textures.size()));
    for (const std::string& t : m.textures) b.String(t);
    b.U32(uint32_t(m.materials.size()));
    for (const ZkmMaterial& mat : m.materials) {
        // The ambient, emissive and texture arrays are written without counts, so their sizes are
        // part of the record layout.
        for (uint8_t c : mat.ambient) b.U8(c);
        b.F32(mat.power);
        for (uint8_t c : mat.emissive) b.U8(c);
        for (uint32_t t : mat.textures) b.U32(t);
        b.U32(mat.diffuseAlpha);
        b.U32(mat.specular);
    }
    b.U32(uint32_t(m.shaders.size()));
    for (const ZkmShader& s : m.shaders) {
        // Each shader is a 14-byte head followed by 8 bytes per stage; every enum field is
        // narrowed to its low byte.
        const uint8_t head[14] = {s.lighting, s.specular, s.zWrite, uint8_t(s.zFunc), s.zParam,
                                  uint8_t(s.stencilFail), uint8_t(s.stencilZFail), uint8_t(s.stencilPass),
                                  uint8_t(s.stencilFunc), uint8_t(s.alphaFunc), s.blend, uint8_t(s.srcBlend),
                                  uint8_t(s.dstBlend), s.stageMask};
        for (uint8_t v : head) b.U8(v);
        for (const ZkmStage& t : s.stages) {
            const uint8_t stage[8] = {uint8_t(t.colorOp), uint8_t(t.colorArg1), uint8_t(t.colorArg2), uint8_t(t.alphaOp),
                                      uint8_t(t.alphaArg1), uint8_t(t.alphaArg2), uint8_t(t.texCoord), t.useTextureMatrix};
            for (uint8_t v : stage) b.U8(v);
        }
    }
    b.U32(uint32_t(m.slots.size()));
    for (const std::string& s : m.slots) b.String(s);
    b.U32(uint32_t(m.vertices.size()));
    for (const ZkmVertex& v : m.vertices) {
        b.Vec(v.position);
        b.Vec(v.normal);
        // The two skipped words are written back unchanged, so the vertex record stays position,
        // normal, two words, then u and v.
        b.U32(v.skipped[0]);
        b.U32(v.skipped[1]);
        b.F32(v.u);
        b.F32(v.v);
    }
    b.U32(uint32_t(m.indices.size()));
    for (uint32_t i : m.indices) b.U32(i);
    b.U32(uint32_t(m.nodes.size()));
    for (const ZkmNode& n : m.nodes) {
        b.String(n.name);
        b.Vec(n.position);
        b.Quat(n.rotation);
        b.U32(n.flags);
        for (float f : n.values) b.F32(f);
        b.Matrix(n.matrix);
        for (float f : n.extra) b.F32(f);
        b.U32(uint32_t(n.collisionPositions.size()));
        for (const Vector3& p : n.collisionPositions) b.Vec(p);
        b.U32(uint32_t(n.collisionIndices.size()));
        for (uint32_t i : n.collisionIndices) b.U32(i);
        // kDirect picks either the parts list or the groups list; the other list is not written,
        // whatever it holds.
        if (n.flags & ZkmNode::kDirect) {
            b.U32(uint32_t(n.parts.size()));
            for (const ZkmPart& p : n.parts) PutPart(b, p, true);
        } else {
            b.U32(uint32_t(n.groups.size()));
            for (const ZkmGroup& g : n.groups) {
                b.String(g.name);
                b.Vec(g.position);
                b.Quat(g.rotation);
                b.U32(uint32_t(g.parts.size()));
                for (const ZkmPart& p : g.parts) PutPart(b, p, false);
            }
        }
        // Bones are written only when kBones is set; a node without that flag loses any bones in
        // its list.
        if (n.flags & ZkmNode::kBones) {
            b.U32(uint32_t(n.bones.size()));
            for (const ZkmBone& bone : n.bones) PutBone(b, bone);
        }
    }
    // When markerSection is false and there are no markers, the image ends after the nodes. When
    // markerSection is set with no markers, a single zero count is written.
    if (m.markerSection || !m.markers.empty()) {
        b.U32(uint32_t(m.markers.size()));
        for (const ZkmMarker& mk : m.markers) {
            b.String(mk.name);
            b.Vec(mk.first);
            b.Vec(mk.second);
        }
    }
    return std::move(b.out);
}

// Passes on WriteFileBytes's result, which is false when the file cannot be opened.
bool WriteZkm(const SharedString& path, const ZkmModel& model) { return WriteFileBytes(path, ZkmBytes(model)); }

// Header, then the bone names, then each key's duration and its matrices; no count precedes a
// key's matrices.
std::vector<uint8_t> ZkaBytes(const ZkaAnimation& a) {
    MeshBytes b;
    b.Header(a.version);
    b.U32(uint32_t(a.bones.size()));
    for (const std::string& s : a.bones) b.String(s);
    b.U32(uint32_t(a.keys.size()));
    for (const ZkaKey& k : a.keys) {
        b.F32(k.duration);
        for (const Matrix4& m : k.matrices) b.Matrix(m);
    }
    return std::move(b.out);
}

bool WriteZka(const SharedString& path, const ZkaAnimation& animation) {
    return WriteFileBytes(path, ZkaBytes(animation));
}

}  // namespace tools
