// Forms: loading, closing, showing and placing whole forms, texture forms, object values and fonts.
#include "d2_form.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "d2.h"
#include "d2_draw.h"
#include "d2_gfxfile.h"
#include "d8_vesa.h"
#include "err.h"
#include "gfx.h"
#include "shp.h"
#include "ts.h"
#include "txt.h"
#include "vfs.h"

// Loads form files into windows and controls, and keeps one record per form in d2_Forms. A load
// reads the file into a shared buffer, decodes and checks it, then opens the windows in file order
// and tags their objects with the record; closing finds what belongs to the form through that tag.
// Because the buffer and decoded records are shared, one load must finish before the next begins.
// Texture forms add two pages with a background each: textures go into the backgrounds, which are
// copied to the pages before the form is drawn over them. The remaining functions place, show and
// enable forms, and read or set object values and fonts.
d2_form_t d2_Forms[D2_MAX_FORMS];
int d2_CurrentForm = -1;
d2_fontstate_t d2_Font = {-1, nullptr, 24, 8, 2};

namespace {

}  // namespace

// Rows run from the largest threshold down, so the first one not above the range wins: 1000 gives
// 100, 999 gives 50 and 99 falls through to 1. The result is at least 1, which d2_SetObjValue
// relies on when it divides by it.
int d2_InputStep(int range) {
  static const int kTable[][2] = {{125000, 10000}, {100000, 5000}, {75000, 4000}, {50000, 3000},
                                  {37500, 2000},   {25000, 1500},  {12500, 1000}, {5000, 500},
                                  {2500, 200},     {1000, 100},    {250, 50},     {100, 10}};
  for (const auto& row : kTable)
    if (range >= row[0]) return row[1];
  return 1;
}

// Wipes the records without closing windows or deleting surfaces, so it belongs before the first
// load; d2_CloseForms is the way to give up forms that are open.
void d2_InitFormTables(void) {
  std::memset(d2_Forms, 0, sizeof d2_Forms);
  for (int i = 0; i < D2_MAX_FORMS; i++) d2_Forms[i].number = i;
  d2_CurrentForm = -1;
}

void d2_CloseForms(void) {
  // Record 0 is skipped because it is not handed out: d2_SetForm takes form 0 to mean the current
  // form.
  for (int i = 1; i < D2_MAX_FORMS; i++) d2_CloseForm(i);
  d2_CurrentForm = -1;
}

// ---- loading --------------------------------------------------------------------------

namespace {

// Room for the largest accepted file: a four-byte version mark, a four-byte count and 96 version 2
// records, 8 + 96 * 4124 = 395912 bytes.
constexpr size_t kMaxFormBytes = 8 + static_cast<size_t>(D2_FORM_WINDOWS) * D2_FORM_V2_RECORD;

// The read buffer and the decoded records of the form being loaded.
uint8_t g_read[kMaxFormBytes];
d2_formfile_t g_file;
// Number of the title text of each window, -1 for none.
int g_title[D2_MAX_WINDOWS];

// Gives null for a number out of range and for a record still being built, since loaded is set
// only after the last window has opened.
d2_form_t* Form(int form) {
  if (form < 1 || form >= D2_MAX_FORMS) return nullptr;
  d2_form_t* f = &d2_Forms[form];
  return f->loaded ? f : nullptr;
}

bool IsEntry(int entry) { return entry >= 0 && entry < d2_Gfx.count; }

// A null or empty name gives -1 without a lookup, and IsEntry then rejects it, so callers need no
// separate test for a missing name.
int EntryByName(const char* name) { return name && *name ? d2_FindObjID(name) : -1; }

// The font is held both in the window and in the object that stands for it; both are set here so
// they agree.
void SetWinFont(d2_t* w, int entry) {
  w->font = entry;
  if (d2_obj_t* o = d2_GetObj(w->ownobj)) o->font = entry;
}

// Creates control c of a window record in window win; the handle or -1.
int MakeControl(const d2_formctl_t& c, int version, int win) {
  if (c.kind >= 0 && c.kind <= D2_CTL_PICTURE_MAX) {
    const int entry = EntryByName(c.name);
    if (!IsEntry(entry)) return -1;
    const int h = d2_OpenObjInWin(c.x, c.y, entry, win);
    if (d2_obj_t* o = d2_GetObj(h)) {
      // Toggle and button exclude each other, so setting one clears the other; a picture with
      // another code keeps what d2_OpenObjInWin gave it.
      if (c.code == D2_CODE_TOGGLE) {
        o->toggle = 1;
        o->button = 0;
      } else if (c.code == D2_CODE_BUTTON) {
        o->button = 1;
        o->toggle = 0;
      }
    }
    return h;
  }
  switch (c.kind) {
    case D2_CTL_INPUT:
      // Three bytes are unpacked from code and passed in the order second, third, lowest:
      // 0x00140A02 passes 10, 20 and 2.
      return d2_OpenInputFieldInWin(c.x, c.y, (c.code >> 8) & 0xFF, (c.code >> 16) & 0xFF, c.code & 0xFF, win);
    case D2_CTL_TEXT: {
      const int id = c.name[0] ? txt_FindLabel(c.name) : -1;
      const char* text = id >= 0 ? txt_GetText(id) : nullptr;
      if (!text) return -1;
      const int h = d2_ShowTxtInWin(c.x, c.y, text, win);
      // The text number is kept in the object as well, since the window call is given only the
      // text itself.
      if (d2_obj_t* o = d2_GetObj(h)) o->id = id;
      return h;
    }
    case D2_CTL_SLIDER: {
      // Version 1 has no track bytes: 100 pixels, the slider's range (a track of 0
      // would divide by zero when the slider is dragged).
      const int track = version == 2 ? c.track : 100;
      return d2_OpenSliderInWin(c.x, c.y, track, 0, 100, EntryByName(c.name), c.code & 0xFF, win);
    }
    default:
      return -1;
  }
}

// Closes the windows of a form, last first; only windows that are still the
// form's own (an index closed elsewhere may have been handed out again).
void CloseFormWindows(d2_form_t* f) {
  // A parent has a lower window number than its children, so going backwards closes children
  // before the window that holds them.
  for (int i = f->win_count - 1; i >= 0; i--) {
    d2_t* w = d2_GetWin(f->win[i]);
    d2_obj_t* o = w ? d2_GetObj(w->ownobj) : nullptr;
    if (o && o->inuse && o->form == f) {
      d2_CloseWindow(f->win[i]);
      g_title[f->win[i]] = -1;
    }
    f->win[i] = 0;
  }
  f->win_count = 0;
}

// Clears the pointers after deleting, so a second call does nothing and d2_RestoreFormSurfaces can
// tell from a null page[0] that surfaces are needed.
void DeleteSurfaces(d2_form_t* f) {
  for (int p = 0; p < 2; p++) {
    if (f->page[p]) gfx_DeleteSurface(f->page[p]);
    if (f->back[p]) gfx_DeleteSurface(f->back[p]);
    f->page[p] = f->back[p] = nullptr;
  }
}

void ClearRecord(d2_form_t* f) {
  // Surfaces go first, because the memset wipes the pointers needed to delete them.
  DeleteSurfaces(f);
  std::memset(f, 0, sizeof *f);
}

// Reads "forms\<name>.form" into g_read; the byte count, or -1 when the file
// cannot be opened.
long ReadFormFile(const char* name) {
  char path[D2_FORM_PATH_LEN + 16];
  const int n = std::snprintf(path, sizeof path, "forms\\%s.form", name);
  // A path that would be cut short is refused, as it could name a different file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  t_vfs_file* file = vfs_Tfopen(path, "rb", vfs_GetRoot());
  if (!file) return -1;
  long got = 0;
  // Keeps reading because one call may deliver less than was asked for. It stops at the end of the
  // file, on an error or when the buffer is full; an empty file returns 0 and is then rejected by
  // d2_ParseForm as too short.
  while (static_cast<size_t>(got) < kMaxFormBytes) {
    const long r = vfs_fread(g_read + got, 1, kMaxFormBytes - static_cast<size_t>(got), file);
    if (r <= 0) break;
    got += r;
  }
  vfs_fclose(file);
  return got;
}

// Version-1 records name their font and pattern by entry number: both must lie
// in the catalogue.
bool CheckEntryNumbers(const d2_formfile_t& file, char* why, size_t size) {
  if (file.version != 1) return true;
  for (int i = 0; i < file.count; i++) {
    const d2_formwin_t& w = file.win[i];
    // Font 0 is allowed and stands for the standard font. The pattern test below differs: zero and
    // negative numbers both mean no pattern.
    if (w.font_no < 0 || (w.font_no > 0 && !IsEntry(w.font_no))) {
      std::snprintf(why, size, "window %d: font entry %d outside the catalogue", i, w.font_no);
      return false;
    }
    if (w.pattern_no > 0 && !IsEntry(w.pattern_no)) {
      std::snprintf(why, size, "window %d: pattern entry %d outside the catalogue", i, static_cast<int>(w.pattern_no));
      return false;
    }
  }
  return true;
}

// Opens window i of the file in form f; false when no window could be had.
bool BuildWindow(d2_form_t* f, const d2_formwin_t& r, int version, int i) {
  int win;
  if (r.parent > 0) {
    // Parent numbers are 1-based, and the parser has made sure that the parent comes earlier, so
    // its slot is already filled.
    d2_t* p = d2_GetWin(f->win[r.parent - 1]);
    if (!p) return false;
    // The file gives a child's position in screen pixels, but it is opened relative to its parent:
    // a child at x 130 in a parent at x 100 is opened at 30.
    win = d2_OpenWindowInWin(r.x - p->x, r.y - p->y, r.w, r.h, r.flags, p->index);
  } else {
    win = d2_OpenWindow(r.x, r.y, r.w, r.h, r.flags);
  }
  d2_t* w = d2_GetWin(win);
  if (!w) return false;
  f->win[i] = win;
  d2_obj_t* own = d2_GetObj(w->ownobj);

  if (version == 2) {
    if (r.bg_texture[0]) d2_SetBackgroundTexture(r.bg_texture, w->index);
    // A translucent window whose file gives an alpha of exactly 0 takes 0.65 instead; without the
    // flag 0 is kept.
    w->bgalpha = r.bg_alpha == 0.0f && (r.flags & D2W_TRANSLUCENT) ? 0.65f : r.bg_alpha;
    // An unknown font name keeps the standard font.
    const int font = r.font[0] ? EntryByName(r.font) : -1;
    SetWinFont(w, IsEntry(font) ? font : d2_Sym[D2_SYM_FONT]);
    const int pattern = EntryByName(r.pattern);
    if (IsEntry(pattern)) {
      w->pattern = pattern;
      // The window now refers to the pattern entry, so the reference is counted; the version 1
      // branch below does the same.
      d2_AddRefcount(pattern);
    }
    w->inset_l = r.inset[0];
    w->inset_r = r.inset[1];
    w->inset_t = r.inset[2];
    w->inset_b = r.inset[3];
    if (r.flags & D2W_BORDER) {
      const int border = EntryByName(r.border);
      w->border = IsEntry(border) ? border : d2_Sym[D2_SYM_WIN_BORDER];
    }
  }

  // CloseFormWindows closes only windows whose object carries this tag, so it must be set before
  // the window is counted in win_count.
  if (own) own->form = f;
  f->win_count = i + 1;

  for (int c = 0; c < r.count; c++) {
    // A control that cannot be made, such as a picture with an unknown name, is left out and does
    // not fail the form.
    const int h = MakeControl(r.ctl[c], version, win);
    if (d2_obj_t* o = d2_GetObj(h)) o->form = f;
  }

  // Window indices are reused, so a title number left by an earlier window is cleared before the
  // new label is looked up.
  g_title[win] = -1;
  if (r.title[0]) {
    const int id = txt_FindLabel(r.title);
    const char* text = id >= 0 ? txt_GetText(id) : nullptr;
    if (text) {
      // Only a window with a text buffer shows it; a long title is cut to the buffer.
      if (w->txt) {
        std::strncpy(w->txt, text, D2_WIN_TEXT - 1);
        w->txt[D2_WIN_TEXT - 1] = 0;
      }
      g_title[win] = id;
    }
  }

  // For version 1 the insets, font and pattern are applied after the controls are made, for
  // version 2 before. Merging the branches would change the window state in which controls are
  // opened.
  if (version == 1) {
    w->inset_l = r.inset[0];
    w->inset_r = r.inset[1];
    w->inset_t = r.inset[2];
    w->inset_b = r.inset[3];
    SetWinFont(w, r.font_no > 0 ? r.font_no : d2_Sym[D2_SYM_FONT]);
    if (r.pattern_no > 0) {
      w->pattern = r.pattern_no;
      d2_AddRefcount(r.pattern_no);
    }
  }
  return true;
}

}  // namespace

int d2_GetWinTitle(int window) {
  return window >= 0 && window < D2_MAX_WINDOWS && d2_GetWin(window) ? g_title[window] : -1;
}

// The file is read, decoded and checked before a record is taken, so a bad file leaves the open
// forms and d2_CurrentForm as they were. Window 0 can then be moved to x, y. Returns the record
// number, or -1 on failure.
int d2_LoadForm(int x, int y, const char* name) {
  if (!name) return -1;
  const long size = ReadFormFile(name);
  if (size < 0) return -1;
  char why[200];
  if (!d2_ParseForm(g_read, static_cast<size_t>(size), &g_file, why, sizeof why) ||
      !CheckEntryNumbers(g_file, why, sizeof why)) {
    err_MessageF("d2_LoadForm(): forms\\%s.form: %s", name, why);
    return -1;
  }
  // A free record holds no windows; a loaded form without windows keeps its record too.
  int slot = -1;
  for (int i = 1; i < D2_MAX_FORMS && slot < 0; i++)
    if (d2_Forms[i].win_count == 0 && !d2_Forms[i].loaded) slot = i;
  if (slot < 0) return -1;

  d2_form_t* f = &d2_Forms[slot];
  std::memset(f, 0, sizeof *f);
  // Must be taken before the first window opens, or the form's own objects would raise the mark.
  f->obj_mark = d2_MaxHandle - 1;
  for (int i = 0; i < g_file.count; i++) {
    if (!BuildWindow(f, g_file.win[i], g_file.version, i)) {
      // Out of windows or objects: nothing of the form stays open.
      err_MessageF("d2_LoadForm(): forms\\%s.form: window %d could not be opened", name, i);
      CloseFormWindows(f);
      ClearRecord(f);
      return -1;
    }
  }
  // From here on Form() accepts the record; until now the other form functions treated it as not
  // loaded.
  f->loaded = f->enabled = f->shown = 1;
  f->number = slot;
  d2_CurrentForm = slot;
  std::snprintf(f->name, sizeof f->name, "%s", name);

  // With x and y both 0 the position from the file stands. Otherwise window 0 is moved and pulled
  // back if it passes the right edge: on a screen 800 wide, a window 300 wide placed at 600 ends
  // at 500. The vertical position is not limited here.
  if ((x || y) && f->win_count > 0) {
    d2_t* w = d2_GetWin(f->win[0]);
    d2_SetObjPos(x, y, w->ownobj);
    if (w->x + w->w > d2_ScreenWidth) d2_SetObjPos(d2_ScreenWidth - w->w, w->y, w->ownobj);
  }
  return slot;
}

int d2_CloseForm(int form) {
  if (form < 1 || form >= D2_MAX_FORMS) return 0;
  d2_form_t* f = &d2_Forms[form];
  // Either condition alone is enough to go on, since a form may be loaded with no windows. The
  // return value is 0 in every case and tells the caller nothing.
  if (!f->loaded && f->win_count == 0) return 0;
  CloseFormWindows(f);
  ClearRecord(f);
  if (d2_CurrentForm == form) d2_CurrentForm = -1;
  return 0;
}

// ---- texture forms --------------------------------------------------------------------

namespace {

gfx_surf_t* PageSurface() {
  gfx_surf_t tmpl{};
  tmpl.w = tmpl.h = D2_FORM_PAGE;
  return gfx_CreateSurface(&tmpl, GFX_DISPLAYFORMAT | GFX_RENDERTARGET);
}

// Stops at the first failure and leaves the surfaces already made in the record; the caller has to
// delete them, as both callers do.
bool CreateSurfaces(d2_form_t* f) {
  for (int p = 0; p < 2; p++) {
    f->page[p] = PageSurface();
    f->back[p] = PageSurface();
    if (!f->page[p] || !f->back[p]) return false;
  }
  return true;
}

d2_form_t* TextureForm(int form) {
  d2_form_t* f = Form(form);
  return f && f->texture_form ? f : nullptr;
}

void HideWindow(d2_t* w) {
  if (d2_obj_t* o = d2_GetObj(w->ownobj)) o->hidden = 1;
  for (int k = 0; k < w->objcount; k++)
    if (d2_obj_t* o = d2_GetObj(w->objects[k])) o->hidden = 1;
}

}  // namespace

// Loads an ordinary form first, then hides its windows and gives it surfaces. Failure returns 0
// here, not the -1 of d2_LoadForm. The pages are not drawn yet; that takes d2_SetFormTextures or
// d2_RenderFormTextures.
int d2_LoadTextureForm(int x, int y, const char* name) {
  const int form = d2_LoadForm(x, y, name);
  if (form < 0) return 0;
  d2_form_t* f = &d2_Forms[form];
  for (int i = 0; i < f->win_count; i++)
    if (d2_t* w = d2_GetWin(f->win[i])) HideWindow(w);
  f->texture_form = 1;
  if (!CreateSurfaces(f)) {
    err_MessageF("d2_LoadTextureForm(): forms\\%s.form: no page surfaces", name);
    d2_CloseForm(form);
    return 0;
  }
  return form;
}

// Copies the plain backgrounds over whatever was drawn on the pages and forgets the texture names,
// so a later restore does not load them again.
void d2_ClearFormTextures(int form) {
  d2_form_t* f = TextureForm(form);
  if (!f) return;
  for (int p = 0; p < 2; p++) {
    if (f->back[p] && f->page[p]) gfx_Blit(0, 0, D2_FORM_PAGE, D2_FORM_PAGE, f->back[p], 0, 0, f->page[p]);
    f->page_tex[p][0] = 0;
  }
}

// Changes only the backgrounds; the pages show the result after d2_RenderFormTextures. A null name
// leaves that page's background and name alone.
void d2_LoadFormTextures(int form, const char* first, const char* second) {
  d2_form_t* f = TextureForm(form);
  if (!f) return;
  const char* names[2] = {first, second};
  for (int p = 0; p < 2; p++) {
    if (!names[p]) continue;
    // The name may be the record's own buffer, and snprintf must not copy a buffer onto itself. It
    // is stored even if the texture is not found, so a restore tries it again.
    if (names[p] != f->page_tex[p]) std::snprintf(f->page_tex[p], D2_FORM_NAME_LEN, "%s", names[p]);
    tp_texture* t = ts_FindTexture(names[p]);
    if (!t || !f->back[p]) continue;
    ts_SetTextureFormat(t, dd_CurrentMode.format);
    // Copies at most one page: from a texture of side 512 only the first 256 x 256 are taken,
    // while one of side 128 covers just that corner and the rest of the background stays.
    const int side = t->size < D2_FORM_PAGE ? t->size : D2_FORM_PAGE;
    if (t->device && side > 0) gfx_CopyToTexture(0, 0, side, side, t->device, 0, 0, f->back[p]);
  }
}

void d2_RenderFormTextures(int form) {
  d2_form_t* f = TextureForm(form);
  if (!f) return;
  for (int p = 0; p < 2; p++) {
    gfx_surf_t* page = f->page[p];
    if (!page || !(page->flags & GFX_RENDERTARGET)) {
      err_Message("Invalid form surface flags nicht da.... blah");
      return;
    }
    // The background is copied first, which also wipes the previous drawing; the form's objects
    // then go on top.
    gfx_Blit(0, 0, D2_FORM_PAGE, D2_FORM_PAGE, f->back[p], 0, 0, page);
    // The second page is drawn with an offset of -256, so a form position of 300 falls at 44 on
    // it.
    d2_DrawFormPage(f, p == 0 ? 0 : -D2_FORM_PAGE, gfx_RenderToSurface, page);
  }
}

int d2_SetFormTextures(int form, const char* first, const char* second) {
  if (!TextureForm(form)) return 0;
  if (!first || !second) return 1;
  // Copied because a caller may pass the names stored in the record, which d2_ClearFormTextures
  // empties before they are used.
  char names[2][D2_FORM_NAME_LEN];
  std::snprintf(names[0], sizeof names[0], "%s", first);
  std::snprintf(names[1], sizeof names[1], "%s", second);
  d2_ClearFormTextures(form);
  d2_LoadFormTextures(form, names[0], names[1]);
  d2_RenderFormTextures(form);
  return 1;
}

// Only the surfaces go; windows, texture_form and the page names stay, and d2_RestoreFormSurfaces
// rebuilds the pages from them.
void d2_ReleaseFormSurfaces(void) {
  for (int i = 1; i < D2_MAX_FORMS; i++)
    if (d2_Forms[i].loaded && d2_Forms[i].texture_form) DeleteSurfaces(&d2_Forms[i]);
}

void d2_RestoreFormSurfaces(void) {
  for (int i = 1; i < D2_MAX_FORMS; i++) {
    d2_form_t* f = &d2_Forms[i];
    // A form that still has its first page is skipped, as creating surfaces again would overwrite
    // pointers to live ones.
    if (!f->loaded || !f->texture_form || f->page[0]) continue;
    if (!CreateSurfaces(f)) {
      // The form stays, without pages, until the next restore.
      err_MessageF("d2_RestoreFormSurfaces(): %s: no page surfaces", f->name);
      DeleteSurfaces(f);
      continue;
    }
    for (int p = 0; p < 2; p++) {
      // New surfaces are cleared because a texture may be missing or smaller than the page, and
      // the uncovered part would otherwise have undefined contents.
      gfx_ClearSurface(f->back[p]);
      gfx_ClearSurface(f->page[p]);
    }
    char names[2][D2_FORM_NAME_LEN];
    std::memcpy(names, f->page_tex, sizeof names);
    // An empty name is passed as null, so that page is skipped instead of looked up by an empty
    // name.
    d2_LoadFormTextures(i, names[0][0] ? names[0] : nullptr, names[1][0] ? names[1] : nullptr);
    d2_RenderFormTextures(i);
  }
}

// ---- whole forms ----------------------------------------------------------------------

void d2_ShowForm(int form, int show) {
  d2_form_t* f = Form(form);
  if (!f || !d2_Obj) return;
  // Goes through the whole object table and picks by form tag, which reaches the windows' own
  // objects as well as their controls.
  for (int h = 0; h <= D2_MAX_HANDLE; h++) {
    d2_obj_t* o = &d2_Obj[h];
    if (o->inuse && o->form == f) o->hidden = !show;
  }
  f->shown = show;
}

void d2_EnableForm(int form, int enable) {
  d2_form_t* f = Form(form);
  if (!f) return;
  for (int i = 0; i < f->win_count; i++) {
    d2_t* w = d2_GetWin(f->win[i]);
    if (!w) continue;
    // Covers the objects listed in each window, and unlike d2_EnableObj leaves their dimmed state
    // alone.
    for (int k = 0; k < w->objcount; k++)
      if (d2_obj_t* o = d2_GetObj(w->objects[k])) o->disabled = !enable;
  }
  f->enabled = enable;
}

void d2_FormToFront(int form) {
  d2_form_t* f = Form(form);
  if (!f) return;
  for (int i = 0; i < f->win_count; i++) d2_WindowToFront(f->win[i]);
}

namespace {
// The top-level windows of a form (child windows move with their parents).
template <class Fn>
void ForTopLevel(int form, Fn fn) {
  d2_form_t* f = Form(form);
  if (!f) return;
  for (int i = 0; i < f->win_count; i++) {
    d2_t* w = d2_GetWin(f->win[i]);
    d2_obj_t* o = w ? d2_GetObj(w->ownobj) : nullptr;
    if (o && !o->win) fn(w);
  }
}
}  // namespace

void d2_CenterForm(int form) {
  // Each top-level window is centred by itself, so several of them end up over one another. With
  // the centre at 400, a window 300 wide goes to x 250.
  ForTopLevel(form, [](d2_t* w) { d2_SetObjPos(d2_CenterX - w->w / 2, d2_CenterY - w->h / 2, w->ownobj); });
}

void d2_CenterWindow(int win, int flags) {
  d2_t* w = d2_GetWin(win);
  if (!w) return;
  const int x = flags & 1 ? (d2_ScreenWidth - w->w) / 2 : w->x;
  const int y = flags & 2 ? (d2_ScreenHeight - w->h) / 2 : w->y;
  d2_SetObjPos(x, y, w->ownobj);
}

void d2_AlignForm(int form, int flags) {
  ForTopLevel(form, [flags](d2_t* w) { d2_CenterWindow(w->index, flags); });
}

// Positions are taken as laid out for a screen 800 wide. Horizontally the distance to the screen
// centre is kept: at width 1600, x 100 becomes 100 + 800 - 400 = 500. Vertically the window's
// middle is scaled, by the same width ratio: y 200 with height 100 has its middle at 250, which
// moves to 500, so y becomes 450. The window's size is not changed.
void d2_ScaleWindowPos(int win, int flags) {
  d2_t* w = d2_GetWin(win);
  if (!w || d2_ScreenWidth <= 0) return;
  const float scale = static_cast<float>(d2_ScreenWidth) / 800.0f;
  const float cx = static_cast<float>(d2_ScreenWidth / 2);
  int x = w->x, y = w->y;
  if (flags & 1) x = static_cast<int>(static_cast<float>(w->x) + cx - cx / scale);
  if (flags & 2) y = static_cast<int>(scale * (static_cast<float>(w->y) + static_cast<float>(w->h) / 2.0f) -
                                      static_cast<float>(w->h) / 2.0f);
  // Limits the right and bottom edges whichever flags are given; a window larger than the screen
  // gets a negative position.
  if (x > d2_ScreenWidth - w->w) x = d2_ScreenWidth - w->w;
  if (y > d2_ScreenHeight - w->h) y = d2_ScreenHeight - w->h;
  d2_SetObjPos(x, y, w->ownobj);
}

void d2_ScaleFormPos(int form, int flags) {
  d2_form_t* f = Form(form);
  if (f && f->win_count > 0) d2_ScaleWindowPos(f->win[0], flags);
}

int d2_SetForm(int form, int win_number) {
  const int use = form == 0 ? d2_CurrentForm : form;
  const int win = d2_GetFormWin(use, win_number);
  if (win < 0) {
    err_Message("d2_SetForm(): invalid win number");
    return 0;
  }
  // The three globals change together and only after the window is known to exist, so a failed
  // call leaves the previous selection in place.
  d2_CurrentForm = use;
  d2_CurrentWin = win;
  d2_CurWin = &d2_Win[win];
  return 1;
}

int d2_GetFormWin(int form, int win_number) {
  d2_form_t* f = Form(form);
  if (!f || win_number < 0 || win_number >= f->win_count) return -1;
  return f->win[win_number];
}

int d2_GetWinObj(int form, int win_number, int n) {
  const int win = form == -1 ? win_number : d2_GetFormWin(form, win_number);
  d2_t* w = d2_GetWin(win);
  if (!w || n < 0 || n >= w->objcount) return -1;
  return w->objects[n];
}

int d2_FormOfObj(int handle) {
  d2_obj_t* o = d2_GetObj(handle);
  if (!o || !o->inuse || !o->form) return -1;
  // The tag points into d2_Forms, so the distance from the start of the array is the form number.
  const ptrdiff_t i = o->form - d2_Forms;
  return i >= 1 && i < D2_MAX_FORMS ? static_cast<int>(i) : -1;
}

// ---- object values --------------------------------------------------------------------

namespace {
d2_obj_t* UsedObj(int handle) {
  d2_obj_t* o = d2_GetObj(handle);
  return o && o->inuse ? o : nullptr;
}
// What data points to depends on the object's type (d2_SetObjScale reads it as a picture bank), so
// the cast is made only for inputs.
d2_input_t* InputOf(d2_obj_t* o) {
  return o->type == D2_INPUT ? static_cast<d2_input_t*>(o->data) : nullptr;
}
}  // namespace

// A result of -1 is ambiguous: a number input can hold -1 itself. For a text input the result is
// the address of the input's own buffer, whose contents change with the next d2_SetObjValue.
intptr_t d2_GetObjValue(int handle) {
  d2_obj_t* o = UsedObj(handle);
  if (!o) return -1;
  if (d2_input_t* in = InputOf(o)) {
    if (in->flags & D2I_CHOICE) return in->curtext;
    if (in->flags & D2I_TEXT) return reinterpret_cast<intptr_t>(in->text);
    if (in->flags & D2I_NUMBER) return in->value;
    return -1;
  }
  if (o->type == D2_SLIDER) return o->slider.value;
  if (o->toggle || o->button) return o->checked;
  return -1;
}

// The object's type and flags decide how many arguments are read and of which type, so the caller
// must know the kind of object behind the handle; a mismatch is undefined behaviour.
int d2_SetObjValue(int handle, ...) {
  d2_obj_t* o = UsedObj(handle);
  if (!o) return 0;
  va_list ap;
  va_start(ap, handle);
  int result = 1;
  if (d2_input_t* in = InputOf(o)) {
    if (in->flags & D2I_TEXT) {
      const char* text = va_arg(ap, const char*);
      if (!text || std::strlen(text) > 254) {
        result = 0;
      } else {
        std::snprintf(in->text, sizeof in->text, "%s", text);
      }
    } else if (in->flags & D2I_NUMBER) {
      const int min = va_arg(ap, int);
      int max = va_arg(ap, int);
      int value = va_arg(ap, int);
      if (in->flags & D2I_STEPPED) {
        // The range sets the step, and the maximum is moved to a whole number of steps: 0 to 1000
        // gives step 100 and 10 steps, and a value of 257 becomes 200. For 0 to 300000 the step is
        // 10000, and the 30 steps are cut to 25, giving a maximum of 250000.
        const int step = d2_InputStep(max - min);
        int steps = (max - min) / step;
        // At most 25 steps above the minimum (25 x step alone can lie below a
        // minimum above 0).
        if (steps > 25) steps = 25;
        max = min + steps * step;
        value = step * (value / step);
      }
      // With D2I_ALL set, -1 is a value of its own and is not raised to the minimum.
      if (!(value == -1 && (in->flags & D2I_ALL)) && value < min) value = min;
      in->min = min;
      in->max = max;
      in->value = value;
      std::snprintf(in->text, sizeof in->text, "%d", value);
    } else {
      result = 0;
    }
  } else if (o->type == D2_SLIDER) {
    o->slider.min = va_arg(ap, int);
    o->slider.max = va_arg(ap, int);
    o->slider.value = va_arg(ap, int);
    // The fourth argument may be read only with this flag, since callers without it pass just
    // three.
    if (o->slider.flags & D2S_SECOND) o->slider.value2 = va_arg(ap, int);
  } else if (o->toggle || o->button) {
    // Only the low byte counts, so 256 switches off just as 0 does.
    const int state = va_arg(ap, int) & 0xFF;
    o->checked = o->lit = state;
  } else {
    result = 0;
  }
  va_end(ap);
  return result;
}

void d2_ShowObj(int handle, int show) {
  d2_obj_t* o = UsedObj(handle);
  if (!o) return;
  o->hidden = !show;
  // For a window the call goes on to its objects, and through any windows among them to theirs.
  if (o->type == D2_WINDOW)
    if (d2_t* w = d2_GetWin(static_cast<int>(o->sub)))
      for (int k = 0; k < w->objcount; k++) d2_ShowObj(w->objects[k], show);
}

void d2_EnableObj(int handle, int enable) {
  d2_obj_t* o = UsedObj(handle);
  if (!o) return;
  o->disabled = o->dimmed = !enable;
}

void d2_SetObjScale(int handle, int n) {
  d2_obj_t* o = UsedObj(handle);
  if (!o || o->type >= D2_WINDOW || !o->data) return;
  o->scale = n;
  if (o->type != D2_PICTURE && o->type != D2_BANKPIC && o->type != D2_BANKBUTTON) return;
  const shp_t* bank = static_cast<const shp_t*>(o->data);
  const int sub = o->type == D2_PICTURE ? 0 : static_cast<int>(o->sub);
  // When the bank has no shape at this index, its cell size is used instead.
  const shp_shape* s = sub >= 0 && sub < bank->count && bank->shapes ? bank->shapes[sub] : nullptr;
  const int pw = s ? s->w : bank->cell_w, ph = s ? s->h : bank->cell_h;
  // Above 1 the factor enlarges, below -1 it divides: a 40 x 20 picture becomes 120 x 60 at 3 and
  // 20 x 10 at -2. From -1 to 1 the width and height are left as they are.
  if (n > 1) {
    o->w = pw * n;
    o->h = ph * n;
  } else if (n < -1) {
    o->w = pw / -n;
    o->h = ph / -n;
  }
}

void d2_SetInputMax(int handle, int value) {
  d2_obj_t* o = UsedObj(handle);
  if (d2_input_t* in = o ? InputOf(o) : nullptr) in->max = value;
}

// Windows and inputs hold a font of their own beside the object's, so it is set in both places.
void d2_SetObjFont(int handle, int entry) {
  d2_obj_t* o = UsedObj(handle);
  if (!o) return;
  o->font = entry;
  if (o->type == D2_WINDOW) {
    if (d2_t* w = d2_GetWin(static_cast<int>(o->sub))) w->font = entry;
  } else if (d2_input_t* in = InputOf(o)) {
    in->font = entry;
  }
}

shp_t* d2_SetFont(int entry) {
  if (!IsEntry(entry)) return nullptr;
  // The type is checked on the variant for the current resolution class, and d2_Font is written
  // only after the bank is at hand, so a failed call keeps the old font.
  const int rec = d2_VariantIndex(&d2_Gfx, entry, d2_ResClass);
  if (rec < 0 || d2_Gfx.obj[rec].type != D2_TYPE_FONT) return nullptr;
  shp_t* bank = static_cast<shp_t*>(d2_GetObjData(entry));
  if (!bank) return nullptr;
  d2_Font.entry = entry;
  d2_Font.data = bank;
  d2_Font.line_height = bank->cell_h;
  const int std_font = d2_Sym[D2_SYM_FONT];
  // The standard font and the entry two after it get a wider space. The test for a negative number
  // matters: with std_font at -1, entry 1 would otherwise match.
  d2_Font.space_width = std_font >= 0 && (entry == std_font || entry == std_font + 2) ? 8 : 4;
  d2_Font.spacing = 2;
  return bank;
}
