// The shader programs of the Direct3D 8 layer and the GL states of a draw;
// see pl_gfx8.cpp.
#include "pl_gfx8.h"
#include "pl_gfx8_intern.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace pl_gfx8_intern {

namespace {

// ---------------------------------------------------------------------------
// The shaders
//
// One source each for the vertex and the fragment stage holds every D3D8
// rule; a program is compiled from it for each combination of the states
// that choose a code path (format, lighting and the type of each enabled
// light, fog mode, texgen, stage-0 operations, alpha test ...), given as
// #define constants, so the driver runs only the code that state needs.
// The values (matrices, colours, fog range ...) stay uniforms. Programs are
// kept by their key for the life of the device.

const char* kVS = R"(
in vec4 a_pos; in vec3 a_normal; in float a_psize; in vec4 a_diffuse; in vec4 a_specular; in vec2 a_tex;
#if NLIGHTS > 0
#define NLA NLIGHTS
#else
#define NLA 1
#endif
uniform mat4 u_world, u_view, u_proj, u_tex0;
uniform vec4 u_vp; uniform vec2 u_vpz;
uniform float u_fogstart, u_fogend, u_fogdensity, u_psize, u_psmin, u_psmax;
uniform vec3 u_pscale;
uniform vec4 u_md, u_ma, u_me, u_ambient;
uniform vec3 u_lpos[NLA], u_ldir[NLA]; uniform vec4 u_ld[NLA], u_la[NLA], u_latt[NLA];
out vec4 v_diffuse; out vec4 v_specular; out vec2 v_tex; out float v_fog;
// Material colour source: 0 the material, 1 the vertex diffuse, 2 the vertex specular colour.
vec4 src(int s, vec4 m) {
  if (s == 1) return a_diffuse;
  if (s == 2) return a_specular;
  return m;
}
// Light i (enabled lights in slot order): a point light with range and attenuation, else directional.
void light(int i, bool point, vec3 e, vec3 n, vec4 ma, vec4 md, inout vec3 col) {
  vec3 L; float att = 1.0;
  if (!point) {
    L = -normalize(u_ldir[i]);
  } else {
    vec3 v = u_lpos[i] - e;
    float d = length(v);
    if (d > u_latt[i].w) return;  // beyond the light's range
    float q = u_latt[i].x + u_latt[i].y * d + u_latt[i].z * d * d;
    att = q > 0.0 ? 1.0 / q : 1.0;
    L = d > 0.0 ? v / d : vec3(0.0);
  }
  col += att * (u_la[i].rgb * ma.rgb + max(dot(n, L), 0.0) * u_ld[i].rgb * md.rgb);
}
void main() {
  v_specular = HAS_SPECULAR != 0 ? a_specular : vec4(0.0);
  v_tex = a_tex;
#if TL
  float w = a_pos.w > 0.0 ? 1.0 / a_pos.w : 1.0;
  vec2 p = (a_pos.xy + 0.5 - u_vp.xy) / u_vp.zw * 2.0 - 1.0;
  float dz = u_vpz.y - u_vpz.x;
  float z = dz > 0.0 ? (a_pos.z - u_vpz.x) / dz * 2.0 - 1.0 : a_pos.z * 2.0 - 1.0;
  gl_Position = vec4(p * w, z * w, w);
  v_diffuse = HAS_DIFFUSE != 0 ? a_diffuse : vec4(1.0);
  v_fog = HAS_SPECULAR != 0 ? a_specular.a : 1.0;
#if POINTSIZE
  gl_PointSize = clamp(HAS_PSIZE != 0 ? a_psize : u_psize, u_psmin, u_psmax);
#endif
#else
  vec4 e = u_view * (u_world * vec4(a_pos.xyz, 1.0));
#if LIGHTING || REFLECT
  vec3 n = mat3(u_view) * (mat3(u_world) * a_normal);
#if NORMALIZE
  if (dot(n, n) > 0.0) n = normalize(n);
#endif
#endif
  vec4 c = gl_Position = u_proj * e;
  // D3D depth 0..1 to GL's -1..1, rows stored top first, pixel centres on integers.
  gl_Position.z = 2.0 * c.z - c.w;
  gl_Position.y = -c.y + c.w / u_vp.w;
  gl_Position.x = c.x + c.w / u_vp.z;
#if LIGHTING
  vec4 md = src(DSRC, u_md), ma = src(ASRC, u_ma), me = src(ESRC, u_me);
  vec3 col = me.rgb + ma.rgb * u_ambient.rgb;
#if NLIGHTS > 0
  light(0, (LTYPES & 1) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 1
  light(1, (LTYPES & 2) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 2
  light(2, (LTYPES & 4) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 3
  light(3, (LTYPES & 8) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 4
  light(4, (LTYPES & 16) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 5
  light(5, (LTYPES & 32) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 6
  light(6, (LTYPES & 64) != 0, e.xyz, n, ma, md, col);
#endif
#if NLIGHTS > 7
  light(7, (LTYPES & 128) != 0, e.xyz, n, ma, md, col);
#endif
  v_diffuse = vec4(clamp(col, 0.0, 1.0), clamp(md.a, 0.0, 1.0));
  v_specular = vec4(0.0);
#else
  v_diffuse = HAS_DIFFUSE != 0 ? a_diffuse : vec4(1.0);
#endif
#if FOGMODE != 0
  float fd = RANGEFOG != 0 ? length(e.xyz) : e.z;
#if FOGMODE == 3
  v_fog = (u_fogend - fd) / (u_fogend - u_fogstart);
#elif FOGMODE == 1
  v_fog = exp(-fd * u_fogdensity);
#else
  v_fog = exp(-(fd * u_fogdensity) * (fd * u_fogdensity));
#endif
  v_fog = clamp(v_fog, 0.0, 1.0);
#else
  v_fog = 1.0;
#endif
#if REFLECT
  vec3 u = normalize(e.xyz);
  vec3 nn = dot(n, n) > 0.0 ? normalize(n) : n;
  vec3 r = u - 2.0 * dot(nn, u) * nn;
  v_tex = TEXTRANS != 0 ? (u_tex0 * vec4(r, 1.0)).xy : r.xy;
#elif TEXTRANS
  v_tex = (u_tex0 * vec4(a_tex, 1.0, 0.0)).xy;
#endif
#if POINTSIZE
  float ps = HAS_PSIZE != 0 ? a_psize : u_psize;
#if POINTSCALE
  float dd = length(e.xyz);
  float q = u_pscale.x + u_pscale.y * dd + u_pscale.z * dd * dd;
  ps = q > 0.0 ? u_vp.w * ps * sqrt(1.0 / q) : ps;
#endif
  gl_PointSize = clamp(ps, u_psmin, u_psmax);
#endif
#endif
}
)";

// Fragment stage, run in a fixed order: the stage-0 operation, added specular, the alpha test,
// then fog, which blends the colour and leaves alpha alone. The alpha test works on bytes: alpha
// 0.5 becomes floor(127.5 + 0.5) = 128 and is compared with u_aref as an integer. In op() a code
// outside 2..7 returns dflt, the diffuse colour; COP 1 relies on that for the colour and takes
// diffuse alpha through its own test.
const char* kFS = R"(
in vec4 v_diffuse; in vec4 v_specular; in vec2 v_tex; in float v_fog;
uniform sampler2D u_tex; uniform int u_aref;
uniform vec4 u_tfactor, u_fogcolor;
out vec4 o_color;
// Argument: source in the low bits (2 texture, 3 factor, 4 specular, else diffuse), 16 complement, 32 alpha replicate.
vec4 arg(int a, vec4 t) {
  vec4 v;
  int s = a & 15;
  if (s == 2) v = t; else if (s == 3) v = u_tfactor; else if (s == 4) v = v_specular; else v = v_diffuse;
  if ((a & 16) != 0) v = 1.0 - v;
  if ((a & 32) != 0) v = vec4(v.a);
  return v;
}
vec4 op(int o, vec4 a, vec4 b, vec4 dflt) {
  if (o == 2) return a;
  if (o == 3) return b;
  if (o == 4) return a * b;
  if (o == 5) return clamp(2.0 * a * b, 0.0, 1.0);
  if (o == 6) return clamp(4.0 * a * b, 0.0, 1.0);
  if (o == 7) return clamp(a + b, 0.0, 1.0);
  return dflt;
}
bool cmp(int f, int a, int r) {
  if (f == 1) return false;
  if (f == 2) return a < r;
  if (f == 3) return a == r;
  if (f == 4) return a <= r;
  if (f == 5) return a > r;
  if (f == 6) return a != r;
  if (f == 7) return a >= r;
  return true;
}
void main() {
#if SPRITE
  vec2 tc = gl_PointCoord;
#else
  vec2 tc = v_tex;
#endif
#if HAS_TEX
  vec4 t = texture(u_tex, tc);
#else
  vec4 t = vec4(1.0);  // a stage without texture passes the other argument
#endif
  vec4 c;
  c.rgb = op(COP, arg(CA1, t), arg(CA2, t), v_diffuse).rgb;
  c.a = COP == 1 ? v_diffuse.a : op(AOP, arg(AA1, t), arg(AA2, t), v_diffuse).a;
#if SPECULAR
  c.rgb = clamp(c.rgb + v_specular.rgb, 0.0, 1.0);
#endif
#if AFUNC != 0
  if (!cmp(AFUNC, int(floor(c.a * 255.0 + 0.5)), u_aref)) discard;
#endif
#if FOG
  c.rgb = mix(u_fogcolor.rgb, c.rgb, v_fog);
#endif
  o_color = c;
}
)";

// The state that picks a program: fields of a key, each a small number
// packed into 64 bits and given to the source as a #define.
struct KeyField {
  // Macro name exactly as the GLSL text tests it.
  const char* name;
  // Width in the key. It must hold the largest value the field can take: PackKey cuts off higher
  // bits while Defines prints the whole value, so a field too narrow would let two different
  // sources share one key.
  uint8_t bits;
};
// Index into both kVsFields and the value array that ApplyStates fills, so a new field goes at the
// same position here and in the table.
enum VsField {
  V_TL, V_DIFFUSE, V_SPECULAR, V_PSIZE, V_LIGHTING, V_DSRC, V_ASRC, V_ESRC, V_NORMALIZE, V_NLIGHTS, V_LTYPES,
  V_FOGMODE, V_RANGEFOG, V_REFLECT, V_TEXTRANS, V_POINTSCALE, V_POINTSIZE, V_COUNT
};
// The widths add up to 31 bits. NLIGHTS needs four because it counts 0 to 8, and LTYPES has one
// bit for each of the eight possible lights.
const KeyField kVsFields[V_COUNT] = {
    {"TL", 1},        {"HAS_DIFFUSE", 1}, {"HAS_SPECULAR", 1}, {"HAS_PSIZE", 1}, {"LIGHTING", 1}, {"DSRC", 2},
    {"ASRC", 2},      {"ESRC", 2},        {"NORMALIZE", 1},    {"NLIGHTS", 4},   {"LTYPES", 8},   {"FOGMODE", 2},
    {"RANGEFOG", 1},  {"REFLECT", 1},     {"TEXTRANS", 1},     {"POINTSCALE", 1}, {"POINTSIZE", 1}};
// COP, CA1, CA2 and AOP, AA1, AA2 must stay adjacent and in this order: the stage lambda in
// ApplyStates writes three consecutive entries starting at F_COP or F_AOP.
enum FsField { F_COP, F_CA1, F_CA2, F_AOP, F_AA1, F_AA2, F_HAS_TEX, F_SPRITE, F_SPECULAR, F_FOG, F_AFUNC, F_COUNT };
// Arguments take six bits: four for the source plus the flags 16 and 32. The widths add up to 37
// bits, more than a 32-bit key could hold.
const KeyField kFsFields[F_COUNT] = {{"COP", 3},     {"CA1", 6},    {"CA2", 6},      {"AOP", 3},
                                     {"AA1", 6},     {"AA2", 6},    {"HAS_TEX", 1},  {"SPRITE", 1},
                                     {"SPECULAR", 1}, {"FOG", 1},   {"AFUNC", 3}};

// Lays the fields end to end, the first in the lowest bits. With TL 0, HAS_DIFFUSE 1, HAS_SPECULAR
// 1 and the rest 0, the vertex key is binary 110, which is 6.
template <size_t N>
uint64_t PackKey(const KeyField (&f)[N], const uint32_t* v) {
  uint64_t k = 0;
  unsigned at = 0;
  for (size_t i = 0; i < N; ++i) {
    // Widened to 64 bits before the shift, because AFUNC starts at bit 34 and shifting a 32-bit
    // value that far is undefined.
    k |= static_cast<uint64_t>(v[i] & ((1u << f[i].bits) - 1)) << at;
    at += f[i].bits;
  }
  return k;
}

// Builds the text put in front of kVS or kFS. GLSL wants the #version line ahead of everything
// else, which is why it is made here and the two sources carry none.
template <size_t N>
std::string Defines(const KeyField (&f)[N], const uint32_t* v) {
  std::string s = "#version 130\n";
  for (size_t i = 0; i < N; ++i) s += "#define " + std::string(f[i].name) + " " + std::to_string(v[i]) + "\n";
  return s;
}

// Uniforms: staged for each draw, sent only when they differ from what the
// program holds already.
enum Uni {
  // U_FOGSTART to U_PSMAX must stay consecutive: ApplyStates stages those six floats in a loop as
  // U_FOGSTART + k.
  U_WORLD, U_VIEW, U_PROJ, U_TEX0, U_VP, U_VPZ, U_FOGSTART, U_FOGEND, U_FOGDENSITY, U_PSIZE, U_PSMIN, U_PSMAX,
  U_PSCALE, U_MD, U_MA, U_ME, U_AMBIENT, U_LPOS, U_LDIR, U_LD, U_LA, U_LATT, U_AREF, U_TFACTOR, U_FOGCOLOR, U_COUNT
};
// The value is the number of floats one element takes. T_INT is 0 merely to differ from T_FLOAT;
// Floats() counts it as one 4-byte slot.
enum UniType : uint8_t { T_MAT4 = 16, T_VEC4 = 4, T_VEC3 = 3, T_VEC2 = 2, T_FLOAT = 1, T_INT = 0 };
struct UniDesc {
  const char* name;
  UniType type;
  bool per_light;  // an array with one entry per enabled light
};
// Indexed by Uni, so the rows follow the enum's order, and the names must match the GLSL
// declarations. A per-light array is looked up by its bare name, which gives the location of its
// first element.
constexpr UniDesc kUni[U_COUNT] = {
    {"u_world", T_MAT4, false},     {"u_view", T_MAT4, false},     {"u_proj", T_MAT4, false},
    {"u_tex0", T_MAT4, false},      {"u_vp", T_VEC4, false},       {"u_vpz", T_VEC2, false},
    {"u_fogstart", T_FLOAT, false}, {"u_fogend", T_FLOAT, false},  {"u_fogdensity", T_FLOAT, false},
    {"u_psize", T_FLOAT, false},    {"u_psmin", T_FLOAT, false},   {"u_psmax", T_FLOAT, false},
    {"u_pscale", T_VEC3, false},    {"u_md", T_VEC4, false},       {"u_ma", T_VEC4, false},
    {"u_me", T_VEC4, false},        {"u_ambient", T_VEC4, false},  {"u_lpos", T_VEC3, true},
    {"u_ldir", T_VEC3, true},       {"u_ld", T_VEC4, true},        {"u_la", T_VEC4, true},
    {"u_latt", T_VEC4, true},       {"u_aref", T_INT, false},      {"u_tfactor", T_VEC4, false},
    {"u_fogcolor", T_VEC4, false}};
constexpr unsigned Floats(UniType t) { return t == T_INT ? 1u : static_cast<unsigned>(t); }
// Where each uniform's values start in the staging array.
constexpr std::array<unsigned, U_COUNT + 1> kOff = [] {
  std::array<unsigned, U_COUNT + 1> o{};
  // Running sum of sizes: u_world starts at 0, u_view at 16, u_vp at 64, u_vpz at 68 and
  // u_fogstart at 70. Per-light arrays reserve room for eight lights however many are on, so the
  // offsets are the same for all programs.
  for (int u = 0; u < U_COUNT; ++u) o[u + 1] = o[u] + Floats(kUni[u].type) * (kUni[u].per_light ? 8 : 1);
  return o;
}();
constexpr unsigned kUniFloats = kOff[U_COUNT];

// A linked program together with a copy of the uniform values last sent to it. GL keeps uniforms
// per program, so the copy has to be per program too.
struct Program {
  GLuint id = 0;
  unsigned lights = 0;  // the per-light arrays' length
  // -1 where this variant does not use the uniform; SendUniforms skips those.
  GLint loc[U_COUNT];
  // Until this is set for a uniform, its part of held means nothing and the first value is sent
  // without comparing.
  bool held_set[U_COUNT] = {};
  float held[kUniFloats];  // what the program holds (bit patterns; ints stored as their bits)
};
// Keyed by the packed vertex and fragment fields. A combination that fails to build is not
// entered, so each pointer stored here refers to a linked program.
std::map<std::pair<uint64_t, uint64_t>, std::unique_ptr<Program>> g_progs;
Program* g_prog = nullptr;  // the program of the last draw, and its key
// All ones stands for no program: a vertex key fills just 31 bits, so no real key can equal it.
std::pair<uint64_t, uint64_t> g_prog_key{~0ull, ~0ull};

// Returns 0 on failure, after printing the driver's log to stderr and deleting the shader object.
// Otherwise the caller owns the shader.
GLuint Compile(GLenum type, const std::string& defines, const char* src) {
  GLuint s = glCreateShader(type);
  // GL joins the two strings in this order, so the #version line and the defines come before the
  // code that tests them.
  const char* parts[2] = {defines.c_str(), src};
  glShaderSource(s, 2, parts, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "pl_gfx8: shader: %s\n", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Compiles both stages and links them; null when either step fails, with the GL objects made so
// far deleted. On success the new program is left current.
std::unique_ptr<Program> LinkProgram(const uint32_t* vk, const uint32_t* fk) {
  GLuint vs = Compile(GL_VERTEX_SHADER, Defines(kVsFields, vk), kVS);
  GLuint fs = Compile(GL_FRAGMENT_SHADER, Defines(kFsFields, fk), kFS);
  // Both stages are compiled before this test, so one may exist without the other and has to be
  // deleted here.
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return nullptr;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  const char* names[] = {"a_pos", "a_normal", "a_psize", "a_diffuse", "a_specular", "a_tex"};
  // Attribute locations are the positions in names, from a_pos 0 to a_tex 5, the same in all
  // variants, so one vertex layout fits any program. The bindings take effect at link time and
  // must come before glLinkProgram.
  for (int i = 0; i < 6; ++i) glBindAttribLocation(p, i, names[i]);
  glBindFragDataLocation(p, 0, "o_color");
  glLinkProgram(p);
  // The shaders are still attached to the program, so GL just marks them and frees them along with
  // it.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(p);
    return nullptr;
  }
  auto prog = std::make_unique<Program>();
  prog->id = p;
  // With lighting on but no light enabled, the GLSL arrays still have one element (NLA is 1), yet
  // this is 0 and nothing is sent for them.
  prog->lights = vk[V_LIGHTING] ? vk[V_NLIGHTS] : 0;
  for (int u = 0; u < U_COUNT; ++u) prog->loc[u] = glGetUniformLocation(p, kUni[u].name);
  // glUniform1i acts on the current program, hence the glUseProgram first. The sampler is fixed to
  // unit 0, the unit BindTexture selects, and so needs no entry in kUni.
  glUseProgram(p);
  glUniform1i(glGetUniformLocation(p, "u_tex"), 0);
  return prog;
}

}  // namespace

// Deletes the GL programs and forgets them. g_prog points into the map, so it has to be cleared as
// well; the next ApplyStates then compiles what it needs again.
void DropPrograms() {
  for (auto& e : g_progs) glDeleteProgram(e.second->id);
  g_progs.clear();
  g_prog = nullptr;
  g_prog_key = {~0ull, ~0ull};
}

namespace {

// Sends the staged values that differ from the program's.
void SendUniforms(Program* p, const float* v) {
  for (int u = 0; u < U_COUNT; ++u) {
    // The location is -1 for a uniform this variant leaves out, and n is 0 for the light arrays of
    // a program without lights; both cases are skipped below.
    const GLint l = p->loc[u];
    const GLsizei n = kUni[u].per_light ? static_cast<GLsizei>(p->lights) : 1;
    if (l < 0 || n == 0) continue;
    // Just the part in use is compared and sent: u_lpos with three lights is 3 floats * 3 * 4 = 36
    // bytes of the 96 reserved.
    const unsigned off = kOff[u], bytes = Floats(kUni[u].type) * n * 4;
    // Compares bit patterns, not numbers, which also works for the integer slot. 0.0 and -0.0
    // count as different, at the cost of one needless send.
    if (p->held_set[u] && std::memcmp(p->held + off, v + off, bytes) == 0) continue;
    std::memcpy(p->held + off, v + off, bytes);
    p->held_set[u] = true;
    const float* f = v + off;
    switch (kUni[u].type) {
      // No transpose: the matrices are stored row by row for row vectors, and GL reads the same
      // sixteen floats as columns. M * v in GLSL therefore gives what v * M gives in the D3D
      // convention.
      case T_MAT4: glUniformMatrix4fv(l, n, GL_FALSE, f); break;
      case T_VEC4: glUniform4fv(l, n, f); break;
      case T_VEC3: glUniform3fv(l, n, f); break;
      case T_VEC2: glUniform2fv(l, n, f); break;
      case T_FLOAT: glUniform1fv(l, n, f); break;
      case T_INT: {
        GLint i;
        // The slot holds the integer's bits, so they are copied out; a conversion from float would
        // give a different number.
        std::memcpy(&i, f, 4);
        glUniform1i(l, i);
        break;
      }
    }
  }
}

// Splits 0xAARRGGBB into red, green, blue, alpha from 0 to 1: 0xFF804000 gives 128/255, 64/255, 0
// and 1.
void Colour4(uint32_t argb, float* out) {
  out[0] = ((argb >> 16) & 255) / 255.0f;
  out[1] = ((argb >> 8) & 255) / 255.0f;
  out[2] = (argb & 255) / 255.0f;
  out[3] = (argb >> 24) / 255.0f;
}

// ---------------------------------------------------------------------------
// Drawing

GLenum BlendFactor(uint32_t b) {
  switch (b) {
    case PL_BLEND_ZERO: return GL_ZERO;
    case PL_BLEND_SRCCOLOR: return GL_SRC_COLOR;
    case PL_BLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case PL_BLEND_SRCALPHA: return GL_SRC_ALPHA;
    case PL_BLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case PL_BLEND_DESTALPHA: return GL_DST_ALPHA;
    case PL_BLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case PL_BLEND_DESTCOLOR: return GL_DST_COLOR;
    case PL_BLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case PL_BLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    // Serves the plain factor one and also values not listed above.
    default: return GL_ONE;
  }
}

// Values outside the listed ones, like the always function itself, let the pixel pass.
GLenum CmpFunc(uint32_t f) {
  switch (f) {
    case PL_CMP_NEVER: return GL_NEVER;
    case PL_CMP_LESS: return GL_LESS;
    case PL_CMP_EQUAL: return GL_EQUAL;
    case PL_CMP_LESSEQUAL: return GL_LEQUAL;
    case PL_CMP_GREATER: return GL_GREATER;
    case PL_CMP_NOTEQUAL: return GL_NOTEQUAL;
    case PL_CMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

// D3D judges winding on the screen with y down. The same numbers in GL's
// window space (row 0 at the top, y up in GL's sense) mirror it: a triangle
// D3D calls clockwise is counter-clockwise for GL.
void ApplyCull() {
  uint32_t c = g_dev.rs[PL_RS_CULLMODE];
  if (c == PL_CULL_NONE) {
    glDisable(GL_CULL_FACE);
    return;
  }
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  // With counter-clockwise as GL's front, D3D's counter-clockwise triangles are GL's back faces. A
  // cull mode other than none and CCW is handled as clockwise.
  glCullFace(c == PL_CULL_CCW ? GL_BACK : GL_FRONT);
}

}  // namespace

// False when no program could be made for the states.
bool ApplyStates(bool points) {
  // Sets up GL for one draw from the device's render states: the fixed states first, then the
  // program picked by the packed key, its uniforms, and last the texture. On a false return the
  // fixed states are already changed, but g_prog and its key still describe the previous program.
  Device& d = g_dev;
  const uint32_t* rs = d.rs;
  // The depth test also needs a target that has a depth buffer. With the test disabled GL writes
  // no depth either, whatever the mask below says.
  bool z = rs[PL_RS_ZENABLE] != PL_ZB_FALSE && d.tdepth;
  if (z) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CmpFunc(rs[PL_RS_ZFUNC]));
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glDepthMask(rs[PL_RS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  if (rs[PL_RS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendFactor(rs[PL_RS_SRCBLEND]), BlendFactor(rs[PL_RS_DESTBLEND]));
    GLenum eq = GL_FUNC_ADD;
    switch (rs[PL_RS_BLENDOP]) {
      case PL_BLENDOP_SUBTRACT: eq = GL_FUNC_SUBTRACT; break;
      case PL_BLENDOP_REVSUBTRACT: eq = GL_FUNC_REVERSE_SUBTRACT; break;
      case PL_BLENDOP_MIN: eq = GL_MIN; break;
      case PL_BLENDOP_MAX: eq = GL_MAX; break;
      default: break;
    }
    glBlendEquation(eq);
  } else {
    glDisable(GL_BLEND);
  }
  ApplyCull();
  // ZBIAS 0..16: each step one unit of depth resolution towards the viewer.
  if (rs[PL_RS_ZBIAS]) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glEnable(GL_POLYGON_OFFSET_LINE);
    glEnable(GL_POLYGON_OFFSET_POINT);
    // Negative units pull the primitive towards the viewer, and the zero factor keeps the shift
    // independent of slope. A ZBIAS of 3 gives -6 units; 16 and above give -32.
    glPolygonOffset(0.0f, -static_cast<float>(std::min<uint32_t>(rs[PL_RS_ZBIAS], 16)) * 2.0f);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
    glDisable(GL_POLYGON_OFFSET_POINT);
  }
  // Clipping off: primitives are not cut at the near and far planes either.
  if (rs[PL_RS_CLIPPING])
    glDisable(GL_DEPTH_CLAMP);
  else
    glEnable(GL_DEPTH_CLAMP);
  glPolygonMode(GL_FRONT_AND_BACK, rs[PL_RS_FILLMODE] == PL_FILL_POINT       ? GL_POINT
                                   : rs[PL_RS_FILLMODE] == PL_FILL_WIREFRAME ? GL_LINE
                                                                             : GL_FILL);
  // The program for this state combination.
  const uint32_t fvf = d.fvf;
  const uint32_t* tss = d.tss;
  // XYZRHW vertices are already in screen space. The TL branch of kVS uses no lighting, texture
  // generation, texture transform or computed fog, so those key fields stay 0 for them.
  const bool tl = fvf & PL_FVF_XYZRHW, hd = fvf & PL_FVF_DIFFUSE, hs = fvf & PL_FVF_SPECULAR;
  const bool lighting = rs[PL_RS_LIGHTING] != 0 && !tl;
  const bool reflect = !tl && tss[PL_TSS_TEXCOORDINDEX] == PL_TSS_TCI_CAMERASPACEREFLECTIONVECTOR;
  Texture* t = Get<Texture>(d.tex, K_TEX);
  // Fields that do not matter for this draw stay 0, so a change in an irrelevant state does not
  // lead to another program.
  uint32_t vk[V_COUNT] = {}, fk[F_COUNT] = {};
  vk[V_TL] = tl;
  vk[V_DIFFUSE] = hd;
  vk[V_SPECULAR] = hs;
  vk[V_PSIZE] = (fvf & PL_FVF_PSIZE) != 0;
  unsigned slot[8], nl = 0;  // the enabled lights in slot order
  if (lighting) {
    // Gives the numbers src() in kVS expects. The material is used when vertex colours are
    // switched off or the vertex format lacks the colour asked for, since the shader would
    // otherwise read an attribute the vertices do not have.
    auto src = [&](uint32_t s) -> uint32_t {
      if (!rs[PL_RS_COLORVERTEX]) return 0;
      return s == PL_MCS_COLOR1 && hd ? 1 : s == PL_MCS_COLOR2 && hs ? 2 : 0;
    };
    vk[V_LIGHTING] = 1;
    vk[V_DSRC] = src(rs[PL_RS_DIFFUSEMATERIALSOURCE]);
    vk[V_ASRC] = src(rs[PL_RS_AMBIENTMATERIALSOURCE]);
    vk[V_ESRC] = src(rs[PL_RS_EMISSIVEMATERIALSOURCE]);
    for (unsigned i = 0; i < 8; ++i) {
      if (!d.lights[i].on || d.lights[i].l.type == 0) continue;
      // The bit is the light's place among the enabled ones, not its slot. With slot 2 directional
      // and slot 5 a point light, nl ends at 2, LTYPES is 2 and slot holds {2, 5}. Types other
      // than directional take the shader's point-light path.
      if (d.lights[i].l.type != PL_LIGHT_DIRECTIONAL) vk[V_LTYPES] |= 1u << nl;
      slot[nl++] = i;
    }
    vk[V_NLIGHTS] = nl;
  }
  vk[V_NORMALIZE] = (lighting || reflect) && rs[PL_RS_NORMALIZENORMALS] != 0;
  // Table fog is evaluated per vertex over the depth like vertex fog.
  uint32_t fm = rs[PL_RS_FOGTABLEMODE] != PL_FOG_NONE ? rs[PL_RS_FOGTABLEMODE] : rs[PL_RS_FOGVERTEXMODE];
  // Modes above linear are dropped, which also keeps the value within the field's two bits.
  // Transformed vertices get no computed fog; their factor is the specular alpha.
  if (tl || !rs[PL_RS_FOGENABLE] || fm > PL_FOG_LINEAR) fm = PL_FOG_NONE;
  vk[V_FOGMODE] = fm;
  vk[V_RANGEFOG] = fm != PL_FOG_NONE && rs[PL_RS_RANGEFOGENABLE] != 0;
  vk[V_REFLECT] = reflect;
  vk[V_TEXTRANS] = !tl && tss[PL_TSS_TEXTURETRANSFORMFLAGS] != PL_TTFF_DISABLE;
  vk[V_POINTSCALE] = points && !tl && rs[PL_RS_POINTSCALEENABLE] != 0;
  // Triangles drawn in point fill mode need gl_PointSize as well, not just point primitives.
  vk[V_POINTSIZE] = points || rs[PL_RS_FILLMODE] == PL_FILL_POINT;
  // Stage 0: operations outside 1..7 give the diffuse colour; arguments an operation does not read are left out.
  auto arg = [](uint32_t a) -> uint32_t {
    // Sources the shader does not know become 0, the diffuse colour; & 48 keeps the complement and
    // alpha-replicate flags. An argument of 18 is the texture (2) complemented (16) and passes
    // unchanged.
    const uint32_t s = a & 15;
    return (s == PL_TA_TEXTURE || s == PL_TA_TFACTOR || s == PL_TA_SPECULAR ? s : 0) | (a & 48);
  };
  auto stage = [&](uint32_t op, uint32_t a1, uint32_t a2, uint32_t* out) {
    out[0] = op >= PL_TOP_SELECTARG1 && op <= PL_TOP_ADD ? op : 0;
    // Selecting argument 2 does not read argument 1, and selecting argument 1 does not read
    // argument 2. Zeroing the unread one means that changing it does not cause a new compile.
    out[1] = out[0] == PL_TOP_SELECTARG1 || out[0] >= PL_TOP_MODULATE ? arg(a1) : 0;
    out[2] = out[0] >= PL_TOP_SELECTARG2 ? arg(a2) : 0;
  };
  const uint32_t cop = tss[PL_TSS_COLOROP];
  stage(cop, tss[PL_TSS_COLORARG1], tss[PL_TSS_COLORARG2], &fk[F_COP]);
  // The stage lambda has turned the disabled operation into 0. It is put back because the shader
  // tests COP == 1 to take alpha from the diffuse colour; the alpha fields stay 0.
  if (cop == PL_TOP_DISABLE) fk[F_COP] = PL_TOP_DISABLE;  // alpha from the diffuse colour too
  else stage(tss[PL_TSS_ALPHAOP], tss[PL_TSS_ALPHAARG1], tss[PL_TSS_ALPHAARG2], &fk[F_AOP]);
  fk[F_HAS_TEX] = t != nullptr;
  fk[F_SPRITE] = points && rs[PL_RS_POINTSPRITEENABLE] != 0;
  fk[F_SPECULAR] = rs[PL_RS_SPECULARENABLE] != 0;
  // Set for transformed vertices too, whose v_fog is their specular alpha. With fog enabled but no
  // mode chosen, v_fog is 1 and the blend changes nothing.
  fk[F_FOG] = rs[PL_RS_FOGENABLE] != 0;
  const uint32_t af = rs[PL_RS_ALPHAFUNC];
  // A function that lets everything through becomes 0, which leaves the discard out of the
  // program.
  fk[F_AFUNC] = rs[PL_RS_ALPHATESTENABLE] && af >= PL_CMP_NEVER && af < PL_CMP_ALWAYS ? af : 0;
  const std::pair<uint64_t, uint64_t> key{PackKey(kVsFields, vk), PackKey(kFsFields, fk)};
  // Consecutive draws with the same key skip the map lookup.
  if (key != g_prog_key || !g_prog) {
    auto it = g_progs.find(key);
    if (it == g_progs.end()) {
      std::unique_ptr<Program> p = LinkProgram(vk, fk);
      // The failure is not remembered, so the next draw with these states tries to compile again.
      if (!p) return false;
      it = g_progs.emplace(key, std::move(p)).first;
    }
    g_prog = it->second.get();
    g_prog_key = key;
  }
  // Needed even when the key is unchanged, since the glUniform calls in SendUniforms go to
  // whichever program is current.
  glUseProgram(g_prog->id);

  // The values.
  float v[kUniFloats];
  // Copies n floats to a uniform's place in v. Light entries beyond nl are left unset;
  // SendUniforms does not read them, because the light count is part of the key and p->lights
  // equals nl.
  auto put = [&](int u, const float* f, unsigned n) { std::memcpy(v + kOff[u], f, n * 4); };
  put(U_WORLD, d.world, 16);
  put(U_VIEW, d.view, 16);
  put(U_PROJ, d.proj, 16);
  put(U_TEX0, d.tex0, 16);
  // Width and height are at least 1 because the vertex shader divides by them.
  const float vp[6] = {static_cast<float>(d.vp.x), static_cast<float>(d.vp.y), static_cast<float>(std::max(1u, d.vp.w)),
                       static_cast<float>(std::max(1u, d.vp.h)), d.vp.minz, d.vp.maxz};
  put(U_VP, vp, 4);
  put(U_VPZ, vp + 4, 2);
  const float fl[6] = {DWF(rs[PL_RS_FOGSTART]), DWF(rs[PL_RS_FOGEND]), DWF(rs[PL_RS_FOGDENSITY]),
                       DWF(rs[PL_RS_POINTSIZE]), DWF(rs[PL_RS_POINTSIZE_MIN]), DWF(rs[PL_RS_POINTSIZE_MAX])};
  for (int k = 0; k < 6; ++k) put(U_FOGSTART + k, fl + k, 1);
  const float ps[3] = {DWF(rs[PL_RS_POINTSCALE_A]), DWF(rs[PL_RS_POINTSCALE_B]), DWF(rs[PL_RS_POINTSCALE_C])};
  put(U_PSCALE, ps, 3);
  put(U_MD, d.mat.diffuse, 4);
  put(U_MA, d.mat.ambient, 4);
  put(U_ME, d.mat.emissive, 4);
  Colour4(rs[PL_RS_AMBIENT], v + kOff[U_AMBIENT]);
  // Packs the enabled lights without gaps, in the same order as the LTYPES bits, so entry k here
  // is light(k, ...) in the shader. Positions and directions are three floats apart, colours four.
  for (unsigned k = 0; k < nl; ++k) {
    const pl_gfx8_light& L = d.lights[slot[k]].l;
    std::memcpy(v + kOff[U_LPOS] + k * 3, L.pos, 12);
    std::memcpy(v + kOff[U_LDIR] + k * 3, L.dir, 12);
    std::memcpy(v + kOff[U_LD] + k * 4, L.diffuse, 16);
    std::memcpy(v + kOff[U_LA] + k * 4, L.ambient, 16);
    // The range travels as the fourth component, which light() reads as u_latt[i].w.
    const float att[4] = {L.att0, L.att1, L.att2, L.range};
    std::memcpy(v + kOff[U_LATT] + k * 4, att, 16);
  }
  // The low eight bits give 0..255, the same scale the shader rounds alpha to.
  const GLint aref = static_cast<GLint>(rs[PL_RS_ALPHAREF] & 255);
  std::memcpy(v + kOff[U_AREF], &aref, 4);
  Colour4(rs[PL_RS_TEXTUREFACTOR], v + kOff[U_TFACTOR]);
  Colour4(rs[PL_RS_FOGCOLOR], v + kOff[U_FOGCOLOR]);
  SendUniforms(g_prog, v);
  if (t) BindTexture(t);
  return true;
}

}  // namespace pl_gfx8_intern

using namespace pl_gfx8_intern;

// Number of programs built since the last DropPrograms.
size_t pl_gfx8_ProgramCount(void) { return g_progs.size(); }
