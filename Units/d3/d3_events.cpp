// Object and scene events: the event codes and names, the per-object and
// per-universe event tables, and their form in scene files (an int count,
// then a name and a text for each event).
#include <cstdio>
#include <cstring>

#include "bio.h"
#include "d3_intern.h"
#include "d3_services.h"
#include "err.h"
#include "m_alloc.h"
#include "vfs.h"

d3e_Resolver d3e_EventResolver = d3e_DefaultResolver;

namespace {

struct EventName {
  char name[32];
  int code;
};
// Lookups stop at the first match, so the second "TEST" is never found.
const EventName kEventNames[8] = {
    {"NONE", D3E_NONE},
    {"TEST", D3E_TEST},
    {"ZOOM_IN_OBJECT", D3E_ZOOM_IN_OBJECT},
    {"ZOOM_OUT_OBJECT", D3E_ZOOM_OUT_OBJECT},
    {"TEST", D3E_TEST},
    {"SCENE_ENTER", D3E_SCENE_ENTER},
    {"SCENE_EXIT", D3E_SCENE_EXIT},
    {"SCENE_SUPERVISOR", D3E_SCENE_SUPERVISOR},
};
constexpr int kSlots = 7;
constexpr size_t kTextMax = sizeof(d3e_Slot::text) - 1;  // 127 characters
constexpr size_t kNameMax = 63;                            // longer names match no event

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Upper(*a) != Upper(*b)) return false;
  return *a == *b;
}

bool Register(d3e_EventTable** table, const char* tag, int code, d3e_Handler handler, const char* text) {
  if (code == D3E_NONE) return true;
  // The table has a slot per code 0..6; any other code would land outside it.
  if (code < 0 || code >= kSlots) return false;
  if (handler) {
    if (!*table) {
      *table = static_cast<d3e_EventTable*>(m_alloc_debug(sizeof(d3e_EventTable), tag));
      if (!*table) return false;
    }
    d3e_Slot& s = (*table)->slot[code];
    std::snprintf(s.text, sizeof s.text, "%s", text ? text : "");
    s.handler = handler;
    return true;
  }
  if (*table && (*table)->slot[code].handler) {
    (*table)->slot[code].handler = nullptr;
    bool any = false;
    for (const d3e_Slot& s : (*table)->slot) any = any || s.handler;
    if (!any) d3e_FreeEvents(table);
  }
  return true;
}

// Reads exactly n bytes; false when the file ends first.
bool ReadBytes(t_vfs_file* f, void* dst, size_t n) {
  auto* p = static_cast<unsigned char*>(dst);
  size_t got = 0;
  while (got < n) {
    long r = vfs_fread(p + got, 1, n - got, f);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool ReadCount(t_vfs_file* f, int32_t* n) {
  unsigned char b[4];
  if (!ReadBytes(f, b, 4)) return false;
  *n = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

// A zero-terminated string, cut to size - 1 characters (the rest is read
// past). False when the file ends before the terminating zero; *cut tells
// whether characters were dropped.
bool ReadText(t_vfs_file* f, char* buf, size_t size, bool* cut) {
  size_t stored = 0;
  *cut = false;
  for (;;) {
    char c;
    if (!ReadBytes(f, &c, 1)) {
      buf[stored] = '\0';
      return false;
    }
    if (c == '\0') break;
    if (stored + 1 < size) buf[stored++] = c;
    else *cut = true;
  }
  buf[stored] = '\0';
  return true;
}

void Report(const char* func, const char* what, int32_t value) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "%s(): %s (%d)", func, what, static_cast<int>(value));
  err_Message(msg);
}

// Reads one event list and registers each complete event on the target
// (none: the events are read and dropped). A list that is cut short or has
// a negative count is reported; the events read before stay registered.
bool ReadEvents(t_vfs_file* f, const char* func, void* target, bool (*reg)(void*, int, d3e_Handler, const char*)) {
  if (!f) return false;
  int32_t n = 0;
  if (!ReadCount(f, &n)) {
    Report(func, "event list missing", 0);
    return false;
  }
  if (n < 0) {
    Report(func, "invalid event count", n);
    return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    char name[kNameMax + 1];
    char text[kTextMax + 1];
    bool name_cut = false, text_cut = false;
    if (!ReadText(f, name, sizeof name, &name_cut) || !ReadText(f, text, sizeof text, &text_cut)) {
      Report(func, "event list cut short at event", i);
      return false;
    }
    if (!target) continue;
    const int code = name_cut ? D3E_NONE : d3e_EventCode(name);
    if (code == D3E_NONE) continue;
    d3e_Resolver resolve = d3e_EventResolver ? d3e_EventResolver : d3e_DefaultResolver;
    reg(target, code, resolve(target, code, text), text);
  }
  return true;
}

bool RegObject(void* t, int code, d3e_Handler h, const char* text) {
  return RegisterEvent(static_cast<tp_d3object*>(t), code, h, text);
}
bool RegScene(void* t, int code, d3e_Handler h, const char* text) {
  return RegisterSceneEvent(static_cast<tp_universe*>(t), code, h, text);
}

}  // namespace

bool RegisterEvent(tp_d3object* o, int code, d3e_Handler handler, const char* text) {
  if (!o) return false;
  return Register(&o->events, "d3e:RegisterEvent(eventtable)", code, handler, text);
}

bool RegisterSceneEvent(tp_universe* u, int code, d3e_Handler handler, const char* text) {
  if (!u) return false;
  return Register(&u->events, "d3e:RegisterSceneEvent(eventtable)", code, handler, text);
}

int d3e_EventCode(const char* name) {
  if (!name) return D3E_NONE;
  for (const EventName& e : kEventNames)
    if (SameNoCase(e.name, name)) return e.code;
  return D3E_NONE;
}

const char* d3e_EventName(int code) {
  for (const EventName& e : kEventNames)
    if (e.code == code) return e.name;
  return kEventNames[0].name;
}

void d3e_WriteEvents(t_vfs_file* f, const d3e_EventTable* table) {
  int32_t n = 0;
  if (table)
    for (const d3e_Slot& s : table->slot) n += s.handler ? 1 : 0;
  bio_wr_int(f, n);
  if (!table) return;
  for (int code = 0; code < kSlots; ++code) {
    const d3e_Slot& s = table->slot[code];
    if (!s.handler) continue;
    bio_wr_string(f, d3e_EventName(code));
    // The text is kept terminated; a slot filled from outside is cut at 127.
    char text[kTextMax + 1];
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(kTextMax), s.text);
    bio_wr_string(f, text);
  }
}

bool d3e_ReadObjectEvents(t_vfs_file* f, tp_d3object* o) {
  return ReadEvents(f, "d3e_ReadObjectEvents", o, RegObject);
}

bool d3e_ReadSceneEvents(t_vfs_file* f) { return ReadEvents(f, "d3e_ReadSceneEvents", d3_Universe, RegScene); }

void d3e_FreeEvents(d3e_EventTable** table) {
  if (!table || !*table) return;
  m_free(*table);
  *table = nullptr;
}

int d3e_DefaultHandler(void* target, int code, const char* text, int arg) {
  (void)target;
  (void)code;
  (void)text;
  (void)arg;
  return 1;
}

d3e_Handler d3e_DefaultResolver(void* target, int code, const char* text) {
  (void)target;
  (void)code;
  (void)text;
  return d3e_DefaultHandler;
}
