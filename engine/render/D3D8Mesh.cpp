/*
 * Base behaviour shared by the facility's meshes. A mesh built or copied with a facility registers
 * itself there, so the facility can later delete it or make it drop its device objects, and
 * LeaveLists takes it off the facility's and the mesh factory's lists again. TakeRecord fills
 * nodes, shader slots and markers from a loaded record, MakeItem turns one record part into a draw
 * item with a shared material and pass set, and RenderItems draws those items through the geometry
 * renderer. InertMesh keeps only the record's data and bounds, with no facility.
 */
#include "engine/render/Mesh.h"

#include <algorithm>

#include "engine/core/Debugger.h"
#include "engine/render/D3D8GeomRenderer.h"
#include "engine/render/D3D8RenderFacility.h"
#include "engine/render/MatrixStack.h"
#include "engine/render/MeshFactory.h"

// A mesh without a facility, such as InertMesh, is never registered; the bounds start empty.
D3D8Mesh::D3D8Mesh(D3D8RenderFacility* facility) : facility_(facility) {
    bounds.Clear();
    if (facility_) facility_->AddLiveMesh(this);
}

// The copy registers itself separately, so the facility tracks source and clone alike; substitute
// shader variables are not copied, so the copy starts without any.
D3D8Mesh::D3D8Mesh(const D3D8Mesh& other)
    : Renderable(other),
      shaderVarsSlots(other.shaderVarsSlots),
      nodes(other.nodes),
      markers(other.markers),
      bounds(other.bounds),
      facility_(other.facility_) {
    if (facility_) facility_->AddLiveMesh(this);
}

D3D8Mesh::~D3D8Mesh() { LeaveLists(); }

void D3D8Mesh::LeaveLists() {
    // Whoever deletes a mesh, nothing keeps a pointer to it.
    if (!listed_) return;
    // Clearing the flag first makes a second call return at once, so an explicit call followed by
    // the destructor's unlists only once.
    listed_ = false;
    if (facility_) facility_->ForgetMesh(this);
    MeshFactory::ForgetMesh(this);
}

// Runs the call at once on the device thread; from any other thread it is handed over and this
// thread waits for it.
void D3D8Mesh::OnDevice(const std::function<void()>& call) {
    if (OnDeviceThread()) call();
    else RunOnDeviceThread(call);
}

// Looks first for a slot of that name that has variables, then for a substitute made earlier under
// the name, and only then makes a new one. A name missing twice gets the same substitute back, and
// its address holds as the vector grows because each is held by a unique_ptr.
ShaderVariables* D3D8Mesh::GetShaderVars(const SharedString& name) {
    for (const ShaderVarsSlot& slot : shaderVarsSlots)
        if (slot.name == name && slot.vars) return slot.vars.get();
    for (auto& [missing, vars] : substitutes_)
        if (missing == name) return vars.get();
    Debugger::Instance().Log(1, "MESH: Creating substitute shadervars for '%s' to prevent crash. NOT FUNCTIONAL!", name.c_str());
    auto vars = std::make_unique<ShaderVariables>();
    vars->textureFactor = 0xFFFFFFFFu;
    substitutes_.emplace_back(name, std::move(vars));
    return substitutes_.back().second.get();
}

// A static empty vector stands in when there are no nodes, so the returned reference stays valid.
const std::vector<Vector3>& D3D8Mesh::Positions() const {
    static const std::vector<Vector3> none;
    return nodes.empty() ? none : nodes.front().collisionPositions;
}

bool D3D8Mesh::MadeBy(const RenderFacility* renderer) const {
    return static_cast<const RenderFacility*>(facility_) == renderer;
}

// Compares squared lengths and takes one square root at the end: points (3,4,0) and (1,0,0) give
// 25 and 1, so 5. No positions give 0.
float D3D8Mesh::Radius() const {
    float longest = 0.0f;
    for (const Vector3& p : Positions()) longest = std::max(longest, p.LengthSquared());
    return Sqrt(longest);
}

// With allFields false only the collision data is taken and the shader slots and markers keep what
// they had; the nodes are replaced either way.
void D3D8Mesh::TakeRecord(const MeshRecord& record, bool allFields) {
    nodes.clear();
    nodes.reserve(record.nodes.size());
    for (const MeshNode& n : record.nodes) {
        D3D8MeshNode node;
        if (allFields) {
            node.name = n.name;
            node.position = n.position;
            node.rotation = n.rotation;
            node.flags = n.flags;
            std::copy(std::begin(n.values), std::end(n.values), node.values);
            node.boneTrees.assign(n.boneTrees.begin(), n.boneTrees.end());
        }
        node.collisionPositions.assign(n.collisionPositions.begin(), n.collisionPositions.end());
        node.collisionIndices.assign(n.collisionIndices.begin(), n.collisionIndices.end());
        nodes.push_back(std::move(node));
    }
    if (nodes.empty()) nodes.emplace_back();  // every mesh has a first node
    if (allFields) {
        shaderVarsSlots.assign(record.slots.begin(), record.slots.end());
        markers.assign(record.markers.begin(), record.markers.end());
    }
}

MeshDrawItem D3D8Mesh::MakeItem(const MeshRecord& record, const MeshPart& part, const VertexBufferObject* vb,
                                const IndexBufferObject* ib) {
    MeshDrawItem item;
    item.vertexBuffer = vb;
    item.indexBuffer = ib;
    item.material = facility_->AddMaterial(record.materials[part.material]);
    item.shader = facility_->AddShader(record.shaders[part.shader]);
    item.shaderVars = part.shaderVars;
    item.ranges.assign(part.ranges.begin(), part.ranges.end());
    return item;
}

// The pass set is applied before the draw states, since ApplyDrawStates reads the current pass set
// to choose which stages get texture matrices.
void D3D8Mesh::RenderItems() {
    if (!facility_) return;
    D3D8GeomRenderer* geometry = facility_->GetGeomRenderer();
    if (!geometry) return;
    for (const D3D8MeshNode& node : nodes) {
        for (const MeshDrawItem& item : node.items) {
            facility_->ApplyMaterial(item.material);
            facility_->ApplyShaderPass(item.shader);
            facility_->ApplyDrawStates(item.shaderVars.get());
            geometry->DrawMesh(item.vertexBuffer, item.indexBuffer, item.ranges);
        }
    }
}

InertMesh::InertMesh(const MeshRecord& record) : D3D8Mesh(nullptr) {
    TakeRecord(record, true);
    const std::vector<Vector3>& p = Positions();
    bounds = BoundingBox::FromPoints(p.data(), 0, int32_t(p.size()));
}

// The push and pop keep the local matrix to this one mesh's draw.
void RenderMeshAt(MatrixStack& stack, D3D8Mesh* mesh, const Matrix4& local) {
    if (!mesh) return;
    stack.Push();
    stack.PreMultiply(local);
    mesh->Render();
    stack.Pop();
}
