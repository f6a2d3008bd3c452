// Technology tree: the objects a room can hold as nodes with their
// prerequisites, laid out by depth and shown in a form of the 2D layer.
#include <cstdio>
#include <cstring>
#include <utility>

#include "gm_intern.h"

namespace {

// Builds the technology tree of one room and shows it in a form. gm_OpenTechTree loads the form,
// has gm_LayoutTechTree turn the building's slots into nodes with depth and position, lets
// gm_DrawTechTree give each node its state and windows, and then draws the connecting lines. The
// nodes, levels and form handle are shared by these functions, so one tree exists at a time.
// gm_DrawTechTree can be called again to update states and progress, while gm_CloseTechTree drops
// form and nodes together.
gm_TechNode g_nodes[GM_TECH_MAX_NODES];
int g_anzahl = 0;
int g_ebenen = 0;                       // depth levels
// Level e covers the nodes from entry e up to, but not including, entry e + 1, so one entry more
// than there are levels is filled.
int g_ebene_start[GM_TECH_MAX_NODES + 1];
int g_form = -1;

const uint16_t kInArbeit = 0xFFFE;      // depth being computed (a cycle in the data)

enum : uint8_t { kGesperrt = 0, kVorhanden = 1, kVerfuegbar = 2, kInProduktion = 3, kNichtGezeigt = 255 };

void ResetNode(gm_TechNode& n) {
  n = gm_TechNode{};
  n.tiefe = 0xFFFF;
  // Handles from 0 up count as valid here, so a zeroed node would appear to own windows. The state
  // starts at a value that drawing does not produce, which makes the first gm_DrawTechTree show
  // the node.
  n.fenster = n.rahmen = n.icon = n.fortschritt = n.label = -1;
  n.zustand = kNichtGezeigt;
}

int FindNode(int prot) {
  // 0 marks an empty prerequisite field and must not match a node.
  if (prot == 0) return -1;
  for (int i = 0; i < g_anzahl; ++i)
    if (g_nodes[i].prot == prot) return i;
  return -1;
}

bool IstRaum(int prot) {
  const int k = gm_ObjKind(prot);
  return k == 2 || k == 6;
}

int Tiefe(int i) {
  // A node lies one level below its deepest prerequisite, and the first field alone decides
  // whether it is a root. The result is kept in tiefe. If A and B require each other and A is
  // asked first, B sees A as 0 and gets 1, and A gets 2.
  gm_TechNode& n = g_nodes[i];
  if (n.tiefe == kInArbeit) return 0;  // a prerequisite cycle counts as no prerequisite
  if (n.tiefe != 0xFFFF) return n.tiefe;
  if (n.voraussetzung[0] == 0) return n.tiefe = 0;
  n.tiefe = kInArbeit;
  int t = 0;
  for (int v : n.voraussetzung) {
    const int j = FindNode(v);
    if (j >= 0) {
      const int d = Tiefe(j);
      if (d > t) t = d;
    }
  }
  n.tiefe = static_cast<uint16_t>(t + 1);
  return n.tiefe;
}

// The node's x is the average of its prerequisites above it; 0 when none.
int MittelX(const gm_TechNode& n) {
  int summe = 0, zahl = 0;
  for (int v : n.voraussetzung) {
    const int j = FindNode(v);
    // Only shallower nodes count, as they are already placed; in a cycle the others still have no
    // final x. Prerequisites at 100 and 200 give 150.
    if (j >= 0 && g_nodes[j].tiefe < n.tiefe) {
      summe += g_nodes[j].x;
      ++zahl;
    }
  }
  return zahl ? summe / zahl : 0;
}

// Whole nodes change places, so indices from before are no longer valid. Prerequisites are stored
// as prototype numbers and looked up again, which keeps them right.
void SortiereEbene(int von, int bis) {
  for (int i = von; i < bis; ++i)
    for (int j = i + 1; j < bis; ++j)
      if (g_nodes[j].x < g_nodes[i].x) std::swap(g_nodes[i], g_nodes[j]);
}

bool Gilt(int f) { return f >= 0; }

void CloseWin(int32_t& h) {
  if (h >= 0 && gm_Svc.d2_CloseWindow) gm_Svc.d2_CloseWindow(h);
  h = -1;
}

int OpenWin(int x, int y, int w, int h, int flags, int parent) {
  return gm_Svc.d2_OpenWindowInWin ? gm_Svc.d2_OpenWindowInWin(x, y, w, h, flags, parent) : -1;
}

int OpenObj(int x, int y, int entry, int window) {
  if (window < 0 || !gm_Svc.d2_OpenObjInWin) return -1;
  return gm_Svc.d2_OpenObjInWin(x, y, entry, window);
}

int FormWin(int nummer) {
  if (!Gilt(g_form) || !gm_Svc.d2_GetFormWin) return -1;
  return gm_Svc.d2_GetFormWin(g_form, nummer);
}

// An object of the prototype directly in the list.
bool InListe(gm_handle h, int prot) {
  // The guard ends the walk even if the list runs in a circle. Only the list itself is searched,
  // not the contents of its objects.
  for (int guard = 0; h && guard < GM_MAX_OBJEKTE; ++guard) {
    const ObjekteINST* o = gm_Obj(h);
    if (!o) break;
    if (o->prot == prot) return true;
    h = o->next;
  }
  return false;
}

// The running activity of a type for the node, when there is one.
bool FindHandlung(int type, const GebaeudeINST* g, const ObjekteINST* raum, int prot, gm_HandlungRef* out) {
  if (!gm_Svc.he_GetHandlungen) return false;
  // One static buffer serves all calls, so a match is copied to the caller before the next call
  // overwrites it.
  static gm_HandlungRef refs[1024];
  const int n = gm_Svc.he_GetHandlungen(type, refs, 1024);
  for (int i = 0; i < n && i < 1024; ++i) {
    const gm_HandlungRef& r = refs[i];
    if (r.prot != prot) continue;
    // Type 2 must belong to the same room, type 12 to the same building.
    if (type == 2 && raum && r.raum_id != raum->id) continue;
    if (type == 12 && g && r.geb_id != g->id) continue;
    *out = r;
    return true;
  }
  return false;
}

// Enough of the node's prerequisites are present among the earlier nodes.
bool VoraussetzungenErfuellt(int i) {
  const gm_TechNode& n = g_nodes[i];
  int noetig = 0;
  for (int v : n.voraussetzung)
    if (v) ++noetig;
  if (noetig == 0) return true;
  int da = 0;
  // Looking at earlier nodes is enough because they are sorted by depth, and gm_DrawTechTree has
  // already set their state in the same pass. A prerequisite that is not a node keeps this one
  // locked.
  for (int j = 0; j < i; ++j) {
    const gm_TechNode& m = g_nodes[j];
    if (m.zustand != kVorhanden) continue;
    if (m.prot == n.voraussetzung[0] || m.prot == n.voraussetzung[1]) ++da;
  }
  return da >= noetig;
}

void ZeigeNode(gm_TechNode& n, uint8_t zustand) {
  CloseWin(n.fenster);
  CloseWin(n.label);
  n.rahmen = n.icon = n.fortschritt = -1;
  // Stored before the windows are tried, so the states of later nodes can be worked out even
  // without a form.
  n.zustand = zustand;
  const int parent = FormWin(3);
  if (parent < 0) return;
  n.fenster = OpenWin(n.x - 4, n.y - 4, 54, 54, 0x400, parent);
  if (n.fenster < 0) return;
  const int rahmen = zustand == kVerfuegbar ? 1231 : (zustand == kGesperrt ? 1232 : 1230);
  n.rahmen = OpenObj(0, 0, rahmen, n.fenster);
  const int icon = zustand == kGesperrt ? 1190 : (n.prot < GM_MAX_OBJ_PROT ? 206 + n.prot : 206);
  n.icon = OpenObj(3, 3, icon, n.fenster);
  if (zustand == kInProduktion) n.fortschritt = OpenObj(3, 3, 1191, n.fenster);
  if (zustand != kGesperrt) {
    n.label = OpenWin(n.x - 24, n.y + 50, 96, 17, 0x4510, parent);
    if (n.label >= 0 && n.prot < GM_MAX_OBJ_PROT && gm_Svc.io_Text) gm_Svc.io_Text(n.prot * 2 + 2151, 0, nullptr);
  }
  if (n.icon >= 0 && gm_Svc.d2_SetObjPointer) {
    // The pair passed on is 1,1 for a present object, 1,0 for an available one, 0,1 during
    // production and 0,0 for a locked one.
    const int erstes = zustand == kVorhanden || zustand == kVerfuegbar;
    const int zweites = zustand == kVorhanden || zustand == kInProduktion;
    gm_Svc.d2_SetObjPointer(n.icon, erstes, zweites);
  }
}

}  // namespace

int gm_GetTechNodeCount(void) { return g_anzahl; }
const gm_TechNode* gm_GetTechNode(int i) { return i >= 0 && i < g_anzahl ? &g_nodes[i] : nullptr; }
int gm_GetTechLevels(void) { return g_ebenen; }

int gm_GetTechTiefe(int node) { return node >= 0 && node < g_anzahl ? Tiefe(node) : -1; }

int gm_LayoutTechTree(GebaeudeINST* g, ObjekteINST* raum, int breite, int hoehe) {
  // Windows of an earlier layout would stay open without a node.
  for (int i = 0; i < g_anzahl; ++i) {
    CloseWin(g_nodes[i].fenster);
    CloseWin(g_nodes[i].label);
  }
  g_anzahl = 0;
  g_ebenen = 0;
  if (!g || !raum || !lpGebaeudePROT || g->prot >= GM_MAX_GEB_PROT) return 1;
  const GebaeudePROT& gp = lpGebaeudePROT[g->prot];
  const int used = gp.slots_used < 64 ? gp.slots_used : 64;
  int i = 0;
  for (; i < used; ++i) {
    if (gp.slots[i] == 0) return 1;
    // A 0 ends the slot list, 0xFFFF is a gap to skip, and the top bit is not part of the
    // prototype number: 0x8005 means 5.
    if (gp.slots[i] != 0xFFFF && (gp.slots[i] & 0x7FFF) == raum->prot) break;
  }
  if (i >= used) return 1;
  // The nodes are the slots after the room's own entry, up to the next room or the end of the
  // list.
  for (++i; i < used && gp.slots[i] != 0; ++i) {
    if (gp.slots[i] == 0xFFFF) continue;
    const int prot = gp.slots[i] & 0x7FFF;
    if (IstRaum(prot)) break;
    gm_TechNode& n = g_nodes[g_anzahl++];
    ResetNode(n);
    n.prot = prot;
    n.voraussetzung[0] = gp.voraussetzung[i][0];
    n.voraussetzung[1] = gp.voraussetzung[i][1];
  }
  if (g_anzahl == 0) return 1;

  // 1. Depths, nodes sorted by them, the levels.
  for (int k = 0; k < g_anzahl; ++k) Tiefe(k);
  // From here on prerequisites stand before the nodes that need them, cycles aside; the level
  // ranges and VoraussetzungenErfuellt depend on this order.
  for (int a = 0; a < g_anzahl; ++a)
    for (int b = a + 1; b < g_anzahl; ++b)
      if (g_nodes[b].tiefe < g_nodes[a].tiefe) std::swap(g_nodes[a], g_nodes[b]);
  g_ebenen = g_nodes[g_anzahl - 1].tiefe + 1;
  // Depths 0, 0, 1, 2 give the starts 0, 2, 3, 4, the last being the end of level 2.
  for (int e = 0, k = 0; e <= g_ebenen; ++e) {
    while (k < g_anzahl && g_nodes[k].tiefe < e) ++k;
    g_ebene_start[e] = k;
  }

  // 2. Level 0 spread evenly over the width.
  const int n0 = g_ebene_start[1] - g_ebene_start[0];
  // u is half of one node's share of the width. With 600 and three nodes it is 100, so x is 76,
  // 276 and 476, and the icon centres lie at 100, 300 and 500.
  const int u = n0 > 0 ? breite / (2 * n0) : 0;
  for (int k = 0; k < n0; ++k) g_nodes[k].x = u - 24 + 2 * u * k;

  // 3. Deeper levels below their prerequisites.
  for (int e = 1; e < g_ebenen; ++e) {
    // Levels go from top to bottom because MittelX needs the finished positions of the levels
    // above.
    const int von = g_ebene_start[e], bis = g_ebene_start[e + 1];
    for (int k = von; k < bis; ++k) g_nodes[k].x = MittelX(g_nodes[k]);
    SortiereEbene(von, bis);
    for (int k = von; k < bis;) {
      int m = k + 1;
      while (m < bis && g_nodes[m].x == g_nodes[k].x) ++m;
      const int gleich = m - k;
      const int mitte = g_nodes[k].x;
      // Nodes with the same x are spread around it 80 apart: three at 200 move to 120, 200 and
      // 280, two to 160 and 240.
      for (int j = 0; j < gleich; ++j) g_nodes[k + j].x = mitte + (2 * j - (gleich - 1)) * 40;
      k = m;
    }
    for (int k = von + 1; k < bis; ++k) {
      const int d = g_nodes[k].x - g_nodes[k - 1].x;
      if (d < 80) {
        // Each neighbour takes half of what is lacking, so 100 and 140 become 80 and 160.
        const int halb = (80 - d) / 2;
        g_nodes[k - 1].x -= halb;
        g_nodes[k].x += halb;
      }
    }
  }

  // 4. Scaled into the width when it does not fit.
  int links = g_nodes[0].x, rechts = g_nodes[0].x;
  for (int k = 1; k < g_anzahl; ++k) {
    if (g_nodes[k].x < links) links = g_nodes[k].x;
    if (g_nodes[k].x > rechts) rechts = g_nodes[k].x;
  }
  if (links < 24 || rechts + 96 >= breite) {
    // The 120 is made of 24 on the left and 96 on the right, scaled along with the rest. Nodes
    // from 0 to 880 in a width of 600 give a factor of 0.6 and end up at 14 to 542.
    const float f = static_cast<float>(breite) / static_cast<float>(rechts - links + 120);
    for (int k = 0; k < g_anzahl; ++k)
      g_nodes[k].x = static_cast<int>((g_nodes[k].x - links) * f + 24 * f);
  }

  // 5. Rows by depth.
  const int spanne = g_ebenen * 96 < hoehe - 16 ? g_ebenen * 96 : hoehe - 16;
  for (int k = 0; k < g_anzahl; ++k) g_nodes[k].y = spanne * g_nodes[k].tiefe / g_ebenen + 16;
  return 0;
}

void gm_DrawTechTree(GebaeudeINST* g, ObjekteINST* raum) {
  if (!g || !raum) return;
  // For prototype 253 the whole building is searched, nested contents included; for other rooms
  // only the objects directly in the room count.
  const bool aussen = raum->prot == 253;
  for (int i = 0; i < g_anzahl; ++i) {
    gm_TechNode& n = g_nodes[i];
    gm_HandlungRef h{};
    uint8_t z;
    bool laeuft = false;
    if (gm_ObjKind(n.prot) != 6) {
      const bool da = aussen ? gm_FindObjektTief(g->inhalt, n.prot) != nullptr : InListe(raum->first_child, n.prot);
      // The order of the tests matters: a present object counts as present even if its
      // prerequisites are gone, and a running activity is looked up only once they are met.
      if (da) z = kVorhanden;
      else if (!VoraussetzungenErfuellt(i)) z = kGesperrt;
      else if ((laeuft = FindHandlung(2, g, raum, n.prot, &h))) z = kInProduktion;
      else z = kVerfuegbar;
    } else {
      if (gm_FindObjektTief(g->inhalt, n.prot)) z = kVorhanden;
      else if ((laeuft = FindHandlung(12, g, raum, n.prot, &h))) z = kInProduktion;
      else z = VoraussetzungenErfuellt(i) ? kVerfuegbar : kGesperrt;
    }
    // Windows are rebuilt only when the state changes, while the progress below is set on each
    // call.
    if (z != n.zustand) ZeigeNode(n, z);
    if (z == kInProduktion && n.fortschritt >= 0 && gm_Svc.d2_SetObjProgress) {
      float wert = 0.0f;
      if (laeuft) {
        // An activity of 240 minutes that started 60 minutes ago gives 0.25.
        const int gesamt = gm_MinutesBetween(&h.start, &h.ende);
        const int bisher = gm_MinutesBetween(&h.start, &gm_CurrentTime);
        // An activity without duration is done.
        wert = gesamt > 0 ? static_cast<float>(bisher) / static_cast<float>(gesamt) : 1.0f;
      }
      gm_Svc.d2_SetObjProgress(n.fortschritt, wert);
    }
  }
}

int gm_OpenTechTree(const char* form, GebaeudeINST* g, ObjekteINST* raum) {
  // The nodes and the form handle are shared, so an open tree has to go before a new one is built.
  gm_CloseTechTree();
  if (!form || !g || !raum || !gm_Svc.d2_LoadForm) return -1;
  g_form = gm_Svc.d2_LoadForm(0, 0, form);
  if (g_form < 0) {
    g_form = -1;
    return -1;
  }
  if (gm_Svc.d2_CenterForm) gm_Svc.d2_CenterForm(g_form);
  const int text = raum->prot == 253 ? g->prot * 14 + 1078 : raum->prot * 2 + 2151;
  char name[256] = "";
  if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(name, sizeof name, text, 0, nullptr);
  char titel[300];
  std::snprintf(titel, sizeof titel, "$[%s$]", name);
  if (gm_Svc.d2_SetForm && gm_Svc.d2_SetForm(g_form, 1) && gm_Svc.io_Text)
    gm_Svc.io_Text(reinterpret_cast<intptr_t>(titel), 0, nullptr);
  int w = 0, h = 0;
  if (gm_Svc.d2_SetForm) gm_Svc.d2_SetForm(g_form, 3);
  if (gm_Svc.d2_GetWindowSize) gm_Svc.d2_GetWindowSize(FormWin(3), &w, &h);
  // Needs the size of window 3, which is why the form is loaded and measured first. On failure the
  // form is closed again and the caller gets -1.
  if (gm_LayoutTechTree(g, raum, w, h) != 0) {
    gm_CloseTechTree();
    return -1;
  }
  gm_DrawTechTree(g, raum);
  // Lines from the prerequisites down to each node, in window 3.
  if (gm_Svc.d2_SetForm) gm_Svc.d2_SetForm(g_form, 3);
  if (gm_Svc.d2_DrawLine) {
    for (int i = 0; i < g_anzahl; ++i) {
      const gm_TechNode& n = g_nodes[i];
      for (int v : n.voraussetzung) {
        const int j = FindNode(v);
        if (j < 0) continue;
        // Runs from the bottom centre of the prerequisite's icon to the centre of this node's
        // icon.
        gm_Svc.d2_DrawLine(g_nodes[j].x + 24, g_nodes[j].y + 48, n.x + 24, n.y + 24, 88, 31, 20);
      }
    }
  }
  return g_form;
}

void gm_CloseTechTree(void) {
  if (g_form >= 0 && gm_Svc.d2_CloseForm) gm_Svc.d2_CloseForm(g_form);
  g_form = -1;
  // The form's windows went with it.
  for (int i = 0; i < g_anzahl; ++i) ResetNode(g_nodes[i]);
  // Cleared after the loop that needs it. The next layout then finds no nodes and does not close
  // window handles that are already gone.
  g_anzahl = 0;
  g_ebenen = 0;
}
