// Message boxes, the checks in front of actions and the view's quick jump.
#include "sv_box.h"

#include <cstring>

#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d2_text.h"
#include "gm.h"
#include "gm_services.h"
#include "inp.h"
#include "io_text.h"
#include "sv.h"
#include "sv_panel.h"
#include "tb.h"

// Shows modal boxes over the running view and prepares jumps of the view to a building. The public
// box calls end in one shared routine, which loads a form, writes the text into it, runs a nested
// frame loop until something asks to leave, and closes the form again. The checks test a condition
// and put up such a box when it stops the action. A jump is recorded in one shared request, after
// which the loop stack is unwound towards the town loop; the request stays pending until the
// picking completes it.
sv_QuickJumpT QuickJump;
sv_BoxHooks sv_BoxHook;

namespace {

constexpr int kKeyEscape = 1;
constexpr int kKeyReturn = 28;

// The stand-in for the panels that are not built yet, with the one answer
// that closes it.
constexpr char kNotAvailable[] = "Not available yet.%A%ia[OK]";

// One open flag per kind of box.
int g_open_general, g_open_green, g_open_ask;

enum BoxKind { kGeneral, kGreen, kAsk };

// The size bits are tested in a fixed order, so with several set the first wins: MB_AUTOSIZE |
// MB_BIG loads the autosize form. MB_NONE_PERGA counts when no size bit is set, and a question
// ignores it.
const char* FormOf(int flags, bool ask) {
  if (flags & MB_AUTOSIZE) return "misc\\Messagebox_Autosize";
  if (flags & MB_BIG) return "misc\\Messagebox_BIG";
  if (flags & MB_VERY_BIG) return "misc\\Messagebox_VERY_BIG";
  if (!ask && (flags & MB_NONE_PERGA)) return "misc\\Messagebox_NONE_PERGA";
  return "misc\\Messagebox";
}

// Right and bottom edges are exclusive: a window at x 10 with width 100 covers 10 to 109. A
// missing window counts as not hit.
bool MouseOver(int window) {
  const d2_t* w = d2_GetWin(window);
  return w && d2_MouseX >= w->x && d2_MouseX < w->x + w->w && d2_MouseY >= w->y && d2_MouseY < w->y + w->h;
}

// A radio group of the window's objects that are no windows; -1 when there
// are none (or no group is free).
int MakeGroup(int window) {
  const d2_t* w = d2_GetWin(window);
  if (!w) return -1;
  // Members keep the window's object order, and RunBox turns the selected index into the answer
  // number, so this order decides what callers get back. Objects beyond D2_RADIO_MEMBERS are left
  // out.
  int members[D2_RADIO_MEMBERS];
  int n = 0;
  for (int i = 0; i < w->objcount && n < D2_RADIO_MEMBERS; ++i) {
    const d2_obj_t* o = d2_GetObj(w->objects[i]);
    if (o && o->inuse && o->type != D2_WINDOW) members[n++] = o->handle;
  }
  if (!n) return -1;
  const int g = d2_CreateRadioGroup(n, members);
  // The first answer starts out selected, so confirming without choosing gives 1.
  if (g >= 0) d2_SetRadioGroup(g, 0);
  return g;
}

// The timer bar in window 0 of the form: a horizontal bar with the colour
// ramp that does not react to the mouse.
int OpenTimerBar(int form, int from_bottom) {
  const int w0 = d2_GetFormWin(form, 0);
  const d2_t* w = d2_GetWin(w0);
  if (!w) return -1;
  // The bar starts 28 from the left and leaves 36 on the right: a window 400 wide gets a bar of
  // 336, ending at 364. Its range equals the time-out, so RunBox can pass elapsed ticks as the
  // value.
  return d2_OpenSliderInWin(28, w->h - from_bottom, w->w - 64, 0, SV_BOX_TICKS, SV_BOX_TIMERBAR_BANK,
                            D2S_HORIZONTAL | D2S_RAMP | D2S_BAR | D2S_INERT, w0);
}

// notice: the stand-in's box, which any click, Return or Escape closes; its
// frames run without the keys, so that Escape reaches the box and not the
// in-game menu behind it.
int RunBox(BoxKind kind, intptr_t title, intptr_t text, int flags, bool notice = false) {
  // A second box of a kind that is already open returns 0 at once, as if cancelled; a box of
  // another kind may still open on top. The flag is set after the form has loaded, so a failed
  // load does not block later boxes.
  int* open = kind == kGeneral ? &g_open_general : kind == kGreen ? &g_open_green : &g_open_ask;
  if (*open) return 0;
  const uint32_t start = tb_Ticks.load();
  uint32_t word = (flags & MB_STANDALONE) ? MF_WORD_STANDALONE_BOX : (sv_CurrentFlags & ~0x38u);
  if (notice) word &= ~static_cast<uint32_t>(MF_KEYS);

  const int form = d2_LoadForm(0, 0, kind == kGreen ? "misc\\MessageBoxGreen" : FormOf(flags, kind == kAsk));
  if (form < 0) return 0;
  int text_win = -1;
  if (kind == kGreen) {
    sv_FitWindowToGfx(d2_GetFormWin(form, 0));
    if (title != -1 && title != 0 && d2_SetForm(form, 1)) io_Text(title);
    d2_SetForm(form, 2);
  } else if (kind == kGeneral && (flags & MB_NONE_PERGA) &&
             !(flags & (MB_AUTOSIZE | MB_BIG | MB_VERY_BIG))) {
    d2_SetForm(form, 1);
  }
  // The text goes into the window that is current here: window 2 of the green form, window 1 of
  // the NONE_PERGA form, otherwise the one current after loading. It is noted now because the
  // form's window 0 is selected further down.
  text_win = d2_CurrentWin;
  io_Text(text);
  d2_CenterForm(form);
  *open = 1;

  // The group is built after io_Text, since it collects the objects that the window holds by then.
  // A notice needs none, as any click closes it.
  const int group = notice ? -1 : MakeGroup(text_win);
  d2_SetForm(form, 0);
  const int bar = (flags & MB_TIMERBAR) ? OpenTimerBar(form, kind == kAsk ? 32 : 24) : -1;
  // The loop is identified by the public function of its kind, so MASTER can tell the three kinds
  // apart; the notice runs under sv_MessageBox.
  const sv_Loop self = kind == kGeneral ? sv_LoopOf(&sv_MessageBox)
                       : kind == kGreen ? sv_LoopOf(&sv_MessageBoxGreen)
                                        : sv_LoopOf(&sv_AskMessageBox);
  int result = 0;
  bool leaving = false;
  while (MASTER(self, word)) {
    if (leaving) continue;  // the leave flag ends the loop at the next call
    if (notice && (inp_state.mouse.lreleased || inp_state.mouse.rreleased || inp_state.lastkey == kKeyReturn ||
                   inp_state.lastkey == kKeyEscape)) {
      result = inp_state.mouse.lreleased || inp_state.lastkey == kKeyReturn ? 1 : 0;
      sv_LeaveFlag = 1;
      leaving = true;
      continue;
    }
    // Without a group a confirmed message gives 1.
    if (group >= 0) d2_UpdateRadioGroup(group);
    if (flags & MB_REDRAW) d2_FormToFront(form);
    const bool over = kind == kGreen || MouseOver(text_win);
    // Confirming is tested before cancelling, and a right click last. The press must happen over
    // the text window, except in the green box. Escape is not an answer to a question here.
    if (d2_PressedID == D2_TEXTBUTTON_ID && over) {
      result = kind == kAsk ? 1 : (group >= 0 ? d2_GetRadioGroup(group) + 1 : 1);
      leaving = true;
    } else if ((d2_PressedID == D2_CANCEL_ID && over) || (kind != kAsk && inp_state.lastkey == kKeyEscape)) {
      result = 0;
      leaving = true;
    } else if (inp_state.mouse.rreleased) {
      leaving = true;
    }
    // The unsigned difference stays right when the tick counter wraps: start 0xFFFFFFF0 and now
    // 0x10 give 32. MB_TIMERBAR just displays the time, stopping at 500; closing at 501 needs
    // MB_TIMEOUT, and the result then stays 0 unless an answer was confirmed in that same frame.
    const uint32_t passed = tb_Ticks.load() - start;
    const int limit = SV_BOX_TICKS;
    if (bar >= 0) d2_SetObjValue(bar, 0, limit, passed > static_cast<uint32_t>(limit) ? limit : static_cast<int>(passed));
    if ((flags & MB_TIMEOUT) && passed > static_cast<uint32_t>(limit)) leaving = true;
    if (leaving) sv_LeaveFlag = 1;
  }
  // The selected member may be -1 when the keys took the selection away.
  if (result < 0) result = 0;
  *open = 0;
  if (group >= 0) d2_DeleteRadioGroup(group);
  d2_CloseForm(form);
  return result;
}

// Shows a message formatted from a catalogue text.
void Message(intptr_t id, const io_Arg* args, int count, int flags) {
  static char buffer[IO_TEXT_BUFFER];
  // The buffer is static and keeps its last message, so it is emptied before formatting.
  buffer[0] = 0;
  io_TextToString(buffer, id, args, count);
  sv_MessageBox(d2_MakeTextRef(buffer), flags);
}

// No person counts as no money, so the credit checks refuse a positive amount for null.
int Money(const Spieler* p, int town) { return p ? gm_GetStadtGeld(gm_Obj(p->inventar), town) : 0; }

void ServiceBox(const char* text, int flags) {
  if (text) sv_MessageBox(d2_MakeTextRef(text), flags);
}

}  // namespace

int sv_MessageBox(intptr_t text, int flags) { return RunBox(kGeneral, -1, text, flags); }

int sv_MessageBoxGreen(intptr_t title, intptr_t text, int flags) { return RunBox(kGreen, title, text, flags); }

int sv_AskMessageBox(intptr_t text, int flags) { return RunBox(kAsk, -1, text, flags); }

// Shares the open flag of sv_MessageBox, so it returns 0 without showing anything while a general
// box is open.
int sv_NotAvailable(void) { return RunBox(kGeneral, -1, d2_MakeTextRef(kNotAvailable), 0, true); }

int sv_ShowMessage(intptr_t text, int flags) {
  const char* name = (flags & MB_BIG) ? "misc\\Messagebox_BIG"
                     : (flags & MB_VERY_BIG) ? "misc\\Messagebox_VERY_BIG"
                                             : "misc\\Messagebox";
  // MB_BIG outranks MB_VERY_BIG here and other flags are ignored. On a failed load the negative
  // handle is returned and no frame runs, so callers must test it before closing.
  const int form = d2_LoadForm(0, 0, name);
  if (form < 0) return form;
  d2_CenterForm(form);
  io_Text(text);
  MASTER(nullptr, sv_CurrentFlags);
  return form;
}

int sv_ChkAP(const Spieler* person, int amount) {
  if (amount == 0) return 1;
  // A missing person fails for an amount other than 0. With werte[1] at 3 and an amount of 4,
  // message 116 appears with the number 4.
  if (person && person->werte[1] >= amount) return 1;
  const io_Arg a[] = {io_I(amount)};
  Message(116, a, 1, 0);
  return 0;
}

int sv_ChkCredits(const Spieler* person, int amount, int town) {
  if (amount == 0 || Money(person, town) >= amount) return 1;
  const io_Arg a[] = {io_I(town)};
  Message(117, a, 1, 0);
  return 0;
}

int sv_ChkCreditsFor(const ObjekteINST* object, const Spieler* person, int amount, int town) {
  if (amount == 0 || Money(person, town) >= amount) return 1;
  const int prot = object ? object->prot : 0;
  const io_Arg a[] = {io_I(town)};
  // The object's prototype picks the wording: 322 gives text 118, 277 gives 119, others and null
  // give 117. The box closes itself after the time-out.
  Message(prot == 322 ? 118 : prot == 277 ? 119 : 117, a, 1, MB_TIMEOUT);
  return 0;
}

int sv_ChkMeisterManaged(const GebaeudeINST* building) {
  const Spieler* m = building ? gm_GetGebaeudeMeister(building) : nullptr;
  // Here 1 means that the action is stopped, the reverse of the checks above. No building, no
  // master or a clear bit 0 gives 0 without a box.
  if (!m || !(m->flags & 1)) return 0;
  const io_Arg a[] = {io_I(m->slot)};
  Message(120, a, 1, MB_NONE_PERGA);
  return 1;
}

void sv_InstallBoxServices(void) { gm_Svc.sv_MessageBox = ServiceBox; }

void sv_QuickJump(const void* target, int room_kind, const char* contact) {
  if (QuickJump.pending) return;
  GebaeudeINST* g = const_cast<GebaeudeINST*>(static_cast<const GebaeudeINST*>(target));
  // The upper bound protects the lookup in lpGebaeudePROT below.
  if (!g || !g->prot || g->prot >= GM_MAX_GEB_PROT) return;
  // While the local player's person is inside a building, a jump goes to targets of kind 6, or of
  // kind 4 owned by the local player; others are dropped before anything is recorded.
  if (sv_BoxHook.player_inside && sv_BoxHook.player_inside()) {
    const int kind = lpGebaeudePROT ? lpGebaeudePROT[g->prot].kind : 0;
    const bool own = g->owner == static_cast<uint32_t>(gm_LocalPlayerSlot);
    if (!(kind == 6 || (kind == 4 && own))) return;
  }
  GebaeudeINST* viewed = sv_BoxHook.viewed_building ? sv_BoxHook.viewed_building() : nullptr;
  GebaeudeINST* entered = sv_BoxHook.entered_building ? sv_BoxHook.entered_building() : nullptr;
  GebaeudeINST* shown = viewed ? viewed : entered;

  ObjekteINST* first = gm_Obj(g->inhalt);
  ObjekteINST* room = g->prot == 71 ? gm_ff_Objekt(first, 1, 0, 253) : gm_ff_Objekt(first, 1, 4, room_kind);
  QuickJump.building = g;
  QuickJump.room_kind = room_kind;
  QuickJump.room = room;
  QuickJump.room_prot = room ? room->prot : 0;
  QuickJump.from = shown;
  // Clearing first and copying one byte less than the size keeps the name terminated; a longer one
  // is cut to 47 characters.
  std::memset(QuickJump.contact, 0, sizeof QuickJump.contact);
  if (contact) std::strncpy(QuickJump.contact, contact, sizeof QuickJump.contact - 1);
  QuickJump.pending = 1;

  sv_LoopStackT& st = sv_LoopStack;
  if (room && room->prot) {
    ObjekteINST* now = sv_BoxHook.current_room ? sv_BoxHook.current_room() : nullptr;
    // The target room is already shown, so leaving the loops above the town is enough: depth 5
    // over town depth 2 gives 3 exits. With none to leave, the request is withdrawn.
    if (room == now) {
      if (st.depth > st.town_depth)
        st.exit_count = st.depth - st.town_depth;
      else
        QuickJump.pending = 0;
      return;
    }
    if (sv_BoxHook.set_building_room) sv_BoxHook.set_building_room(g, room->prot);
    // A shown building without rooms needs no scene; its loops are left, plus one more when a room
    // is shown. The count is kept from going below 0.
    if (g == shown && gm_IsOhneRaeume(g)) {
      st.exit_count = st.depth - st.town_depth + (now ? 1 : 0);
      if (st.exit_count < 0) st.exit_count = 0;
      return;
    }
    if (!gm_IsOhneRaeume(g) && !gm_IsMarkt(g) && sv_BoxHook.load_room_scene) sv_BoxHook.load_room_scene(g, room);
  } else if (g == shown && !entered) {
    QuickJump.pending = 0;
    return;
  }
  sv_Loop town = sv_Hooks.town_loop;
  // Without a hook the town loop is taken from the stack, after checking that the index lies
  // within its slots.
  if (!town && st.town_depth > 0 && st.town_depth < SV_LOOP_SLOTS) town = st.slot[st.town_depth];
  if (town) sv_ReturnToLoop(town);
}
