// Markup renderer of window texts. One run lays out a window's text from its
// start; objects placed in the text are created once and remembered in the
// window's inline slots, then flow with the text on every later run.
#include "d2_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "shp.h"
#include "txt.h"

int d2_LayoutPass = 0;

namespace {

constexpr int kSlots = D2_INLINE_SLOTS - 1;  // the last slot is the fillers' count
constexpr int kFlowGuard = 1024;              // new lines one word may take around objects

d2_word_t g_words[D2_LINE_WORDS];
int g_nwords = 0;

struct Palette {
  uint8_t r, g, b;
};
constexpr Palette kPalette[9] = {{220, 0, 0},   {0, 220, 0},     {96, 96, 220},   {255, 255, 0}, {255, 0, 168},
                                 {255, 255, 255}, {168, 168, 168}, {0, 255, 196}, {150, 3, 3}};

// ---- text references -------------------------------------------------------------

struct TextRef {
  intptr_t ref = -1;
  std::string text;
};
TextRef g_refs[D2_TEXTREFS];
intptr_t g_nextref = D2_TEXTREF_MIN;

// ---- helpers -------------------------------------------------------------------------

int TextLen(d2_t* w) {
  // A text without its zero inside the buffer is cut at the buffer's end.
  const int n = static_cast<int>(strnlen(w->txt, D2_WIN_TEXT));
  if (n >= D2_WIN_TEXT) {
    w->txt[D2_WIN_TEXT - 1] = 0;
    return D2_WIN_TEXT - 1;
  }
  return n;
}

void CutText(d2_t* w, int from, int to) {
  const int len = TextLen(w);
  from = std::clamp(from, 0, len);
  to = std::clamp(to, from, len);
  std::memmove(w->txt + from, w->txt + to, static_cast<size_t>(len - to) + 1);
}

int Width(const char* s) { return d2_GetTextWidth(s, d2_Font.entry); }

int EntryWidth(int entry) {
  const int rec = d2_VariantIndex(&d2_Gfx, entry, d2_ResClass);
  return rec >= 0 ? d2_Gfx.obj[rec].w : 0;
}

const shp_t* BankOfEntry(int entry) {
  if (entry < 0 || entry >= d2_Gfx.count) return nullptr;
  return static_cast<const shp_t*>(d2_GetObjData(entry));
}

// Objects at the start of a window's list that do not scroll (scroll marker, arrows).
int FixedObjects(const d2_t* w) {
  int n = 0;
  if (w->flags & D2W_MARKER) n += 1;
  if (w->flags & D2W_ARROWS) n += 2;
  return n;
}

bool RowsOverlap(const d2_obj_t* o, int y, int h) { return o->y < y + h && y < o->y + o->h; }
bool ColsOverlap(const d2_obj_t* o, int x, int w) { return o->x < x + w && x < o->x + o->w; }

// The obstacles of a window: its objects not placed in the text, after the fixed ones.
template <class F>
void ForObstacles(const d2_t* w, F&& f) {
  if (!w->objects) return;
  const int count = std::min(w->objcount, static_cast<int>(D2_WIN_OBJECTS));
  for (int i = FixedObjects(w); i < count; ++i) {
    const d2_obj_t* o = d2_GetObj(w->objects[i]);
    if (o && o->inuse && !o->intext) f(o);
  }
}

void DrawWord(const d2_word_t& wd, int* pen, int y, int right) {
  // A word is drawn in the font it was measured in: a font code within a
  // line would otherwise draw the words before it in the later font, over
  // each other.
  const int font = wd.font >= 0 ? wd.font : d2_Font.entry;
  const shp_t* bank = font == d2_Font.entry ? d2_Font.data : BankOfEntry(font);
  const bool coloured = wd.flags & D2_WORD_COLOURED;
  if (coloured) {
    // The coloured variants of the large fonts come from their companions.
    if (font == 68) bank = BankOfEntry(66);
    if (font == 69) bank = BankOfEntry(67);
    gfx_SetDrawColor(wd.r, wd.g, wd.b);
  }
  int x = *pen;
  bool cut = false;
  for (int i = 0; wd.text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(wd.text[i]);
    if (c == '~') continue;
    if (x > right) {
      cut = true;
      break;
    }
    const shp_shape* g = bank ? shp_GetShape(bank, c) : nullptr;
    const int kern = g ? (g->attr[8] | g->attr[9] << 8) : 0;
    const int adv = g ? (g->attr[12] | g->attr[13] << 8) : 0;
    if (i > 0 && wd.text[i - 1] != ' ') x -= kern;
    if (g) {
      if (d2_GlyphCut(x, y, g)) cut = true;
      if (coloured)
        shp_ShowShapeColored(x, y, nullptr, bank, c);
      else
        shp_ShowShapeFromBank(x, y, nullptr, bank, c);
    }
    x += d2_Font.spacing + adv;
  }
  if (cut) ++d2_TextClipped;
  // The pen moves by the measured width, so drawing and layout agree.
  *pen += wd.width;
}

// ---- one run ---------------------------------------------------------------------

struct Run {
  d2_t* w = nullptr;
  gfx_surf_t* surf = nullptr;
  int left = 0, right = 0, top = 0;
  int penx = 0, peny = 0;
  int linex = 0;       // where the words of the current line are drawn from
  int align = D2_ALIGN_LEFT;
  int pending = 0;     // extra line height after a text button
  bool coloured = false;
  uint8_t r = 0, g = 0, b = 0;
  int k = 0;           // slot counter
  int lines = 0;
  int widest = 0;
  bool percent = false;
  bool buttons = false;
  int stdfont = -1;

  int LineHeight() const { return d2_Font.line_height; }
  int RightMargin() const {
    return (w->flags & D2W_ARROWS) ? w->x + w->w - 12 : w->x + w->w - w->inset_r;
  }
  int MWidth() const { return d2_GetTextWidth("M", w->font >= 0 ? w->font : stdfont); }

  void Flush(int parend) {
    d2_FlushTextLine(penx, peny, surf, w, parend, align, linex, right);
    // The list is emptied here too, so nothing collected in a layout pass is
    // carried into the next line or the next run.
    g_nwords = 0;
    linex = left;
  }

  void NewLine(int textpos) {
    penx = left;
    linex = left;
    peny += LineHeight();
    // Line starts beyond the table are not kept.
    const long idx = static_cast<long>(w->firstline) + lines + 1;
    if (idx >= 0 && idx < D2_LINE_STARTS) w->linestart[idx] = textpos;
    ++lines;
  }

  void AddWord(const char* text, int len, int width, bool plain) {
    if (g_nwords >= D2_LINE_WORDS) {
      // A full list is drawn as the line so far; the rest of the line follows
      // from the pen.
      d2_FlushTextLine(penx, peny, surf, w, 1, D2_ALIGN_LEFT, linex, right);
      g_nwords = 0;
      linex = penx;
    }
    d2_word_t& wd = g_words[g_nwords++];
    len = std::clamp(len, 0, static_cast<int>(D2_WORD_LEN));
    std::memcpy(wd.text, text, static_cast<size_t>(len));
    wd.text[len] = 0;
    wd.width = width;
    wd.font = d2_Font.entry;
    wd.flags = plain && coloured ? D2_WORD_COLOURED : 0;
    wd.r = r;
    wd.g = g;
    wd.b = b;
  }

  // Slot access; slots past the last usable one read as empty and take no writes.
  intptr_t Slot(int n) const { return n >= 0 && n < kSlots ? w->inl[n] : -1; }
  void SetSlot(int n, intptr_t v) {
    if (n >= 0 && n < kSlots) w->inl[n] = v;
  }

  // Objects are opened window-relative, then put at the exact screen position.
  void Place(int h, int x, int y) {
    if (h >= 0) d2_SetObjPos(x, y, h);
  }
  d2_obj_t* OwnObj(intptr_t handle) const {
    if (handle < 0 || handle > D2_MAX_HANDLE) return nullptr;
    d2_obj_t* o = d2_GetObj(static_cast<int>(handle));
    return o && o->inuse && o->win == w ? o : nullptr;
  }
  d2_input_t* OwnInput(intptr_t number) const {
    if (number < 1 || number >= D2_MAX_INPUTS) return nullptr;
    d2_input_t* in = d2_GetInput(static_cast<int>(number));
    if (!in || !OwnObj(in->object)) return nullptr;
    return in;
  }

  // Finds "[caption]" at p; the caption's end (the ']') or -1.
  int CaptionEnd(int p) const {
    if (w->txt[p] != '[') return -1;
    for (int q = p + 1; w->txt[q]; ++q)
      if (w->txt[q] == ']') return q;
    return -1;
  }

  int Code(int p);
  int Word(int p);
  void Run_();
};

// Handles the code at p (a '%' or '$'); returns where reading goes on.
int Run::Code(int p) {
  char* t = w->txt;
  const char intro = t[p];
  int q = p + 1;
  int n = -1;
  if (t[q] >= '0' && t[q] <= '9') n = t[q++] - '0';
  const char c = t[q];
  if (!c) return q;  // a code cut off by the end of the text
  const int after = q + 1;
  const int lh = LineHeight();
  switch (c) {
    case '%':
      if (n < 0) percent = true;
      return q;  // the second '%' begins a code of its own
    case 'A':
      Flush(1);
      penx = left;
      peny += pending ? pending : (n >= 1 && n <= 8 ? n * lh : lh);
      pending = 0;
      coloured = false;
      return after;
    case 'N':
    case 'Y':
      if (intro != '$' || n >= 0) return q;  // shown as text
      Flush(1);
      peny += pending ? pending : (c == 'N' ? lh * 3 / 2 : lh / 2);
      pending = 0;
      penx = left;
      coloured = false;
      return after;
    case '>':
      Flush(1);
      left = w->x + w->inset_l + 2 * std::max(n, 0) * MWidth();
      penx = linex = left;
      return after;
    case '<':
      Flush(1);
      right = w->x + w->w - w->inset_r - 2 * std::max(n, 0) * MWidth();
      return after;
    case 'B':
      align = D2_ALIGN_JUSTIFY;
      return after;
    case 'Z':
      align = D2_ALIGN_CENTER;
      return after;
    case 'R':
      Flush(1);
      align = D2_ALIGN_RIGHT;
      return after;
    case 'L':
      align = D2_ALIGN_LEFT;
      penx = left;
      return after;
    case 'C':
      CutText(w, 0, after);
      g_nwords = 0;
      penx = linex = left;
      peny = top - w->scrolly;
      // The slots of the text before the code went with it.
      k = 0;
      lines = 0;
      return 0;
    case 'F':
      if (t[after] == 'F') {
        if (n >= 0 && n <= 8) {
          coloured = true;
          r = kPalette[n].r;
          g = kPalette[n].g;
          b = kPalette[n].b;
        } else if (n == 9) {
          coloured = false;
        }
        return after + 1;
      }
      if (n >= 0 && stdfont >= 0) d2_SetFont(stdfont + n);
      return after;
    case 'T': {
      const int target = left + 3 * (n < 0 ? 1 : n) * MWidth();
      if (penx >= target) return after;
      if (target > right) {
        Flush(1);
        penx = linex = left;
        peny += lh;
      }
      penx = target;
      AddWord("$T", 2, target, false);
      return after;
    }
    case 'M':
      CutText(w, p, after);
      AddWord("$M", 2, 0, false);
      return p;
    case '[':
    case ']': {
      const int cap = d2_Sym[D2_SYM_HEADLINE_GOLD_BIG];
      const int width = cap >= 0 ? EntryWidth(cap + 2 * (d2_Font.entry - stdfont)) : 0;
      AddWord(c == '[' ? "$[" : "$]", 2, width, false);
      return after;
    }
    case 'i': {
      const char c2 = t[after];
      if (c2 == 'a' || c2 == 'n') {
        // Text button.
        buttons = true;
        const int slot = k++;
        const int capend = CaptionEnd(after + 1);
        const intptr_t v = Slot(slot);
        d2_obj_t* o = OwnObj(v);
        bool cut = false;
        if (v == -1 && slot < kSlots) {
          std::string caption;
          if (capend >= 0) caption.assign(t + after + 2, static_cast<size_t>(capend - after - 2));
          const int h =
              d2_OpenTextButtonInWin(penx - w->x, peny - w->y, d2_FindObjID("_BUTTON_RED"), caption.c_str(), w->index);
          if (h >= 0) {
            Place(h, penx, peny);
            if (c2 == 'n') d2_Obj[h].flags |= D2O_CANCEL;
            SetSlot(slot, h);
            o = &d2_Obj[h];
            penx += o->w;
            if (capend >= 0) CutText(w, after + 1, capend + 1);
            cut = true;
          }
        } else if (capend >= 0) {
          // A caption left by a code whose slot was filled otherwise is not shown.
          CutText(w, after + 1, capend + 1);
          cut = true;
        }
        if (o) pending = o->h + 7;
        // Without its ']' the caption stays text, from the code letter on.
        if (capend < 0 && t[after + 1] == '[') return after;
        // A button that could not be made keeps its caption for the next run, unshown.
        if (capend >= 0 && !cut) return capend + 1;
        return after + 1;
      }
      // Picture.
      const intptr_t v = Slot(k);
      if (v == -1) {
        ++k;
        return after + (c2 ? 1 : 0);
      }
      if (v < 0 || v >= d2_Gfx.count) {
        ++k;
        return after + (c2 ? 1 : 0);
      }
      const int entry = static_cast<int>(v);
      if (EntryWidth(entry) > w->w) return after;  // too wide: nothing placed, slot kept
      const int h = d2_OpenObjInWin(penx - w->x + w->scrollx, peny - w->y + w->scrolly, entry, w->index);
      if (h < 0) {
        ++k;
        return after + (c2 ? 1 : 0);
      }
      d2_obj_t* o = &d2_Obj[h];
      if (o->w > w->w) {
        // Too wide for the window: nothing placed, the slot is kept for the next code.
        d2_CloseObj(h);
        return after;
      }
      ++k;
      int x = penx + (penx != left ? 6 : 0);
      if (x + o->w > right) {
        Flush(0);
        NewLine(p);
        x = left;
      }
      const int misc = d2_Sym[D2_SYM_MISC];
      const bool low = entry == D2_TEXTBUTTON_ID || (misc >= 0 && (entry == misc || entry == misc + 1));
      Place(h, x, peny + (low ? 2 : 0));
      int next = after + (c2 ? 1 : 0);
      if (c2 == 'c') {
        o->toggle = 1;
        o->button = 0;
      } else if (c2 == 'b') {
        o->button = 1;
      } else if (c2 == 't' || c2 == 'a' || c2 == 'n') {
        const int capend = CaptionEnd(after + 1);
        if (capend < 0 && t[after + 1] == '[') next = after;  // unclosed: read as text
        if (capend >= 0) {
          const std::string caption(t + after + 2, static_cast<size_t>(capend - after - 2));
          o->font = w->font;
          d2_SetObjCaption(h, caption.c_str());
          CutText(w, after + 1, capend + 1);
        }
        o->button = 1;
        o->flags = D2O_LIT_HOVER | D2O_HOVER;
      }
      SetSlot(k - 1, -1);
      penx = x + o->w;
      return next;
    }
    case 'm': {
      if (t[after] == 't') {
        // Choice field.
        const int slot = k;
        k += 2;
        const intptr_t first = Slot(slot), cur = Slot(slot + 1);
        const int place = after + 1;
        if (first != -1) {
          if (slot + 1 >= kSlots || first < 0 || first >= D2_TEXTREF_MIN || cur < 0 || cur >= D2_TEXTREF_MIN)
            return place;
          const int h = d2_OpenInputFieldInWin(penx - w->x, peny - w->y + w->scrolly, 8, lh, D2I_CHOICE, w->index);
          if (h < 0) return place;
          Place(h, penx, peny);
          d2_obj_t* o = &d2_Obj[h];
          o->intext = 1;
          d2_input_t* in = static_cast<d2_input_t*>(o->data);
          in->firsttext = static_cast<int32_t>(first);
          in->textcount = n < 0 ? 1 : n;
          in->curtext = static_cast<int32_t>(cur);
          in->textplace = place;
          in->insertedlen = 0;
          const char* s = txt_GetText(in->curtext);
          d2_InsertInputString(in->number, s ? s : "");
          SetSlot(slot, -1);
          SetSlot(slot + 1, in->number);
        } else if (d2_input_t* in = OwnInput(cur)) {
          d2_SetObjPos(penx, peny, in->object);
        }
        return place;
      }
      // Stepped number field.
      const int slot = k++;
      if (Slot(slot) == -1 && slot < kSlots) {
        const int x = penx + (penx != left ? 6 : 0);
        const int h = d2_OpenInputFieldInWin(x - w->x, peny - w->y + w->scrolly, 16, lh, D2I_STEPPED | D2I_NUMBER,
                                             w->index);
        if (h >= 0) {
          Place(h, x, peny);
          SetSlot(slot, d2_Obj[h].sub);
          penx = x + d2_Obj[h].w + 6;
        }
      }
      return after;
    }
    case 'l': {
      const int slot = k++;
      const intptr_t v = Slot(slot);
      if (v == -1) return after;
      SetSlot(slot, -1);
      const char* s = d2_ResolveText(v);
      if (!s) return after;  // an unknown reference shows nothing
      const std::string text(s);
      const int h = d2_OpenTextVarInWin(penx - w->x, peny - w->y + w->scrolly, text.c_str(), w->index);
      if (h < 0) return after;
      Place(h, penx, peny);
      d2_obj_t* o = &d2_Obj[h];
      o->intext = 1;
      o->textplace = after;
      o->insertedlen = 0;
      d2_SetTextVar(h, text.c_str());
      return after;
    }
    case 't': {
      if (intro != '%') return q;  // shown as text
      const int slot = k++;
      const intptr_t v = Slot(slot);
      if (v == -1) return after;
      SetSlot(slot, -1);
      const char* s = d2_ResolveText(v);
      if (!s) return after;
      const int x = penx + (penx != left ? 6 : 0);
      const int h = d2_OpenInputFieldInWin(x - w->x, peny - w->y + w->scrolly, 0, lh, D2I_TEXT, w->index);
      if (h < 0) return after;
      Place(h, x, peny);
      d2_obj_t* o = &d2_Obj[h];
      d2_input_t* in = static_cast<d2_input_t*>(o->data);
      std::strncpy(in->text, s, D2_INPUT_TEXT - 1);
      in->text[D2_INPUT_TEXT - 1] = 0;
      in->w = o->w = d2_GetTextWidth(in->text, in->font);
      return after;
    }
    default:
      return q;  // unknown: the letter starts a word
  }
}

// Lays out the word at p; returns where reading goes on.
int Run::Word(int p) {
  const char* t = w->txt;
  int q = p;
  while (t[q] && t[q] != ' ' && t[q] != '$' && q - p < D2_WORD_LEN) {
    if (t[q] == '%') {
      if (t[q + 1] == '%') {
        q += 2;
        continue;
      }
      if (!percent) break;
    }
    ++q;
  }
  percent = false;
  if (q == p) return p + 1;  // cannot happen: a code char starts codes
  int len = std::min(q - p, static_cast<int>(D2_WORD_LEN));
  char word[D2_WORD_LEN + 1];
  std::memcpy(word, t + p, static_cast<size_t>(len));
  word[len] = 0;
  int width = Width(word);
  int next = p + len;

  if (penx + width > right) {
    if (w->flags & D2W_WIDEN) {
      if (penx + width < d2_ScreenWidth) {
        d2_SizeWindow(w->w + width, w->h, w->index);
        right = RightMargin();
      } else {
        d2_SizeWindow(d2_ScreenWidth - w->x, w->h, w->index);
        right = RightMargin();
        Flush(0);
        NewLine(p);
      }
    } else {
      bool cut = false;
      for (int i = len - 1; i >= 1; --i) {
        if (word[i] != '~' && word[i] != '-') continue;
        char front[D2_WORD_LEN + 2];
        std::memcpy(front, word, static_cast<size_t>(i));
        front[i] = '-';
        front[i + 1] = 0;
        const int fw = Width(front);
        if (penx + fw > right) continue;
        // The front part ends this line; the rest (after a '-', from a '~') begins the next.
        next = word[i] == '-' ? p + i + 1 : p + i;
        std::memcpy(word, front, static_cast<size_t>(i) + 2);
        len = i + 1;
        width = fw;
        cut = true;
        break;
      }
      if (cut) {
        widest = std::max(widest, penx + width + d2_Font.space_width - w->x);
        AddWord(word, len, width, true);
        penx += width + d2_Font.space_width;
        Flush(0);
        NewLine(next);
        return next;
      }
      // An over-long word on an empty line stays there instead of leaving a blank line.
      if (!(g_nwords == 0 && penx == linex && penx == left)) {
        Flush(0);
        NewLine(p);
      }
    }
  }

  // Flow around objects of the window.
  int guard = 0;
  ForObstacles(w, [&](const d2_obj_t* o) {
    while (guard < kFlowGuard && ColsOverlap(o, penx, width) && RowsOverlap(o, peny, LineHeight())) {
      penx = o->x + o->w + 6;
      if (penx + width > right) {
        Flush(0);
        NewLine(p);
        ++guard;
      }
    }
  });

  widest = std::max(widest, penx + width + d2_Font.space_width - w->x);
  AddWord(word, len, width, true);
  penx += width + d2_Font.space_width;
  return next;
}

void Run::Run_() {
  left = w->x + w->inset_l;
  right = RightMargin();
  top = (w->flags & D2W_MARKER) ? w->y + 12 : w->y + w->inset_t;
  penx = linex = left;
  peny = top - w->scrolly;
  widest = w->w;
  g_nwords = 0;

  int p = 0;
  int len = TextLen(w);
  while (p < len) {
    const char c = w->txt[p];
    if (c == ' ') {
      ++p;
      continue;
    }
    if (c == '%' || c == '$') {
      p = Code(p);
      len = TextLen(w);  // codes may change the text
      p = std::clamp(p, 0, len);
    } else {
      p = Word(p);
    }
  }
  Flush(1);
}

}  // namespace

// ---- text references -------------------------------------------------------------

intptr_t d2_MakeTextRef(const char* text) {
  if (!text) return -1;
  const intptr_t ref = g_nextref++;
  TextRef& e = g_refs[static_cast<size_t>(ref - D2_TEXTREF_MIN) % D2_TEXTREFS];
  e.ref = ref;
  e.text.assign(text, strnlen(text, D2_WIN_TEXT - 1));
  return ref;
}

const char* d2_GetTextRef(intptr_t ref) {
  if (ref < D2_TEXTREF_MIN) return nullptr;
  const TextRef& e = g_refs[static_cast<size_t>(ref - D2_TEXTREF_MIN) % D2_TEXTREFS];
  return e.ref == ref ? e.text.c_str() : nullptr;
}

const char* d2_ResolveText(intptr_t value) {
  if (value < 0) return nullptr;
  if (value < D2_TEXTREF_MIN) return txt_GetText(static_cast<int>(value));
  return d2_GetTextRef(value);
}

void d2_ClearTextRefs(void) {
  for (TextRef& e : g_refs) {
    e.ref = -1;
    e.text.clear();
    e.text.shrink_to_fit();
  }
}

// ---- the renderer ----------------------------------------------------------------

void d2_RenderWindowText(gfx_surf_t* surf, d2_t* w) {
  if (!w || !w->open) return;
  const int stdfont = d2_Sym[D2_SYM_FONT];
  if (!d2_SetFont(w->font >= 0 ? w->font : stdfont)) d2_SetFont(stdfont);
  if (!w->txt) return;
  const int cl = shp_ClipL, ct = shp_ClipT, cr = shp_ClipR, cb = shp_ClipB;
  // Text is drawn inside the window only, and inside its border, which is
  // drawn over it.
  int bx, by;
  d2_BorderCorner(w, &bx, &by);
  shp_SetClip(std::max(cl, w->x + bx), std::max(ct, w->y + by), std::min(cr, w->x + w->w - bx),
              std::min(cb, w->y + w->h - by));

  Run run;
  run.w = w;
  run.surf = surf;
  run.stdfont = stdfont;
  run.Run_();

  const int lh = d2_Font.line_height;
  const int oldy = w->y;
  if (w->flags & D2W_FIT) {
    const int end = run.peny + lh;
    const int over = end - 8 - d2_ScreenHeight;
    if (over > 0) {
      // The window (or, for a child, its parent) moves up until the last line ends on the screen.
      const d2_obj_t* own = d2_GetObj(w->ownobj);
      const d2_obj_t* mover = own && own->win ? d2_GetObj(own->win->ownobj) : own;
      if (mover && mover->inuse) d2_SetObjPos(mover->x, mover->y - (over + 8), mover->handle);
    }
    // The bottom inset is kept below the last line, and the border's grid
    // is met upwards: sized to the line's end and snapped down, a one-line
    // box put the lower half of its line under the border.
    const int h = d2_BorderFitHeight(w, end + w->inset_b - oldy);
    if (h != w->h) d2_SizeWindow(w->w, h, w->index);
  }
  run.peny += lh;
  if ((w->flags & D2W_WIDEN) && run.widest != w->w) d2_SizeWindow(run.widest, w->h, w->index);
  w->contenth = std::max(w->contenth, run.peny - oldy);
  shp_SetClip(cl, ct, cr, cb);

  if ((w->flags & D2W_ARROWS) && d2_LayoutPass != 1) {
    const int icons = d2_Sym[D2_SYM_WIN_ICONS];
    if (const shp_t* bank = BankOfEntry(icons)) {
      // The marker follows the scroll position over the text area.
      const int area = w->y + w->h - w->inset_b - run.top - 16;
      const int y = run.top + (w->contenth > 0 && area > 0
                                   ? static_cast<int>(static_cast<long long>(std::clamp(w->scrolly, 0, w->contenth)) *
                                                      area / w->contenth)
                                   : 0);
      shp_ShowShapeFromBank(run.right + 1, y, surf, bank, 5);
    }
  }
  if (run.buttons && w->objcount != w->equalized) {
    d2_EqualizeButtons(w);
    w->equalized = w->objcount;
  }
  w->linecount = run.lines;
}

void d2_FlushTextLine(int penx, int peny, gfx_surf_t*, d2_t* w, int parend, int align, int left, int right) {
  (void)penx;
  if (d2_LayoutPass == 1 || !w) return;
  const int mode = align ? align : w->flags;
  const int n = g_nwords;
  if (n == 0) return;
  const int lh = d2_Font.line_height;
  const bool rightal = (mode & D2_ALIGN_RIGHT) != 0;
  const int space = d2_Font.space_width;

  int total = 0;
  for (int i = 0; i < n; ++i)
    if (std::strcmp(g_words[i].text, "$T") != 0) total += g_words[i].width;  // a tab's field is a position
  if (!rightal)
    ForObstacles(w, [&](const d2_obj_t* o) {
      if (RowsOverlap(o, peny, lh)) total += o->w + d2_Font.spacing + 6;
    });

  int gap = space, extra = 0, start = left;
  if ((mode & D2_ALIGN_JUSTIFY) && n >= 2 && !parend) {
    const int room = right - total - left;
    gap = room / (n - 1);
    extra = room % (n - 1);
  } else if (rightal) {
    start = right - (n - 1) * space - total;
  } else if (mode & D2_ALIGN_CENTER) {
    start = left + (right - (n - 1) * space - total - left) / 2;
  }

  const int stdfont = d2_Sym[D2_SYM_FONT];
  int pen = start;
  int gapno = 0;
  for (int i = 0; i < n; ++i) {
    const d2_word_t& wd = g_words[i];
    if (!std::strcmp(wd.text, "$T")) {
      pen = wd.width;
      continue;
    }
    if (!std::strcmp(wd.text, "$M")) continue;
    if (!std::strcmp(wd.text, "$[") || !std::strcmp(wd.text, "$]")) {
      const int cap = d2_Sym[D2_SYM_HEADLINE_GOLD_BIG];
      const shp_t* bank = cap >= 0 ? BankOfEntry(cap + 2 * (d2_Font.entry - stdfont)) : nullptr;
      const int pic = wd.text[1] == '[' ? 0 : 1;
      const shp_shape* s = bank ? shp_GetShape(bank, pic) : nullptr;
      if (s) shp_ShowShapeFromBank(pen, peny, nullptr, bank, pic);
      pen += d2_Font.spacing + (s ? s->w : 0);
    } else {
      if (!rightal)
        ForObstacles(w, [&](const d2_obj_t* o) {
          if (RowsOverlap(o, peny, lh) && ColsOverlap(o, pen, wd.width)) pen = o->x + o->w + 6;
        });
      DrawWord(wd, &pen, peny, right);
      const size_t l = std::strlen(wd.text);
      if (l && wd.text[l - 1] == '~') continue;
    }
    if (i + 1 < n) {
      pen += gap;
      if (extra > 0 && gapno < extra) pen += 1;
      if (extra < 0 && gapno < -extra) pen -= 1;
      ++gapno;
    }
  }
  g_nwords = 0;
}

void d2_EqualizeButtons(d2_t* w) {
  if (!w || !w->objects) return;
  const int count = std::min(w->objcount, static_cast<int>(D2_WIN_OBJECTS));
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    const d2_obj_t* o = d2_GetObj(w->objects[i]);
    if (o && o->inuse && o->type == D2_TEXTBUTTON) widest = std::max(widest, o->w);
  }
  const int width = widest >= 120 ? widest + 8 : 128;
  for (int i = 0; i < count; ++i) {
    d2_obj_t* o = d2_GetObj(w->objects[i]);
    if (!o || !o->inuse || o->type != D2_TEXTBUTTON) continue;
    o->centered = 1;
    d2_SetObjWidth(o->handle, width);
  }
}

int d2_TextWordCount(void) { return g_nwords; }
const d2_word_t* d2_TextWord(int n) { return n >= 0 && n < g_nwords ? &g_words[n] : nullptr; }
