// Stock objects: the model cache and attaching models to objects.
#include "d3_intern.h"
#include "d3_services.h"

// Temporary stubs until the functions are written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
tp_stockobject* d3_FindStockObject(const char* name) { return nullptr; }
tp_stockobject* d3_AddStockObject(tp_stockobject* s) { return nullptr; }
tp_stockobject* d3_LoadStockModel(const char* model, const char* stock) { return nullptr; }
tp_stockobject* d3_LoadStockObject(const char* model, const char* stock) { return nullptr; }
void d3_ReleaseStockObject(tp_stockobject* s) {  }
void DeleteStockObject(tp_stockobject* s) {  }
void d3_AttachModel(tp_d3object* o, tp_meshinstance* mi, const char* name) {  }
int d3_AttachStockObject(tp_d3object* o, tp_meshinstance* mi, const char* stock) { return 0; }
float d3_StockRadius(tp_d3object* o, tp_meshinstance* mi) { return 0; }
void d3_ReleaseAllStockObjects(void) {  }
#pragma GCC diagnostic pop
