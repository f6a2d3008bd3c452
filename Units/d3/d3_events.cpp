// Object and scene events.
#include "d3_intern.h"
#include "d3_services.h"

// Temporary stubs until the functions are written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
d3e_Resolver d3e_EventResolver{};
bool RegisterEvent(tp_d3object* o, int code, d3e_Handler handler, const char* text) { return false; }
bool RegisterSceneEvent(tp_universe* u, int code, d3e_Handler handler, const char* text) { return false; }
int d3e_EventCode(const char* name) { return 0; }
const char* d3e_EventName(int code) { return nullptr; }
void d3e_WriteEvents(t_vfs_file* f, const d3e_EventTable* table) {  }
void d3e_ReadObjectEvents(t_vfs_file* f, tp_d3object* o) {  }
void d3e_ReadSceneEvents(t_vfs_file* f) {  }
void d3e_FreeEvents(d3e_EventTable** table) {  }
int d3e_DefaultHandler(void* target, int code, const char* text, int arg) { return 0; }
d3e_Handler d3e_DefaultResolver(void* target, int code, const char* text) { return 0; }
#pragma GCC diagnostic pop
