// Shared by the floor module's own sources only.
#pragma once
#include "d3_services.h"
#include "ts.h"

// A texture reference of the floor given back, or one more taken.
inline void d3fl_ReleaseTex(tp_texture* t) {
  if (t && d3_Svc.ReleaseTexture) d3_Svc.ReleaseTexture(t);
}
inline void d3fl_AddRef(tp_texture* t) {
  if (!t) return;
  if (d3_Svc.AddTextureRef)
    d3_Svc.AddTextureRef(t);
  else
    ++t->refs;
}
