// The cutscene queue: 96 record images that the queue commands fill, the
// per-frame scan that starts a due cutscene on every machine together, the
// readiness handshake and the master's election, and the frame around a
// cutscene's main function.
#include <cstddef>
#include <cstring>

#include "ch.h"
#include "ch_intern.h"
#include "ch_walk.h"
#include "cm.h"
#include "cut_intern.h"
#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_paint.h"
#include "d2_input.h"
#include "d3.h"
#include "gm.h"
#include "gm_services.h"
#include "main_state.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_hud.h"
#include "sv_pick.h"
#include "tb.h"

// Carries cutscene records from allocation to their run. cut_UpdateQueue walks the slots: within
// the hour before the start the master's machine makes the handshake, and once the start has
// passed the record's run field decides whether cut_ExecCutscene plays it or it is dropped.
// Records flagged CUTF_PERSON bypass that scan and go through cut_ExecPersonCutscenes, lowest id
// first. The steps share g_queue, cut_Run and g_saved. A wait for a request can run frames in
// which a record is freed, so an id, not a pointer, identifies a record across a wait.
cut_TypeEntry cut_TypeTable[CUT_TYPES];
cut_RunState cut_Run;
// Each entry is optional: the calls below test it for null first.
cut_Observer cut_Observe;
cut_QueueHooks cut_QueueHk;

namespace {

enum : int {
  kLocalHuman = 6,
  kRemoteHuman = 7,
  kNetLeader = 0x08,   // network role bit: this machine leads
  kEarlyMinutes = 60,  // the handshake may begin this long before the start
  kMasterDelay = 5,    // minutes a master change postpones the start
  kBusyDelay = 30,     // minutes a busy human postpones it
  kLastHour = 21,      // a start after this hour moves to the next morning
  kNightHours = 9,
  kMessageType = 17,   // the message activity
  kMessageOwnerBar = 0x09,
  kMsgCutscene = 12,   // message flags: a cutscene invitation, highlighted
  kMsgJump = 0x02,
  kMsgSecondText = 0x10,
  kMsgData = 88,       // the creation record's type data
  kFadeTicks = 90,
  kTimeLimit = 10,
  kFreeing = 2,        // run: the free command is on its way
};
constexpr uint32_t kWaitFlags = MF_COMMANDS | MF_MOUSE | MF_NOWORLD | MF_NOSAVE;
constexpr float kCutWalkSpeed = 0.6f;

// A slot is free when its id is -1, not when its bytes are zero. Before cut_ResetGameState has
// run, the zeroed slots hold id 0 and so count as taken.
uint8_t g_queue[CUT_QUEUE_SIZE][CUT_BYTES];
int32_t g_counter = 1;
// Set for the whole scan, because a wait or a cutscene inside it runs frames that may call
// cut_UpdateQueue again.
bool g_scanning = false;

// What a running cutscene changed and puts back.
struct Saved {
  int universe = -1;
  d3_ViewState view{};
  bool have_camera = false;
  tp_vec cam_pos{}, cam_angles{};
  float walk_speed = 0.0f;
  int lowpoly = 0;
  bool clock_paused = false;
  // By index in ch_Table: true where PauseWorld itself froze the character.
  bool paused[CH_MAX_CHARACTERS] = {};
  // Form handles; the first hidden_count entries are valid.
  int hidden[D2_MAX_OBJ];
  int hidden_count = 0;
  // May point to a fade that the scene has closed since, so FadeOpen must confirm it before it is
  // dereferenced.
  fadeinfo* fade = nullptr;
};
Saved g_saved;

bool NetGame() { return cm_IsNetworked() || (main_GameMode & GMODE_NETWORK) != 0; }

Spieler* LocalPlayer() {
  const int slot = gm_LocalPlayerSlot;
  if (slot < 0 || slot >= GM_MAX_SPIELER || gm_Spieler[slot].slot == GM_FREE_SLOT) return nullptr;
  return &gm_Spieler[slot];
}
int32_t LocalId() {
  const Spieler* p = LocalPlayer();
  return p ? p->id : -1;
}

Spieler* Existing(int32_t id) { return id == -1 ? nullptr : gm_GetSpielerByID(id); }
bool Human(const Spieler* p) { return p->playermode == kLocalHuman || p->playermode == kRemoteHuman; }
// A human player already bound to another cutscene.
bool Busy(const Spieler* p, int32_t id) { return Human(p) && p->v524 != -1 && p->v524 != id; }

bool Free(const uint8_t* r) { return cut_Get32(r, CUT_ID) == -1; }
// A record whose count is 0 keeps its slot, yet the scan and the lookup by id pass over it;
// cut_FreeCutscene still finds it.
bool Live(const uint8_t* r) { return !Free(r) && r[CUT_COUNT] != 0; }

// Gives -1 for a pointer outside the queue or one that does not stand at the start of a slot.
int SlotOf(const uint8_t* r) {
  if (!r) return -1;
  const ptrdiff_t d = r - &g_queue[0][0];
  if (d < 0 || d % CUT_BYTES != 0 || d / CUT_BYTES >= CUT_QUEUE_SIZE) return -1;
  return static_cast<int>(d / CUT_BYTES);
}

// The count is a byte of the record, so it is clamped before it bounds a loop over the participant
// places.
int Count(const uint8_t* r) { return r[CUT_COUNT] > CUT_PARTICIPANTS ? static_cast<int>(CUT_PARTICIPANTS) : r[CUT_COUNT]; }

bool AnyParticipant(const uint8_t* r) {
  for (int i = 0; i < CUT_PARTICIPANTS; ++i)
    if (Existing(cut_Participant(r, i))) return true;
  return false;
}

// A negative request number means there is nothing to wait for. The hook, when set, replaces the
// server's wait entirely.
void Wait(int request) {
  if (request < 0) return;
  if (cut_QueueHk.wait_request)
    cut_QueueHk.wait_request(request);
  else
    sv_WaitForRequest(request, kWaitFlags);
}

// The record's start moved on; past the last hour it moves to the morning.
void Postpone(uint8_t* r, int minutes) {
  // Example: a start at 21:50 put off by 30 minutes becomes 22:20; hour 22 is past 21, so nine
  // hours are added and it lands at 7:20. A start at 21:10 put off by 5 minutes stays at 21:15.
  GameTime t;
  cut_GetStart(r, &t);
  gm_AddGameTime(&t, 0, minutes, 0);
  if (t.hour > kLastHour) gm_AddGameTime(&t, kNightHours, 0, 0);
  cut_SetStart(r, &t);
}

// A person's current cutscene back to none, on every machine.
void RequestUnbind(Spieler* p) {
  if (!p || !cm_BeginAttributeChange(p, p->id)) return;
  const int32_t none = -1;
  // A nonzero result abandons the change before anything is requested.
  if (cm_AddAttributeValue(4, 1, static_cast<int>(offsetof(Spieler, v524)), &none)) return;
  cm_RequestSetAttribute();
}

void RequestBind(Spieler* p, int32_t id) {
  if (!p || !cm_BeginAttributeChange(p, p->id)) return;
  if (cm_AddAttributeValue(4, 1, static_cast<int>(offsetof(Spieler, v524)), &id)) return;
  cm_RequestSetAttribute();
}

// ---- the frame around a cutscene --------------------------------------------

void PauseWorld() {
  // Remembers whether the clock was running, so that ResumeWorld does not start a clock that
  // something else had paused.
  g_saved.clock_paused = !tb_IsFunctionPaused(main_GameClockProc);
  if (g_saved.clock_paused) main_PauseGameClock(1);
  for (int i = 0; i < CH_MAX_CHARACTERS; ++i) {
    ch_t* c = ch_Table[i];
    g_saved.paused[i] = c && !(c->state & CH_ST_FROZEN);
    if (g_saved.paused[i]) {
      ch_PauseAni(c, 1);
      // The state is read again after the call: a character that did not freeze is not marked, and
      // ResumeWorld leaves it alone. One that was frozen beforehand is not marked either and stays
      // frozen.
      g_saved.paused[i] = (c->state & CH_ST_FROZEN) != 0;
    }
  }
}

void ResumeWorld() {
  if (g_saved.clock_paused) main_PauseGameClock(0);
  g_saved.clock_paused = false;
  for (int i = 0; i < CH_MAX_CHARACTERS; ++i) {
    // The scene may have removed a character, so the table entry is tested again.
    if (g_saved.paused[i] && ch_Table[i]) ch_PauseAni(ch_Table[i], 0);
    g_saved.paused[i] = false;
  }
}

// Notes just the forms that are visible now, so that forms hidden for other reasons stay hidden
// afterwards. It has to run before the announcement form is loaded, or that form would be hidden
// too.
void HideForms() {
  g_saved.hidden_count = 0;
  if (!d2_Obj) return;
  for (int h = 0; h < D2_MAX_OBJ && g_saved.hidden_count < D2_MAX_OBJ; ++h) {
    const d2_obj_t& o = d2_Obj[h];
    if (!o.inuse || !o.form || o.hidden) continue;
    d2_ShowObj(h, 0);
    g_saved.hidden[g_saved.hidden_count++] = h;
  }
}

void ShowForms() {
  for (int i = 0; d2_Obj && i < g_saved.hidden_count; ++i) {
    const int h = g_saved.hidden[i];
    // A form may have been closed during the cutscene; its handle is shown again only if it still
    // belongs to a form.
    if (d2_Obj[h].inuse && d2_Obj[h].form) d2_ShowObj(h, 1);
  }
  g_saved.hidden_count = 0;
}

// Without a set scale it is taken from the width: 1600 pixels give 2.0.
float Scale() { return d2_Scale > 0.0f ? d2_Scale : static_cast<float>(d2_ScreenWidth) / 800.0f; }

void SetView(const d3_ViewState& v) {
  if (d3_View.screen_w <= 0) return;
  d3_SetView(v.w, v.h, v.left, v.top, v.near_plane, v.far_plane, v.dist, v.screen_w, v.screen_h);
}

void Letterbox() {
  if (d3_View.screen_w <= 0) return;
  const float s = Scale();
  const d3_ViewState& v = d3_View;
  d3_SetView(v.screen_w, v.screen_h - 150.0f * s, 0.0f, 75.0f * s, v.near_plane, v.far_plane, v.dist, v.screen_w,
             v.screen_h);
}

// Compares the pointer with the open fades without reading through it, so a pointer to a closed
// fade can be passed in.
bool FadeOpen(const fadeinfo* f) {
  if (!f) return false;
  for (const fadeinfo* e : d2_Fades)
    if (e == f) return true;
  return false;
}

// Runs before visibility is decided and must come before anything touches the view, the camera or
// the walk speed. The pause marks, hidden forms and fade are filled in later by PrepareVisible's
// steps.
void Remember() {
  g_saved.universe = d3_CurrentUniverse;
  g_saved.view = d3_View;
  g_saved.have_camera = d3_ActiveCamera != nullptr;
  if (d3_ActiveCamera) {
    g_saved.cam_pos = d3_ActiveCamera->pos;
    g_saved.cam_angles = d3_ActiveCamera->angles;
  }
  g_saved.walk_speed = ch_TownWalkSpeed;
  g_saved.lowpoly = ch_LowpolyMode;
}

void PrepareVisible(const uint8_t* r) {
  const uint32_t flags = cut_Run.frame_flags;
  // The loop below runs frames until the fade has finished, so that the changes after it happen
  // behind black. It also ends when the fade is gone or the program quits.
  g_saved.fade = d2_Obj ? d2_OpenFade(0, 0, d2_ScreenWidth, d2_ScreenHeight, "BLACK", kFadeTicks, D2F_IN) : nullptr;
  while (FadeOpen(g_saved.fade) && !(g_saved.fade->flags & D2F_FINISHED))
    if (!cut_RunFrame(flags)) break;
  if (!NetGame()) PauseWorld();
  cut_StartClock();
  ch_TownWalkSpeed = kCutWalkSpeed;
  ch_SetDetail(2);  // full meshes
  sv_ResetPersonPick();
  sv_ResetView();
  if (d2_Obj) d2_SetCursorText("");
  HideForms();
  if (d2_Obj) d2_FreeScreenBackground();
  if (r[CUT_FLAGS] & CUTF_LETTERBOX) {
    Letterbox();
    sv_ShowHUD(0);
  }
}

void CleanUpVisible(const uint8_t* r) {
  // The detail level is the complement of the saved low-poly mode: mode 0 gives 2, full meshes,
  // and mode 1 gives 1.
  ch_SetDetail(2 - g_saved.lowpoly);
  if (!NetGame()) ResumeWorld();
  // Back to the default, since the limit is a global that a cutscene's main function can change.
  cut_TimeLimit = kTimeLimit;
  cut_StopClock();
  ShowForms();
  if (r[CUT_FLAGS] & CUTF_LETTERBOX) {
    SetView(g_saved.view);
    // With CUTF_KEEP_HUD the view is restored, but the HUD stays as the cutscene left it.
    if (!(r[CUT_FLAGS] & CUTF_KEEP_HUD)) {
      sv_ShowHUD(1);
      sv_RefreshHUD();
    }
  }
  if (g_saved.universe >= 0 && g_saved.universe < D3_MAX_UNIVERSES && g_saved.universe != d3_CurrentUniverse)
    d3_SelectUniverse(g_saved.universe, 1);
  // Comes after the universe is selected, so that the saved position goes to the camera that is
  // active after the switch.
  if (g_saved.have_camera && d3_ActiveCamera) {
    d3_ActiveCamera->pos = g_saved.cam_pos;
    d3_ActiveCamera->angles = g_saved.cam_angles;
  }
  ch_TownWalkSpeed = g_saved.walk_speed;
  if (cut_QueueHk.refresh_lighting) cut_QueueHk.refresh_lighting();
  if (d3_IsOpen) d3_PreloadTextures();
  // Still open unless the scene's fade-out took its place.
  if (FadeOpen(g_saved.fade) && (g_saved.fade->flags & D2F_IN)) d2_CloseFade(g_saved.fade);
  g_saved.fade = nullptr;
  if (d2_Obj) d2_OpenFade(0, 0, d2_ScreenWidth, d2_ScreenHeight, "BLACK", kFadeTicks, D2F_OUT | D2F_AUTOFREE);
}

const char* AnnouncementForm(const uint8_t* r) {
  if (r[CUT_TYPE] == 2) return "cutscenes\\prozess_main";
  return (r[CUT_FLAGS] & CUTF_LETTERBOX) ? "cutscenes\\announcement_cinemascope" : "cutscenes\\announcement";
}

bool Invisible(const uint8_t* r) {
  // Only a record with CUTF_UNWATCHED can run without display. In a network game it does so where
  // the local player takes no part; otherwise it does so when no local human is among the
  // participants.
  if (!(r[CUT_FLAGS] & CUTF_UNWATCHED)) return false;
  if (NetGame()) return !cut_IsParticipant(LocalId(), r);
  for (int i = 0; i < Count(r); ++i) {
    const Spieler* p = Existing(cut_Participant(r, i));
    if (p && p->playermode == kLocalHuman) return false;
  }
  return true;
}

// ---- gm_Svc's entries --------------------------------------------------------

gm_handle Handle(const uint8_t* r) {
  // Handles are slot numbers plus one, so that 0 can mean none: slot 0 is handle 1 and slot 95 is
  // handle 96. A handle names the slot, not the record, and after a free it can refer to a later
  // record there.
  const int s = SlotOf(r);
  return s < 0 ? 0 : static_cast<gm_handle>(s + 1);
}

gm_handle SvcAlloc(const uint8_t* rec) { return Handle(cut_AllocCutscene(rec)); }
gm_handle SvcGet(int32_t id) { return Handle(cut_GetCutscene(id)); }
uint8_t* SvcRecord(gm_handle h) {
  return h >= 1 && h <= CUT_QUEUE_SIZE ? cut_QueueSlot(static_cast<int>(h) - 1) : nullptr;
}
gm_handle SvcRunning() { return Handle(cut_Run.rec); }
uint8_t* SvcCutInfo(int index) {
  return index >= 0 && index < CUT_PARTICIPANTS && cut_Run.rec ? cut_CutInfo(index) : nullptr;
}

}  // namespace

// ---- the records' fields -------------------------------------------------------

int32_t cut_Get32(const uint8_t* p, int off) {
  // Assembled byte by byte, lowest first, so the result depends neither on alignment nor on the
  // machine's byte order: 78 56 34 12 in hex reads as 0x12345678.
  const uint8_t* b = p + off;
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

void cut_Set32(uint8_t* p, int off, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(u >> (8 * i));
}

float cut_GetF(const uint8_t* p, int off) {
  const uint32_t u = static_cast<uint32_t>(cut_Get32(p, off));
  float f;
  // Copies the bit pattern; a cast would convert the number instead.
  std::memcpy(&f, &u, 4);
  return f;
}

void cut_SetF(uint8_t* p, int off, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  cut_Set32(p, off, static_cast<int32_t>(u));
}

void cut_GetStart(const uint8_t* rec, GameTime* t) {
  // The time is packed into 14 bytes: round at 0, a two-byte hour at 4, minute at 6 and second at
  // 10. cut_SetStart must keep the same layout.
  t->round = cut_Get32(rec, CUT_START);
  t->hour = static_cast<uint16_t>(rec[CUT_START + 4] | rec[CUT_START + 5] << 8);
  t->minute = cut_Get32(rec, CUT_START + 6);
  t->second = cut_Get32(rec, CUT_START + 10);
}

void cut_SetStart(uint8_t* rec, const GameTime* t) {
  cut_Set32(rec, CUT_START, t->round);
  rec[CUT_START + 4] = static_cast<uint8_t>(t->hour);
  rec[CUT_START + 5] = static_cast<uint8_t>(t->hour >> 8);
  cut_Set32(rec, CUT_START + 6, t->minute);
  cut_Set32(rec, CUT_START + 10, t->second);
}

int32_t cut_Participant(const uint8_t* rec, int slot) {
  if (!rec || slot < 0 || slot >= CUT_PARTICIPANTS) return -1;
  return cut_Get32(rec, CUT_PERSONS + 4 * slot);
}

// ---- the types --------------------------------------------------------------------

void cut_RegisterType(int type, cut_MainFn main, cut_DecideFn human, cut_DecideFn ai, cut_StartFn start,
                      uint8_t mode) {
  // A type outside the table is ignored; registering a type again replaces its whole entry.
  if (type < 0 || type >= CUT_TYPES) return;
  cut_TypeTable[type] = cut_TypeEntry{main, human, ai, mode, start};
}

// ---- the queue ----------------------------------------------------------------------

uint8_t* cut_RawSlot(int slot) { return slot >= 0 && slot < CUT_QUEUE_SIZE ? g_queue[slot] : nullptr; }

uint8_t* cut_QueueSlot(int slot) {
  uint8_t* r = cut_RawSlot(slot);
  return r && !Free(r) ? r : nullptr;
}

int32_t cut_GetCounter(void) { return g_counter; }
void cut_SetCounter(int32_t next) { g_counter = next; }

void cut_InstallServices(void) {
  gm_Svc.cut_AllocCutscene = SvcAlloc;
  gm_Svc.cut_GetCutscene = SvcGet;
  gm_Svc.cut_Record = SvcRecord;
  gm_Svc.cut_FreeCutscene = cut_FreeCutscene;
  gm_Svc.cut_AddParticipant = cut_AddParticipant;
  gm_Svc.cut_RemoveParticipant = cut_RemoveParticipant;
  gm_Svc.cut_GetIdCounter = cut_GetCounter;
  gm_Svc.cut_SetIdCounter = cut_SetCounter;
  gm_Svc.cut_GetRunning = SvcRunning;
  gm_Svc.cut_GetCutInfo = SvcCutInfo;
}

void cut_Init(void) {
  cut_ResetGameState();
  cut_RegisterTypes();
  cut_InstallStandins();
  cut_InstallServices();
  // Set last, so that a scan finds the slots reset and the types and services in place.
  sv_Hooks.cutscene_queue = cut_UpdateQueue;
}

void cut_ResetGameState(void) {
  for (uint8_t* r : g_queue) {
    std::memset(r, 0, CUT_BYTES);
    // Zeroing alone would leave id 0, which Free takes for a used slot.
    cut_Set32(r, CUT_ID, -1);
  }
  g_counter = 1;
  cut_ResetCutInfo(nullptr);
}

uint8_t* cut_GetCutscene(int32_t id, int* slot) {
  if (id == -1) return nullptr;
  for (int i = 0; i < CUT_QUEUE_SIZE; ++i)
    if (Live(g_queue[i]) && cut_Get32(g_queue[i], CUT_ID) == id) {
      if (slot) *slot = i;
      return g_queue[i];
    }
  return nullptr;
}

uint8_t* cut_FindCutscene(int type, int32_t place) {
  for (uint8_t* r : g_queue)
    if (Live(r) && r[CUT_TYPE] == type && cut_Get32(r, CUT_PLACE) == place) return r;
  return nullptr;
}

uint8_t* cut_GetFreeCutscene(void) {
  for (uint8_t* r : g_queue)
    if (Free(r)) return r;
  return nullptr;
}

uint8_t* cut_AllocCutscene(const uint8_t* rec) {
  // The type later indexes cut_TypeTable and the count bounds the participant places, so a record
  // out of range is refused before it takes a slot.
  if (!rec || rec[CUT_TYPE] >= CUT_TYPES || rec[CUT_COUNT] > CUT_PARTICIPANTS) return nullptr;
  uint8_t* r = cut_GetFreeCutscene();
  if (!r) return nullptr;
  std::memcpy(r, rec, CUT_BYTES);
  // Replaces any id the caller's record carried. The counter is read here but not moved on;
  // cut_SetCounter does that.
  cut_Set32(r, CUT_ID, g_counter);
  if (r[CUT_SPARE] == 0) r[CUT_SPARE] = 8;
  if (cut_Observe.added) cut_Observe.added(r);
  return r;
}

void cut_FreeCutscene(int32_t id) {
  // Without this test -1 would match the first free slot.
  if (id == -1) return;
  for (uint8_t* r : g_queue)
    if (cut_Get32(r, CUT_ID) == id) {
      std::memset(r, 0, CUT_BYTES);
      cut_Set32(r, CUT_ID, -1);
      return;
    }
}

int cut_AddParticipant(int32_t id, int32_t person_id) {
  uint8_t* r = cut_GetCutscene(id);
  if (!r) return 0;
  const int n = Count(r);
  for (int i = 0; i < n; ++i)
    if (cut_Participant(r, i) == person_id) return 0;
  // A new person goes after the counted places; a place emptied by cut_RemoveParticipant is not
  // filled again. With places 5, -1, 9 and count 3, person 7 gets place 3 and the count becomes 4.
  if (n >= CUT_PARTICIPANTS) return 0;
  cut_Set32(r, CUT_PERSONS + 4 * n, person_id);
  r[CUT_COUNT] = static_cast<uint8_t>(n + 1);
  return 1;
}

int cut_RemoveParticipant(int32_t id, int32_t person_id) {
  uint8_t* r = cut_GetCutscene(id);
  if (!r) return 0;
  // Puts -1 in the place and leaves the count alone, so the others keep their places. If the
  // cutscene is running, its decision records lose the person as well. The result is 1 whenever
  // the record exists, even if the person was not in it.
  for (int i = 0; i < Count(r); ++i)
    if (cut_Participant(r, i) == person_id) cut_Set32(r, CUT_PERSONS + 4 * i, -1);
  if (r == cut_Run.rec && person_id != -1)
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) {
      uint8_t* info = cut_CutInfo(i);
      if (info && cut_Get32(info, CUTI_PERSON) == person_id) cut_Set32(info, CUTI_PERSON, -1);
    }
  return 1;
}

int cut_IsParticipant(int32_t person_id, const uint8_t* rec) {
  // A person who no longer exists does not count as taking part, even while the id still stands in
  // the record.
  if (!rec || person_id == -1 || !Existing(person_id)) return 0;
  for (int i = 0; i < Count(rec); ++i)
    if (cut_Participant(rec, i) == person_id) return 1;
  return 0;
}

uint8_t* cut_GetCutInfo(int32_t person_id) {
  if (person_id == -1) return nullptr;
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) {
    uint8_t* info = cut_CutInfo(i);
    if (info && cut_Get32(info, CUTI_PERSON) == person_id) return info;
  }
  return nullptr;
}

uint8_t* cut_NextPersonCutscene(void) {
  // Takes the lowest id rather than the first slot, because freed slots are filled again and slot
  // order says nothing about age.
  uint8_t* best = nullptr;
  for (uint8_t* r : g_queue)
    if (Live(r) && (r[CUT_FLAGS] & CUTF_PERSON) && (!best || cut_Get32(r, CUT_ID) < cut_Get32(best, CUT_ID)))
      best = r;
  return best;
}

void cut_MessageBox(int32_t person_id, const uint8_t* rec, intptr_t text, intptr_t text2) {
  if (!rec) return;
  uint8_t info[CM_HANDLUNG_INFO] = {};
  info[CM_HI_TYPE] = kMessageType;
  cut_Set32(info, CM_HI_PERSON, person_id);
  cut_Set32(info, CM_HI_PERSON2, -1);
  info[CM_HI_FLAGS] = kMessageOwnerBar;
  std::memcpy(info + CM_HI_START, &gm_CurrentTime, sizeof gm_CurrentTime);
  const int32_t place = cut_Get32(rec, CUT_PLACE);
  uint8_t msg = kMsgCutscene;
  if (place != -1 && (rec[CUT_FLAGS] & CUTF_JUMP)) msg |= kMsgJump;
  // The main room of the cutscene's building; it stays -1 when there is no place, no such building
  // or no main room.
  int32_t room = -1;
  if (GebaeudeINST* g = place == -1 ? nullptr : gm_GetGebaeudeByID(place))
    if (const ObjekteINST* o = gm_GetGebaeudeHauptraum(g)) room = o->id;
  cut_Set32(info, kMsgData + 4, place);
  cut_Set32(info, kMsgData + 8, room);
  cut_Set32(info, kMsgData + 12, cut_Get32(rec, CUT_ID));
  // The texts as they read, each with its terminator.
  char first[1024] = "", second[1024] = "";
  if (gm_Svc.io_TextToString) {
    gm_Svc.io_TextToString(first, sizeof first, text, 0, nullptr);
    if (text2) gm_Svc.io_TextToString(second, sizeof second, text2, 0, nullptr);
  }
  char block[2048];
  const size_t room_left = sizeof block;
  // The lengths include the terminators, since the texts lie one behind the other: "Hi" and "Yes"
  // take 3 + 4 = 7 bytes. Without a second text the block ends after the first and the flag for it
  // stays clear.
  size_t len = std::strlen(first) + 1;
  if (len > room_left) return;
  std::memcpy(block, first, len);
  if (text2) {
    const size_t n = std::strlen(second) + 1;
    if (len + n > room_left) return;
    std::memcpy(block + len, second, n);
    len += n;
    msg |= kMsgSecondText;
  }
  info[CM_HI_MSGFLAGS] = msg;
  cm_RequestAllocHEData(info, block, static_cast<int>(len));
}

// ---- the scan and the handshake ----------------------------------------------------

int cut_CheckMaster(uint8_t* rec) {
  if (!rec) return 0;
  const int32_t master = cut_Get32(rec, CUT_MASTER);
  // A master who still takes part is kept. Otherwise the first human in place order is chosen.
  if (master != -1 && cut_IsParticipant(master, rec)) return 1;
  const Spieler* chosen = nullptr;
  for (int i = 0; i < CUT_PARTICIPANTS && !chosen; ++i) {
    const Spieler* p = Existing(cut_Participant(rec, i));
    if (p && Human(p)) chosen = p;
  }
  if (!chosen) {
    // Nobody left to lead it: not a valid master (the scan frees it). With
    // computer participants only, the machine that leads it keeps leading.
    return AnyParticipant(rec) ? 1 : 0;
  }
  if (chosen->id == master) return 1;
  const int32_t id = cut_Get32(rec, CUT_ID);
  // Returns 0 even when the change went through. cut_CutsceneReady then gives -1, and the scan
  // puts the start off by five minutes before the handshake is tried again.
  Wait(cm_RequestSetCutsceneMaster(id, chosen->id));
  return 0;
}

// Gives 1 when the handshake went through, 0 when it has to be tried later and -1 when the master
// is not settled. With CUTF_NETWORK one busy human holds up the whole cutscene; without it, busy
// or vanished persons are removed and the rest go on.
int cut_CutsceneReady(uint8_t* rec) {
  if (!rec) return 0;
  const int32_t id = cut_Get32(rec, CUT_ID);
  if (rec[CUT_FLAGS] & CUTF_NETWORK) {
    for (int i = 0; i < Count(rec); ++i) {
      const Spieler* p = Existing(cut_Participant(rec, i));
      if (p && Busy(p, id)) return 0;
    }
  } else {
    int last = -1;
    for (int i = 0; i < Count(rec); ++i) {
      const int32_t pid = cut_Participant(rec, i);
      if (pid == -1) continue;
      const Spieler* p = Existing(pid);
      if (!p || Busy(p, id)) last = cm_RequestRemoveCutsceneMember(id, pid);
    }
    Wait(last);
    // The wait may have run frames that freed the record, so it is looked up again; the same is
    // done after the master check.
    rec = cut_GetCutscene(id);
    if (!rec) return 0;
  }
  if (!cut_CheckMaster(rec)) return -1;
  rec = cut_GetCutscene(id);
  if (!rec) return 0;
  int32_t persons[CUT_PARTICIPANTS];
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) persons[i] = cut_Participant(rec, i);
  cm_BeginTransaction("cut_CutsceneReady");
  const int request = cm_RequestCutsceneReady(id, persons);
  cm_EndTransaction("cut_CutsceneReady");
  if (request < 0) return 0;
  Wait(request);
  return cm_GetRequestStatus(request) == 2 ? 0 : 1;
}

int cut_UpdateQueue(void) {
  // Waits inside the scan and the cutscene run frames of their own.
  if (g_scanning || cut_Run.rec) return 0;
  g_scanning = true;
  int ran = 0;
  for (int slot = 0; slot < CUT_QUEUE_SIZE; ++slot) {
    uint8_t* r = g_queue[slot];
    // Person cutscenes are left to cut_ExecPersonCutscenes, and a record that has already been
    // executed must not start again.
    if (!Live(r) || (r[CUT_FLAGS] & (CUTF_PERSON | CUTF_EXECUTED))) continue;
    const int32_t id = cut_Get32(r, CUT_ID);
    const Spieler* local = LocalPlayer();
    const int32_t local_id = local ? local->id : -1;
    GameTime start, early;
    cut_GetStart(r, &start);
    early = start;
    // The handshake window opens an hour ahead: for a start at 10:00 it is tried after 9:00, which
    // leaves time to settle the master or put the start off.
    gm_AddGameTime(&early, 0, -kEarlyMinutes, 0);
    const GameTime now = gm_CurrentTime;
    const cut_TypeEntry& type = cut_TypeTable[r[CUT_TYPE] < CUT_TYPES ? r[CUT_TYPE] : 0];
    // 2.
    if (cut_Get32(r, CUT_MASTER) == -1 && local && (!NetGame() || (cm_GetNetRoleFlags() & kNetLeader)))
      cut_Set32(r, CUT_MASTER, local_id);
    // 3.
    if (local && cut_Get32(r, CUT_MASTER) == local_id && cut_Get32(r, CUT_READY) == 0 &&
        gm_CompareTime(&now, &early) > 0) {
      const int ready = cut_CutsceneReady(r);
      // The handshake may have waited through frames; a changed id means the slot no longer holds
      // this record.
      if (cut_Get32(r, CUT_ID) != id) continue;  // freed meanwhile
      if (ready == -1 && !AnyParticipant(r)) {
        cm_RequestFreeCutscene(id);
        continue;
      }
      if (ready <= 0) {
        // Moving the start moves the window too: a start at 10:00 put off for a busy human becomes
        // 10:30, and the next try comes after 9:30.
        Postpone(r, ready == -1 ? kMasterDelay : kBusyDelay);
        continue;
      }
      if (cut_Observe.ready) cut_Observe.ready(r);
      // The type's own check has the last word after a successful handshake. On 0 the record is
      // freed by request rather than directly.
      if (type.start && !type.start(r)) {
        cm_RequestFreeCutscene(id);
        continue;
      }
    }
    const bool due = gm_CompareTime(&now, &start) > 0;
    const bool takes_part = local && cut_IsParticipant(local_id, r);
    // 4. A record that nobody here watches is due only as an unwatched one
    // (step 5), so that it is not played to a player who takes no part.
    if (!type.start && due && (takes_part || (r[CUT_FLAGS] & CUTF_UNWATCHED))) cut_Set32(r, CUT_RUN, 1);
    // 5.
    if (due && cut_Get32(r, CUT_RUN) == 0) {
      // Reached when the start has passed and nothing has set the record to run. A local
      // participant of a CUTF_NETWORK record goes to the last branch; everyone else either plays
      // it as an unwatched one or lets it go.
      if (!takes_part || !(r[CUT_FLAGS] & CUTF_NETWORK)) {
        const bool master = local && cut_Get32(r, CUT_MASTER) == local_id;
        if (master && (r[CUT_FLAGS] & CUTF_UNWATCHED)) {
          cut_Set32(r, CUT_RUN, 1);
        } else if (cut_Get32(r, CUT_READY) == 1 && !(r[CUT_FLAGS] & CUTF_NETWORK)) {
          // The ready command bound its persons on every machine: a local
          // free would leave them bound for ever. The free command lets them
          // go everywhere; meanwhile no machine plays it.
          if (master) cm_RequestFreeCutscene(id);
          // A value that is neither 0 nor 1: this step does not ask for the free again, and step 6
          // does not play the record.
          cut_Set32(r, CUT_RUN, kFreeing);
          continue;
        } else {
          cut_FreeCutscene(id);
          continue;
        }
      } else if (local->v524 == id) {
        // The player must already be bound to this very id; until then the record stays and is
        // looked at again in the next scan.
        cut_Set32(r, CUT_RUN, 1);
      }
    }
    // 6.
    if (gm_CompareTime(&now, &early) > 0 && cut_Get32(r, CUT_RUN) == 1) {
      QuickJump.pending = 0;
      cut_ExecCutscene(r);
      // Freed by the id noted before the run, directly and without a request.
      cut_FreeCutscene(id);
      ran = 1;
    }
  }
  g_scanning = false;
  return ran;
}

// ---- running one ----------------------------------------------------------------------

void cut_ExecCutscene(uint8_t* rec) {
  if (!rec || cut_Run.rec) return;  // one at a time
  // 1.
  Remember();
  cut_ResetRound();
  // 2.
  rec[CUT_FLAGS] |= CUTF_EXECUTED;
  cut_Run.frame_flags = (rec[CUT_FLAGS] & CUTF_KEEP_HUD) ? CUT_FRAME_FLAGS_ALT : CUT_FRAME_FLAGS;
  sv_Hooks.cutscene_flags = cut_Run.frame_flags;
  // 3.
  cut_Run.invisible = Invisible(rec) ? 1 : 0;
  if (cut_Run.invisible)
    cut_ResetCutInfo(rec);
  else
    PrepareVisible(rec);  // 4.
  // 5.
  cut_Run.form = d2_Obj ? d2_LoadForm(0, 0, AnnouncementForm(rec)) : -1;
  // The form's handle is also kept in the record while the cutscene runs, and set back to -1 once
  // the form is closed.
  cut_Set32(rec, CUT_FORM, cut_Run.form);
  if (cut_Run.form >= 0) d2_ScaleFormPos(cut_Run.form, 3);  // its place on a larger screen
  if (cut_Run.invisible && cut_Run.form >= 0) d2_ShowForm(cut_Run.form, 0);
  // 6.
  cut_randseed(cut_Get32(rec, CUT_SEED));
  // Set after the fade and the preparations, so cut_Running gives null during them. The random
  // numbers were seeded from the record just before, so that machines with the same record draw
  // the same sequence.
  cut_Run.rec = rec;
  if (cut_Observe.start) cut_Observe.start(rec, !cut_Run.invisible);
  const uint8_t type = rec[CUT_TYPE];
  if (type < CUT_TYPES && cut_TypeTable[type].main) cut_TypeTable[type].main(rec);
  // Closed before CleanUpVisible brings back the view and the other forms.
  if (cut_Run.form >= 0) d2_CloseForm(cut_Run.form);
  cut_Run.form = -1;
  cut_Set32(rec, CUT_FORM, -1);
  // 7.
  if (!cut_Run.invisible) CleanUpVisible(rec);
  // 8.
  cut_ResetCutInfo(nullptr);
  // One machine, the master's, asks for the unbinding. This must come before cut_Run.rec is
  // cleared, because cut_IsMaster reads the master from it.
  if (cut_IsMaster()) {
    for (int i = 0; i < Count(rec); ++i) RequestUnbind(Existing(cut_Participant(rec, i)));
    // The master need not be among the participants, so the binding is released separately.
    RequestUnbind(Existing(cut_Get32(rec, CUT_MASTER)));
  }
  if (cut_Observe.end) cut_Observe.end(rec);
  // 9.
  cut_Run.rec = nullptr;
  cut_Run.invisible = 0;
  cut_Run.frame_flags = CUT_FRAME_FLAGS;
  sv_Hooks.cutscene_flags = CUT_PLAIN_FLAGS;
}

int cut_ExecPersonCutscenes(int slot) {
  if (slot < 0 || slot >= GM_MAX_SPIELER || gm_Spieler[slot].slot == GM_FREE_SLOT) return 0;
  Spieler* p = &gm_Spieler[slot];
  // The binding is needed for each cutscene in turn, so the earlier one is kept and requested
  // again at the end.
  const int32_t kept = p->v524;
  int ran = 0;
  // A record is freed whether or not this person took part, so each pass removes one and the loop
  // ends when none is left.
  while (uint8_t* r = cut_NextPersonCutscene()) {
    const int32_t id = cut_Get32(r, CUT_ID);
    if (cut_IsParticipant(p->id, r)) {
      p->v524 = id;
      cut_ExecCutscene(r);
      p->v524 = -1;
      ran = 1;
    }
    cut_FreeCutscene(id);
  }
  // The changes in the loop are local writes; this one goes out as a request.
  RequestBind(p, kept);
  return ran;
}

uint8_t* cut_Running(void) { return cut_Run.rec; }
int cut_Invisible(void) { return cut_Run.rec && cut_Run.invisible; }

int cut_IsMaster(void) {
  const int32_t local = LocalId();
  return cut_Run.rec && local != -1 && cut_Get32(cut_Run.rec, CUT_MASTER) == local;
}
