// mkscene: writes a scene file (.ed3) from a readable scene source, or an
// object group file when OUT ends in ".ogr" (the objects only: the scene's
// settings are not written and a floor line is refused).
//   mkscene out.ed3 in.scn [MODELDIR]
//   mkscene out.ogr in.scn [MODELDIR]
// With MODELDIR every model a mesh names must have its source NAME.mdl there.
// The objects are built in a universe of the engine (no display: the models
// are placeholders of their names) and written by the scene writer.
//
// Source lines ('#' starts a comment; angles in radians; y is up):
//   ambient R G B                     the universe's ambient colour (0-255)
//   lightdir X Y Z                    light direction
//   walkgrid N                        side of the walk grid (0: chosen on load)
//   fog COLOUR START END              COLOUR as 0xRRGGBB; fog is on when START < END
//   preset P R G B [X Y Z]            day-phase preset P (0-6): ambient colour, light direction
//   presetfog P I COLOUR START END    fog entry I (0-5) of preset P
//   active NAME                       the active camera (default: the first camera)
//   sceneevent EVENT TEXT...          a scene event binding (e.g. SCENE_ENTER)
//   floor SOURCE.flr                  the floor made from a floor source (see mkfloor;
//                                     a path relative to this source's folder); its
//                                     slots need their NAME_high bitmaps in the
//                                     "textures" folder beside OUT's folder, a slot
//                                     without one is dropped and the next moves up
// Objects:
//   dummy NAME X Y Z [RADIUS]         a named point (only below another object)
//   mesh NAME MODEL X Y Z [AX AY AZ]  an object showing a model
//   group NAME X Y Z [AX AY AZ]       a group node without geometry
//   camera NAME X Y Z [AX AY AZ]
//   light NAME X Y Z [AX AY AZ]       the name's first letter gives the kind:
//                                     p parallel, r flickering, s shadow, else point
//   {  ...  }                         the objects between are children of the last object
// Lines after an object line change that object:
//   colour R G B | values A B C       the colour and the three values (lights:
//                                     range, intensity, attenuation)
//   saved                             the colour and values are saved with the scene
//   view X Y Z AX AY AZ               a stored camera view (colour := position,
//                                     values := angles, saved)
//   pair I X Y Z X Y Z                vector pair I (0-9)
//   radius R | value N | class N | options N (0-31)
//   shadow | nocamref | plightoff | hidden | unsaved
//   event EVENT TEXT...               an object event binding (e.g. ZOOM_IN_OBJECT)
//   key P RANGE INTENSITY ATTEN [R G B]   light key of day phase P (0-6); keys not
//                                         given copy the light itself
//   flicker STRENGTH TICKS            the light's flicker
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "d3.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "d3fl.h"
#include "err.h"
#include "floor_source.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "ts.h"
#include "vfs.h"

namespace {

struct Source {
  int line = 0;
  std::string model_dir;
  std::vector<tp_d3object*> stack;  // open parents
  tp_d3object* last = nullptr;      // the object the property lines change
  std::vector<tp_d3object*> hide;
  struct LightKeys {
    tp_d3object* light;
    bool set[7];
  };
  std::vector<LightKeys> lights;
  std::string active;
  tp_d3object* first_camera = nullptr;
  std::string source_dir;   // folder of the scene source
  std::string floor;        // floor source path, empty for none
  int floor_line = 0;
};

bool Fail(const Source& s, const std::string& what) {
  std::fprintf(stderr, "mkscene: line %d: %s\n", s.line, what.c_str());
  return false;
}

bool Nums(std::istream& l, float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!(l >> v[i])) return false;
  return true;
}
// Up to n more numbers; a word that is no number is left for the next read.
int MoreNums(std::istream& l, float* v, int n) {
  int got = 0;
  while (got < n) {
    const std::streampos at = l.tellg();
    std::string t;
    if (!(l >> t)) break;
    char* end = nullptr;
    const float x = std::strtof(t.c_str(), &end);
    if (!end || *end) {
      l.clear();
      l.seekg(at);
      break;
    }
    v[got++] = x;
  }
  l.clear();
  return got;
}
bool Colour(std::istream& l, uint32_t* out) {
  std::string t;
  if (!(l >> t)) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(t.c_str(), &end, 0);
  if (!end || *end || v > 0xFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}
std::string Rest(std::istream& l) {
  std::string r;
  std::getline(l, r);
  const size_t a = r.find_first_not_of(" \t");
  return a == std::string::npos ? "" : r.substr(a);
}

// A placeholder of the model in the cache: its name is what the scene writes.
bool Model(const Source& s, const std::string& name) {
  if (name.size() > 63) return Fail(s, "model name longer than 63 characters");
  if (!s.model_dir.empty()) {
    struct stat st;
    const std::string p = s.model_dir + "/" + name + ".mdl";
    if (stat(p.c_str(), &st) != 0) return Fail(s, "no model " + p);
  }
  if (d3_FindStockObject(name.c_str())) return true;
  auto* m = static_cast<tp_stockobject*>(m_alloc_debug(sizeof(tp_stockobject), "mkscene:model"));
  if (!m) return Fail(s, "no memory");
  std::snprintf(m->name, sizeof m->name, "%s", name.c_str());
  m->point_count = 1;
  m->poly_count = 1;
  m->texset_count = 1;
  d3_AddStockObject(m);
  return true;
}

bool Place(Source& s, tp_d3object* o, const float* v, int n) {
  const tp_vec pos{v[0], v[1], v[2]};
  const tp_vec angles{n >= 6 ? v[3] : 0.0f, n >= 6 ? v[4] : 0.0f, n >= 6 ? v[5] : 0.0f};
  d3_SetObjectAngle(o, &angles);
  d3_SetObjectPos(o, &pos);
  if (s.stack.empty()) {
    if (o->type == D3_DUMMY) {
      d3_DisposeObject(o);
      return Fail(s, "a dummy needs a parent object");
    }
    d3_LinkObjectToUniverse(o);
  } else {
    d3_AttachChild(s.stack.back(), o);
  }
  s.last = o;
  return true;
}

bool Event(Source& s, std::istream& l, tp_d3object* o) {
  std::string name;
  if (!(l >> name)) return Fail(s, "event name missing");
  const int code = d3e_EventCode(name.c_str());
  if (code == D3E_NONE) return Fail(s, "unknown event " + name);
  const std::string text = Rest(l);
  if (text.size() > 127) return Fail(s, "event text longer than 127 characters");
  const bool ok = o ? RegisterEvent(o, code, d3e_DefaultHandler, text.c_str())
                    : RegisterSceneEvent(d3_Universe, code, d3e_DefaultHandler, text.c_str());
  return ok || Fail(s, "event not taken");
}

bool ObjectLine(Source& s, const std::string& k, std::istream& l) {
  std::string name;
  if (!(l >> name)) return Fail(s, k + ": name missing");
  if (name.size() > 63) return Fail(s, "name longer than 63 characters");
  float v[6] = {};
  if (k == "dummy") {
    if (!Nums(l, v, 3)) return Fail(s, "dummy NAME X Y Z [RADIUS]");
    float r = 0;
    const bool radius = MoreNums(l, &r, 1) == 1;
    tp_d3object* o = SpawnObject(D3_DUMMY, name.c_str());
    if (!o) return Fail(s, "no memory");
    if (radius) o->radius = r;
    return Place(s, o, v, 3);
  }
  std::string model;
  if (k == "mesh" && !(l >> model)) return Fail(s, "mesh NAME MODEL X Y Z [AX AY AZ]");
  if (!Nums(l, v, 3)) return Fail(s, k + ": position missing");
  const int n = 3 + MoreNums(l, v + 3, 3);
  if (n != 3 && n != 6) return Fail(s, k + ": three angles expected");
  int type = D3_GROUP;
  if (k == "mesh") type = D3_MESH;
  if (k == "camera") type = D3_CAMERA;
  if (k == "light") type = D3_LIGHT;
  if (type == D3_MESH && !Model(s, model)) return false;
  tp_d3object* o = SpawnObject(type, name.c_str());
  if (!o) return Fail(s, "no memory");
  if (type == D3_MESH) {
    d3_AttachModel(o, nullptr, model.c_str());
    if (!o->draw || !o->draw->inst[0].stock) {
      d3_DisposeObject(o);
      return Fail(s, "model not attached: " + model);
    }
  }
  if (o->light_info) {
    o->light[0] = 500;
    o->light[1] = 1;
    o->light[2] = 1;
    o->colour[0] = o->colour[1] = o->colour[2] = 255;
    s.lights.push_back({o, {}});
  }
  if (type == D3_CAMERA && !s.first_camera) s.first_camera = o;
  return Place(s, o, v, n);
}

bool PropertyLine(Source& s, const std::string& k, std::istream& l) {
  tp_d3object* o = s.last;
  if (!o) return Fail(s, k + " before any object");
  float v[7] = {};
  if (k == "colour" || k == "values") {
    if (!Nums(l, v, 3)) return Fail(s, k + ": three numbers");
    std::memcpy(k == "colour" ? o->colour : o->light, v, 3 * sizeof(float));
  } else if (k == "saved") {
    o->flags_a |= D3FA_SAVEVALUES;
  } else if (k == "view") {
    if (!Nums(l, v, 6)) return Fail(s, "view X Y Z AX AY AZ");
    std::memcpy(o->colour, v, 3 * sizeof(float));
    std::memcpy(o->light, v + 3, 3 * sizeof(float));
    o->flags_a |= D3FA_SAVEVALUES;
  } else if (k == "pair") {
    int i = -1;
    if (!(l >> i) || i < 0 || i > 9 || !Nums(l, v, 6)) return Fail(s, "pair I X Y Z X Y Z (I 0-9)");
    o->pairs[i][0] = tp_vec{v[0], v[1], v[2]};
    o->pairs[i][1] = tp_vec{v[3], v[4], v[5]};
  } else if (k == "radius") {
    if (!Nums(l, v, 1)) return Fail(s, "radius R");
    o->radius = v[0];
  } else if (k == "value" || k == "class" || k == "options") {
    long n = 0;
    if (!(l >> n)) return Fail(s, k + " N");
    if (k == "value") o->scene_value = static_cast<int32_t>(n);
    if (k == "class") o->klass = static_cast<int32_t>(n);
    if (k == "options") {
      if (n < 0 || n > 31) return Fail(s, "options 0-31");
      o->flags_c = static_cast<uint8_t>((o->flags_c & ~D3FC_MODELOPTIONS) | n);
    }
  } else if (k == "shadow") {
    o->flags_b |= D3FB_SHADOW;
  } else if (k == "nocamref") {
    o->flags_a |= D3FA_NOCAMREF;
  } else if (k == "plightoff") {
    o->flags_b |= D3FB_PLIGHTOFF;
  } else if (k == "hidden") {
    s.hide.push_back(o);
  } else if (k == "unsaved") {
    o->flags_a &= static_cast<uint8_t>(~D3FA_SAVED);
  } else if (k == "event") {
    return Event(s, l, o);
  } else if (k == "key" || k == "flicker") {
    if (!o->light_info) return Fail(s, k + " on an object that is no light");
    if (k == "flicker") {
      long ticks = 0;
      if (!Nums(l, v, 1) || !(l >> ticks)) return Fail(s, "flicker STRENGTH TICKS");
      o->light_info->flicker_strength = v[0];
      o->light_info->flicker_interval = static_cast<int32_t>(ticks);
      return true;
    }
    int p = -1;
    if (!(l >> p) || p < 0 || p > 6 || !Nums(l, v, 3)) return Fail(s, "key P RANGE INTENSITY ATTEN [R G B]");
    const int c = MoreNums(l, v + 3, 3);
    if (c != 0 && c != 3) return Fail(s, "key: three colour values");
    d3_LightKey& e = o->light_info->key[p];
    e.range = v[0];
    e.intensity = v[1];
    e.attenuation = v[2];
    std::memcpy(e.colour, c ? v + 3 : o->colour, 3 * sizeof(float));
    e.pos = o->pos;
    e.angles = o->angles;
    for (auto& lk : s.lights)
      if (lk.light == o) lk.set[p] = true;
  } else {
    return Fail(s, "unknown line " + k);
  }
  return true;
}

bool Parse(std::istream& in, Source& s) {
  std::string text;
  while (std::getline(in, text)) {
    ++s.line;
    if (auto h = text.find('#'); h != std::string::npos) text.resize(h);
    std::istringstream l(text);
    std::string k;
    if (!(l >> k)) continue;
    float v[6] = {};
    bool open = false;
    if (k == "{") {
      if (!s.last) return Fail(s, "{ before any object");
      s.stack.push_back(s.last);
      continue;
    }
    if (k == "}") {
      if (s.stack.empty()) return Fail(s, "} without {");
      s.last = s.stack.back();
      s.stack.pop_back();
      continue;
    }
    if (k == "ambient" || k == "lightdir") {
      if (!Nums(l, v, 3)) return Fail(s, k + ": three numbers");
      std::memcpy(k == "ambient" ? d3_W.ambient : d3_W.light_dir, v, 3 * sizeof(float));
    } else if (k == "walkgrid") {
      long n = 0;
      if (!(l >> n) || n < 0) return Fail(s, "walkgrid N");
      d3_Universe->walkgrid_size = static_cast<int32_t>(n);
    } else if (k == "fog") {
      uint32_t c = 0;
      if (!Colour(l, &c) || !Nums(l, v, 2)) return Fail(s, "fog 0xRRGGBB START END");
      d3_Fog.colour = c;
      d3_Fog.start = v[0];
      d3_Fog.end = v[1];
    } else if (k == "preset") {
      int p = -1;
      if (!(l >> p) || p < 0 || p > 6 || !Nums(l, v, 3)) return Fail(s, "preset P R G B [X Y Z]");
      const int d = MoreNums(l, v + 3, 3);
      if (d != 0 && d != 3) return Fail(s, "preset: three direction values");
      std::memcpy(d3_W.phase[p].ambient, v, 3 * sizeof(float));
      std::memcpy(d3_W.phase[p].light_dir, v + 3, 3 * sizeof(float));
    } else if (k == "presetfog") {
      int p = -1, i = -1;
      uint32_t c = 0;
      if (!(l >> p >> i) || p < 0 || p > 6 || i < 0 || i > 5 || !Colour(l, &c) || !Nums(l, v, 2))
        return Fail(s, "presetfog P I 0xRRGGBB START END");
      d3_W.phase[p].fog[i] = {c, v[0], v[1]};
    } else if (k == "active") {
      if (!(l >> s.active)) return Fail(s, "active NAME");
    } else if (k == "floor") {
      std::string p;
      if (!(l >> p)) return Fail(s, "floor SOURCE.flr");
      if (!s.floor.empty()) return Fail(s, "a second floor");
      s.floor = p[0] == '/' ? p : s.source_dir + "/" + p;
      s.floor_line = s.line;
    } else if (k == "sceneevent") {
      if (!Event(s, l, nullptr)) return false;
    } else if (k == "dummy" || k == "mesh" || k == "group" || k == "camera" || k == "light") {
      if (!ObjectLine(s, k, l)) return false;
      std::string brace;
      if (l >> brace) {
        if (brace != "{") return Fail(s, "unexpected " + brace);
        open = true;
      }
    } else if (!PropertyLine(s, k, l)) {
      return false;
    }
    if (open) s.stack.push_back(s.last);
  }
  if (!s.stack.empty()) return Fail(s, "{ without }");
  return true;
}

// Keys not given copy the light itself; hidden objects are hidden last.
bool Finish(Source& s) {
  for (const auto& lk : s.lights) {
    tp_d3object* o = lk.light;
    for (int p = 0; p < 7; ++p) {
      if (lk.set[p]) continue;
      d3_LightKey& e = o->light_info->key[p];
      e.range = o->light[0];
      e.intensity = o->light[1];
      e.attenuation = o->light[2];
      std::memcpy(e.colour, o->colour, sizeof e.colour);
      e.pos = o->pos;
      e.angles = o->angles;
    }
  }
  for (tp_d3object* o : s.hide) {
    d3_ShowObject(o, 0);
    if (o->name[0] != '!') {
      const size_t n = strnlen(o->name, 62);
      std::memmove(o->name + 1, o->name, n);
      o->name[0] = '!';
      o->name[n + 1] = 0;
    }
  }
  tp_d3object* cam = s.first_camera;
  if (!s.active.empty()) {
    cam = d3_FindObject(nullptr, D3M_CAMERA, nullptr, s.active.c_str());
    if (!cam) return Fail(s, "no camera " + s.active);
  }
  if (cam) d3_ActivateCamera(cam);
  return true;
}

// Region textures of the floor: the writer needs their names only.
std::deque<tp_texture> g_region_textures;

tp_texture* RegionTexture(const std::string& name) {
  for (tp_texture& t : g_region_textures)
    if (name == t.name) return &t;
  tp_texture& t = g_region_textures.emplace_back();
  std::snprintf(t.name, sizeof t.name, "%s", name.c_str());
  return &t;
}

template <typename T>
T* Copy(const std::vector<T>& v, const char* tag) {
  auto* m = static_cast<T*>(m_alloc_debug(v.size() * sizeof(T), tag));
  if (m) std::memcpy(m, v.data(), v.size() * sizeof(T));
  return m;
}

// The floor of the floor line, through the engine's floor module; the vfs
// root must be open where the "textures" folder is.
bool BuildFloor(Source& s) {
  s.line = s.floor_line;
  FloorSource src;
  std::vector<FloorRegionParams> regions;
  std::string err;
  if (!ReadFloorSource(s.floor, &src, &err)) return Fail(s, err);
  // The slots the floor will hold: one without its bitmap is dropped.
  std::vector<std::string> kept;
  for (const std::string& n : src.slots) {
    if (ts_FindTextureFile((n + "_high").c_str()))
      kept.push_back(n);
    else
      std::fprintf(stderr, "mkscene: line %d: slot %s has no texture %s_high; dropped\n", s.line, n.c_str(), n.c_str());
  }
  if (!FloorRegionsInOrder(src, &regions, &err, &kept)) return Fail(s, err);
  tp_floordesc d{};
  std::snprintf(d.name, sizeof d.name, "%s", src.name.c_str());
  std::snprintf(d.texmap_name, sizeof d.texmap_name, "%s", src.texmap.c_str());
  d.n = src.n;
  d.spacing = src.spacing;
  d.height_scale = src.height_scale;
  d.height = Copy(src.height, "mkscene:height");
  d.texmap = Copy(src.texture, "mkscene:texmap");
  for (size_t i = 0; i < src.slots.size(); ++i)
    std::snprintf(d.texture_names[i], sizeof d.texture_names[i], "%s", src.slots[i].c_str());
  if (src.has_water && !regions.empty()) {
    d.water = Copy(src.water, "mkscene:water");
    std::vector<tp_waterregion> r(regions.size());
    for (size_t i = 0; i < r.size(); ++i) {
      tp_waterregion& w = r[i];
      w = tp_waterregion{};
      w.texture = w.frame = RegionTexture(regions[i].texture);
      w.alpha = static_cast<uint8_t>(regions[i].alpha);
      w.alpha_view = 63.0f;
      w.u_speed = regions[i].u_speed;
      w.v_speed = regions[i].v_speed;
      const float speed[4] = {0.023f, 0.02f, 0.027f, 0.03f}, amp[4] = {1.0f, 1.0f, 1.0f, 31.0f};
      std::memcpy(w.wave_speed, speed, sizeof speed);
      std::memcpy(w.wave_amp, amp, sizeof amp);
      w.sound_kind = regions[i].sound;
    }
    d.regions = Copy(r, "mkscene:regions");
    d.region_count = static_cast<int32_t>(r.size());
  }
  d3fl_Install(&d3_Svc);
  tp_floor* f = d3fl_CreateFloor(&d);
  d3fl_FreeFloorDesc(&d);
  if (!f) return Fail(s, "the floor was not made");
  d3_W.floor = f;
  return true;
}

int Message(const char* text, const char*, unsigned) {
  std::fprintf(stderr, "mkscene: %s\n", text ? text : "");
  return PL_IDOK;
}
void NoExit(void) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: mkscene out.ed3|out.ogr in.scn [MODELDIR]\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "mkscene: cannot read %s\n", argv[2]);
    return 1;
  }
  pl_SetMessageBoxHook(Message);
  err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
  m_init(1 << 18);  // a floor rebuild books many small blocks
  // The engine's list ends, as an open engine has them.
  d3_InitObject(&d3_ListBegin);
  d3_InitObject(&d3_ListEnd);
  Source s;
  if (argc == 4) s.model_dir = argv[3];
  {
    const std::string in_path = argv[2];
    const size_t slash = in_path.find_last_of('/');
    s.source_dir = slash == std::string::npos ? "." : in_path.substr(0, slash);
  }
  if (!Parse(in, s) || !Finish(s)) return 1;
  const std::string out_name = argv[1];
  const bool group = out_name.size() > 4 && out_name.compare(out_name.size() - 4, 4, ".ogr") == 0;
  if (group && !s.floor.empty()) {
    s.line = s.floor_line;
    Fail(s, "an object group has no floor");
    return 1;
  }

  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path out_path = fs::absolute(argv[1], ec);
  // With a floor the root is the folder above OUT's, where "textures" is.
  const fs::path root = s.floor.empty() ? out_path.parent_path() : out_path.parent_path().parent_path();
  const std::string file =
      s.floor.empty() ? out_path.filename().string()
                      : (out_path.parent_path().filename() / out_path.filename()).generic_string();
  if (ec || !vfs_init((root.string() + "/").c_str(), 1)) {
    std::fprintf(stderr, "mkscene: no folder %s\n", root.string().c_str());
    return 1;
  }
  if (!s.floor.empty()) {
    ts_SetTexturePath("textures");
    if (!BuildFloor(s)) {
      if (d3_W.floor) d3fl_DestroyFloor(d3_W.floor);
      d3_W.floor = nullptr;
      vfs_exit(0);
      return 1;
    }
  }
  t_vfs_file* f = vfs_fopen(file.c_str(), "wbn");
  if (!f) {
    std::fprintf(stderr, "mkscene: cannot write %s\n", argv[1]);
    return 1;
  }
  if (group)
    d3_SaveObjectGroup(nullptr, f);
  else
    d3_SaveScene(nullptr, f);
  if (d3_W.floor) d3fl_DestroyFloor(d3_W.floor);
  d3_W.floor = nullptr;
  const bool ok = vfs_fclose(f) == 0;
  vfs_exit(0);
  if (!ok) {
    std::fprintf(stderr, "mkscene: cannot write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
