// The book view and the parchment scroll.
#include "sv_book.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3t.h"
#include "gfx.h"
#include "m_alloc.h"
#include "sb.h"

// Shows 2D forms as the pages of a 3D book and runs a separate animated scroll. OpenBook swaps a
// scene object for the book model, finds the page materials by texture name and points them at the
// textures of the loaded forms. Page forms share the material slots in rotation, so Turn remaps
// them before it starts the turning animation. UpdateBook is the per-frame step: it handles clicks
// and redraws an open page. CloseBook has to undo the texture pointers, the hidden object and the
// depth buffer switch.
sv_BookHooks sv_BookHook;

namespace {

constexpr char kForwardAnim[] = "buch\\Buch_vorblaettern.baf";
constexpr char kBackAnim[] = "buch\\Buch_zurueckblaettern.baf";
constexpr int kTurnFlags = 18;  // played once, kept when ended
constexpr int kScrollFrames = 12;
constexpr int kScrollFrameTicks = 6;

// A page material of the book given a form's page texture: the instance's
// texture in use, the book's own one, and the copy that shows the page.
struct PageMaterial {
  tp_meshinstance* mi;
  int slot;          // index into the instance's textures in use
  int page_slot;     // 1..4
  int lower;         // 0 upper page, 1 lower page
  // May be null when the instance used its stock texture; CloseBook writes it back as it was.
  tp_texture* own;
  // The mesh instance points at this copy while a page is shown, so the record must not move in
  // memory until the pointers are restored.
  tp_texture shown;
};

// The book record is laid out by the game's allocator; the page materials
// live beside it.
struct BookData {
  // Has to stay the first member: callers hold a pointer to it, and Data casts that back to the
  // whole record.
  sv_Book b;
  PageMaterial mat[24];
  int mats;
};

void Play(const char* sample) {
  if (sv_BookHook.play) {
    sv_BookHook.play(sample);
    return;
  }
  if (Samplebank* bank = sb_FindSampleBank("system.sbf")) sb_PlaySample(bank, sample, 1, 63, 127, 0, 0);
}

// A texture's name is the material's, with or without the file's extension.
bool NameIs(const char* texture, const char* name) {
  const size_t n = std::strlen(name);
  return strncasecmp(texture, name, n) == 0 && (texture[n] == 0 || texture[n] == '.');
}

BookData* Data(sv_Book* b) { return reinterpret_cast<BookData*>(b); }

void SlotNames(int form_index, char upper[64], char lower[64]) {
  // Slots repeat every four forms: form 5 gets slot 2 and the name "Buch_Seite2_oben_ns_nm".
  const int slot = (form_index & 3) + 1;
  std::snprintf(upper, 64, "Buch_Seite%i_oben_ns_nm", slot);
  std::snprintf(lower, 64, "Buch_Seite%i_unten_ns_nm", slot);
}

// The book's materials named by the page slot's two names show the form's pages.
void MapForm(BookData* d, int form_index) {
  const d2_form_t* f = form_index >= 0 && form_index < d->b.count ? &d2_Forms[d->b.page_form[form_index]] : nullptr;
  if (!f) return;
  const int slot = (form_index & 3) + 1;
  for (int m = 0; m < d->mats; ++m) {
    PageMaterial& p = d->mat[m];
    if (p.page_slot != slot) continue;
    const gfx_surf_t* page = f->page[p.lower];
    // A form without this page gets device 0, so the material does not go on showing the previous
    // form's page.
    p.shown.device = page ? page->texture : 0;
    p.mi->textures[p.slot] = &p.shown;
  }
}

void CollectMaterials(BookData* d) {
  d->mats = 0;
  tp_d3object* o = d->b.book;
  if (!o || !o->draw) return;
  for (int i = 0; i < 3; ++i) {
    tp_meshinstance* mi = &o->draw->inst[i];
    if (!mi->stock || !mi->textures) continue;
    const int n = mi->stock->texture_count;
    for (int k = 0; k < n && d->mats < static_cast<int>(sizeof d->mat / sizeof d->mat[0]); ++k) {
      // The array holds the n stock textures first and the n in use behind them; a null in the
      // second half means the stock one applies.
      tp_texture* t = mi->textures[n + k] ? mi->textures[n + k] : mi->textures[k];
      if (!t) continue;
      for (int slot = 1; slot <= SV_BOOK_SLOTS; ++slot) {
        char upper[64], lower[64];
        SlotNames(slot - 1, upper, lower);
        const int which = NameIs(t->name, upper) ? 0 : NameIs(t->name, lower) ? 1 : -1;
        if (which < 0) continue;
        PageMaterial& p = d->mat[d->mats++];
        p.mi = mi;
        p.slot = n + k;
        p.page_slot = slot;
        p.lower = which;
        p.own = mi->textures[n + k];
        p.shown = *t;
        break;
      }
    }
  }
}

void FreeBook(BookData* d) {
  // Count grows with each form loaded, so this also cleans up a book whose opening failed halfway.
  for (int i = 0; i < d->b.count; ++i)
    if (d->b.page_form[i] > 0) {
      d2_ClearFormTextures(d->b.page_form[i]);
      d2_CloseForm(d->b.page_form[i]);
    }
  // The record was built by placement new in memory from m_alloc_debug, so it is destroyed by hand
  // and freed separately.
  d->~BookData();
  m_free(d);
}

// Besides answering, this detaches turning animations that have ended. They are attached to be
// kept at their end, so they would otherwise stay on the instance.
bool TurnRunning(tp_d3object* o) {
  if (!o || !o->draw) return false;
  for (int i = 0; i < 3; ++i) {
    tp_meshinstance* mi = &o->draw->inst[i];
    if (!mi->stock) continue;
    for (d3_AnimSlot& s : mi->anim) {
      if (!s.stream) continue;
      const char* name = s.stream->name;
      const bool turning = strcasecmp(name, "Buch_vorblaettern") == 0 || strcasecmp(name, "Buch_zurueckblaettern") == 0;
      if (!turning) continue;
      if (!(s.mode & D3AM_ENDED)) return true;
      d3_DetachAnim(mi, name);
    }
  }
  return false;
}

int Turn(sv_Book* b, int step) {
  if (!b) return 0;
  // Current is the first of the two open pages. With 6 pages, forward is refused at 4, since 4 + 2
  // is not below 6, and back is refused at 0.
  if (step < 0 ? b->current < 2 : b->current + 2 >= b->count) return 0;
  if (TurnRunning(b->book)) return 0;
  BookData* d = Data(b);
  // First page of the window that the turn needs. Going from 2 to 4 and from 4 back to 2 both give
  // 2, because the same leaf moves between the same pages.
  const int s = step > 0 ? b->current : b->current - 2;
  for (int i = 0; i < b->count; ++i) {
    const int form = b->page_form[i];
    if (i >= s && i <= s + 4) {
      char upper[64], lower[64];
      SlotNames(i, upper, lower);
      d2_SetFormTextures(form, upper, lower);
      d2_EnableForm(form, 1);
    } else {
      d2_SetFormTextures(form, "", "");
      d2_EnableForm(form, 0);
    }
  }
  // The slots show the forms that the turn uncovers.
  for (int i = s; i < s + 4 && i < b->count; ++i) MapForm(d, i);
  d3t_AttachObjectAnim(b->book, step > 0 ? kForwardAnim : kBackAnim, kTurnFlags);
  b->current = static_cast<int8_t>(b->current + step);
  // The click that asked for this turn is not handed to BookHandleClick
  // again: within the frame it would only ask for the next one.
  Play("Umblaettern_s");
  return 1;
}

struct Scroll {
  int form = -1;
  int image[2] = {-1, -1};
  int frames = 0;  // frames shown since the opening
} g_scroll;

}  // namespace

sv_Book* OpenBook(const char* object, const char* model, int n, const char* const* pages) {
  if (!object || !model || n < 0 || n > SV_BOOK_PAGES || (n > 0 && !pages)) return nullptr;
  void* mem = m_alloc_debug(sizeof(BookData), "q7_sv:OpenBook:b");
  if (!mem) return nullptr;
  BookData* d = new (mem) BookData();
  sv_Book* b = &d->b;
  b->forward = b->back = -1;
  tp_d3object* found = d3t_FindObjectByName(object, 0);
  if (!found) {
    FreeBook(d);
    return nullptr;
  }
  b->book = d3_CreateObject(found->parent, &found->pos, &found->angles, model);
  if (!b->book) {
    FreeBook(d);
    return nullptr;
  }
  // Hidden once the replacement exists, so the failures above leave the scene as it was.
  d3_ShowObject(found, 0);
  b->replaced = found;
  b->book->flags_a &= static_cast<uint8_t>(~0x08);
  CollectMaterials(d);
  for (int i = 0; i < n; ++i) {
    const int form = d2_LoadTextureForm(0, 0, pages[i]);
    // 0 is refused as well, because a 0 in page_form means no form to FreeBook.
    if (form <= 0) {
      d3_KillObject(b->book);
      d3_ShowObject(found, 1);
      FreeBook(d);
      return nullptr;
    }
    b->page_form[i] = form;
    b->count = static_cast<int8_t>(i + 1);
    char upper[64], lower[64];
    SlotNames(i, upper, lower);
    d2_LoadFormTextures(form, upper, lower);
    d2_RenderFormTextures(form);
    if (i > 2) d2_EnableForm(form, 0);
  }
  for (int i = 0; i < SV_BOOK_SLOTS && i < b->count; ++i) MapForm(d, i);
  // Remembers that the W-buffer was on, so CloseBook turns it back on just in that case.
  if (d3d_WBuffer) {
    d3d_UseWBuffer(0);
    b->depth_changed = 1;
  }
  Play("Aufklappen_s");
  return b;
}

void CloseBook(sv_Book* b) {
  if (!b) return;
  BookData* d = Data(b);
  d3t_StopAllObjectAnims(b->book);
  if (b->replaced) d3_ShowObject(b->replaced, 1);
  // Must come before the object is killed and the record freed: the instances still point at the
  // copies inside it.
  for (int m = 0; m < d->mats; ++m) d->mat[m].mi->textures[d->mat[m].slot] = d->mat[m].own;
  if (b->book) d3_KillObject(b->book);
  if (b->forward >= 0) d2_CloseObj(b->forward);
  if (b->back >= 0) d2_CloseObj(b->back);
  if (b->depth_changed) d3d_UseWBuffer(1);
  FreeBook(d);
  Play("Zuklappen_s");
}

void UpdateBook(sv_Book* b) {
  if (!b) return;
  for (int i = 0; i < b->count; ++i)
    if (i != b->current && i != b->current + 1) d2_EnableForm(b->page_form[i], 0);
  // Runs after the loop that disables the other pages, so the forms a turn enables stay enabled
  // for this frame.
  BookHandleClick(b);
  // The two open pages take turns, which halves the redraw work: at current 2, an even frame draws
  // page 2 and an odd one page 3.
  const int visible = b->current + (b->frame & 1);
  ++b->frame;
  if (visible < b->count) d2_RenderFormTextures(b->page_form[visible]);
}

int BookPageForward(sv_Book* b) { return Turn(b, 2); }
int BookPageBack(sv_Book* b) { return Turn(b, -2); }

void BookHandleClick(sv_Book* b) {
  if (!b || d2_PressedID < 0) return;
  const d2_obj_t* forward = b->forward >= 0 ? d2_GetObj(b->forward) : nullptr;
  if (!forward || !forward->inuse) return;
  if (d2_PressedID == forward->id)
    BookPageForward(b);
  else if (d2_PressedID == forward->id + 1)
    BookPageBack(b);
}

int sv_OpenWaitScroll(void) {
  // One scroll at a time; the one already open is left alone.
  if (g_scroll.form >= 0) return -1;
  const int form = d2_LoadForm(0, 0, "misc\\scroll_perga");
  if (form < 0) return -1;
  d2_CenterForm(form);
  const int win = d2_GetFormWin(form, 0);
  const int graphic = d2_FindObjID("_PERGAMENT_ROLLE");
  g_scroll.form = form;
  g_scroll.image[0] = graphic >= 0 ? d2_OpenObjInWin(0, 0, graphic, win) : -1;
  g_scroll.image[1] = graphic >= 0 ? d2_OpenObjInWin(0, 465, graphic, win) : -1;
  return form;
}

void sv_CloseWaitScroll(void) {
  if (g_scroll.form < 0) return;
  d2_CloseForm(g_scroll.form);
  g_scroll = Scroll{};
}

void sv_AnimateWaitScroll(void) {
  if (g_scroll.form < 0) return;
  // The form keeps no frame count of its own: the scroll counts its frames.
  const int step = (g_scroll.frames++ / kScrollFrameTicks) % kScrollFrames;
  for (int image : g_scroll.image)
    if (d2_obj_t* o = d2_GetObj(image); o && o->inuse) o->sub = step;
}

int sv_WaitScrollForm(void) { return g_scroll.form; }
