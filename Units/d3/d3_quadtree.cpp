// The quad tree over the ground plane and its culling.
#include "d3_intern.h"
#include "d3_services.h"

// Temporary stubs until the functions are written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
d3_QuadNode* d3_BuildQuadTree(tp_d3object* start, int mask, int min_count, int max_depth) { return nullptr; }
void d3_CullQuadTree(d3_QuadNode* node, tp_d3object* camera, int frame) {  }
bool d3_QuadTreeRemove(tp_d3object* o, d3_QuadNode* root) { return false; }
void d3_RebuildQuadTree(tp_d3object* start, d3_QuadNode* root) {  }
void d3_FreeQuadTree(d3_QuadNode* node) {  }
#pragma GCC diagnostic pop
