// The quad tree over the ground plane (x, z) of a scene's mesh objects, and
// its culling: whole groups of objects outside the view are stamped as
// culled for the frame before the per-object test looks at them.
#include <algorithm>

#include "d3_intern.h"
#include "d3_services.h"
#include "m_alloc.h"

namespace {

tp_m_pool g_nodes = nullptr;
tp_m_pool g_entries = nullptr;
constexpr int kNodesPerBlock = 64;
constexpr int kEntriesPerBlock = 128;

d3_QuadNode* NewNode() {
  return static_cast<d3_QuadNode*>(m_pool_alloc(&g_nodes, sizeof(d3_QuadNode), kNodesPerBlock));
}

bool Append(d3_QuadNode* n, tp_d3object* o) {
  auto* e = static_cast<d3_QuadEntry*>(m_pool_alloc(&g_entries, sizeof(d3_QuadEntry), kEntriesPerBlock));
  if (!e) return false;
  e->obj = o;
  e->next = nullptr;
  if (n->last) n->last->next = e;
  else n->first = e;
  n->last = e;
  n->count++;
  return true;
}

void FreeEntries(d3_QuadNode* n) {
  for (d3_QuadEntry* e = n->first; e;) {
    d3_QuadEntry* next = e->next;
    m_pool_free(&g_entries, e);
    e = next;
  }
  n->first = n->last = nullptr;
  n->count = 0;
}

void FreeChildren(d3_QuadNode* n) {
  for (d3_QuadNode*& c : n->child) {
    d3_FreeQuadTree(c);
    c = nullptr;
  }
}

// An object goes into the tree when it has draw data with a model and the
// game marked it for the tree.
bool Qualifies(const tp_d3object* o) {
  return o->draw && o->draw->inst[0].stock && (o->flags_d & D3FD_QUADTREE);
}

struct Collect {
  d3_QuadNode* node;
  bool stamp;  // new entries start without a cull result
};

int8_t CollectVisit(tp_d3object* o, void* arg) {
  auto* c = static_cast<Collect*>(arg);
  if (Qualifies(o) && Append(c->node, o) && c->stamp) o->draw->frame_stamp = -1;
  return 1;
}

// The object's world box, computed from its model's corners and kept in the
// draw data. Without a usable instance the box is the object's origin.
void ComputeWorldBox(tp_d3object* o) {
  tp_objectdrawdata* d = o->draw;
  d3_CalcObjectMatrix(o, d3_ActiveCamera, 0);
  tp_meshinstance* mi = o->cur_inst ? o->cur_inst : &d->inst[0];
  const tp_vec* corners = d3_TransformBoxCorners(o, mi, &d->world);
  if (!corners) {
    d->box_min = d->box_max = tp_vec{d->world.m[12], d->world.m[13], d->world.m[14]};
    return;
  }
  d->box_min = d->box_max = corners[0];
  for (int i = 1; i < 8; ++i) {
    d->box_min.x = std::min(d->box_min.x, corners[i].x);
    d->box_min.y = std::min(d->box_min.y, corners[i].y);
    d->box_min.z = std::min(d->box_min.z, corners[i].z);
    d->box_max.x = std::max(d->box_max.x, corners[i].x);
    d->box_max.y = std::max(d->box_max.y, corners[i].y);
    d->box_max.z = std::max(d->box_max.z, corners[i].z);
  }
}

void Split(d3_QuadNode* n, int depth, int min_count, int max_depth) {
  if (!n->first) return;
  bool firstbox = true;
  for (d3_QuadEntry* e = n->first; e; e = e->next) {
    if (depth == 1) ComputeWorldBox(e->obj);
    const tp_objectdrawdata* d = e->obj->draw;
    const float lo[3] = {d->box_min.x, d->box_min.y, d->box_min.z};
    const float hi[3] = {d->box_max.x, d->box_max.y, d->box_max.z};
    for (int k = 0; k < 3; ++k) {
      n->min[k] = firstbox ? lo[k] : std::min(n->min[k], lo[k]);
      n->max[k] = firstbox ? hi[k] : std::max(n->max[k], hi[k]);
    }
    firstbox = false;
  }
  if (depth >= max_depth || n->count <= min_count) return;

  const float mx = (n->min[0] + n->max[0]) / 2, mz = (n->min[2] + n->max[2]) / 2;
  // (low x, low z), (high x, low z), (high x, high z), (low x, high z)
  const float qx[4][2] = {{n->min[0], mx}, {mx, n->max[0]}, {mx, n->max[0]}, {n->min[0], mx}};
  const float qz[4][2] = {{n->min[2], mz}, {n->min[2], mz}, {mz, n->max[2]}, {mz, n->max[2]}};
  for (int q = 0; q < 4; ++q) {
    d3_QuadNode* c = nullptr;
    for (d3_QuadEntry* e = n->first; e; e = e->next) {
      const tp_objectdrawdata* d = e->obj->draw;
      if (d->box_min.x > qx[q][1] || d->box_max.x < qx[q][0] || d->box_min.z > qz[q][1] || d->box_max.z < qz[q][0])
        continue;
      if (!c && !(c = NewNode())) break;
      Append(c, e->obj);
    }
    n->child[q] = c;
  }
  // A split separates nothing when every child holds all of the node's
  // objects. (Children that merely hold equal shares, such as 2, 2, 2, 2 of
  // eight objects, do separate them and are kept.)
  bool separates = false;
  for (const d3_QuadNode* c : n->child)
    if (c && c->count < n->count) separates = true;
  if (!separates) {
    FreeChildren(n);
    return;
  }
  for (d3_QuadNode* c : n->child)
    if (c) Split(c, depth + 1, min_count, max_depth);
}

void Stamp(const d3_QuadNode* n, int frame) {
  for (const d3_QuadEntry* e = n->first; e; e = e->next)
    if (e->obj->draw) e->obj->draw->frame_stamp = frame;
}

// Takes the object's entry out of the node and, where it was found, out of
// the children; children left without objects are freed.
void RemoveFrom(d3_QuadNode* n, const tp_d3object* o) {
  d3_QuadEntry* prev = nullptr;
  d3_QuadEntry* e = n->first;
  while (e && e->obj != o) {
    prev = e;
    e = e->next;
  }
  if (!e) return;
  if (prev) prev->next = e->next;
  else n->first = e->next;
  if (n->last == e) n->last = prev;
  n->count--;
  m_pool_free(&g_entries, e);
  for (d3_QuadNode*& c : n->child) {
    if (!c) continue;
    RemoveFrom(c, o);
    if (c->count == 0) {
      d3_FreeQuadTree(c);
      c = nullptr;
    }
  }
}

struct Removal {
  d3_QuadNode* root;
};

int8_t RemoveVisit(tp_d3object* o, void* arg) {
  RemoveFrom(static_cast<Removal*>(arg)->root, o);
  o->flags_d &= static_cast<uint8_t>(~D3FD_QUADTREE);
  return 1;
}

}  // namespace

d3_QuadNode* d3_BuildQuadTree(tp_d3object* start, int mask, int min_count, int max_depth) {
  d3_QuadNode* root = NewNode();
  if (!root) return nullptr;
  root->mask = mask;
  root->min_count = min_count;
  root->max_depth = max_depth;
  Collect c{root, false};
  d3_VisitObjects(d3_Universe, start, mask, CollectVisit, &c);
  Split(root, 1, min_count, max_depth);
  if (root->count == 0) {
    d3_FreeQuadTree(root);
    return nullptr;
  }
  for (d3_QuadEntry* e = root->first; e; e = e->next) e->obj->draw->frame_stamp = -1;
  return root;
}

void d3_CullQuadTree(d3_QuadNode* node, tp_d3object* camera, int frame) {
  if (!node || !camera) return;
  tp_vec corner[8];
  for (int i = 0; i < 8; ++i) {
    const tp_vec w{(i & 1) ? node->max[0] : node->min[0], (i & 2) ? node->max[1] : node->min[1],
                   (i & 4) ? node->max[2] : node->min[2]};
    const tp_vec p{w.x - camera->pos.x, w.y - camera->pos.y, w.z - camera->pos.z};
    const float* m = camera->rot.m;
    corner[i] = tp_vec{p.x * m[0] + p.y * m[4] + p.z * m[8], p.x * m[1] + p.y * m[5] + p.z * m[9],
                       p.x * m[2] + p.y * m[6] + p.z * m[10]};
  }
  const uint8_t bits = d3_ClipBox(corner, nullptr, nullptr);
  if (bits & 0x40) {
    Stamp(node, frame);
  } else if (bits & 0x3F) {
    for (d3_QuadNode* c : node->child) d3_CullQuadTree(c, camera, frame);
  }
}

bool d3_QuadTreeRemove(tp_d3object* o, d3_QuadNode* root) {
  if (!o || !root) return false;
  Removal r{root};
  return d3_VisitObjects(d3_Universe, o, root->mask | D3M_HIDDEN | D3M_NOSIBLINGS, RemoveVisit, &r);
}

void d3_RebuildQuadTree(tp_d3object* start, d3_QuadNode* root) {
  if (!root) return;
  FreeChildren(root);
  if (start) {
    Collect c{root, true};
    d3_VisitObjects(d3_Universe, start, root->mask | D3M_NOSIBLINGS, CollectVisit, &c);
  }
  Split(root, 1, root->min_count, root->max_depth);
}

void d3_FreeQuadTree(d3_QuadNode* node) {
  if (!node) return;
  FreeChildren(node);
  FreeEntries(node);
  m_pool_free(&g_nodes, node);
}
