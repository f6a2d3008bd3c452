// The kinds of interface objects: pictures, animations, text buttons, inputs,
// sliders, raw bitmaps, texts and inserted texts, with the functions that
// change them afterwards, and radio groups.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "err.h"
#include "gfx.h"
#include "m_alloc.h"
#include "shp.h"
#include "txt.h"

// Builds interface objects in slots from d2_AllocObj and fills in their geometry, font and
// clipping, with a reference on the catalogue entry they show where there is one. The InWin
// creators first check the window, turn window coordinates into screen coordinates and pass the
// object to d2_AttachObjGrow, closing it again if that fails. Inputs also have a record in
// d2_Input, linked to the object in both directions. Window text changes go through one routine
// that replaces what was inserted before. Radio groups hold handles and light one member. Creators
// return -1 on failure; the functions that change an object return 0.
d2_input_t d2_Input[D2_MAX_INPUTS];
d2_radio_t d2_Radio[D2_RADIO_GROUPS];
// Points into d2_Input, so d2_FreeInputRecord clears it before the record it points to is wiped.
d2_input_t* d2_FocusInput = nullptr;

namespace {

// Falls back to 800 x 600 while no screen size is set, so clip rectangles are not empty.
int ScreenW() { return d2_ScreenWidth > 0 ? d2_ScreenWidth : 800; }
int ScreenH() { return d2_ScreenHeight > 0 ? d2_ScreenHeight : 600; }

void WholeScreen(d2_obj_t* o) {
  o->clip_l = 0;
  o->clip_t = 0;
  o->clip_r = ScreenW();
  o->clip_b = ScreenH();
}

bool ValidEntry(int entry) { return entry >= 0 && entry < d2_Gfx.count; }

// The record an entry's accesses go to (its resolution variant).
const fileobj* Record(int entry) {
  // A negative variant index means that there is no record; callers must handle the null.
  const int v = d2_VariantIndex(&d2_Gfx, entry, d2_ResClass);
  return v >= 0 ? &d2_Gfx.obj[v] : nullptr;
}

// The loaded bank of a picture entry (types below 16), null otherwise.
shp_t* BankOf(int entry, int* sub) {
  *sub = 0;
  const fileobj* r = Record(entry);
  if (!r || r->type >= D2_TYPE_RAW) return nullptr;
  // The load may return null. d2_SubImageNr belongs to the latest d2_GetObjData call, so it is
  // read before another load can replace it.
  void* d = d2_GetObjData(entry);
  *sub = d2_SubImageNr;
  return static_cast<shp_t*>(d);
}

// Null for a missing bank or a picture number outside 0..count-1, so callers can pass unchecked
// numbers.
const shp_shape* ShapeOf(const shp_t* bank, int n) {
  if (!bank || n < 0 || n >= bank->count) return nullptr;
  return shp_GetShape(bank, n);
}

// Width and height of picture n of an entry: the shape's, else the record's.
void PictureSize(int entry, int* w, int* h) {
  int sub = 0;
  const shp_t* bank = BankOf(entry, &sub);
  if (const shp_shape* s = ShapeOf(bank, sub)) {
    *w = s->w;
    *h = s->h;
    return;
  }
  // Reached for raw types, which have no bank, and for a sub-image number outside the bank;
  // without a record the size is 0 x 0.
  const fileobj* r = Record(entry);
  *w = r ? r->w : 0;
  *h = r ? r->h : 0;
}

int FontOr(int font) { return font >= 0 ? font : d2_Sym[D2_SYM_FONT]; }

// The cell height of the font's bank, or 24 when the font is not a valid entry or has no bank.
int FontHeight(int font) {
  int sub = 0;
  const shp_t* bank = ValidEntry(font) ? BankOf(font, &sub) : nullptr;
  return bank ? bank->cell_h : 24;
}

int CurrentLineHeight() { return d2_Font.line_height > 0 ? d2_Font.line_height : 24; }

// Null becomes the empty text; text that is too long is cut to size - 1 characters and still ends
// in a zero.
void CopyText(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src ? src : "");
}

// Replaces the old_len bytes at place in a window's text by text, moving the
// rest of the text; the new text is cut so that everything stays inside the
// buffer. The length inserted, or -1 when place lies outside the text.
int ReplaceInText(char* txt, int place, int old_len, const char* text) {
  // The scan stops at the last byte of the buffer and the zero is written there, so the text is
  // terminated even if it came without one. Example: "abcdef", place 2, old_len 3, new text "XY"
  // leaves a tail of 1, moves "f" from 5 to 4 and gives "abXYf"; the result is 2.
  const int len = static_cast<int>(strnlen(txt, D2_WIN_TEXT - 1));
  txt[len] = 0;
  if (place < 0 || place > len) return -1;
  // A remembered length may reach past the present end of the text; it is cut to what is there.
  old_len = std::clamp(old_len, 0, len - place);
  const int tail = len - place - old_len;
  // Space left once the old piece is gone, with one byte kept for the zero.
  const int room = D2_WIN_TEXT - 1 - (len - old_len);
  const int n = std::min(static_cast<int>(std::strlen(text ? text : "")), room);
  // The tail moves before the new text is written, which would otherwise overwrite it. Source and
  // target can overlap, hence memmove; the extra byte carries the zero along.
  std::memmove(txt + place + n, txt + place + old_len, static_cast<size_t>(tail) + 1);
  if (n > 0) std::memcpy(txt + place, text, static_cast<size_t>(n));
  return n;
}

// Decimal digits without the sign: 0 gives 1, 25 gives 2, 999 gives 3. The long long keeps the
// negation of the smallest int from overflowing.
int Digits(int max) {
  int d = 1;
  for (long long v = max < 0 ? -static_cast<long long>(max) : max; v >= 10 && d < 10; v /= 10) ++d;
  return d;
}

int AllocInput() {
  // Number 0 is not handed out, and d2_GetInput refuses it too.
  for (int n = 1; n < D2_MAX_INPUTS; ++n)
    if (!d2_Input[n].inuse) {
      d2_input_t* in = &d2_Input[n];
      std::memset(in, 0, sizeof *in);
      in->number = n;
      in->inuse = 1;
      // Entry 0 and text position 0 are both valid, so "none" has to be -1 and the cleared record
      // needs these two set.
      in->icon = -1;
      in->textplace = -1;
      return n;
    }
  err_Message("d2_OpenInputIcon(): Too many inputs on screen...");
  return -1;
}

// Checks an InWin creator's window: open and not full.
d2_t* WindowForNew(int window) {
  // Called before anything is created, so a refusal here leaves nothing to undo.
  d2_t* w = d2_GetWin(window);
  if (!w) return nullptr;
  if (w->objcount >= D2_WIN_OBJECTS) {
    err_Message("Too many objects on window!");
    return nullptr;
  }
  return w;
}

int AttachOrClose(int h, int window, int grow) {
  // Accepts the -1 of a failed creator, so the creator call can be passed straight in as the
  // argument.
  if (h < 0) return -1;
  if (!d2_AttachObjGrow(h, window, grow)) {
    // The object was made only for this window; closing it here keeps the slot from leaking when
    // the caller gets -1.
    d2_CloseObj(h);
    return -1;
  }
  return h;
}

// Common part of the two input creators.
int OpenInput(int x, int y, int w, int h, int flags, int icon) {
  const int n = AllocInput();
  if (n < 0) return -1;
  const int handle = d2_AllocObj();
  if (handle < 0) {
    // Clearing inuse is enough to give the record back, since AllocInput wipes it before the next
    // use.
    d2_Input[n].inuse = 0;
    return -1;
  }
  d2_input_t* in = &d2_Input[n];
  d2_obj_t* o = &d2_Obj[handle];
  in->x = x;
  in->y = y;
  in->w = w;
  in->h = h;
  in->value = 0;
  in->min = 0;
  // The range and digits agree: a maximum of 999 takes 3 digits.
  in->max = 999;
  in->digits = 3;
  in->step = 1;
  in->font = d2_Sym[D2_SYM_FONT];
  // Record and object refer to each other: object holds the handle, while the object's sub holds
  // the record number and data its address.
  in->object = handle;
  o->type = D2_INPUT;
  o->id = icon >= 0 ? icon : 0;
  o->sub = n;
  o->data = in;
  o->x = x;
  o->y = y;
  o->w = w;
  o->h = h;
  o->display = 2;
  o->font = in->font;
  o->underlay = -1;
  if (flags & (D2I_CHOICE | D2I_ICONTEXT)) o->intext = 1;
  return handle;
}

// A number field's width: value x step with the digit count and leading zeros.
void NumberWidth(d2_input_t* in, d2_obj_t* o) {
  char fmt[16], buf[64];
  // Builds the format from the digit count. With digits 3, value 7 and step 5 the format is "%03i"
  // and the text measured is "035".
  std::snprintf(fmt, sizeof fmt, "%%0%ii", static_cast<int>(in->digits));
  std::snprintf(buf, sizeof buf, fmt, in->value * in->step);
  in->w = o->w = d2_TextWidth(buf, in->font);
}

// Digits recounted from the maximum for numbers; a stepped number's maximum
// is at least 25.
void NumberRules(d2_input_t* in) {
  // Both callers come straight from OpenInput with a maximum of 999, so this gives 3 digits and
  // the minimum of 25 changes nothing at creation.
  if (in->flags & D2I_NUMBER) in->digits = static_cast<uint8_t>(Digits(in->max));
  if (in->flags & D2I_STEPPED) in->max = std::max(in->max, 25);
}

void SetRadioMember(int h, int on) {
  d2_obj_t* o = d2_GetObj(h);
  // A group keeps the handles of objects that have since been closed; those are passed over.
  if (!o || !o->inuse) return;
  o->checked = on;
  o->lit = on;
}

}  // namespace

// ---- text width -------------------------------------------------------------------

int d2_TextWidth(const char* text, int font) { return d2_GetTextWidth(text, font); }

// ---- pictures -----------------------------------------------------------------------

int d2_OpenObj(int x, int y, int entry) {
  // Negative entries (a failed name look-up) are refused like those past the end.
  if (!ValidEntry(entry)) return -1;
  const fileobj* r = Record(entry);
  if (!r) return -1;
  // Loaded before a slot is taken, so a failed load returns without anything to release.
  void* data = d2_GetObjData(entry);
  const int sub = d2_SubImageNr;
  if (!data) return -1;
  const int h = d2_AllocObj();
  if (h < 0) return -1;
  d2_obj_t* o = &d2_Obj[h];
  o->id = entry;
  o->data = data;
  o->type = r->type;
  o->x = x;
  o->y = y;
  o->display = 2;
  o->font = d2_Sym[D2_SYM_FONT];
  o->underlay = -1;
  o->sub = sub;
  // Takes the clip rectangle in force at this moment, unlike the other kinds here, which start
  // with the whole screen.
  o->clip_l = shp_ClipL;
  o->clip_t = shp_ClipT;
  o->clip_r = shp_ClipR;
  o->clip_b = shp_ClipB;
  // The reference belongs to o->id; d2_SetObjImage gives it back through that field when the
  // picture changes.
  d2_AddRefcount(entry);
  const shp_t* bank = r->type < D2_TYPE_RAW ? static_cast<const shp_t*>(data) : nullptr;
  switch (o->type) {
    case D2_ANIM:
      // For an animation sub is the slot number from shp_OpenAnim, not a picture number. The size
      // is then set as for a picture.
      o->sub = shp_OpenAnim(x, y, static_cast<shp_t*>(data), 0);
      [[fallthrough]];
    case D2_PICTURE:
      // The size is that of the bank's cell, not of the single shape.
      o->w = bank ? bank->cell_w : r->w;
      o->h = bank ? bank->cell_h : r->h;
      break;
    case D2_BANKPIC:
    case D2_BANKBUTTON:
      // The object is as large as its own shape, while boxw and boxh keep the cell size of the
      // bank.
      if (const shp_shape* s = ShapeOf(bank, sub)) {
        o->w = s->w;
        o->h = s->h;
      }
      o->capdx = o->capdy = -1;
      o->boxw = bank ? bank->cell_w : 0;
      o->boxh = bank ? bank->cell_h : 0;
      if (o->type == D2_BANKBUTTON) o->button = 1;
      break;
    case D2_TYPE17:
      // The size is read from the data itself: two 16-bit values, low byte first, at bytes 12 and
      // 14. Bytes 0x40 0x01 give 320. The size check keeps the reads inside the entry.
      if (r->size >= 16) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        o->w = static_cast<int16_t>(p[12] | p[13] << 8);
        o->h = static_cast<int16_t>(p[14] | p[15] << 8);
      }
      o->sub = 2;
      break;
    default:
      o->w = r->w;
      o->h = r->h;
      break;
  }
  return h;
}

int d2_OpenObjInWin(int x, int y, int entry, int window) {
  d2_t* w = WindowForNew(window);
  if (!w) return -1;
  // The position is given within the window's content, so the scroll offset comes off: window at y
  // 100, object at 300, scrolled by 250, gives screen y 150.
  return AttachOrClose(d2_OpenObj(w->x + x - w->scrollx, w->y + y - w->scrolly, entry), window, D2_GROW_BOTTOM4);
}

int d2_OpenScaledObjInWin(int x, int y, int entry, int window, int scale) {
  d2_t* w = WindowForNew(window);
  if (!w) return -1;
  const int h = d2_OpenObj(w->x + x, w->y + y - w->scrolly, entry);
  if (h < 0) return -1;
  d2_obj_t* o = &d2_Obj[h];
  o->scale = scale;
  // Scales above 1 multiply and those below -1 divide: a width of 100 becomes 300 at scale 3 and
  // 33 at -3. Scales -1, 0 and 1 leave the size alone. This happens before the attach, which then
  // sees the final size.
  if (scale > 1) {
    o->w *= scale;
    o->h *= scale;
  } else if (scale < -1) {
    o->w /= -scale;
    o->h /= -scale;
  }
  if (AttachOrClose(h, window, D2_GROW_BOTTOM) < 0) return -1;
  // Set after the attach, so this clip rectangle is the one that stays.
  WholeScreen(o);
  return h;
}

int d2_SetObjImage(int handle, int entry) {
  d2_obj_t* o = d2_GetObj(handle);
  if (!o || !o->inuse || !ValidEntry(entry)) return 0;
  // Windows, texts, sliders and bitmaps show no catalogue picture.
  if (o->type >= D2_WINDOW && o->type != D2_INPUT) return 0;
  const fileobj* r = Record(entry);
  void* data = d2_GetObjData(entry);
  const int sub = d2_SubImageNr;
  if (!data || !r) return 0;
  // The new reference is taken before the old one is dropped, so setting the same entry again does
  // not bring its count to zero in between. An input's reference hangs on its icon and is released
  // below.
  d2_AddRefcount(entry);
  if (o->type < D2_WINDOW) d2_SubRefcount(o->id);
  // The id is the entry itself, the one the reference was taken on.
  o->id = entry;
  if (o->type == D2_INPUT) {
    // An icon input keeps its record; its icon and the reference change.
    d2_input_t* in = d2_GetInput(static_cast<int>(o->sub));
    if (in) {
      // A plain field has icon -1 and so holds no reference to release.
      if (in->icon >= 0) d2_SubRefcount(in->icon);
      in->icon = entry;
    }
    PictureSize(entry, &o->w, &o->h);
    if (in) in->w = o->w, in->h = o->h;
    WholeScreen(o);
    return 1;
  }
  // For an animation this is the running slot, needed for closing it after sub has been
  // overwritten.
  const intptr_t old_sub = o->sub;
  o->data = data;
  o->sub = sub;
  if (o->type == D2_ANIM) {
    // The animation slot runs the new bank.
    if (old_sub >= 0 && old_sub < SHP_MAX_ANIMS) shp_CloseAnim(static_cast<int>(old_sub));
    // Raw entries have no bank to animate; the -1 fails the range check above at the next change,
    // so no slot is closed for it.
    o->sub = r->type < D2_TYPE_RAW ? shp_OpenAnim(o->x, o->y, static_cast<shp_t*>(data), 0) : -1;
  }
  PictureSize(entry, &o->w, &o->h);
  WholeScreen(o);
  return 1;
}

// ---- text buttons -------------------------------------------------------------------

int d2_OpenTextButton(int x, int y, int entry, const char* caption) {
  if (!ValidEntry(entry)) return -1;
  int sub = 0;
  shp_t* bank = BankOf(entry, &sub);
  // The caption is drawn between pictures of a bank, so an entry without one is refused before a
  // slot is taken.
  if (!bank) return -1;
  const int h = d2_AllocObj();
  if (h < 0) return -1;
  d2_obj_t* o = &d2_Obj[h];
  const fileobj* r = Record(entry);
  o->type = D2_TEXTBUTTON;
  o->button = 1;
  o->flags = D2O_LIT_HOVER | D2O_HOVER;
  o->x = x;
  o->y = y;
  o->h = r && r->h > 0 ? r->h : bank->cell_h;
  o->id = entry;
  o->data = bank;
  o->font = d2_Sym[D2_SYM_FONT];
  o->display = 2;
  o->underlay = -1;
  WholeScreen(o);
  d2_AddRefcount(entry);
  // Comes last because it works out the width, for which type, data and font must already be set.
  d2_SetObjCaption(h, caption);
  return h;
}

int d2_OpenTextButtonInWin(int x, int y, int entry, const char* caption, int window) {
  // A full window refuses the button; nothing is kept.
  d2_t* w = WindowForNew(window);
  if (!w) return -1;
  return AttachOrClose(d2_OpenTextButton(w->x + x, w->y + y, entry, caption), window, D2_GROW_BOTTOM4);
}

int d2_SetObjCaption(int handle, const char* caption) {
  d2_obj_t* o = d2_GetObj(handle);
  if (!o || !o->inuse || o->type == D2_SLIDER) return 0;
  // The two limits differ by kind: an inserted text is cut at D2_TEXTVAR_LEN characters, other
  // captions at D2_CAPTION - 1.
  CopyText(o->caption, o->type == D2_TEXTVAR ? D2_TEXTVAR_LEN + 1 : D2_CAPTION, caption);
  if (o->type == D2_TEXTBUTTON) {
    const shp_t* bank = static_cast<const shp_t*>(o->data);
    const shp_shape* l = ShapeOf(bank, 0);
    const shp_shape* r = ShapeOf(bank, 1);
    // Pictures 0 and 1 are added to the caption's width: a caption of 60 with two pictures of 10
    // gives 60 + 10 + 10 + 4 = 84.
    o->w = d2_TextWidth(o->caption, d2_Sym[D2_SYM_FONT]) + (l ? l->w : 0) + (r ? r->w : 0) + 4;
  } else {
    int pw = 24;
    if (o->type == D2_PICTURE || o->type == D2_BANKPIC || o->type == D2_BANKBUTTON || o->type == D2_ANIM)
      if (const shp_shape* s = ShapeOf(static_cast<const shp_t*>(o->data), o->type == D2_ANIM ? 0 : static_cast<int>(o->sub)))
        pw = s->w;
    // Without centring the width covers picture, gap and caption: a picture of 20 and a caption of
    // 50 give 76. A centred caption adds nothing. Kinds without a picture count as 24 wide.
    o->w = o->centered ? pw : d2_TextWidth(o->caption, o->font) + pw + 6;
  }
  return 1;
}

// ---- inputs -------------------------------------------------------------------------

d2_input_t* d2_GetInput(int number) {
  if (number < 1 || number >= D2_MAX_INPUTS || !d2_Input[number].inuse) return nullptr;
  return &d2_Input[number];
}

void d2_FreeInputRecord(int number) {
  d2_input_t* in = d2_GetInput(number);
  if (!in) return;
  // The focus goes first, so that it does not point at a free record. Wiping the record then
  // clears inuse, which frees the number for AllocInput.
  if (d2_FocusInput == in) d2_FocusInput = nullptr;
  if (in->icon >= 0) d2_SubRefcount(in->icon);
  std::memset(in, 0, sizeof *in);
  in->number = number;
  in->textplace = -1;
}

int d2_OpenInputIcon(int x, int y, int entry, int flags) {
  if (!ValidEntry(entry)) return -1;
  int w = 0, h = 0;
  PictureSize(entry, &w, &h);
  const int handle = OpenInput(x, y, w, h, flags, entry);
  if (handle < 0) return -1;
  d2_input_t* in = static_cast<d2_input_t*>(d2_Obj[handle].data);
  in->icon = entry;
  // Released by d2_FreeInputRecord, or by d2_SetObjImage when the icon is exchanged.
  d2_AddRefcount(entry);
  // Only the low eight bits of the caller's flags are kept; D2I_NODRAW is added for every icon
  // input.
  in->flags = (flags & 0xFF) | D2I_NODRAW;
  NumberRules(in);
  WholeScreen(&d2_Obj[handle]);
  return handle;
}

int d2_OpenInputIconInWin(int x, int y, int entry, int flags, int window) {
  d2_t* w = WindowForNew(window);
  if (!w) return -1;
  const int h = d2_OpenInputIcon(w->x + x, w->y + y - w->scrolly, entry, flags);
  if (h < 0) return -1;
  d2_input_t* in = static_cast<d2_input_t*>(d2_Obj[h].data);
  // The window's font replaces the default in both record and object; a negative window font means
  // the default.
  in->font = d2_Obj[h].font = FontOr(w->font);
  return AttachOrClose(h, window, D2_GROW_TOP4);
}

int d2_OpenInputField(int x, int y, int w, int h, int flags) {
  const int handle = OpenInput(x, y, w, h, flags, -1);
  if (handle < 0) return -1;
  d2_obj_t* o = &d2_Obj[handle];
  d2_input_t* in = static_cast<d2_input_t*>(o->data);
  in->flags = flags & 0xFF;
  NumberRules(in);
  // A number field ignores the width passed in and takes that of its digits. The clip rectangle
  // below uses o->w and therefore has to come after this.
  if (flags & D2I_NUMBER) NumberWidth(in, o);
  if (flags & D2I_TEXT) in->max = 32;
  o->clip_l = x;
  o->clip_t = y;
  o->clip_r = x + o->w;
  o->clip_b = y + o->h;
  return handle;
}

int d2_OpenInputFieldInWin(int x, int y, int w, int h, int flags, int window) {
  d2_t* win = WindowForNew(window);
  if (!win) return -1;
  const int handle = d2_OpenInputField(win->x + x, win->y + y - win->scrolly, w, h, flags);
  if (handle < 0) return -1;
  d2_obj_t* o = &d2_Obj[handle];
  d2_input_t* in = static_cast<d2_input_t*>(o->data);
  in->font = o->font = FontOr(win->font);
  // The font has just changed, so the digits are measured again.
  if (in->flags & D2I_NUMBER) NumberWidth(in, o);
  // The room from the field to the window's right inset: window x 100, width 400, inset 10 and
  // field x 150 leave 340.
  in->widthlimit = win->x + win->w - win->inset_r - in->x;
  return AttachOrClose(handle, window, D2_GROW_NONE);
}

int d2_InsertInputString(int input, const char* text) {
  d2_input_t* in = d2_GetInput(input);
  if (!in) return 0;
  d2_obj_t* o = d2_GetObj(in->object);
  // Needs an open object in a window with text, and a place in that text; textplace is -1 from
  // creation until one is set.
  if (!o || !o->inuse || !o->win || !o->win->txt || in->textplace < 0) return 0;
  const int n = ReplaceInText(o->win->txt, in->textplace, in->insertedlen, text);
  if (n < 0) return 0;
  // Remembered so that the next call replaces this text instead of adding to it.
  in->insertedlen = n;
  in->w = o->w = d2_TextWidth(text, in->font);
  return 1;
}

int d2_InsertInputText(int input, int text_id) {
  const char* t = txt_GetText(text_id);
  // An unknown text id inserts the empty text, which removes what was inserted before.
  return d2_InsertInputString(input, t ? t : "");
}

// ---- sliders ------------------------------------------------------------------------

int d2_OpenSlider(int x, int y, int track, int min, int max, int entry, int flags) {
  if (!ValidEntry(entry)) return -1;
  int sub = 0;
  shp_t* bank = BankOf(entry, &sub);
  if (!bank) return -1;
  const int h = d2_AllocObj();
  if (h < 0) return -1;
  d2_obj_t* o = &d2_Obj[h];
  o->type = D2_SLIDER;
  o->button = 1;
  o->id = 0;
  o->data = bank;
  o->x = x;
  o->y = y;
  o->display = 2;
  o->font = -1;
  o->underlay = -1;
  o->slider.value = min;
  o->slider.min = min;
  o->slider.max = max;
  o->slider.flags = flags;
  o->slider.track = track;
  o->slider.value2 = max / 2;
  o->slider.bank = entry;
  const bool vertical = (flags & D2S_VERTICAL) != 0;
  int across = 0;
  // The thickness is the largest of these three pictures; numbers past the end of the catalogue
  // are skipped.
  for (int k : {0, 1, 3}) {
    const fileobj* r = entry + k < d2_Gfx.count ? Record(entry + k) : nullptr;
    if (r) across = std::max<int>(across, vertical ? r->w : r->h);
  }
  const fileobj* r0 = Record(entry);
  // The length is the track plus the first picture at both ends: track 100 and a picture 16 long
  // give 132.
  const int along = track + 2 * (r0 ? (vertical ? r0->h : r0->w) : 0);
  o->w = vertical ? across : along;
  o->h = vertical ? along : across;
  WholeScreen(o);
  d2_AddRefcount(entry);
  return h;
}

int d2_OpenSliderInWin(int x, int y, int track, int min, int max, int entry, int flags, int window) {
  d2_t* w = WindowForNew(window);
  if (!w) return -1;
  return AttachOrClose(d2_OpenSlider(w->x + x, w->y + y - w->scrolly, track, min, max, entry, flags), window,
                       D2_GROW_BOTTOM4);
}

// Null unless the handle is an open slider, so the functions below do not touch the slider fields
// of another kind.
static d2_obj_t* Slider(int handle) {
  d2_obj_t* o = d2_GetObj(handle);
  return o && o->inuse && o->type == D2_SLIDER ? o : nullptr;
}

int d2_SetSliderTitle(int handle, const char* text) {
  d2_obj_t* o = Slider(handle);
  if (!o) return 0;
  CopyText(o->slider.title, D2_SLIDER_TITLE, text);
  return 1;
}

int d2_SetSliderLabels(int handle, int count, const char* const* texts) {
  d2_obj_t* o = Slider(handle);
  if (!o) return 0;
  char* p = o->slider.labels;
  // One byte is held back for the zero. Labels are joined with a bar after each: "Low" and "High"
  // become "Low|High|". A label cut off by the end of the buffer gets no bar, and
  // d2_GetSliderLabel then treats it as missing.
  size_t left = D2_SLIDER_LABELS - 1;
  for (int i = 0; i < count && texts && left > 0; ++i) {
    const char* t = texts[i] ? texts[i] : "";
    for (; *t && left > 0; ++t, --left) *p++ = *t;
    if (left > 0) *p++ = '|', --left;
  }
  *p = 0;
  return 1;
}

int d2_GetSliderLabel(int handle, int n, char* buffer) {
  d2_obj_t* o = Slider(handle);
  if (!o || n < 0 || !buffer) return 0;
  const char* p = o->slider.labels;
  const char* end = p + strnlen(p, D2_SLIDER_LABELS);
  // Skips n bars to reach label n. In "Low|High|" n = 1 lands on "High", while n = 2 finds no
  // further bar and returns 0.
  for (int i = 0; i < n; ++i) {
    const char* bar = static_cast<const char*>(std::memchr(p, '|', end - p));
    if (!bar) return 0;
    p = bar + 1;
  }
  const char* bar = static_cast<const char*>(std::memchr(p, '|', end - p));
  if (!bar) return 0;
  // The buffer's size is not known here; the caller must provide room for the label and its zero,
  // for which D2_SLIDER_LABELS bytes are enough.
  std::memcpy(buffer, p, bar - p);
  buffer[bar - p] = 0;
  return 1;
}

int d2_SetSliderFlags(int handle, int flags) {
  d2_obj_t* o = Slider(handle);
  if (!o) return 0;
  o->slider.flags = flags;
  return 1;
}

// ---- raw bitmaps --------------------------------------------------------------------

int d2_OpenBitmap(int x, int y, int w, int rows, const uint16_t* pixels) {
  if (w <= 0 || rows <= 0) return -1;
  gfx_surf_t t{};
  t.w = w;
  t.h = rows;
  t.depth = 16;
  gfx_surf_t* s = gfx_CreateSurface(&t, 0);
  if (!s) return -1;
  const int h = d2_AllocObj();
  if (h < 0) {
    // The surface does not belong to an object yet, so it has to be deleted here.
    gfx_DeleteSurface(s);
    return -1;
  }
  if (pixels && gfx_Lock(s)) {
    if (s->pixels) {
      // The locked area may be smaller than asked for; only the part that fits both is copied. A
      // size of 0 or less counts as not reported.
      const int cw = std::min(w, s->lock_w > 0 ? s->lock_w : w);
      const int ch = std::min(rows, s->lock_h > 0 ? s->lock_h : rows);
      // Copied row by row: the source rows follow each other directly, w pixels apart, while the
      // surface's rows are pitch apart.
      for (int r = 0; r < ch; ++r)
        std::memcpy(s->pixels + static_cast<size_t>(r) * s->pitch, pixels + static_cast<size_t>(r) * w,
                    sizeof(uint16_t) * cw);
    }
    gfx_Unlock(s);
  }
  d2_obj_t* o = &d2_Obj[h];
  o->type = D2_BITMAP;
  // Shows no catalogue entry, so there is no id and no reference is taken.
  o->id = -1;
  o->data = s;
  o->x = x;
  o->y = y;
  o->w = w;
  o->h = rows;
  o->display = 2;
  o->underlay = -1;
  WholeScreen(o);
  return h;
}

int d2_OpenBitmapInWin(int x, int y, int w, int rows, const uint16_t* pixels, int window) {
  // A full window refuses the bitmap; nothing is kept.
  d2_t* win = WindowForNew(window);
  if (!win) return -1;
  return AttachOrClose(d2_OpenBitmap(win->x + x, win->y + y, w, rows, pixels), window, D2_GROW_BOTTOM4);
}

// ---- texts --------------------------------------------------------------------------

int d2_ShowTxt(int x, int y, const char* text) {
  // Taken before the slot, and freed again if there is none; after that the object carries the
  // buffer in sub.
  char* buf = static_cast<char*>(m_alloc_debug(D2_SHOWTXT_BUF, "d2:ShowTxt"));
  if (!buf) return -1;
  const int h = d2_AllocObj();
  if (h < 0) {
    m_free(buf);
    return -1;
  }
  CopyText(buf, D2_SHOWTXT_BUF, text);
  d2_obj_t* o = &d2_Obj[h];
  o->type = D2_TEXT;
  o->sub = reinterpret_cast<intptr_t>(buf);
  o->font = d2_Sym[D2_SYM_FONT];
  o->x = x;
  o->y = y;
  o->w = d2_TextWidth(buf, o->font) + 96;
  o->h = CurrentLineHeight();
  o->display = 2;
  o->underlay = -1;
  WholeScreen(o);
  return h;
}

int d2_ShowTxtInWin(int x, int y, const char* text, int window) {
  d2_t* w = WindowForNew(window);
  if (!w) return -1;
  const int h = d2_ShowTxt(w->x + x, w->y + y - w->scrolly, text);
  if (h < 0) return -1;
  d2_obj_t* o = &d2_Obj[h];
  // d2_ShowTxt measured with the default font, so width and height are worked out again for the
  // window's font.
  o->font = FontOr(w->font);
  o->w = d2_TextWidth(reinterpret_cast<const char*>(o->sub), o->font) + 96;
  o->h = FontHeight(o->font);
  o->data = w;
  return AttachOrClose(h, window, D2_GROW_BOTTOM);
}

int d2_SetObjText(int handle, const char* text) {
  d2_obj_t* o = d2_GetObj(handle);
  if (!o || !o->inuse || o->type != D2_TEXT || !o->sub) return 0;
  char* buf = reinterpret_cast<char*>(o->sub);
  CopyText(buf, D2_SHOWTXT_BUF, text);
  // Centred and right-aligned texts keep their width; the others take that of the new text.
  if (!o->centered && !o->rightalign) o->w = d2_TextWidth(buf, o->font);
  return 1;
}

int d2_OpenTextVarInWin(int x, int y, const char* text, int window) {
  d2_t* w = WindowForNew(window);
  if (!w) return -1;
  const int h = d2_AllocObj();
  if (h < 0) return -1;
  d2_obj_t* o = &d2_Obj[h];
  o->type = D2_TEXTVAR;
  CopyText(o->caption, D2_TEXTVAR_LEN + 1, text);
  o->font = FontOr(w->font);
  o->x = w->x + x;
  o->y = w->y + y - w->scrolly;
  o->w = d2_TextWidth(o->caption, o->font) + 96;
  o->h = FontHeight(o->font);
  o->data = w;
  o->display = 2;
  o->underlay = -1;
  if (AttachOrClose(h, window, D2_GROW_NONE) < 0) return -1;
  // As with scaled pictures, set after the attach so that the whole screen stays the clip
  // rectangle.
  WholeScreen(o);
  return h;
}

int d2_SetTextVar(int handle, const char* text) {
  d2_obj_t* o = d2_GetObj(handle);
  // Works only once the text has a place in its window's text; a negative textplace means it has
  // none.
  if (!o || !o->inuse || o->type != D2_TEXTVAR || !o->win || !o->win->txt || o->textplace < 0) return 0;
  const int n = ReplaceInText(o->win->txt, o->textplace, o->insertedlen, text);
  if (n < 0) return 0;
  // The stored length is what was really inserted, which is less than the text when the window's
  // buffer is full. The next call removes exactly this many bytes.
  o->insertedlen = n;
  CopyText(o->caption, D2_TEXTVAR_LEN + 1, text);
  o->w = d2_TextWidth(text, o->font);
  return 1;
}

// ---- radio groups -------------------------------------------------------------------

int d2_CreateRadioGroup(int count, const int* handles) {
  // Checked once here, so the loop below can fill member without testing for its end.
  if (count > D2_RADIO_MEMBERS) {
    err_Message("d2_CreateRadioGroup: Too many objecthandles...");
    return -1;
  }
  int g = 0;
  while (g < D2_RADIO_GROUPS && d2_Radio[g].count) ++g;
  // A count of zero is the only mark of a free group, so a group without members can be handed out
  // again.
  if (g == D2_RADIO_GROUPS) return -1;
  d2_radio_t* r = &d2_Radio[g];
  std::memset(r, 0, sizeof *r);
  r->selected = -1;
  for (int i = 0; i < count && handles; ++i) {
    d2_obj_t* o = d2_GetObj(handles[i]);
    if (!o || !o->inuse) continue;
    o->toggle = 1;
    // Members become toggles and lose the hover flag; closed or invalid handles are left out, so
    // member numbers can differ from positions in handles.
    o->flags &= ~D2O_HOVER;
    r->member[r->count++] = handles[i];
  }
  return g;
}

int d2_AddToRadioGroup(int group, int handle) {
  if (group < 0 || group >= D2_RADIO_GROUPS) return 0;
  d2_radio_t* r = &d2_Radio[group];
  d2_obj_t* o = d2_GetObj(handle);
  if (r->count >= D2_RADIO_MEMBERS || !o || !o->inuse) return 0;
  o->toggle = 1;
  o->flags &= ~D2O_HOVER;
  r->member[r->count++] = handle;
  // With nothing selected yet, the first member is chosen, which also switches the others off.
  if (r->selected < 0) d2_SetRadioGroup(group, 0);
  return 1;
}

int d2_DeleteRadioGroup(int group) {
  if (group < 0 || group >= D2_RADIO_GROUPS) return 0;
  // Only the group is forgotten; its objects stay open and keep their toggle setting and their lit
  // state.
  std::memset(&d2_Radio[group], 0, sizeof d2_Radio[group]);
  d2_Radio[group].selected = -1;
  return 1;
}

int d2_SetRadioGroup(int group, int n) {
  if (group < 0 || group >= D2_RADIO_GROUPS) return 0;
  d2_radio_t* r = &d2_Radio[group];
  // With three members and n = 1 the second is switched on and the others off. An n outside the
  // group, such as -1, switches all of them off and leaves nothing selected.
  for (int i = 0; i < r->count; ++i) SetRadioMember(r->member[i], i == n ? 1 : 0);
  r->selected = n >= 0 && n < r->count ? n : -1;
  // Returns the number of members, so an empty group gives 0 just like an invalid group number.
  return r->count;
}

int d2_GetRadioGroup(int group) {
  if (group < 0 || group >= D2_RADIO_GROUPS) return -1;
  // A position within the group, not an object handle; -1 when nothing is selected.
  return d2_Radio[group].selected;
}
