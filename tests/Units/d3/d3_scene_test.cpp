// Scene files and object group files: a built universe saved and loaded
// into another one, files of older revisions written by hand, gaps, object
// groups below a parent, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bio.h"
#include "d3_bytes.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "d3fl.h"
#include "err.h"
#include "pl_sys.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// Texts of the message boxes raised since the last clear. SetUp empties the list, and a test
// empties it again before a step whose own messages matter; otherwise Said() could match a message
// left by an earlier load.
std::vector<std::string> g_messages;
// Installed as the message box hook, so a report becomes a list entry instead of a window that
// waits for a click. A null text is stored as an empty string, and PL_IDOK is returned as the
// pressed button.
int Capture(const char* text, const char*, unsigned) {
  g_messages.emplace_back(text ? text : "");
  return PL_IDOK;
}
// Looks for a substring, so a test depends on the telling part of a message and not on its full
// wording.
bool Said(const std::string& part) {
  for (const std::string& m : g_messages)
    if (m.find(part) != std::string::npos) return true;
  return false;
}

// The version int is the magic plus the revision. With revision 0x00BB it is 0x3A6C00BB, which the
// round trip test sees on disk as the bytes BB 00 6C 3A.
constexpr int32_t V(int32_t revision) { return D3_SCENE_MAGIC + revision; }

using d3t::Bytes;

// One record of a chain: its own fields (byte 1 to the type-specific part)
// and its children; events are an empty list unless given.
struct Node {
  // Must be complete up to the type-specific part, because Emit() adds nothing but the child byte,
  // the sibling byte and the event list. A gap's head is a single 0 byte.
  Bytes head;
  std::vector<Node> children;
  // An event list starts with its count, so the default is a list of no events and still takes
  // four bytes.
  Bytes events = Bytes().Int(0);
};
// The nested form: each record's child byte and chain, its sibling byte and
// the next sibling's record, then the event lists, the last sibling's first.
void Emit(Bytes& out, const std::vector<Node>& chain, bool events) {
  // Siblings are handled by the loop and children by recursion. The chain {A{a1}, B} with events
  // gives: A, 1, a1, 0, 0, a1's events, 1, B, 0, 0, B's events, A's events.
  for (size_t i = 0; i < chain.size(); ++i) {
    out.Add(chain[i].head);
    out.Byte(chain[i].children.empty() ? 0 : 1);
    if (!chain[i].children.empty()) Emit(out, chain[i].children, events);
    out.Byte(i + 1 < chain.size() ? 1 : 0);
  }
  // The order is reversed because a sibling's whole record, its events included, lies between an
  // object's sibling byte and that object's own events.
  if (events)
    for (size_t i = chain.size(); i-- > 0;) out.Add(chain[i].events);
}

// Revision 0x00BB heads.
Bytes Named(const std::string& name, int32_t type, int32_t value = 0, int32_t klass = 0) {
  // The fields that objects of different types share, in file order. The caller must append the
  // part that belongs to the type, or the reader will take the child and sibling bytes for object
  // data.
  return Bytes().Byte(1).Str(name).Int(value).Int(klass).Int(type).Byte(0);
}
Node Dummy(const std::string& name, std::vector<Node> children = {}) {
  Node n{Named(name, D3_DUMMY), std::move(children)};
  n.head.Byte(1).Float(2.5f).Vec(1, 2, 3).Vec(4, 5, 6).Vec(7, 8, 9);
  return n;
}
// Position (10, 0, 20) and angles (0, 0.5, 0) come first in the part specific to groups; a dummy
// has a different layout, so the two heads cannot be exchanged.
Node Group(const std::string& name, std::vector<Node> children = {}) {
  Node n{Named(name, D3_GROUP), std::move(children)};
  n.head.Vec(10, 0, 20).Vec(0, 0.5f, 0).Byte(0);
  // Twenty vectors are the ten entries of `pairs` with two vectors each. Revisions as old as
  // 0x00A4 do not have them.
  for (int i = 0; i < 20; ++i) n.head.Vec(0, 0, 0);
  return n;
}
// Emit() still writes the child byte, sibling byte and event list behind the 0 byte, so a gap
// without children takes 1 + 1 + 1 + 4 = 7 bytes.
Node Gap(std::vector<Node> children = {}) { return Node{Bytes().Byte(0), std::move(children)}; }

// A whole scene file of revision 0x00BB around the records.
Bytes SceneBB(const std::vector<std::vector<Node>>& top, const Bytes& scene_events = Bytes().Int(0)) {
  Bytes s;
  // The string is the name of the active camera and the first vector the ambient colour. The
  // header's fields differ between revisions, so tests of older files write their own header
  // instead of using this function.
  s.Int(D3_SCENE_VERSION).Str("MegaCam").Int(0).Vec(50, 60, 70).Vec(0, -1, 0).Int(0).Int(0).Float(0).Float(0);
  // Seven presets, as d3_ScenePresetCount() gives for this revision, each with an ambient colour,
  // a light direction and six fog entries of colour, start and end. One preset more or less would
  // shift everything behind it.
  for (int p = 0; p < 7; ++p) {
    s.Vec(50, 60, 70).Vec(0, -1, 0);
    for (int i = 0; i < 6; ++i) s.Int(0).Float(0).Float(0);
  }
  // The count is the number of chains, not of objects: a group with two children counts as one,
  // and so do three siblings in one chain.
  s.Int(static_cast<int32_t>(top.size()));
  for (const auto& chain : top) Emit(s, chain, true);
  // The 0 says that no floor section follows. With no chains and no events the file ends in 4 + 1
  // + 4 = 9 bytes, and DamagedFiles cuts off exactly these to put in its own count.
  s.Byte(0).Add(scene_events);
  return s;
}

std::vector<tp_d3object*> TopLevel() {
  std::vector<tp_d3object*> v;
  // The list is bounded by sentinel nodes, so the walk has to stop at either of them as well as at
  // null. Cameras are top-level objects too and are part of the result.
  for (tp_d3object* o = d3_W.first; o && o != &d3_ListEnd && o != &d3_ListBegin; o = o->next) v.push_back(o);
  return v;
}
std::vector<tp_d3object*> Children(const tp_d3object* o) {
  // Direct children in sibling order; deeper levels are reached by calling it again on a child.
  std::vector<tp_d3object*> v;
  for (tp_d3object* c = o->child; c; c = c->next) v.push_back(c);
  return v;
}
std::string ModelOf(const tp_d3object* o, int i) {
  // An object without draw data or with an empty model slot gives an empty string, so a missing
  // model shows up as a failed comparison and not as a crash.
  return o->draw && o->draw->inst[i].stock ? o->draw->inst[i].stock->name : "";
}

void ExpectVec(const tp_vec& a, const tp_vec& b) {
  EXPECT_FLOAT_EQ(a.x, b.x);
  EXPECT_FLOAT_EQ(a.y, b.y);
  EXPECT_FLOAT_EQ(a.z, b.z);
}
void ExpectArr(const float* a, const float* b, int n) {
  for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(a[i], b[i]) << i;
}

// Field by field; b was read back from what a wrote.
void ExpectSame(const tp_d3object* a, const tp_d3object* b, bool placement = true) {
  // The traces nest through the recursion, so a failure deep in the tree prints the names from the
  // top-level object down to the one that differs.
  SCOPED_TRACE(a->name);
  EXPECT_STREQ(a->name, b->name);
  EXPECT_EQ(a->type, b->type);
  EXPECT_EQ(a->parked_type, b->parked_type);
  EXPECT_EQ(a->klass, b->klass);
  EXPECT_EQ(a->scene_value, b->scene_value);
  // Only the masked bits are compared here and in the next two checks; the other flag bits may
  // differ between an original and its loaded copy without failing the test.
  const uint8_t ma = D3FA_SAVED | D3FA_SAVEVALUES | D3FA_NOCAMREF | D3FA_GROUPHEAD;
  EXPECT_EQ(a->flags_a & ma, b->flags_a & ma);
  EXPECT_EQ(a->flags_b & (D3FB_SHADOW | D3FB_PLIGHTOFF), b->flags_b & (D3FB_SHADOW | D3FB_PLIGHTOFF));
  EXPECT_EQ(a->flags_c & D3FC_MODELOPTIONS, b->flags_c & D3FC_MODELOPTIONS);
  // Switched off for the active camera, which the load places from its saved view instead of its
  // stored position. Children are compared with their placement in any case, as the recursive call
  // uses the default.
  if (placement) {
    ExpectVec(a->pos, b->pos);
    ExpectVec(a->angles, b->angles);
  }
  // A hidden object has type D3_HIDDEN and keeps its real type in parked_type. The fields to
  // compare follow the real type, so a hidden mesh is checked like a visible one.
  const int type = a->type == D3_HIDDEN ? a->parked_type : a->type;
  if (type == D3_DUMMY) {
    EXPECT_FLOAT_EQ(a->radius, b->radius);
  }
  // Dummies and lights are compared in these values regardless of the flag; other objects only
  // when D3FA_SAVEVALUES is set, so a mesh without it may differ here.
  if (type == D3_DUMMY || type > D3_MESH || (a->flags_a & D3FA_SAVEVALUES)) {
    ExpectArr(a->colour, b->colour, 3);
    ExpectArr(a->light, b->light, 3);
  }
  if (type >= D3_HIDDEN && type <= D3_MESH)
    for (int i = 0; i < 10; ++i) {
      ExpectVec(a->pairs[i][0], b->pairs[i][0]);
      ExpectVec(a->pairs[i][1], b->pairs[i][1]);
    }
  if (type > D3_MESH) {
    // A failed ASSERT leaves this call of the helper and not the whole test; here it prevents a
    // null light_info from being dereferenced below.
    ASSERT_TRUE(a->light_info && b->light_info);
    EXPECT_FLOAT_EQ(a->light_info->flicker_strength, b->light_info->flicker_strength);
    EXPECT_EQ(a->light_info->flicker_interval, b->light_info->flicker_interval);
    for (int k = 0; k < 7; ++k) {
      const d3_LightKey &x = a->light_info->key[k], &y = b->light_info->key[k];
      ExpectVec(x.pos, y.pos);
      ExpectVec(x.angles, y.angles);
      ExpectArr(x.colour, y.colour, 3);
      EXPECT_FLOAT_EQ(x.intensity, y.intensity);
      EXPECT_FLOAT_EQ(x.range, y.range);
      EXPECT_FLOAT_EQ(x.attenuation, y.attenuation);
      EXPECT_FLOAT_EQ(x.flicker_strength, y.flicker_strength);
      EXPECT_EQ(x.flicker_interval, y.flicker_interval);
    }
  }
  for (int code = 0; code < 7; ++code) {
    // An object may have no event table at all, which counts as no handler for each code. Texts
    // are compared only when both sides have a handler, so a lost event is reported once.
    const bool ha = a->events && a->events->slot[code].handler, hb = b->events && b->events->slot[code].handler;
    EXPECT_EQ(ha, hb) << "event " << code;
    if (ha && hb) {
      EXPECT_STREQ(a->events->slot[code].text, b->events->slot[code].text);
    }
  }
  // The original's own type is used and not the parked one: a hidden dummy is expected to load
  // with mask 0, while a visible dummy gets -1. Classes 2 to 4 give -1 for any type, as with
  // gb_HAUS, which has class 3.
  const bool all = a->type == D3_DUMMY || (a->klass >= 2 && a->klass <= 4);
  EXPECT_EQ(b->group_mask, all ? -1 : 0);
  std::vector<tp_d3object*> ca, cb = Children(b);
  for (tp_d3object* c : Children(a))
    if (c->flags_a & D3FA_SAVED) ca.push_back(c);
  ASSERT_EQ(ca.size(), cb.size());
  for (size_t i = 0; i < ca.size(); ++i) {
    EXPECT_EQ(cb[i]->parent, b);
    ExpectSame(ca[i], cb[i]);
  }
}

std::vector<uint8_t> ReadDisk(const fs::path& p) {
  // Reads past the virtual file system to get the stored bytes, compressed or not. A file that
  // cannot be opened gives an empty vector, which the callers' size checks catch.
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SceneTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    g_messages.clear();
    // The hook is set before the error module is opened with ERR_MSGBOXES, so the boxes it raises
    // end up in g_messages.
    pl_SetMessageBoxHook(Capture);
    err_Open([] {}, nullptr, nullptr, ERR_MSGBOXES);
    root_ = fs::current_path() / "gfx";
    fs::create_directories(root_);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
    // The models that the files in these tests name. haus1_0 is a level model of haus1, needed to
    // show that a save writes the base name.
    for (const char* m : {"haus1", "haus1_0", "baum", "karren"}) d3_fixture::AddCubeModel(m, 1.0f, nullptr, false);
  }
  void TearDown() override {
    // FloorSection points this at a static object that is no real floor. Should a test stop early,
    // the pointer must be gone before the base class tears the universe down.
    d3_W.floor = nullptr;
    vfs_exit(0);
    err_Close();
    pl_SetMessageBoxHook(nullptr);
    D3Test::TearDown();
  }
  // A plain (not compressed) file of the tree.
  void Write(const std::string& name, const Bytes& b) {
    std::ofstream out(root_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.b.data()), static_cast<std::streamsize>(b.b.size()));
    // The stream is closed first so that all bytes are on disk when the file tree is shut down and
    // opened anew.
    out.close();
    vfs_exit(0);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
  }
  // A fresh universe to load into: its own camera only.
  void Fresh(int index) {
    // Tests take a new index for each load, so objects of universes loaded earlier stay in
    // existence and their pointers can still be compared.
    ASSERT_TRUE(d3_SelectUniverse(index, 0));
    d3_ClearUniverse();
  }
  fs::path root_;
};

tp_d3object* Child(tp_d3object* parent, int type, const char* name) {
  tp_d3object* o = SpawnObject(type, name);
  d3_AttachChild(parent, o);
  return o;
}
tp_d3object* Top(int type, const char* name) {
  tp_d3object* o = SpawnObject(type, name);
  d3_LinkObjectToUniverse(o);
  return o;
}
// The mesh is in no list yet: the caller must link it to the universe with
// d3_LinkObjectToUniverse() or attach it to a parent.
tp_d3object* Mesh(const char* name, const char* model) {
  tp_d3object* o = SpawnObject(D3_MESH, name);
  d3_AttachModel(o, nullptr, model);
  return o;
}
// Values depend on both the light's base and the key number, so exchanged fields, keys or lights
// are noticed. With base 10, key 2 has position (12, 20, -1), colour (20, 10, 30) and range 52.
// The object must be a light, as light_info is used unchecked.
void FillLight(tp_d3object* l, float base) {
  l->light[0] = 100 + base;
  l->light[1] = 1.5f;
  l->light[2] = 0.25f;
  l->colour[0] = 200, l->colour[1] = 100 + base, l->colour[2] = 50;
  l->light_info->flicker_strength = 0.6f;
  l->light_info->flicker_interval = 21;
  for (int k = 0; k < 7; ++k) {
    d3_LightKey& e = l->light_info->key[k];
    e.pos = tp_vec{base + k, 10.0f * k, -1.0f};
    e.angles = tp_vec{0.1f * k, 0.2f, base};
    e.colour[0] = 10.0f * k, e.colour[1] = base, e.colour[2] = 30;
    // Key 3 has intensity zero, which has to come back as zero and not be replaced by a default.
    e.intensity = k == 3 ? 0.0f : 1.0f + k;
    e.range = 50.0f + k;
    e.attenuation = 0.5f + 0.01f * k;
    e.flicker_strength = 0.05f * k;
    e.flicker_interval = 10 + k;
  }
  const tp_vec pos{base, 5, 6}, ang{0.3f, 0, base * 0.01f};
  d3_SetObjectPos(l, &pos);
  d3_SetObjectAngle(l, &ang);
}

// Builds a scene in universe 0, saves it, loads it into universe 1 and compares both trees while
// the originals still exist. Saving the loaded copy once more then shows that a load loses nothing
// a save would write.
TEST_F(SceneTest, SavedUniverseLoadsBackFieldByField) {
  // Universe 0: the fixture's MegaCam and a scene of every kind of object.
  tp_d3object* kamera = Top(D3_CAMERA, "Kamera");
  const tp_vec kpos{1, 2, 3}, kang{0.1f, 0.2f, 0.3f};
  d3_SetObjectPos(kamera, &kpos);
  d3_SetObjectAngle(kamera, &kang);
  // With this flag colour and light are saved with the camera, and for the active camera they
  // serve as its saved view. They differ from kpos and kang on purpose, so the check after the
  // load can tell which of the two was used.
  kamera->flags_a |= D3FA_SAVEVALUES;
  kamera->colour[0] = 10, kamera->colour[1] = 20, kamera->colour[2] = 30;
  kamera->light[0] = 0.5f, kamera->light[1] = 0.6f, kamera->light[2] = 0.7f;
  kamera->pairs[3][1] = tp_vec{4, 5, 6};
  // Makes "Kamera" the name that is written as the scene's active camera, in place of the
  // fixture's MegaCam.
  d3_ActivateCamera(kamera);

  tp_d3object* haus = Mesh("gb_HAUS", "haus1_0");  // a level model: the base name is written
  haus->scene_value = 77;
  haus->klass = 3;
  haus->flags_a |= D3FA_NOCAMREF | D3FA_SAVEVALUES;
  haus->flags_b |= D3FB_SHADOW;
  haus->flags_c = static_cast<uint8_t>((haus->flags_c & ~D3FC_MODELOPTIONS) | 0x1D);
  haus->colour[1] = 9;
  haus->light[2] = 8;
  for (int i = 0; i < 10; ++i) haus->pairs[i][0] = tp_vec{1.0f * i, 2, 3}, haus->pairs[i][1] = tp_vec{0, 1.0f * i, -1};
  const tp_vec hpos{100, 0, -50}, hang{0, 1.25f, 0};
  d3_SetObjectPos(haus, &hpos);
  d3_SetObjectAngle(haus, &hang);
  d3_LinkObjectToUniverse(haus);
  RegisterEvent(haus, D3E_ZOOM_IN_OBJECT, d3e_DefaultHandler, "Effekte/zoom.esc");
  tp_d3object* tuer = Child(haus, D3_DUMMY, "dummy_TUER");
  tuer->radius = 12;
  tuer->colour[0] = 1, tuer->light[1] = 2;
  tuer->flags_a |= D3FA_SAVEVALUES;
  RegisterEvent(tuer, D3E_TEST, d3e_DefaultHandler, "tuer");
  tp_d3object* baum = Mesh("baum", "baum");
  d3_AttachChild(haus, baum);
  // Hiding parks the mesh type and sets D3_HIDDEN; the load must restore both and still attach the
  // model.
  d3_ShowObject(baum, 0);
  // Makes room for the "!" in front. Source and target overlap, hence memmove, and the + 1 moves
  // the terminator too: the five bytes of "baum" go to positions 1 to 5.
  std::memmove(baum->name + 1, baum->name, std::strlen(baum->name) + 1);
  baum->name[0] = '!';
  tp_d3object* karren = Mesh("karren", "karren");
  d3_AttachChild(haus, karren);
  tp_d3object* hidden_dummy = Child(karren, D3_DUMMY, "dummy_TRANSPORTER");
  d3_ShowObject(hidden_dummy, 0);
  hidden_dummy->name[0] = '!';  // "!ummy_..." stands for any hidden name
  // Last among its siblings and without children, so its gap record is dropped by the load.
  // ExpectSame() relies on that when it compares the numbers of children.
  tp_d3object* skipped = Child(haus, D3_DUMMY, "not_saved");
  skipped->flags_a &= static_cast<uint8_t>(~D3FA_SAVED);

  tp_d3object* gruppe = Top(D3_GROUP, "gruppe");
  gruppe->klass = 4;
  Child(gruppe, D3_DUMMY, "dummy_EINGANG");
  const char* lights[4] = {"licht", "rLicht", "pLicht", "sLicht"};
  for (int i = 0; i < 4; ++i) {
    tp_d3object* l = Top(5, lights[i]);
    FillLight(l, 10.0f * i);
  }
  // Linking appends at the end, so back() is sLicht here. The line has to stay ahead of the
  // creation of "temp", which would otherwise get the flag.
  TopLevel().back()->flags_b |= D3FB_PLIGHTOFF;
  tp_d3object* temp = Top(D3_MESH, "temp");
  temp->flags_a &= static_cast<uint8_t>(~D3FA_SAVED);

  d3_W.ambient[0] = 11, d3_W.ambient[1] = 22, d3_W.ambient[2] = 33;
  d3_W.light_dir[0] = 0.5f, d3_W.light_dir[1] = -1, d3_W.light_dir[2] = 0.25f;
  d3_Universe->walkgrid_size = 96;
  d3_SetFog(100, 900, 0x00112233u);
  for (int p = 0; p < 7; ++p) {
    d3_PhasePreset& ph = d3_W.phase[p];
    ph.ambient[0] = 1.0f * p, ph.ambient[1] = 2.0f * p, ph.ambient[2] = 3.0f * p;
    ph.light_dir[0] = 0.1f * p, ph.light_dir[1] = -1, ph.light_dir[2] = 0;
    // Each fog entry is distinct: preset 2, entry 3 has colour 35, start 23 and end 1005, so a
    // shift by one field or one preset is seen.
    for (int i = 0; i < 6; ++i) ph.fog[i] = {static_cast<uint32_t>(p * 16 + i), 10.0f * p + i, 1000.0f + p + i};
  }
  RegisterSceneEvent(d3_Universe, D3E_SCENE_ENTER, d3e_DefaultHandler, "Startmenu/enter.esc");
  // Copied by value because d3_W is the working state of whichever universe is selected and will
  // hold the loaded one's values after the load.
  const d3_WorkState saved = d3_W;
  const std::vector<tp_d3object*> before = TopLevel();

  d3_SaveScene("scenes/test.ed3", nullptr);
  // The tree wrote it compressed; inside, the version int comes first.
  const std::vector<uint8_t> disk = ReadDisk(root_ / "scenes" / "test.ed3");
  ASSERT_GE(disk.size(), 2u);
  // 1F 8B is the gzip signature. Opening the same file through vfs_fopen() below gives the
  // unpacked bytes.
  EXPECT_EQ(disk[0], 0x1F);
  EXPECT_EQ(disk[1], 0x8B);
  t_vfs_file* f = vfs_fopen("scenes/test.ed3", "rb");
  ASSERT_NE(f, nullptr);
  uint8_t head[4] = {};
  EXPECT_EQ(vfs_fread(head, 1, 4, f), 4);
  vfs_fclose(f);
  EXPECT_EQ(head[0], 0xBB);
  EXPECT_EQ(head[1], 0x00);
  EXPECT_EQ(head[2], 0x6C);
  EXPECT_EQ(head[3], 0x3A);

  ASSERT_TRUE(d3_SelectUniverse(1, 0));
  std::vector<int> progress;
  // The progress callback is passed as a plain function, so the lambda cannot capture. It reaches
  // the local vector through this static pointer, which is valid only until the test returns.
  static std::vector<int>* seen;
  seen = &progress;
  const int busy = d3_FrameBusy;
  ASSERT_TRUE(d3_LoadScene("scenes/*test.ed3", nullptr, [](int phase, int i, int n) {
    if (phase == 0) seen->push_back(i * 100 + n);
  }));
  // The load changes this counter while it runs and has to leave it balanced.
  EXPECT_EQ(d3_FrameBusy, busy);
  EXPECT_TRUE(g_messages.empty()) << g_messages.front();

  // Every saved top-level object in order; the unsaved one is gone.
  std::vector<tp_d3object*> want;
  for (tp_d3object* o : before)
    if (o->flags_a & D3FA_SAVED) want.push_back(o);
  const std::vector<tp_d3object*> got = TopLevel();
  ASSERT_EQ(got.size(), want.size());
  // Progress is reported per stored record, so the unsaved "temp" is counted here although it is
  // missing from the loaded objects.
  EXPECT_EQ(progress.size(), before.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->universe, d3_Universe);
    ExpectSame(want[i], got[i], want[i] != kamera);
  }
  // The active camera: found by name, placed from its saved view, and the
  // universe's camera from now on.
  ASSERT_NE(d3_ActiveCamera, nullptr);
  EXPECT_STREQ(d3_ActiveCamera->name, "Kamera");
  // The stored position (1, 2, 3) is overridden by the saved colour (10, 20, 30), and the angles
  // come from the saved light values in the same way.
  ExpectVec(d3_ActiveCamera->pos, tp_vec{10, 20, 30});
  ExpectVec(d3_ActiveCamera->angles, tp_vec{0.5f, 0.6f, 0.7f});
  EXPECT_EQ(d3_W.camera, d3_ActiveCamera);
  // The level model's base name brought the main model; the hidden mesh
  // keeps its "!", its model and its parked type.
  tp_d3object* h = got[2];
  ASSERT_STREQ(h->name, "gb_HAUS");
  EXPECT_EQ(ModelOf(h, 0), "haus1");
  const std::vector<tp_d3object*> hc = Children(h);
  ASSERT_EQ(hc.size(), 3u);
  EXPECT_STREQ(hc[1]->name, "!baum");
  EXPECT_EQ(hc[1]->type, D3_HIDDEN);
  EXPECT_EQ(hc[1]->parked_type, D3_MESH);
  EXPECT_EQ(ModelOf(hc[1], 0), "baum");
  EXPECT_EQ(ModelOf(hc[2], 0), "karren");
  EXPECT_EQ(d3_FindObject(nullptr, D3M_ALL, nullptr, "not_saved"), nullptr);

  ExpectArr(d3_W.ambient, saved.ambient, 3);
  ExpectArr(d3_W.light_dir, saved.light_dir, 3);
  EXPECT_EQ(d3_Universe->walkgrid_size, 96);
  EXPECT_EQ(d3_Fog.colour, 0x00112233u);
  EXPECT_FLOAT_EQ(d3_Fog.start, 100);
  EXPECT_FLOAT_EQ(d3_Fog.end, 900);
  EXPECT_EQ(d3_Fog.on, 1);
  EXPECT_EQ(std::memcmp(d3_W.phase, saved.phase, sizeof saved.phase), 0);
  ASSERT_NE(d3_Universe->events, nullptr);
  EXPECT_NE(d3_Universe->events->slot[D3E_SCENE_ENTER].handler, nullptr);
  EXPECT_STREQ(d3_Universe->events->slot[D3E_SCENE_ENTER].text, "Startmenu/enter.esc");
  EXPECT_STREQ(d3_Universe->name, "scenes/*test.ed3");
  EXPECT_EQ(d3_Universe->loaded, 1);

  // Saving the loaded universe again gives the same bytes.
  d3_SaveScene("scenes/again.ed3", nullptr);
  auto Inflated = [](const char* name) {
    std::vector<uint8_t> out;
    t_vfs_file* in = vfs_fopen(name, "rb");
    // Reads until the end of the unpacked data. A file that does not open gives an empty vector,
    // and the size check on the first file would then fail.
    uint8_t c;
    while (in && vfs_fread(&c, 1, 1, in) == 1) out.push_back(c);
    if (in) vfs_fclose(in);
    return out;
  };
  vfs_exit(0);
  ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
  const std::vector<uint8_t> a = Inflated("scenes/test.ed3"), b = Inflated("scenes/again.ed3");
  EXPECT_GT(a.size(), 100u);
  // All but the unsaved object's gap record (7 bytes); the camera's
  // position came from its saved view, so its bytes differ.
  EXPECT_EQ(b.size() + 7, a.size());
  EXPECT_EQ(d3_ScenePresetCount(D3_SCENE_VERSION), 7);
}

TEST_F(SceneTest, PresetAndKeyCounts) {
  const struct {
    int32_t rev;
    // The revisions lie on both sides of each step: 0x00A0 and 0x00A1, 0x00A4 and 0x00A5, 0x00B9
    // and 0x00BA. A comparison that is off by one fails for one of a pair.
    int n;
  } cases[] = {{0x000B, 0}, {0x00A0, 0}, {0x00A1, 4}, {0x00A4, 4}, {0x00A5, 6}, {0x00B9, 6}, {0x00BA, 7}, {0x00BB, 7}};
  for (const auto& c : cases) EXPECT_EQ(d3_ScenePresetCount(V(c.rev)), c.n) << std::hex << c.rev;
}

TEST_F(SceneTest, RejectedAndTooOldFiles) {
  Fresh(1);
  EXPECT_FALSE(d3_LoadScene("missing.ed3", nullptr, nullptr));
  // The right magic with revision 0, and below it a different magic with a current revision. Both
  // are refused before the universe is touched, so its camera survives and it does not count as
  // loaded.
  Write("zero.ed3", Bytes().Int(D3_SCENE_MAGIC).Str("x"));
  Write("magic.ed3", Bytes().Int(0x3A6D00BB).Str("x"));
  for (const char* n : {"zero.ed3", "magic.ed3"}) {
    EXPECT_FALSE(d3_LoadScene(n, nullptr, nullptr)) << n;
    EXPECT_EQ(d3_Universe->loaded, 0);
  }
  EXPECT_EQ(TopLevel().size(), 1u);  // the universe's camera is still there

  // Too old: reported, nothing read, the later steps run and it counts as loaded.
  Write("old.ed3", Bytes().Int(V(0x000A)).Str("MegaCam").Int(0).Vec(1, 2, 3));
  const int busy = d3_FrameBusy;
  EXPECT_TRUE(d3_LoadScene("old.ed3", nullptr, nullptr));
  EXPECT_TRUE(Said("Scene too old... Sorry!"));
  EXPECT_EQ(d3_FrameBusy, busy);
  EXPECT_EQ(d3_Universe->loaded, 1);
  // The size a load ends with here when there is no floor; FloorSection sees 128 when there is
  // one.
  EXPECT_EQ(d3_Universe->walkgrid_size, 64);
  EXPECT_EQ(TopLevel().size(), 1u);
  // The object group reader has no such leniency: a file that is too old gives null, just like one
  // with a wrong magic.
  EXPECT_EQ(d3_LoadObjectGroup("old.ed3", nullptr, nullptr), nullptr);
  EXPECT_EQ(d3_LoadObjectGroup("magic.ed3", nullptr, nullptr), nullptr);
}

// Revision 0x00A1: presets stay at the ambient colour; a light reads four
// keys and copies key 3 into keys 4 to 6. Below 0x00A1 all seven keys are
// the light's own values.
TEST_F(SceneTest, OldLightRevisions) {
  for (int32_t rev : {0x00A1, 0x00A0}) {
    SCOPED_TRACE(rev);
    Fresh(1);
    // Set before the load, since files of these revisions carry no fog presets and the load must
    // leave the entry as it was.
    d3_W.phase[2].fog[1] = {0x123456u, 7, 8};
    Bytes s;
    s.Int(V(rev)).Str("none").Int(0).Vec(40, 50, 60).Int(1);
    // Stored type 7 becomes D3_PLIGHT. The light's own values are 300, 2 and 0.5, its colour is
    // (90, 80, 70) and its position (1, 2, 3); no angles are stored, so they load as zero.
    s.Byte(1).Str("pLicht").Int(7).Float(300).Float(2).Float(0.5f).Vec(90, 80, 70).Vec(1, 2, 3);
    const int k = rev == 0x00A1 ? 4 : 0;
    // Each key holds range, intensity, attenuation, colour and position, with the key number in
    // the values to show where a loaded key came from.
    for (int i = 0; i < k; ++i) s.Float(10.0f + i).Float(1.0f * i).Float(0.1f * i).Vec(i, i, i).Vec(0, 0, 1.0f * i);
    // No child, no sibling, no floor. The file ends here without event lists, and the load must
    // not report that as a cut file.
    s.Byte(0).Byte(0).Byte(0);
    Write("l.ed3", s);
    ASSERT_TRUE(d3_LoadScene("l.ed3", nullptr, nullptr));
    EXPECT_TRUE(g_messages.empty());
    for (const d3_PhasePreset& p : d3_W.phase) {
      ExpectArr(p.ambient, d3_W.ambient, 3);
      EXPECT_EQ(p.light_dir[0] + p.light_dir[1] + p.light_dir[2], 0.0f);
    }
    EXPECT_FLOAT_EQ(d3_W.ambient[2], 60);
    EXPECT_EQ(d3_W.phase[2].fog[1].colour, 0x123456u);
    tp_d3object* l = d3_FindObject(nullptr, D3M_ALL, nullptr, "pLicht");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->type, D3_PLIGHT);
    ExpectVec(l->pos, tp_vec{1, 2, 3});
    ExpectVec(l->angles, tp_vec{0, 0, 0});
    ExpectArr(l->light, std::vector<float>{300, 2, 0.5f}.data(), 3);
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(i);
      const d3_LightKey& e = l->light_info->key[i];
      if (k) {
        // Keys 0 to 3 are their own source and keys 4 to 6 take key 3, so key 5 must have range 10
        // + 3 = 13.
        const int from = i < k ? i : k - 1;
        EXPECT_FLOAT_EQ(e.range, 10.0f + from);
        EXPECT_FLOAT_EQ(e.intensity, 1.0f * from);
        EXPECT_FLOAT_EQ(e.colour[0], 1.0f * from);
        ExpectVec(e.pos, tp_vec{0, 0, 1.0f * from});
      } else {
        EXPECT_FLOAT_EQ(e.range, 300);
        EXPECT_FLOAT_EQ(e.intensity, 2);
        EXPECT_FLOAT_EQ(e.attenuation, 0.5f);
        EXPECT_FLOAT_EQ(e.colour[1], 80);
        ExpectVec(e.pos, tp_vec{1, 2, 3});
        ExpectVec(e.angles, tp_vec{300, 2, 0.5f});
      }
    }
  }
}

// Revision 0x00A4: old stored types, a mesh with its flags bytes and one base
// name, no model options and no vector pairs.
TEST_F(SceneTest, Revision00A4MeshAndStoredTypes) {
  Fresh(1);
  Bytes s;
  s.Int(V(0x00A4)).Str("cam2").Int(0).Vec(1, 1, 1);
  // Presets of this revision are one ambient colour each, 0, 5, 10 and 15 in the first component,
  // without light direction or fog.
  for (int p = 0; p < 4; ++p) s.Vec(5.0f * p, 0, 0);
  // One chain that holds three siblings. All three become top-level objects, which is why the list
  // below has size 3.
  s.Int(1);
  // Stored type 3 is a mesh in this revision; the records below use 2 for a camera and 9 for a
  // group. The reader has to translate these numbers before it chooses the part to read.
  s.Byte(1).Str("haus").Int(3).Byte(1).Byte(1).Byte(1).Int(0).Int(1).Str("haus1").Vec(4, 5, 6).Vec(0, 0.5f, 0).Byte(0);
  s.Byte(0).Byte(1);
  s.Byte(1).Str("cam2").Int(2).Vec(7, 8, 9).Vec(0, 0, 0).Byte(0);
  s.Byte(0).Byte(1);
  s.Byte(1).Str("knoten").Int(9).Vec(0, 0, 1).Vec(0, 0, 0).Byte(0);
  s.Byte(0).Byte(0);
  s.Byte(0);
  Write("m.ed3", s);
  ASSERT_TRUE(d3_LoadScene("m.ed3", nullptr, nullptr));
  EXPECT_TRUE(g_messages.empty());
  const std::vector<tp_d3object*> top = TopLevel();
  ASSERT_EQ(top.size(), 3u);
  tp_d3object* m = top[0];
  EXPECT_STREQ(m->name, "haus");
  EXPECT_EQ(m->type, D3_MESH);
  EXPECT_EQ(ModelOf(m, 0), "haus1");
  EXPECT_TRUE(m->flags_a & D3FA_NOCAMREF);
  EXPECT_TRUE(m->flags_b & D3FB_SHADOW);
  EXPECT_EQ(m->flags_c & D3FC_MODELOPTIONS, 0);
  ExpectVec(m->pos, tp_vec{4, 5, 6});
  ExpectVec(m->angles, tp_vec{0, 0.5f, 0});
  for (auto& pair : m->pairs) ExpectVec(pair[1], tp_vec{0, 0, 0});
  EXPECT_EQ(top[1]->type, D3_CAMERA);
  EXPECT_EQ(top[2]->type, D3_GROUP);
  EXPECT_EQ(d3_ActiveCamera, top[1]);
  // Preset 3 holds 5 * 3 = 15.
  EXPECT_FLOAT_EQ(d3_W.phase[3].ambient[0], 15);
  EXPECT_FLOAT_EQ(d3_W.phase[5].ambient[0], 1);  // beyond the four stored
}

// An unsaved object is a single 0 byte with its child and sibling bytes and
// its event list; on load a gap stays only while it carries a child or a
// sibling. A top-level dummy stays in the universe.
TEST_F(SceneTest, GapsAndUnsavedObjects) {
  tp_d3object* o = SpawnObject(D3_MESH, "weg");
  o->flags_a &= static_cast<uint8_t>(~D3FA_SAVED);
  uint8_t block[64] = {};
  t_vfs_file* f = vfs_OpenMemFile(block, sizeof block, "WN");
  wr_object(f, o);
  // Closing a memory file returns the number of bytes written: the 0 byte, child byte, sibling
  // byte and an empty event list, 1 + 1 + 1 + 4.
  EXPECT_EQ(vfs_fclose(f), 7);
  const uint8_t want[7] = {0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(block, want, 7), 0);
  // No known type has this number. The object must be marked as saved again, or it would be
  // written as a gap and its type not looked at.
  o->type = -2;
  o->flags_a |= D3FA_SAVED;
  f = vfs_OpenMemFile(block, sizeof block, "WN");
  wr_object(f, o);
  vfs_fclose(f);
  EXPECT_TRUE(Said("Unknown Object-Type in wr_object()!"));
  // Restored so that the object is disposed of as the mesh it was created as.
  o->type = D3_MESH;
  d3_DisposeObject(o);

  Node dropped_gap = Gap();
  // Although this gap is dropped, its event list has to be read to the end, or the records behind
  // it would be read from the wrong position.
  dropped_gap.events = Bytes().Int(1).Str("TEST").Str("dropped");
  // Four chains give three objects: the first gap stays for its child, the second goes, and the
  // gap below "eltern" goes because it is last and childless.
  Write("g.ed3", SceneBB({{Gap({Dummy("kind1")})}, {dropped_gap}, {Group("eltern", {Dummy("k1"), Gap()})},
                          {Dummy("dummy_OBEN")}}));
  Fresh(1);
  g_messages.clear();
  ASSERT_TRUE(d3_LoadScene("g.ed3", nullptr, nullptr));
  EXPECT_TRUE(g_messages.empty()) << g_messages.front();
  const std::vector<tp_d3object*> top = TopLevel();
  ASSERT_EQ(top.size(), 3u);
  // A kept gap loads as a hidden object without the saved flag, which is what makes the next save
  // write a gap again.
  EXPECT_EQ(top[0]->type, D3_HIDDEN);
  EXPECT_FALSE(top[0]->flags_a & D3FA_SAVED);
  ASSERT_EQ(Children(top[0]).size(), 1u);
  EXPECT_STREQ(top[0]->child->name, "kind1");
  EXPECT_STREQ(top[1]->name, "eltern");
  ASSERT_EQ(Children(top[1]).size(), 1u);
  EXPECT_STREQ(top[1]->child->name, "k1");
  EXPECT_EQ(top[1]->child->group_mask, -1);
  EXPECT_STREQ(top[2]->name, "dummy_OBEN");
  EXPECT_EQ(d3_FindObject(nullptr, D3M_ALL, nullptr, "dummy_OBEN"), top[2]);
  // Saved again, the kept gap is a gap again and keeps its child.
  d3_SaveScene("g2.ed3", nullptr);
  Fresh(2);
  ASSERT_TRUE(d3_LoadScene("g2.ed3", nullptr, nullptr));
  const std::vector<tp_d3object*> again = TopLevel();
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0]->type, D3_HIDDEN);
  EXPECT_STREQ(again[0]->child->name, "kind1");
}

// Object groups: one record before revision 0x00AE, counted records after;
// below a parent they join its children in order.
TEST_F(SceneTest, ObjectGroups) {
  tp_d3object* parent = Top(D3_GROUP, "eltern");
  Child(parent, D3_DUMMY, "alt");
  Bytes old;
  old.Int(V(0x00AD));
  // Two siblings in one chain without a count in front. The heads are one int shorter than those
  // of Named(), as this revision has no class field.
  for (const char* n : {"g1", "g2"}) {
    old.Byte(1).Str(n).Int(0).Int(D3_GROUP).Byte(0).Vec(1, 2, 3).Vec(0, 0, 0).Byte(0);
    // No child; the sibling byte is 1 for "g1", so "g2" follows as part of the same record, and 0
    // for "g2" ends the chain.
    old.Byte(0).Byte(n[1] == '1' ? 1 : 0);
  }
  // The empty event lists of "g2" and then "g1", in the reversed order that Emit() also uses.
  old.Int(0).Int(0);
  Write("old.ogr", old);
  tp_d3object* first = d3_LoadObjectGroup("old.ogr", nullptr, parent);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "g1");
  std::vector<tp_d3object*> c = Children(parent);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_STREQ(c[1]->name, "g1");
  EXPECT_STREQ(c[2]->name, "g2");
  for (tp_d3object* x : c) {
    EXPECT_EQ(x->parent, parent);
    EXPECT_FALSE(x->flags_a & D3FA_GROUPHEAD);
  }

  Bytes counted;
  counted.Int(D3_SCENE_VERSION).Int(2);
  // The gap at the end of the first chain is dropped, so the two records add "a" and "b" to the
  // three children already there, which makes five.
  Emit(counted, {Group("a", {Dummy("a1")}), Gap()}, true);
  Emit(counted, {Dummy("b")}, true);
  Write("new.ogr", counted);
  first = d3_LoadObjectGroup("new.ogr", nullptr, parent);
  ASSERT_NE(first, nullptr);
  c = Children(parent);
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[3], first);
  EXPECT_STREQ(c[4]->name, "b");
  EXPECT_STREQ(first->child->name, "a1");

  // Without a parent the objects are top-level objects.
  const size_t n = TopLevel().size();
  first = d3_LoadObjectGroup("new.ogr", nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TopLevel().size(), n + 2);
  EXPECT_EQ(TopLevel()[n], first);
  EXPECT_TRUE(g_messages.empty());
}

// The floor section goes through the floor module; a set present byte that
// no module can read stops the load there.
struct FakeFloor {
  // Not read by the tests. What counts is the address of g_floor, which is cast to tp_floor* and
  // compared.
  int32_t value;
};
FakeFloor g_floor{0};
// Takes one int and returns null for a short read or another value, which tells the loader that
// the section could not be read.
tp_floor* ReadFakeFloor(t_vfs_file* f, int32_t) {
  int32_t v = 0;
  if (vfs_fread(&v, 1, 4, f) != 4 || v != 0x0F100F) return nullptr;
  return reinterpret_cast<tp_floor*>(&g_floor);
}
void WriteFakeFloor(t_vfs_file* f, tp_floor*) { bio_wr_int(f, 0x0F100F); }
// Holds the last height map call: -1 for destroyed, 1 for rebuilt, 0 for neither since it was
// reset.
int g_heightmap = 0;

TEST_F(SceneTest, FloorSection) {
  d3_Svc.WriteFloorSection = WriteFakeFloor;
  d3_Svc.ReadFloorSection = ReadFakeFloor;
  d3_Svc.DestroyHeightMap = [] { g_heightmap = -1; };
  d3_Svc.RebuildHeightMap = [] { g_heightmap = 1; };
  // Does nothing because g_floor is a static object and must not be freed when a universe is
  // cleared.
  d3_Svc.DestroyFloor = [](tp_floor*) {};
  Top(D3_GROUP, "x");
  RegisterSceneEvent(d3_Universe, D3E_SCENE_EXIT, d3e_DefaultHandler, "exit");
  d3_W.floor = reinterpret_cast<tp_floor*>(&g_floor);
  d3_SaveScene("f.ed3", nullptr);
  d3_W.floor = nullptr;

  Fresh(1);
  g_heightmap = 0;
  ASSERT_TRUE(d3_LoadScene("f.ed3", nullptr, nullptr));
  EXPECT_EQ(d3_W.floor, reinterpret_cast<tp_floor*>(&g_floor));
  // With a floor the last height map call is the one that destroys it; without one, as checked
  // further down, it is rebuilt.
  EXPECT_EQ(g_heightmap, -1);
  EXPECT_EQ(d3_Universe->walkgrid_size, 128);
  ASSERT_NE(d3_Universe->events, nullptr);
  EXPECT_TRUE(g_messages.empty());

  d3_W.floor = nullptr;
  Fresh(2);
  // The file says a floor follows, but its length is unknown without a reader, so the load cannot
  // skip to the events. It still succeeds with the objects read up to there.
  d3_Svc.ReadFloorSection = nullptr;
  g_heightmap = 0;
  ASSERT_TRUE(d3_LoadScene("f.ed3", nullptr, nullptr));
  EXPECT_TRUE(Said("floor section"));
  EXPECT_EQ(d3_W.floor, nullptr);
  EXPECT_NE(d3_FindObject(nullptr, D3M_ALL, nullptr, "x"), nullptr);
  EXPECT_EQ(d3_Universe->events, nullptr);  // not read from the wrong place
  EXPECT_EQ(g_heightmap, 1);
  EXPECT_EQ(d3_Universe->walkgrid_size, 64);

  // Without a module to write it, a floor is left out rather than half written.
  d3_W.floor = reinterpret_cast<tp_floor*>(&g_floor);
  d3_Svc.WriteFloorSection = nullptr;
  g_messages.clear();
  d3_SaveScene("nofloor.ed3", nullptr);
  EXPECT_TRUE(Said("floor"));
  d3_W.floor = nullptr;
  d3_Svc.ReadFloorSection = ReadFakeFloor;
  Fresh(3);
  g_messages.clear();
  ASSERT_TRUE(d3_LoadScene("nofloor.ed3", nullptr, nullptr));
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(d3_W.floor, nullptr);
}

// Damaged files: an unknown type ends the file, counts and nesting are
// checked, and a cut at any length is reported without harm.
TEST_F(SceneTest, DamagedFiles) {
  Node bad{Named("bad", -3), {}};
  bad.head.Int(12345);
  // The scene event behind the bad record shows that reading stops: it must not appear in the
  // universe, while "vorher" and its child, read before, are kept.
  Write("type.ed3", SceneBB({{Group("vorher", {Dummy("kind")})}, {bad}}, Bytes().Int(1).Str("SCENE_ENTER").Str("s")));
  Fresh(1);
  EXPECT_TRUE(d3_LoadScene("type.ed3", nullptr, nullptr));
  EXPECT_TRUE(Said("Unkown Object-Type in rd_object()!"));
  tp_d3object* vorher = d3_FindObject(nullptr, D3M_ALL, nullptr, "vorher");
  ASSERT_NE(vorher, nullptr);
  EXPECT_NE(vorher->child, nullptr);
  EXPECT_EQ(d3_FindObject(nullptr, D3M_ALL, nullptr, "bad"), nullptr);
  EXPECT_EQ(d3_Universe->events, nullptr);

  Bytes negative = SceneBB({});
  negative.b.resize(negative.b.size() - 9);  // the count, floor byte and events
  negative.Int(-1).Byte(0).Int(0);
  Write("count.ed3", negative);
  Fresh(2);
  g_messages.clear();
  EXPECT_TRUE(d3_LoadScene("count.ed3", nullptr, nullptr));
  EXPECT_TRUE(Said("Invalid number of objects"));
  // Unlike a refused file, one with a readable version replaces the universe's contents, so even
  // its own camera is gone.
  EXPECT_TRUE(TopLevel().empty());

  // 300 levels: the reader takes 256 and reports the rest.
  Node deep = Group("level");
  // Each pass wraps the tree in one more group: 299 passes around the first one give 300 levels,
  // 44 more than the reader takes.
  for (int i = 0; i < 299; ++i) deep = Group("level", {deep});
  Write("deep.ed3", SceneBB({{deep}}));
  Fresh(3);
  g_messages.clear();
  EXPECT_TRUE(d3_LoadScene("deep.ed3", nullptr, nullptr));
  EXPECT_TRUE(Said("nested deeper"));
  int levels = 0;
  for (tp_d3object* o = d3_FindObject(nullptr, D3M_ALL, nullptr, "level"); o; o = o->child) ++levels;
  EXPECT_EQ(levels, 256);

  // A small scene cut at every length.
  Fresh(4);
  tp_d3object* m = Mesh("haus", "haus1");
  d3_LinkObjectToUniverse(m);
  Child(m, D3_DUMMY, "dummy_EINGANG");
  RegisterEvent(m, D3E_TEST, d3e_DefaultHandler, "t");
  Top(7, "pLicht");
  RegisterSceneEvent(d3_Universe, D3E_SCENE_ENTER, d3e_DefaultHandler, "e");
  // Written without compression, so that each cut below shortens the scene data itself and not a
  // packed stream.
  t_vfs_file* f = vfs_fopen("small.ed3", "wbn");
  ASSERT_NE(f, nullptr);
  d3_SaveScene(nullptr, f);
  vfs_fclose(f);
  const std::vector<uint8_t> full = ReadDisk(root_ / "small.ed3");
  ASSERT_GT(full.size(), 100u);
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes cut;
    cut.b.assign(full.begin(), full.begin() + static_cast<long>(n));
    Write("cut.ed3", cut);
    Fresh(5);
    g_messages.clear();
    // With fewer than four bytes there is no version int and the file is refused. From four on the
    // load returns true even for a cut file, so the message is the sign that something was
    // missing.
    EXPECT_EQ(d3_LoadScene("cut.ed3", nullptr, nullptr), n >= 4);
    if (n >= 4) {
      EXPECT_FALSE(g_messages.empty());
    }
    // The result is ignored: the group reader gets the same damaged bytes and has to come back
    // without a crash.
    d3_LoadObjectGroup("cut.ed3", nullptr, nullptr);
  }
}

// A long sibling chain is read and written with a loop, not a call per sibling.
TEST_F(SceneTest, LongSiblingChain) {
  // Large enough that one nested call per sibling would put 30000 frames on the stack.
  constexpr int kCount = 30000;
  tp_d3object* parent = Top(D3_GROUP, "viele");
  // The last child so far. Appending behind it avoids starting from the head of a growing chain
  // each time.
  tp_d3object* prev = nullptr;
  for (int i = 0; i < kCount; ++i) {
    tp_d3object* d = SpawnObject(D3_DUMMY, "d");
    if (prev)
      d3_AppendSibling(prev, d);
    else
      d3_AttachChild(parent, d);
    prev = d;
  }
  t_vfs_file* f = vfs_fopen("long.ed3", "wbn");
  ASSERT_NE(f, nullptr);
  d3_SaveScene(nullptr, f);
  vfs_fclose(f);
  Fresh(1);
  ASSERT_TRUE(d3_LoadScene("long.ed3", nullptr, nullptr));
  tp_d3object* loaded = d3_FindObject(nullptr, D3M_GROUP, nullptr, "viele");
  ASSERT_NE(loaded, nullptr);
  int n = 0;
  for (tp_d3object* c = loaded->child; c; c = c->next) ++n;
  EXPECT_EQ(n, kCount);
  EXPECT_TRUE(g_messages.empty());
}

}  // namespace

// The sample scenes of the data set carry the names the game and the viewer
// look up.
TEST_F(SceneTest, SampleScenes) {
  // Replaces the temporary tree opened by SetUp() with the game data; TearDown() closes whichever
  // tree is open.
  vfs_exit(0);
  ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
  for (const char* m : {"haus2", "haus3", "figur", "tuer"}) d3_fixture::AddCubeModel(m, 1.0f, nullptr, false);
  const struct {
    const char* file;
    const char* camera;
    std::vector<const char*> names;
  } cases[] = {
      {"anim.ed3", "Kamera", {"figur", "tuer", "pLicht"}},
      {"ChooseCity.ed3", "MegaCam", {"dummy_AUGSBURG"}},
      {"spielerauswahl.ed3", "MegaCam", {"dummy_KAMPF_MANN", "dummy_RHETORIK_FRAU", "dummy_VATER", "dummy_MUTTER"}},
      {"stadt_Augsburg.ed3", "MegaCam",
       {"gb_SCHMIEDE", "gb_KONTOR", "bk_HANDWERK_1", "rLicht_fackel_1", "sp_AUFLAUERLEGEN_STADT_4", "dummy_TUER",
        "dummy_COW", "dummy_SHEEP", "dummy_PIG", "dummy_HORSE", "dummy_WAIT", "dummy_FEGEN1", "dummy_FEGEN2",
        "dummy_FEGEN3", "dummy_FEGEN4", "dummy_PAUSE", "dummy_PAUSE2", "dummy_AUSGANG", "dummy_LAUFEN1",
        "dummy_LAUFEN2", "dummy_LAUFEN3", "dummy_LAUFEN4", "dummy_STEHPLATZ_01", "dummy_STEHPLATZ_02",
        "dummy_STEHPLATZ_03"}},
      {"gb_SCHMIEDE.ed3", "MegaCam",
       {"dummy_EINGANG", "dummy_TRANSPORTER", "contact_EINKAUF_METALL", "ordner_DETAILS", "dummy_gate_ob_AUSSEN_RAUM"}},
      {"gb_WIRTSHAUS.ed3", "MegaCam",
       {"dummy_EINGANG", "contact_EINKAUF", "dummy_gate_ob_AUSSEN_RAUM", "dummy_WAIT", "dummy_FEGEN1", "dummy_FEGEN2",
        "dummy_FEGEN3", "dummy_FEGEN4", "dummy_PAUSE", "dummy_PAUSE2", "dummy_AUSGANG", "dummy_LAUFEN1",
        "dummy_LAUFEN2", "dummy_LAUFEN3", "dummy_LAUFEN4", "dummy_STEHPLATZ_01", "dummy_STEHPLATZ_02",
        "dummy_STEHPLATZ_03"}},
      {"gb_KATE.ed3", "MegaCam",
       {"dummy_EINGANG", "dummy_gate_ob_AUSSEN_RAUM", "dummy_TRANSPORTER", "dummy_TRANSPORTER_ENTRY", "dummy_PAUSE",
        "contact_EINKAUF", "sfx_Kaminfeuer_l", "ob_RAUCHFANG", "no_ob_RAUCHFANG", "pfl_BUCHE_01", "vg_busch",
        "ordner_DETAILS"}},
      {"gb_PFLANZHOF.ed3", "MegaCam",
       {"dummy_EINGANG", "dummy_TRANSPORTER", "dummy_WAIT", "pfl_EICHE_01", "vg_hecke", "dummy_gate_ob_AUSSEN_RAUM"}},
      {"ob_WOHNSTUBE.ed3", "MegaCam", {"ob_ESSTISCH", "no_ob_ESSTISCH", "dummy_gate_ob_WOHNSTUBE"}},
      {"network.ed3", "MegaCam", {"haus_1"}},
  };
  int index = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each scene gets its own universe, so a name left over from an earlier scene cannot satisfy
    // the lookups.
    Fresh(index++);
    g_messages.clear();
    const std::string path = std::string("scenes/*") + c.file;
    ASSERT_TRUE(d3_LoadScene(path.c_str(), nullptr, nullptr));
    EXPECT_TRUE(g_messages.empty()) << g_messages.front();
    ASSERT_NE(d3_ActiveCamera, nullptr);
    EXPECT_STREQ(d3_ActiveCamera->name, c.camera);
    for (const char* n : c.names) EXPECT_NE(d3_FindObject(nullptr, D3M_ALL, nullptr, n), nullptr) << n;
    if (std::strcmp(c.file, "anim.ed3") == 0) {
      tp_d3object* figur = d3_FindObject(nullptr, D3M_MESH, nullptr, "figur");
      ASSERT_NE(figur, nullptr);
      ExpectVec(figur->pos, tp_vec{0, 0, 0});
      EXPECT_EQ(ModelOf(figur, 0), "figur");
      tp_d3object* tuer = d3_FindObject(nullptr, D3M_MESH, nullptr, "tuer");
      ASSERT_NE(tuer, nullptr);
      EXPECT_EQ(ModelOf(tuer, 0), "tuer");
      EXPECT_EQ(d3_FindObject(nullptr, D3M_PLIGHT, nullptr, "pLicht")->type, D3_PLIGHT);
    }
  }
}

// The floor module's own section: a floor made from embedded maps is saved
// with the scene and comes back with its maps, and the events behind it are read.
TEST_F(SceneTest, FloorModuleRoundTrip) {
  // Makes sure the real floor module has installed its functions in d3_Svc; without them the save
  // would leave the floor out.
  ASSERT_NE(d3_Svc.FloorSectionSkipped, nullptr);
  std::vector<uint8_t> height(64 * 64), texmap(64 * 64);
  for (size_t i = 0; i < height.size(); ++i) {
    // Wraps at 256, so the heights cover the whole byte range: entry 40 is 280 - 256 = 24. A lost
    // or shifted byte changes the comparison.
    height[i] = static_cast<uint8_t>(i * 7);
    texmap[i] = static_cast<uint8_t>(i % 3);
  }
  tp_floordesc d{};
  std::snprintf(d.name, sizeof d.name, "stadt_test");
  std::snprintf(d.texmap_name, sizeof d.texmap_name, "stadt_test_t");
  d.n = 64;
  d.height = height.data();
  d.texmap = texmap.data();
  d.spacing = 2.0f;
  d.height_scale = 0.5f;
  tp_floor* made = d3fl_CreateFloor(&d);
  ASSERT_NE(made, nullptr);
  Top(D3_GROUP, "x");
  RegisterSceneEvent(d3_Universe, D3E_SCENE_EXIT, d3e_DefaultHandler, "exit");
  d3_W.floor = made;
  d3_SaveScene("fl.ed3", nullptr);

  Fresh(1);
  ASSERT_TRUE(d3_LoadScene("fl.ed3", nullptr, nullptr));
  tp_floor* loaded = d3_W.floor;
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded, made);
  EXPECT_EQ(loaded->n, 64);
  EXPECT_EQ(std::memcmp(loaded->height, made->height, height.size()), 0);
  EXPECT_EQ(std::memcmp(loaded->texture, made->texture, texmap.size()), 0);
  EXPECT_FLOAT_EQ(loaded->origin.x, made->origin.x);
  EXPECT_EQ(d3_Universe->walkgrid_size, 128);
  ASSERT_NE(d3_Universe->events, nullptr);
  EXPECT_STREQ(d3_Universe->events->slot[D3E_SCENE_EXIT].text, "exit");
  EXPECT_TRUE(g_messages.empty());
  // Each floor is destroyed while its own universe is selected, and the pointer is cleared at
  // once, so that tearing down the universe does not meet a freed floor.
  d3fl_DestroyFloor(loaded);
  d3_W.floor = nullptr;
  ASSERT_TRUE(d3_SelectUniverse(0, 0));
  d3fl_DestroyFloor(made);
  d3_W.floor = nullptr;
}

// A floor of an old revision whose bitmaps are missing: read to its end, no
// floor, and the scene's events are still read; a cut section stops the load.
TEST_F(SceneTest, LegacyFloorWithoutBitmaps) {
  auto scene = [](bool cut) {
    Bytes s;
    s.Int(V(0x00A9)).Str("none").Int(0).Vec(1, 2, 3);
    // Six presets for 0x00A9, taken from the function so that the header agrees with what the
    // reader expects.
    for (int i = 0; i < d3_ScenePresetCount(V(0x00A9)); ++i) s.Vec(1, 2, 3);
    s.Int(0).Byte(1);
    // Names of the height and texture bitmaps, which do not exist in the tree. The rest of the
    // section is still there and must be read to reach the events.
    s.Str("alt_fehlt").Str("alt_fehlt_t");
    for (int i = 0; i < 6; ++i) s.Str(i ? "" : "WIESE");
    s.Float(2.0f).Float(1.0f);
    // Ends the file inside the floor section, before its last vector, so that a section that is
    // really short can be told from one whose bitmaps are merely missing.
    if (cut) return s;
    s.Vec(0, 0, 0);
    s.Int(1).Str(d3e_EventName(D3E_SCENE_EXIT)).Str("exit");
    return s;
  };
  Write("legacy.ed3", scene(false));
  Fresh(1);
  ASSERT_TRUE(d3_LoadScene("legacy.ed3", nullptr, nullptr));
  EXPECT_EQ(d3_W.floor, nullptr);
  ASSERT_NE(d3_Universe->events, nullptr);
  EXPECT_STREQ(d3_Universe->events->slot[D3E_SCENE_EXIT].text, "exit");
  // The missing bitmaps give messages of their own, but the section was read to its end and must
  // not be reported as unreadable.
  EXPECT_FALSE(Said("Could not read the floor section"));
  EXPECT_FALSE(g_messages.empty());  // the missing maps are reported
  EXPECT_EQ(d3_Universe->walkgrid_size, 64);

  Write("legacycut.ed3", scene(true));
  Fresh(2);
  g_messages.clear();
  ASSERT_TRUE(d3_LoadScene("legacycut.ed3", nullptr, nullptr));
  EXPECT_EQ(d3_W.floor, nullptr);
  EXPECT_TRUE(Said("Could not read the floor section"));
  EXPECT_EQ(d3_Universe->events, nullptr);
}
