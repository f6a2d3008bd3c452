// The memory report of the current universe.
#include "d3_intern.h"
#include "d3_services.h"

// Temporary stubs until the functions are written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
int32_t d3_UniverseMemSize(int mask, int flags, int keep_marks) { return 0; }
bool d3_ObjectMemSize(tp_d3object* o, int flags, int32_t* out) { return false; }
int32_t d3sm_MemSize(tp_supermap* grid) { return 0; }
int32_t d3_FloorMemSize(tp_floor* floor, int clear_texture_marks) { return 0; }
#pragma GCC diagnostic pop
