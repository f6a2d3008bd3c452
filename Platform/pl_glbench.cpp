// The benchmark's GL loop: vertex and index buffers, the classic lighting
// and fog of the GL, one framebuffer object.
#define GL_GLEXT_PROTOTYPES 1
#include "pl_glbench.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

namespace {

// Draws one lit, fogged and textured mesh into an offscreen framebuffer, with one global State
// holding the GL object names, the target size and a copy of the scene. Open uploads the mesh and
// texture and sets the open flag as its last step; Frame then sets up the GL from the stored scene
// and draws once. Close deletes the objects and resets the State. Frame and Close do nothing while
// the flag is 0, and the calls that reach the GL need the same context current.
struct State {
  int open = 0;
  GLuint fbo = 0, colour = 0, depth = 0, vbo = 0, ibo = 0, tex = 0;
  int w = 0, h = 0, index_count = 0;
  pl_glbench_scene scene{};
} g;

// Unpacks to red, green, blue, alpha order, each 0 to 1: 0x80FF0000 gives 1, 0, 0 and about 0.502.
void Rgba(uint32_t argb, float out[4]) {
  out[0] = ((argb >> 16) & 0xFF) / 255.0f;
  out[1] = ((argb >> 8) & 0xFF) / 255.0f;
  out[2] = (argb & 0xFF) / 255.0f;
  out[3] = (argb >> 24) / 255.0f;
}

}  // namespace

int pl_glbench_Open(int width, int height, const pl_glbench_scene* s) {
  // A second Open replaces the first, so the old objects go before their names are overwritten.
  pl_glbench_Close();
  g.w = width;
  g.h = height;
  g.scene = *s;
  g.index_count = s->index_count;
  glGenFramebuffers(1, &g.fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
  glGenRenderbuffers(1, &g.colour);
  glBindRenderbuffer(GL_RENDERBUFFER, g.colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g.colour);
  glGenRenderbuffers(1, &g.depth);
  glBindRenderbuffer(GL_RENDERBUFFER, g.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, g.depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return 0;
  glGenBuffers(1, &g.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  // The count is widened before the multiplication, so the size is computed in pointer width. The
  // GL copies the data here, and Frame draws from the buffers, not from the caller's arrays.
  glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)s->vertex_count * 32, s->vertices, GL_STATIC_DRAW);
  glGenBuffers(1, &g.ibo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)s->index_count * 2, s->indices, GL_STATIC_DRAW);
  glGenTextures(1, &g.tex);
  glBindTexture(GL_TEXTURE_2D, g.tex);
  // On a little-endian machine an ARGB word lies in memory as B, G, R, A, which is what GL_BGRA
  // with unsigned bytes reads.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s->texture_size, s->texture_size, 0, GL_BGRA, GL_UNSIGNED_BYTE,
               s->texels);
  // The default minifying filter wants mipmaps; with level 0 alone the texture would be incomplete
  // and not be applied.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  g.open = 1;
  return 1;
}

void pl_glbench_Frame(void) {
  if (!g.open) return;
  const pl_glbench_scene& s = g.scene;
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
  glViewport(0, 0, g.w, g.h);
  float c[4];
  Rgba(s.clear_colour, c);
  glClearColor(c[0], c[1], c[2], c[3]);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // D3D's row-vector matrices are GL's column-major ones; depth 0..1 becomes -1..1.
  glMatrixMode(GL_PROJECTION);
  // Written by columns, this gives z' = 2z - w: with w = 1, depth 0 becomes -1, 0.5 becomes 0 and
  // 1 stays 1.
  const float fix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, -1, 1};
  glLoadMatrixf(fix);
  glMultMatrixf(s.projection);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // GL wants the direction to the light, hence the signs, and w = 0 makes it directional. The
  // position is transformed by the modelview of the moment, so it is set under the identity,
  // before world_view is loaded.
  const float dir[4] = {-s.light_dir[0], -s.light_dir[1], -s.light_dir[2], 0};
  glLightfv(GL_LIGHT0, GL_POSITION, dir);
  const float lc[4] = {s.light_colour[0], s.light_colour[1], s.light_colour[2], 1};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, lc);
  glLoadMatrixf(s.world_view);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  const float amb[4] = {s.ambient[0], s.ambient[1], s.ambient[2], 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, amb);
  const float white[4] = {1, 1, 1, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
  glEnable(GL_FOG);
  glFogi(GL_FOG_MODE, GL_LINEAR);
  glFogf(GL_FOG_START, s.fog_start);
  glFogf(GL_FOG_END, s.fog_end);
  Rgba(s.fog_colour, c);
  glFogfv(GL_FOG_COLOR, c);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, g.tex);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // With a buffer bound these pointers are byte offsets into the 32-byte vertex: position at 0,
  // normal at 12, UV at 24.
  glVertexPointer(3, GL_FLOAT, 32, reinterpret_cast<const void*>(0));
  glNormalPointer(GL_FLOAT, 32, reinterpret_cast<const void*>(12));
  glTexCoordPointer(2, GL_FLOAT, 32, reinterpret_cast<const void*>(24));
  glDrawElements(GL_TRIANGLES, g.index_count, GL_UNSIGNED_SHORT, nullptr);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_CULL_FACE);
}

void pl_glbench_Finish(void) { glFinish(); }

void pl_glbench_Close(void) {
  if (!g.open) return;
  glDeleteTextures(1, &g.tex);
  glDeleteBuffers(1, &g.vbo);
  glDeleteBuffers(1, &g.ibo);
  glDeleteRenderbuffers(1, &g.colour);
  glDeleteRenderbuffers(1, &g.depth);
  glDeleteFramebuffers(1, &g.fbo);
  // Clears the open flag along with the names, so a repeated Close returns at once.
  g = State{};
}
