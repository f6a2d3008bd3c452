// Windows and window objects: the tables, allocating and attaching objects,
// opening, closing, moving, sizing and scrolling windows, the z-order list.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "err.h"
#include "gfx.h"
#include "m_alloc.h"
#include "shp.h"
#include "ts.h"

// Windows live in a fixed array and everything on them in a table of object records addressed by
// handle; a packed z-order list of pointers into that table runs from the bottom object to the top
// one. A window is itself represented by an object (ownobj), so closing, moving and stacking a
// window go through the object calls, which recurse into its members and child windows.
// d2_InitWindowTables must succeed before anything can be opened, and d2_Close releases it all.
// Scrolling has two stages: d2_ScrollWindow queues a distance, and d2_StepScroll later turns it
// into small moves of the members.
d2_t d2_Win[D2_MAX_WINDOWS];
d2_obj_t* d2_Obj = nullptr;
d2_obj_t** d2_zorder = nullptr;
int d2_CurrentWin = -1;
d2_t* d2_CurWin = nullptr;
int d2_OpenWindows = 0;
int d2_MaxHandle = -1;

namespace {

// Handle 0 and window 0 are valid, so the links to buttons, page text, pattern and scroll target
// need -1 to mean none; a plain zeroed record would point at real entries.
void ClearWinRecord(int i) {
  d2_t* w = &d2_Win[i];
  std::memset(w, 0, sizeof *w);
  w->index = i;
  w->pattern = -1;
  w->upbutton = w->downbutton = w->pagetext = -1;
  w->scrolltarget = -1;
}

// The handle is written back after zeroing because callers holding only a record pointer pass
// o->handle on to the calls that take handles.
void ClearObjRecord(int h) {
  d2_obj_t* o = &d2_Obj[h];
  std::memset(o, 0, sizeof *o);
  o->handle = h;
}

// Removes entry i of the z-order list, closing the gap.
void ZRemoveAt(int i) {
  for (int k = i; k < D2_MAX_OBJ - 1; ++k) {
    d2_zorder[k] = d2_zorder[k + 1];
    // Stops once the terminating null has moved down. The last slot is cleared separately below
    // because a full list has no null to copy.
    if (!d2_zorder[k]) break;
  }
  d2_zorder[D2_MAX_OBJ - 1] = nullptr;
}

// Number of used entries (the list is packed from 0).
int ZCount() {
  int n = 0;
  while (n < D2_MAX_OBJ && d2_zorder[n]) ++n;
  return n;
}

// Inserts o at entry i, shifting the entries above up by one.
void ZInsertAt(int i, d2_obj_t* o) {
  const int n = ZCount();
  // A full list is left as it is and o is not entered.
  if (n >= D2_MAX_OBJ) return;
  for (int k = n; k > i; --k) d2_zorder[k] = d2_zorder[k - 1];
  d2_zorder[i] = o;
}

// Does nothing when o is not listed. The list holds raw pointers into d2_Obj, so an entry must go
// before its record is cleared and handed out again.
void ZRemove(d2_obj_t* o) {
  for (int k = 0; k < D2_MAX_OBJ && d2_zorder[k]; ++k)
    if (d2_zorder[k] == o) {
      ZRemoveAt(k);
      return;
    }
}

int ScreenW() { return d2_ScreenWidth > 0 ? d2_ScreenWidth : 800; }
int ScreenH() { return d2_ScreenHeight > 0 ? d2_ScreenHeight : 600; }

// Only narrows the clip rectangle. Rectangles that do not overlap leave right below left or bottom
// below top, which means nothing is visible.
void ClipToRect(d2_obj_t* o, int l, int t, int r, int b) {
  o->clip_l = std::max(o->clip_l, l);
  o->clip_t = std::max(o->clip_t, t);
  o->clip_r = std::min(o->clip_r, r);
  o->clip_b = std::min(o->clip_b, b);
}

gfx_surf_t* NewSurface(int w, int h) {
  gfx_surf_t t{};
  t.w = w;
  t.h = h;
  t.depth = 32;
  return gfx_CreateSurface(&t, 0);
}

void FreeSurface(gfx_surf_t** s) {
  if (*s) gfx_DeleteSurface(*s);
  *s = nullptr;
}

// The work surfaces a window's flags ask for, of its size. false when one
// could not be made (those made are freed again).
bool MakeWorkSurfaces(d2_t* w) {
  if (w->flags & D2W_WORK) {
    w->work = NewSurface(w->w, w->h);
    if (!w->work) return false;
    // The second surface is made only for a window that has both D2W_WORK and D2W_TRANSLUCENT.
    if (w->flags & D2W_TRANSLUCENT) {
      w->work2 = NewSurface(w->w, w->h);
      if (!w->work2) {
        FreeSurface(&w->work);
        return false;
      }
    }
  }
  return true;
}

// Runs from d2_CloseObj on the window's own object, and itself calls d2_CloseObj for the members,
// so child windows are freed depth first. That object's record, z-order entry and place in a
// parent's list are handled by the caller afterwards.
void FreeWindowRecord(int i) {
  d2_t* w = &d2_Win[i];
  if (!w->open) return;
  w->open = 0;  // closes below see the window as going
  // The first entry is taken each time because d2_CloseObj removes the closed handle from this
  // same list and moves the rest down.
  while (w->objects && w->objcount > 0) {
    const int n = w->objcount;
    const int h = w->objects[0];
    d2_CloseObj(h);
    if (w->objcount == n) {  // not closable: drop the entry so the loop ends
      std::memmove(w->objects, w->objects + 1, sizeof(int32_t) * (n - 1));
      --w->objcount;
    }
  }
  m_free(w->objects);
  FreeSurface(&w->work);
  FreeSurface(&w->work2);
  FreeSurface(&w->paintbox);
  if (w->bgtexture) ts_ReleaseTexture(w->bgtexture);
  if (w->pattern >= 0) d2_SubRefcount(w->pattern);
  m_free(w->txt);
  // Clearing comes last: it wipes the pointers just released and the pattern number needed for the
  // reference count.
  ClearWinRecord(i);
  --d2_OpenWindows;
  if (d2_CurrentWin == i) {
    d2_CurrentWin = -1;
    d2_CurWin = nullptr;
  }
}

// Snaps a side to twice the corner plus whole tiles.
int Snap(int v, int corner, int tile) {
  if (tile <= 0 || v < 2 * corner) return v;
  return 2 * corner + (v - 2 * corner) / tile * tile;
}

// Gives the corner size and the tile steps of the border. The two built-in border symbols and
// entries outside the catalogue use 8 for all four; otherwise the sizes are read from the border's
// own pictures, the corner at b, the horizontal tile at b + 4 and the vertical one at b + 10.
void BorderGrid(const d2_t* w, int* cw, int* ch, int* tw, int* th) {
  *cw = *ch = *tw = *th = 8;
  const int b = w->border;
  if (b == d2_Sym[D2_SYM_WIN_BORDER] || b == d2_Sym[D2_SYM_WIN_BORDER_PERGA]) return;
  if (b < 0 || b + 10 >= d2_Gfx.count) return;
  *cw = d2_Gfx.obj[b].w;
  *ch = d2_Gfx.obj[b].h;
  *tw = d2_Gfx.obj[b + 4].w;
  *th = d2_Gfx.obj[b + 10].h;
}

}  // namespace

void d2_BorderCorner(const d2_t* w, int* cw, int* ch) {
  *cw = *ch = 0;
  if (!w || !(w->flags & D2W_BORDER)) return;
  int tw, th;
  BorderGrid(w, cw, ch, &tw, &th);
}

// Rounds up, unlike Snap, so that content of height h still fits: h 100 with corner 8 and tile 8
// gives 16 + 91 / 8 * 8 = 104. The result is at least two corners high.
int d2_BorderFitHeight(const d2_t* w, int h) {
  if (!w || !(w->flags & D2W_BORDER)) return h;
  int cw, ch, tw, th;
  BorderGrid(w, &cw, &ch, &tw, &th);
  if (th <= 0 || h <= 2 * ch) return std::max(h, 2 * ch);
  return 2 * ch + (h - 2 * ch + th - 1) / th * th;
}

// Checks only the range of the handle. The record returned may be free, so callers that need a
// live object test inuse as well.
d2_obj_t* d2_GetObj(int handle) {
  if (!d2_Obj || handle < 0 || handle > D2_MAX_HANDLE) return nullptr;
  return &d2_Obj[handle];
}

// A window being freed already counts as closed here, because FreeWindowRecord clears open before
// it closes the members.
d2_t* d2_GetWin(int window) {
  if (window < 0 || window >= D2_MAX_WINDOWS || !d2_Win[window].open) return nullptr;
  return &d2_Win[window];
}

// Tables that already exist are reused and their records overwritten without releasing what they
// own, so open windows and objects have to be closed first.
int d2_InitWindowTables(void) {
  if (!d2_zorder) d2_zorder = static_cast<d2_obj_t**>(m_alloc_debug(sizeof(d2_obj_t*) * D2_MAX_OBJ, "d2:zorder"));
  if (!d2_Obj) d2_Obj = static_cast<d2_obj_t*>(m_alloc_debug(sizeof(d2_obj_t) * D2_MAX_OBJ, "d2:obj"));
  // Both tables or neither: other calls test the two pointers to see whether the layer is ready.
  if (!d2_zorder || !d2_Obj) {
    m_free(d2_zorder);
    m_free(d2_Obj);
    d2_zorder = nullptr;
    d2_Obj = nullptr;
    return 0;
  }
  std::memset(d2_zorder, 0, sizeof(d2_obj_t*) * D2_MAX_OBJ);
  for (int i = 0; i < D2_MAX_WINDOWS; ++i) ClearWinRecord(i);
  for (int h = 0; h < D2_MAX_OBJ; ++h) ClearObjRecord(h);
  std::memset(d2_Input, 0, sizeof d2_Input);
  for (int i = 0; i < D2_MAX_INPUTS; ++i) d2_Input[i].number = i, d2_Input[i].textplace = -1;
  std::memset(d2_Radio, 0, sizeof d2_Radio);
  for (auto& g : d2_Radio) g.selected = -1;
  d2_CurrentWin = -1;
  d2_CurWin = nullptr;
  d2_OpenWindows = 0;
  d2_MaxHandle = -1;
  d2_FocusInput = nullptr;
  return 1;
}

void d2_Close(void) {
  d2_CloseFades();
  d2_CloseMouseCursor();
  if (d2_Obj && d2_zorder) {
    d2_CloseForms();
    // Windows go first and take their members with them; the next loop then closes the objects
    // that stood on no window. Both must run before d2_CloseGfx, since closing an object gives
    // back its picture reference.
    for (int i = 0; i < D2_MAX_WINDOWS; ++i) d2_CloseWindow(i);
    for (int h = 0; h <= D2_MAX_HANDLE; ++h) d2_CloseObj(h);
  }
  // The redraw tables and the second screen surface of other display
  // layers do not exist here; nothing to free for them.
  d2_CloseGfx();  // also clears the opened state, so the layer can open again
  m_free(d2_zorder);
  m_free(d2_Obj);
  d2_zorder = nullptr;
  d2_Obj = nullptr;
  for (int i = 0; i < D2_MAX_WINDOWS; ++i) ClearWinRecord(i);
  std::memset(d2_Input, 0, sizeof d2_Input);
  std::memset(d2_Radio, 0, sizeof d2_Radio);
  d2_CurrentWin = -1;
  d2_CurWin = nullptr;
  d2_OpenWindows = 0;
  d2_MaxHandle = -1;
  d2_FocusInput = nullptr;
  d2_ResetInputState();  // no drag range or caret survives a close
}

// Hands out the lowest free handle, so a handle is soon reused after a close and must not be kept.
// The new object starts at the top of the z-order and belongs to no window until it is attached.
// Returns -1 when the table is full or missing.
int d2_AllocObj(void) {
  if (!d2_Obj || !d2_zorder) return -1;
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    d2_obj_t* o = &d2_Obj[h];
    if (o->inuse) continue;
    ClearObjRecord(h);
    o->inuse = 1;
    o->textplace = -1;
    const int n = ZCount();
    if (n < D2_MAX_OBJ) d2_zorder[n] = o;
    if (h > d2_MaxHandle) d2_MaxHandle = h;
    return h;
  }
  return -1;
}

// Expects the object's x, y, w and h to be set already, in screen coordinates, because the content
// height is worked out from them. The grow mode decides whether and how the window's content
// height follows the object.
int d2_AttachObjGrow(int handle, int window, int grow) {
  d2_obj_t* o = d2_GetObj(handle);
  d2_t* w = d2_GetWin(window);
  if (!o || !o->inuse || !w || !w->objects) return 0;
  if (w->objcount >= D2_WIN_OBJECTS) {
    err_Message("Too many objects on window!");
    return 0;
  }
  // Moves the object from the top of the z-order, where d2_AllocObj put it, to just above the
  // window's topmost plain member.
  d2_ZOrderInsert(handle, w);
  o->win = w;
  // A new member takes over form and hidden state from the window object, so something added to a
  // hidden window does not appear by itself.
  if (d2_obj_t* wo = d2_GetObj(w->ownobj)) {
    o->form = wo->form;
    o->hidden = wo->hidden;
  }
  o->clip_l = w->x;
  o->clip_t = w->y;
  o->clip_r = w->x + w->w;
  o->clip_b = w->y + w->h;
  // Bottom edge relative to the window's top: window y 100, object y 150 and height 20 give 70. If
  // the content height was 50, it becomes 74 with D2_GROW_BOTTOM4 and 70 with D2_GROW_BOTTOM.
  const int bottom = o->y + o->h - w->y;
  switch (grow) {
    case D2_GROW_BOTTOM4:
      if (bottom > w->contenth) w->contenth = bottom + 4;
      break;
    case D2_GROW_BOTTOM:
      if (bottom > w->contenth) w->contenth = bottom;
      break;
    case D2_GROW_TOP4:
      // Counts the object's top edge only, so its own height does not lengthen the content.
      if (o->y - w->y > w->contenth) w->contenth = o->y - w->y + 4;
      break;
    default:
      break;
  }
  w->objects[w->objcount++] = handle;
  return 1;
}

int d2_AttachObj(int handle, int window) { return d2_AttachObjGrow(handle, window, D2_GROW_BOTTOM4); }

// Takes the first free record, makes surfaces, object list and window object, and only then marks
// the window open and current. Returns the window number, or -1 with everything made so far
// released.
int d2_OpenWindow(int x, int y, int w, int h, int flags) {
  if (!d2_Obj || !d2_zorder) return -1;
  int i = 0;
  while (i < D2_MAX_WINDOWS && d2_Win[i].open) ++i;
  if (i == D2_MAX_WINDOWS) return -1;
  ClearWinRecord(i);
  d2_t* win = &d2_Win[i];
  win->x = x;
  win->y = y;
  win->w = w;
  win->h = h;
  win->flags = flags;
  win->inset_l = win->inset_r = win->inset_t = win->inset_b = 4;
  win->scrollspeed = 4;
  if (flags & D2W_BORDER) win->border = d2_Sym[D2_SYM_WIN_BORDER];
  if (flags & D2W_SCROLL_IN) {
    win->contenth = h;
    // Starts one window height above the content, so the text enters from the bottom edge. The
    // previous position gets the same value, otherwise the first d2_StepScroll would see a jump
    // and shift the members.
    win->scrolly = win->prevscrolly = -h;
  }
  if (flags & D2W_TRANSLUCENT) win->bgalpha = 0.65f;
  // A surface that cannot be made fails the call; the record stays free.
  bool ok = MakeWorkSurfaces(win);
  if (ok && (flags & D2W_PAINTBOX)) {
    win->paintbox = NewSurface(w, h);
    if (win->paintbox)
      gfx_ClearSurface(win->paintbox);
    else
      ok = false;
  }
  win->objects = ok ? static_cast<int32_t*>(m_alloc_debug(sizeof(int32_t) * D2_WIN_OBJECTS, "d2:win_obj")) : nullptr;
  const int handle = win->objects ? d2_AllocObj() : -1;
  // One exit for all failures. The record was not yet marked open or counted, so releasing its
  // parts and clearing it is enough.
  if (handle < 0) {
    FreeSurface(&win->work);
    FreeSurface(&win->work2);
    FreeSurface(&win->paintbox);
    m_free(win->objects);
    ClearWinRecord(i);
    return -1;
  }
  d2_obj_t* o = &d2_Obj[handle];
  o->type = D2_WINDOW;
  o->x = x;
  o->y = y;
  o->w = w;
  o->h = h;
  o->id = D2_WINDOW_ID + i;
  o->sub = i;
  o->data = win;
  o->clip_l = x;
  o->clip_t = y;
  o->clip_r = x + w;
  o->clip_b = y + h;
  o->display = 2;
  o->font = -1;
  win->ownobj = handle;
  win->font = d2_Sym[D2_SYM_FONT];
  win->open = 1;
  ++d2_OpenWindows;
  const int icons = d2_Sym[D2_SYM_WIN_ICONS];
  // These pictures have to be opened before any other member: d2_StepScroll leaves the first
  // entries of the object list in place, one for D2W_MARKER and two more for D2W_ARROWS.
  if (icons >= 0) {
    // The markers stay fixed at their place, whatever the scroll position.
    if (flags & D2W_MARKER) d2_SetObjPos(x + 3, y + 3, d2_OpenObjInWin(3, 3, icons, i));
    if (flags & D2W_ARROWS) {
      d2_SetObjPos(x + w - 12, y + 3, d2_OpenObjInWin(w - 12, 3, icons + 1, i));
      d2_SetObjPos(x + w - 12, y + h - 10, d2_OpenObjInWin(w - 12, h - 10, icons + 2, i));
    }
  }
  if (flags & D2W_TEXT) win->txt = static_cast<char*>(m_alloc_debug(D2_WIN_TEXT, "d2_t:w->txt"));
  d2_CurrentWin = i;
  d2_CurWin = win;
  return i;
}

// x and y are positions in the parent's content, so the scroll offset is taken off for the screen:
// parent at 100, x 20, scrolled by 5 gives 115.
int d2_OpenWindowInWin(int x, int y, int w, int h, int flags, int parent) {
  d2_t* p = d2_GetWin(parent);
  if (!p) return -1;
  // Tested before opening, so a full parent does not leave a window behind that would have to be
  // closed again.
  if (p->objcount >= D2_WIN_OBJECTS) {
    err_Message("Too many objects on window!");
    return -1;
  }
  const int i = d2_OpenWindow(p->x + x - p->scrollx, p->y + y - p->scrolly, w, h, flags);
  if (i < 0) return -1;
  d2_t* c = &d2_Win[i];
  d2_obj_t* o = &d2_Obj[c->ownobj];
  // Entered directly and not through d2_AttachObj: the child keeps its place at the top of the
  // z-order and takes over the form but not the hidden state.
  p->objects[p->objcount++] = c->ownobj;
  o->win = p;
  if (d2_obj_t* po = d2_GetObj(p->ownobj)) o->form = po->form;
  o->clip_l = p->x + x;
  o->clip_t = p->y + y;
  o->clip_r = o->clip_l + w;
  o->clip_b = o->clip_t + h;
  if (p->contenth < y + h) p->contenth = y + h;
  return i;
}

// Goes through the window's own object, so that the record, the parent's list and the z-order are
// all updated in one place.
int d2_CloseWindow(int window) {
  d2_t* w = d2_GetWin(window);
  if (!w) return 0;
  return d2_CloseObj(w->ownobj);
}

int d2_ClearWindow(int window, int with_children) {
  d2_t* w = d2_GetWin(window);
  if (!w) return 0;
  // Runs from the end so that removals do not shift entries still to be visited. The test below
  // covers the case where one close removes more than one entry.
  for (int k = w->objcount - 1; k >= 0; --k) {
    if (k >= w->objcount) continue;
    const int h = w->objects[k];
    d2_obj_t* o = d2_GetObj(h);
    if (o && o->type == D2_WINDOW && !with_children) continue;
    // The links are dropped before the close, because the freed handle may soon belong to an
    // unrelated object.
    if (h == w->upbutton) w->upbutton = -1;
    if (h == w->downbutton) w->downbutton = -1;
    if (h == w->pagetext) w->pagetext = -1;
    if (!d2_CloseObj(h) && k < w->objcount && w->objects[k] == h) {
      std::memmove(w->objects + k, w->objects + k + 1, sizeof(int32_t) * (w->objcount - k - 1));
      --w->objcount;
    }
  }
  if (w->txt) w->txt[0] = 0;
  w->contenth = 0;
  w->scrolly = 0;
  w->prevscrolly = -1;
  return 1;
}

int d2_SizeWindow(int nw, int nh, int window) {
  d2_t* w = d2_GetWin(window);
  if (!w) return 0;
  for (int k = 0; k < w->objcount; ++k)
    if (d2_obj_t* o = d2_GetObj(w->objects[k])) nh = std::max(nh, o->y + o->h - w->y + 8);
  int cw, ch, tw, th;
  BorderGrid(w, &cw, &ch, &tw, &th);
  if (w->flags & D2W_BORDER) {
    nw = Snap(nw, cw, tw);
    nh = Snap(nh, ch, th);
  }
  if (w->x + nw > ScreenW()) nw = ScreenW() - w->x;
  if (w->y + nh > ScreenH()) nh = ScreenH() - w->y;
  // Snapped a second time because the screen limit can break the tile grid: at x 700 on a screen
  // 800 wide, a width of 200 is cut to 100 and becomes 96 with corner and tile 8.
  if (w->flags & D2W_BORDER) {
    nw = Snap(nw, cw, tw);
    nh = Snap(nh, ch, th);
  }
  nw = std::max(nw, 1);
  nh = std::max(nh, 1);
  FreeSurface(&w->work);
  FreeSurface(&w->work2);
  if (w->paintbox) {
    gfx_surf_t* old = w->paintbox;
    w->paintbox = NewSurface(nw, nh);
    if (w->paintbox) {
      // Cleared first, so the area a larger window gains is defined; then the part common to both
      // sizes is copied and the old picture survives from the top left corner.
      gfx_ClearSurface(w->paintbox);
      gfx_Blit(0, 0, std::min(old->w, nw), std::min(old->h, nh), old, 0, 0, w->paintbox);
    }
    gfx_DeleteSurface(old);
  }
  w->w = nw;
  w->h = nh;
  // The work surfaces are made again at the new size.
  MakeWorkSurfaces(w);
  const int r = w->x + nw, b = w->y + nh;
  if (d2_obj_t* wo = d2_GetObj(w->ownobj)) {
    wo->clip_r = r;
    wo->clip_b = b;
    wo->w = nw;
    wo->h = nh;
  }
  for (int k = 0; k < w->objcount; ++k)
    if (d2_obj_t* o = d2_GetObj(w->objects[k])) {
      o->clip_r = r;
      o->clip_b = b;
    }
  return 1;
}

// Moves nothing itself: it limits the request and adds it to the pending distance that
// d2_StepScroll works off. Only the vertical direction is limited; dx is added as given.
int d2_ScrollWindow(int dx, int dy, int window) {
  d2_t* w = d2_GetWin(window);
  if (!w) return 0;
  // Where the window will stand once all earlier requests are done. With scrolly 40 and -10
  // pending the target is 30, so a dy of -50 adds only -30 and the movement ends at 0.
  const int target = w->scrolly + w->pendingy;
  if (dy < 0 && target > 0) {
    // Added to what is still pending, so a request never loses an earlier one
    // and the target never goes below 0.
    w->pendingy += std::max(dy, -target);
  } else if (dy > 0 && target + w->h < w->contenth) {
    // Stops when the window's bottom meets the end of the content: contenth 500, h 200 and target
    // 280 leave 20, so a dy of 48 adds 20.
    w->pendingy += std::min(dy, w->contenth - w->h - target);
  }
  w->pendingx += dx;
  return 1;
}

// Picks the largest of 8, 6, 4 and 2 that divides the step, so a full step ends without a shorter
// last move: 48 gives 8, 12 gives 6, 20 gives 4. An odd step or 0 keeps the present speed.
void d2_ScrollSpeedFromStep(d2_t* w) {
  const int s = w->scrollstep;
  if (s == 0) return;
  if (s % 8 == 0)
    w->scrollspeed = 8;
  else if (s % 6 == 0)
    w->scrollspeed = 6;
  else if (s % 4 == 0)
    w->scrollspeed = 4;
  else if (s % 2 == 0)
    w->scrollspeed = 2;
}

// Advances the scroll position by at most scrollspeed pixels in each direction per call, then
// shifts the members by the change since the last call. It has to be called repeatedly until the
// pending distances reach 0.
void d2_StepScroll(d2_t* w) {
  if (!w || !w->open) return;
  d2_ScrollSpeedFromStep(w);
  const int speed = std::max<int>(w->scrollspeed, 1);
  if (w->pendingy) {
    const int d = std::clamp(w->pendingy, -speed, speed);
    // The limits include the present position, so a window that starts at a negative scrolly
    // glides in from there and is not pulled to 0 at once.
    const int lo = std::min(0, w->scrolly), hi = std::max(w->contenth, w->scrolly);
    const int ny = std::clamp(w->scrolly + d, lo, hi);
    // When the limit cut the move, the remaining distance is dropped; kept, it would stay pending
    // and could never be worked off.
    w->pendingy = ny == w->scrolly + d ? w->pendingy - d : 0;
    w->scrolly = ny;
  }
  if (w->pendingx) {
    const int d = std::clamp(w->pendingx, -speed, speed);
    w->scrollx += d;
    w->pendingx -= d;
  }
  if (w->scrollx == w->prevscrollx && w->scrolly == w->prevscrolly) return;
  const int ddx = w->scrollx - w->prevscrollx, ddy = w->scrolly - w->prevscrolly;
  int fixed = 0;
  if (w->flags & D2W_MARKER) fixed += 1;
  if (w->flags & D2W_ARROWS) fixed += 2;
  for (int k = fixed; k < w->objcount; ++k) {
    d2_obj_t* o = d2_GetObj(w->objects[k]);
    if (!o || !o->inuse) continue;
    // Members move against the scroll direction. d2_SetObjPos also renews their clipping and
    // carries along the contents of child windows.
    d2_SetObjPos(o->x - ddx, o->y - ddy, o->handle);
    if (o->type == D2_TYPE17) o->sub = 2;
  }
  w->prevscrollx = w->scrollx;
  w->prevscrolly = w->scrolly;
}

// The buttons and the page text sit on w but show the state of its scroll target, which may be
// another window.
void d2_UpdateScrollButtons(d2_t* w) {
  if (!w || !w->open) return;
  d2_t* t = d2_GetWin(w->scrolltarget);
  if (!t) return;
  auto enable = [w](int h, bool on) {
    d2_obj_t* o = d2_GetObj(h);
    // A handle of -1, or one since reused for an object elsewhere, is ignored here, so no foreign
    // object is dimmed.
    if (!o || !o->inuse || o->win != w) return;
    o->disabled = o->dimmed = on ? 0 : 1;
  };
  // Counts the pending distance too, so the down button goes off as soon as the end has been
  // requested, before the movement is finished.
  enable(w->downbutton, t->scrolly + t->pendingy + t->h < t->contenth);
  enable(w->upbutton, t->scrolly != 0);
  d2_obj_t* p = d2_GetObj(w->pagetext);
  if (p && p->inuse && p->win == w && t->scrollstep > 0) {
    char buf[32];
    // Page count rounded to the nearest whole: with a step of 48, content 120 gives 144 / 48 = 3
    // and content 110 gives 134 / 48 = 2.
    std::snprintf(buf, sizeof buf, "%i", (t->contenth + t->scrollstep / 2) / t->scrollstep);
    d2_SetObjText(w->pagetext, buf);
  }
}

int d2_AddScrollButtons(int x, int y, int window, int target, int entry) {
  d2_t* w = d2_GetWin(window);
  d2_t* t = d2_GetWin(target);
  if (!w || !t) return 0;
  // -1 for both coordinates selects the bottom right corner of the window, 32 pixels in from each
  // edge; the up button goes 32 pixels to the left of the down button.
  if (x == -1 && y == -1) {
    x = w->w - 32;
    y = w->h - 32;
  }
  const int down = d2_OpenObjInWin(x, y, entry, window);
  const int up = d2_OpenObjInWin(x - 32, y, entry + 1, window);
  // The pair is made completely or not at all. Closing the one that failed is harmless, since
  // d2_CloseObj returns 0 for a negative handle.
  if (down < 0 || up < 0) {
    d2_CloseObj(down);
    d2_CloseObj(up);
    return 0;
  }
  d2_Obj[down].flags = 3;
  d2_Obj[up].flags = 3;
  w->downbutton = down;
  w->upbutton = up;
  w->scrolltarget = target;
  w->scrolly = 0;
  // d2_ScrollSpeedFromStep turns this step into a speed of 8 pixels.
  t->scrollstep = 48;
  return 1;
}

// Releases what the type owns, then the picture reference, and then the object's entries in window
// list and z-order; the record is cleared last because each earlier step reads it. Returns 0 for a
// free or invalid handle, so closing twice does nothing.
int d2_CloseObj(int handle) {
  d2_obj_t* o = d2_GetObj(handle);
  if (!o || !o->inuse) return 0;
  switch (o->type) {
    case D2_ANIM:
      if (o->sub >= 0 && o->sub < SHP_MAX_ANIMS) shp_CloseAnim(static_cast<int>(o->sub));
      break;
    case D2_TEXTBUTTON:
      // With one button gone the common width may no longer suit, so the mark that the widths are
      // already evened out is taken back.
      if (o->win) o->win->equalized = 0;
      break;
    case D2_WINDOW:
      if (o->sub >= 0 && o->sub < D2_MAX_WINDOWS) FreeWindowRecord(static_cast<int>(o->sub));
      break;
    case D2_INPUT:
      d2_FreeInputRecord(static_cast<int>(o->sub));
      break;
    case D2_TEXT:
      // For this type sub holds the address of the object's own text buffer, not a number.
      m_free(reinterpret_cast<void*>(o->sub));
      o->sub = 0;
      break;
    case D2_SLIDER:
      // The slider holds a reference on its bank, so the bank stays loaded.
      if (o->slider.bank >= 0) d2_SubRefcount(o->slider.bank);
      break;
    case D2_BITMAP:
      if (o->data) gfx_DeleteSurface(static_cast<gfx_surf_t*>(o->data));
      o->data = nullptr;
      break;
    default:
      break;
  }
  // Only types below D2_WINDOW carry a catalogue entry in id; a window object has D2_WINDOW_ID
  // plus its number there, which must not reach the reference count.
  if (o->type < D2_WINDOW) d2_SubRefcount(o->id);
  // For a window object this is the parent window, so a closed child also disappears from its
  // parent's list.
  if (d2_t* w = o->win) {
    for (int k = 0; k < w->objcount; ++k)
      if (w->objects[k] == handle) {
        std::memmove(w->objects + k, w->objects + k + 1, sizeof(int32_t) * (w->objcount - k - 1));
        --w->objcount;
        break;
      }
  }
  ZRemove(o);
  // Drops by one only, so d2_MaxHandle is an upper bound and not necessarily a handle in use:
  // closing 4 and then 5 leaves it at 4.
  if (handle == d2_MaxHandle) --d2_MaxHandle;
  ClearObjRecord(handle);
  return 1;
}

int d2_RemoveObj(int handle) { return d2_CloseObj(handle); }

// Takes screen coordinates and rebuilds the clip rectangle from scratch, limited to the screen and
// to the window the object is on. Types with a position of their own elsewhere (animations,
// windows, input fields) get it updated too.
int d2_SetObjPos(int x, int y, int handle) {
  d2_obj_t* o = d2_GetObj(handle);
  if (!o || !o->inuse) return 0;
  // The shift is taken before x and y are overwritten; a window needs it to move its members by
  // the same amount.
  const int dx = x - o->x, dy = y - o->y;
  o->x = x;
  o->y = y;
  if (o->type == D2_WINDOW) {
    o->clip_l = x;
    o->clip_t = y;
    o->clip_r = x + o->w;
    o->clip_b = y + o->h;
  } else {
    o->clip_l = 0;
    o->clip_t = 0;
    o->clip_r = ScreenW();
    o->clip_b = ScreenH();
  }
  if (d2_t* w = o->win) {
    ClipToRect(o, w->x, w->y, w->x + w->w, w->y + w->h);
    ClipToRect(o, 0, 0, ScreenW(), ScreenH());
  }
  switch (o->type) {
    case D2_ANIM:
      if (o->sub >= 0 && o->sub < SHP_MAX_ANIMS) {
        shp_Anims[o->sub].x = static_cast<int16_t>(x);
        shp_Anims[o->sub].y = static_cast<int16_t>(y);
      }
      break;
    case D2_WINDOW:
      if (o->sub >= 0 && o->sub < D2_MAX_WINDOWS && d2_Win[o->sub].open) {
        d2_t* w = &d2_Win[o->sub];
        // The window record must have its new place before the members are moved, because each of
        // them is clipped against it in the recursive call.
        w->x = x;
        w->y = y;
        ClipToRect(o, 0, 0, ScreenW(), ScreenH());
        for (int k = 0; k < w->objcount; ++k)
          if (d2_obj_t* m = d2_GetObj(w->objects[k]); m && m->inuse) d2_SetObjPos(m->x + dx, m->y + dy, m->handle);
      }
      break;
    case D2_INPUT:
      if (d2_input_t* in = d2_GetInput(static_cast<int>(o->sub))) {
        in->x = x;
        in->y = y;
      }
      break;
    default:
      break;
  }
  return 1;
}

// An object without the centred mark is left alone and still counts as success. Odd remainders go
// to the right: window x 100, width 200 and object width 51 give 100 + 149 / 2 = 174.
int d2_CenterObj(int handle) {
  d2_obj_t* o = d2_GetObj(handle);
  if (!o || !o->inuse) return 0;
  if (!o->centered) return 1;
  const int x = o->win ? o->win->x + (o->win->w - o->w) / 2 : (ScreenW() - o->w) / 2;
  return d2_SetObjPos(x, o->y, handle);
}

int d2_SetObjWidth(int handle, int w) {
  d2_obj_t* o = d2_GetObj(handle);
  if (!o || !o->inuse) return 0;
  o->w = w;
  return d2_CenterObj(handle);
}

// Index 0 is the bottom of the stack; -1 means the object is not listed.
int d2_ZOrderIndex(int handle) {
  d2_obj_t* o = d2_GetObj(handle);
  if (!o || !d2_zorder) return -1;
  for (int k = 0; k < D2_MAX_OBJ && d2_zorder[k]; ++k)
    if (d2_zorder[k] == o) return k;
  return -1;
}

int d2_ObjToFront(int handle) {
  // Every entry is searched, the bottom one included.
  const int i = d2_ZOrderIndex(handle);
  if (i < 0) return 0;
  d2_obj_t* o = d2_zorder[i];
  const int n = ZCount();
  if (i == n - 1) return 1;
  ZRemoveAt(i);
  // After the removal the list has n - 1 entries, so this slot is the first free one and the list
  // stays packed.
  d2_zorder[n - 1] = o;
  return 1;
}

int d2_WindowToFront(int window) {
  d2_t* w = d2_GetWin(window);
  if (!w) return 0;
  // The window object itself comes to the front first, then its objects in
  // list order; objects of other windows keep their order among themselves
  // (cutting the run from the window object up to its topmost member would
  // carry along whatever lay between and leave the window object below it).
  d2_ObjToFront(w->ownobj);
  // Bringing objects forward changes the z-order but not this list, so the loop stays valid and
  // the members end up stacked in list order.
  for (int k = 0; k < w->objcount; ++k) {
    d2_obj_t* o = d2_GetObj(w->objects[k]);
    if (!o || !o->inuse) continue;
    // A child window comes forward with its own objects above it.
    if (o->type == D2_WINDOW)
      d2_WindowToFront(static_cast<int>(o->sub));
    else
      d2_ObjToFront(o->handle);
  }
  return 1;
}

int d2_ZOrderInsert(int handle, d2_t* w) {
  d2_obj_t* o = d2_GetObj(handle);
  if (!o || !w || !d2_zorder) return 0;
  // Taken out first, so the object is not listed twice and the count and indices below are those
  // of the list without it.
  ZRemove(o);
  d2_obj_t* own = d2_GetObj(w->ownobj);
  const int n = ZCount();
  for (int k = n - 1; k >= 0; --k) {
    d2_obj_t* e = d2_zorder[k];
    // Child windows are passed over in the search, so a new plain object goes above the topmost
    // plain member, or above the window object if there is none, and can lie below a child window.
    if ((e->win == w && e->type != D2_WINDOW) || e == own) {
      ZInsertAt(k + 1, o);
      return 1;
    }
  }
  err_Message("Nyra, wir haben ein Problem...");
  // Kept at the top, so the object is still drawn and hit.
  ZInsertAt(n, o);
  // 0 reports that the window was not found in the list, although the object has been entered at
  // the top.
  return 0;
}
