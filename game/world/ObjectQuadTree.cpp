/*
 * Keeps the block tree. The constructor makes one unbounded root, and Create lays every block out
 * in one array, with each parent's four children stored next to each other, then places the
 * existing items again. An item flagged Culled is linked into the deepest block whose x/z bounds
 * hold its box; any other item stays in the root. Each link raises the counts of all ancestors and
 * widens their heights. Update runs the update list, Cull fills the opaque and transparent lists
 * from visible blocks, and the draw methods only walk those lists, so Cull must come before
 * drawing. Remove nulls its entries in the draw lists instead of erasing them.
 */
#include "game/world/ObjectQuadTree.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Camera.h"

namespace {
// An item is on the update list exactly when one of these flags is set, so Add, Remove and
// SetItemFlags must all test this same mask.
constexpr uint32_t OnUpdateList = QuadTreeItem::UpdateEachFrame | QuadTreeItem::ReplaceEachFrame;

struct ItemBox {
    float minX, maxX, minZ, maxZ, minY, maxY;
};
// Turns centre and half extents into min and max per axis. x and z choose the block; y only widens
// block heights.
ItemBox BoxOf(const QuadTreeItem* item) {
    BoundingBox b;
    item->GetBounds(b);
    return {b.centre.x - b.halfExtents.x, b.centre.x + b.halfExtents.x, b.centre.z - b.halfExtents.z,
            b.centre.z + b.halfExtents.z, b.centre.y - b.halfExtents.y, b.centre.y + b.halfExtents.y};
}
} // namespace

// Before Create, the root spans ±1e30 with no children, so every item lands in it.
ObjectQuadTree::ObjectQuadTree() {
    blocks_.resize(1);
    QuadTreeBlock& root = blocks_[0];
    root.minX = root.minZ = -1e30f;
    root.maxX = root.maxZ = 1e30f;
}

ObjectQuadTree::~ObjectQuadTree() = default;

int32_t ObjectQuadTree::Create(const Vector3& centre, const Vector3& extents, int32_t depth) {
    // A depth of 10 already means (4^11 − 1) / 3 = 1,398,101 blocks.
    depth = std::clamp(depth, 0, 10);
    // Items already in the tree are taken out and placed again in the new blocks.
    std::vector<QuadTreeItem*> items;
    // Collected before assign destroys the blocks whose lists this walks.
    for (QuadTreeBlock& b : blocks_)
        for (QuadTreeItem* it = b.first; it; it = it->nextInBlock) items.push_back(it);
    size_t total = 0;
    // Depth 2 gives 1 + 4 + 16 = 21 blocks.
    for (int32_t i = 0, n = 1; i <= depth; ++i, n *= 4) total += size_t(n);
    blocks_.assign(total, QuadTreeBlock{});
    // Slot 0 is the root. Each non-leaf block takes the next four slots, depth first, so the
    // cursor ends exactly at total. At depth 1 the children are slots 1 to 4 and the cursor ends
    // at 5.
    size_t cursor = 1;
    BuildBlock(blocks_[0], centre, extents, nullptr, depth, cursor);
    for (QuadTreeItem* it : items) {
        // The old blocks are gone, so the stale pointers are cleared rather than unlinked. Counts
        // and heights start fresh in the new blocks.
        it->nextInBlock = nullptr;
        it->block = nullptr;
        if (it->itemFlags & QuadTreeItem::Culled) Place(it);
        else LinkRoot(it);
    }
    return int32_t(total);
}

void ObjectQuadTree::BuildBlock(QuadTreeBlock& block, const Vector3& c, const Vector3& e, QuadTreeBlock* parent,
                                int32_t depth, size_t& cursor) {
    block.minX = c.x - e.x;
    block.maxX = c.x + e.x;
    block.minZ = c.z - e.z;
    block.maxZ = c.z + e.z;
    block.first = nullptr;
    block.count = 0;
    block.parent = parent;
    block.children = nullptr;
    // A depth below 1 makes a leaf.
    if (depth < 1) return;
    QuadTreeBlock* children = &blocks_[cursor];
    cursor += 4;
    block.children = children;
    const Vector3 half(e.x * 0.5f, e.y, e.z * 0.5f);
    // All four children are taken from the cursor before any of them takes its own. Each is
    // built from its own centre (not one recomputed from its bounds, which may differ by a bit).
    Vector3 centres[4];
    // Child 2i + j: i picks the x half and j the z half, so child 3 is high x, high z. For minX 0
    // and e.x 10, the child centres in x are 5 and 15.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            centres[2 * i + j] = Vector3(block.minX + half.x + float(i) * e.x, c.y, block.minZ + half.z + float(j) * e.z);
    for (int k = 0; k < 4; ++k) BuildBlock(children[k], centres[k], half, &block, depth - 1, cursor);
}

// Descends into the first child that holds the whole box. A box that straddles a split, or touches
// a child's exclusive upper bound, stays in the parent.
QuadTreeBlock* ObjectQuadTree::SearchDown(QuadTreeBlock* from, float minX, float maxX, float minZ, float maxZ) {
    for (;;) {
        QuadTreeBlock* next = nullptr;
        if (from->children)
            for (int i = 0; i < 4; ++i)
                if (from->children[i].Holds(minX, maxX, minZ, maxZ)) {
                    next = &from->children[i];
                    break;
                }
        if (!next) return from;
        from = next;
    }
}

// Climbs to the nearest ancestor that holds the box. If none does, for example a box outside
// Create's extents, it falls back to the root, then descends.
QuadTreeBlock* ObjectQuadTree::FindBlock(QuadTreeBlock* start, float minX, float maxX, float minZ, float maxZ) {
    QuadTreeBlock* b = start;
    while (b && !b->Holds(minX, maxX, minZ, maxZ)) b = b->parent;
    if (!b) b = &blocks_[0];
    return SearchDown(b, minX, maxX, minZ, maxZ);
}

void ObjectQuadTree::WidenHeights(QuadTreeBlock* block, float minY, float maxY) {
    // A block's heights hold those of every block below it: the first that already holds these
    // needs no widening, nor do its ancestors.
    for (QuadTreeBlock* b = block; b; b = b->parent) {
        if (b->minY <= minY && maxY <= b->maxY) break;
        b->minY = std::min(b->minY, minY);
        b->maxY = std::max(b->maxY, maxY);
    }
}

void ObjectQuadTree::KeepHeights(QuadTreeItem* item, float minY, float maxY) {
    // A fast path on the cached heights. Block heights only grow, so a stale cache is only too
    // small, which just costs the walk below.
    if (item->placedMinY_ <= minY && maxY <= item->placedMaxY_) return;
    QuadTreeBlock* block = item->block;
    WidenHeights(block, minY, maxY);
    item->placedMinY_ = block->minY;
    item->placedMaxY_ = block->maxY;
}

void ObjectQuadTree::LinkItem(QuadTreeBlock* block, QuadTreeItem* item, float minY, float maxY) {
    // Pushed at the head, so the list runs newest first.
    item->nextInBlock = block->first;
    block->first = item;
    item->block = block;
    // Every ancestor counts the item, and CollectVisible relies on this to skip empty subtrees.
    for (QuadTreeBlock* b = block; b; b = b->parent) ++b->count;
    WidenHeights(block, minY, maxY);
    item->placedMinY_ = block->minY;
    item->placedMaxY_ = block->maxY;
    // These copies let Replace decide without touching the blocks. They stay valid because blocks
    // never move or resize after Create.
    auto boundsOf = [](const QuadTreeBlock& b) { return QuadTreeBounds{b.minX, b.maxX, b.minZ, b.maxZ}; };
    item->placedIn_ = boundsOf(*block);
    item->placedInLeaf_ = block->children == nullptr;
    if (block->children)
        for (int i = 0; i < 4; ++i) item->placedChildren_[i] = boundsOf(block->children[i]);
}

void ObjectQuadTree::UnlinkItem(QuadTreeItem* item) {
    QuadTreeBlock* block = item->block;
    if (!block) return;
    // Walking pointer-to-link removes the head and a middle item alike.
    for (QuadTreeItem** link = &block->first; *link; link = &(*link)->nextInBlock)
        if (*link == item) {
            *link = item->nextInBlock;
            break;
        }
    item->nextInBlock = nullptr;
    item->block = nullptr;
    // Heights are left as they were; they never narrow.
    for (QuadTreeBlock* b = block; b; b = b->parent) --b->count;
}

void ObjectQuadTree::Place(QuadTreeItem* item) {
    const ItemBox box = BoxOf(item);
    LinkItem(FindBlock(&blocks_[0], box.minX, box.maxX, box.minZ, box.maxZ), item, box.minY, box.maxY);
}

void ObjectQuadTree::LinkRoot(QuadTreeItem* item) {
    const ItemBox box = BoxOf(item);
    LinkItem(&blocks_[0], item, box.minY, box.maxY);
}

void ObjectQuadTree::Replace(QuadTreeItem* item) {
    QuadTreeBlock* current = item->block;
    if (!current) return;
    const ItemBox box = BoxOf(item);
    QuadTreeBlock* target;
    // The box still fits the current block, so it can only stay there or move down.
    if (item->placedIn_.Holds(box.minX, box.maxX, box.minZ, box.maxZ)) {
        // SearchDown from the current block, its first step taken on the copies.
        int child = -1;
        if (!item->placedInLeaf_)
            for (int i = 0; i < 4 && child < 0; ++i)
                if (item->placedChildren_[i].Holds(box.minX, box.maxX, box.minZ, box.maxZ)) child = i;
        if (child < 0) { // it stays where it is
            KeepHeights(item, box.minY, box.maxY);
            return;
        }
        // This child holds the same bounds as the cached copy that was just tested.
        target = SearchDown(&current->children[child], box.minX, box.maxX, box.minZ, box.maxZ);
    } else if (current->parent) target = FindBlock(current->parent, box.minX, box.maxX, box.minZ, box.maxZ);
    else target = current; // a root that no longer holds the box keeps the item
    if (target == current) {
        KeepHeights(item, box.minY, box.maxY);
        return;
    }
    UnlinkItem(item);
    LinkItem(target, item, box.minY, box.maxY);
}

void ObjectQuadTree::Add(QuadTreeItem* item) {
    if (!item) return;
    // The update list is joined first; OnAdded runs last and sees the item already linked.
    if (item->itemFlags & OnUpdateList) updateList_.push_back(item);
    if (item->itemFlags & QuadTreeItem::Culled) Place(item);
    else LinkRoot(item);
    item->OnAdded(*this);
}

void ObjectQuadTree::RemoveFromUpdateList(QuadTreeItem* item) {
    auto it = std::find(updateList_.begin(), updateList_.end(), item);
    if (it != updateList_.end()) updateList_.erase(it);
}

void ObjectQuadTree::Remove(QuadTreeItem* item) {
    // An item without a block is taken as not in the tree.
    if (!item || !item->block) return;
    // The hook runs while the item is still linked.
    item->OnRemoved(*this);
    UnlinkItem(item);
    if (item->itemFlags & OnUpdateList) RemoveFromUpdateList(item);
    // A removed item must not be drawn from lists collected before it left.
    std::replace(opaque_.begin(), opaque_.end(), item, static_cast<QuadTreeItem*>(nullptr));
    std::replace(transparent_.begin(), transparent_.end(), item, static_cast<QuadTreeItem*>(nullptr));
}

void ObjectQuadTree::SetItemFlags(QuadTreeItem* item, uint32_t flags) {
    if (!item) return;
    const bool was = (item->itemFlags & OnUpdateList) != 0;
    const bool now = (flags & OnUpdateList) != 0;
    // The list is only kept for items in the tree; Add pushes an unlinked item later by its flags.
    if (item->block) {
        if (!was && now) updateList_.push_back(item);
        else if (was && !now) RemoveFromUpdateList(item);
    }
    item->itemFlags = flags;
}

void ObjectQuadTree::ItemMoved(QuadTreeItem* item) {
    if (item && item->block) Replace(item);
}

void ObjectQuadTree::Update(const Camera* camera, float dt) {
    // An index loop, because updates may add or remove items and reallocate the list.
    for (size_t i = 0; i < updateList_.size();) {
        QuadTreeItem* item = updateList_[i];
        bool moved = false;
        if (item->itemFlags & QuadTreeItem::UpdateEachFrame) {
            item->Update(*this, camera, dt);
            moved = (item->itemFlags & QuadTreeItem::Moved) != 0; // the tree leaves Moved set
        }
        if (item->block && ((item->itemFlags & QuadTreeItem::ReplaceEachFrame) || moved)) Replace(item);
        // An item that took itself off the list during its update leaves its place to the next.
        if (i < updateList_.size() && updateList_[i] == item) ++i;
    }
}

bool ObjectQuadTree::IsVisible(const QuadTreeBlock& block, const Camera& camera) {
    // The block's box reaches as high and as low as its items do: a camera high over the city
    // and looking down sees the streets far below its own height.
    if (!(block.minY <= block.maxY)) return false;
    const float hx = (block.maxX - block.minX) * 0.5f, hz = (block.maxZ - block.minZ) * 0.5f;
    const float hy = (block.maxY - block.minY) * 0.5f;
    const float cx = block.minX + hx, cz = block.minZ + hz, cy = block.minY + hy;
    for (int p = 0; p < 4; ++p) {
        const Plane& pl = camera.planes[p];
        // r is the box's projected radius on the plane normal and s the signed distance of its
        // centre. The box is wholly behind the plane when s <= −r. With hx 10 and normal (1,0,0),
        // s = −10 culls and s = −9.9 keeps. Only four planes are tested.
        const float r = std::fabs(hx * pl.n.x) + std::fabs(hy * pl.n.y) + std::fabs(hz * pl.n.z);
        const float s = pl.n.x * cx + pl.n.y * cy + pl.n.z * cz - pl.d;
        if (s <= -r) return false;
    }
    return true;
}

void ObjectQuadTree::CollectVisible(QuadTreeBlock* block, const Camera& camera) {
    // The root itself is never tested; Cull lists it unconditionally.
    if (!block->children) return;
    for (int i = 0; i < 4; ++i) {
        QuadTreeBlock* child = &block->children[i];
        if (child->count == 0 || !IsVisible(*child, camera)) continue;
        // Only blocks with items of their own are listed, but the descent continues either way.
        if (child->first) visible_.push_back(child);
        CollectVisible(child, camera);
    }
}

void ObjectQuadTree::Cull(const Camera& camera) {
    // Raised before any item's Cull runs, so items see the new pass.
    ++cullPass_;
    opaque_.clear();
    transparent_.clear();
    visible_.clear();
    visible_.push_back(&blocks_[0]);
    CollectVisible(&blocks_[0], camera);
    for (QuadTreeBlock* block : visible_)
        for (QuadTreeItem* item = block->first; item; item = item->nextInBlock) {
            if (!(item->itemFlags & QuadTreeItem::Culled)) continue;
            // An item's Cull may draw or list things itself; TreeDrawn decides whether the tree
            // lists it too.
            if (!item->Cull(*this, camera) || !(item->itemFlags & QuadTreeItem::TreeDrawn)) continue;
            if (item->itemFlags & QuadTreeItem::Transparent) transparent_.push_back(item);
            else opaque_.push_back(item);
        }
}

void ObjectQuadTree::DrawOpaque(const Camera& camera) {
    // Entries nulled by Remove are skipped.
    for (QuadTreeItem* item : opaque_)
        if (item) item->Draw(*this, camera);
}

void ObjectQuadTree::DrawTransparent(const Camera& camera) {
    const size_t n = transparent_.size();
    // Member buffers are reused, which avoids allocating every frame.
    drawn_.assign(n, 0);
    distances_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Null entries get distance 0 and are chosen like any other entry but not drawn.
        distances_[i] = 0.0f;
        if (!transparent_[i]) continue;
        BoundingBox b;
        transparent_[i]->GetBounds(b);
        distances_[i] = (b.centre - camera.position).LengthSquared();
    }
    // A selection sort, n rounds of n. The strict > keeps the earlier entry on ties: distances 4,
    // 9, 9 draw as indices 1, 2, 0.
    for (size_t round = 0; round < n; ++round) {
        size_t best = n;
        float bestD = -1.0f;
        for (size_t i = 0; i < n; ++i) {
            if (drawn_[i]) continue;
            const float d = distances_[i];
            if (best == n || d > bestD) {
                best = i;
                bestD = d;
            }
        }
        drawn_[best] = 1;
        if (transparent_[best]) transparent_[best]->Draw(*this, camera);
    }
}
