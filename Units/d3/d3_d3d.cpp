// The device layer: initial states, viewport and projection, scenes, the
// per-material state switch, textures.
#include "d3_intern.h"
#include "d3_services.h"

// Temporary stubs until the functions are written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
uint8_t d3d_DetailOptions[8]{};
int d3d_TextureQuality{};
int d3d_MirrorCull{};
int d3d_WBuffer{};
float d3d_MaterialColour[3]{};
void d3d_SetDeviceStates(const uint8_t* options) {  }
void d3d_SetViewportProjection(float fov, float aspect, float x, float y, float w, float h, float near_plane, float far_plane) {  }
void d3d_UseWBuffer(int on) {  }
void d3d_BeginScene(int fog, uint32_t fog_colour, int depth) {  }
void d3d_EndScene(void) {  }
void d3d_SetMaterialState(int32_t value, uint8_t flags, uint32_t colour, int colour_key, int two_sided) {  }
void d3d_SetMaterial(float alpha, const float ambient[3], uint32_t colour, int glow) {  }
void LoadTexture(const char* name, uint32_t format, uint32_t* slot, int mip_levels, int width, int height) {  }
void d3d_CreateTexture(int size, uint32_t format, uint32_t usage, uint32_t* slot, int extra_mips) {  }
void d3d_FilterTexture(uint32_t texture) {  }
#pragma GCC diagnostic pop
