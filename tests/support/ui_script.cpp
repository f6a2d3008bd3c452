// Reading interface input scripts and injecting their steps.
#include "ui_script.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "inp_tables.h"
#include "pl_gfx8.h"
#include "pl_input.h"
#include "pl_window.h"
#include "png_io.h"
#include "tb.h"

namespace {

// Turns script text into checked steps and plays them against the program frame by frame. Parsing
// checks first the shape and then the values of a step, which lets the injecting code use the
// arguments without reporting errors. The player's input hook performs the program steps that are
// due and then injects one frame of the current input step; its present hook writes the picture a
// capture step asked for. Both hooks share the player's state, so within a frame the input hook
// has to run before the present hook.
constexpr ui_OpSpec kInputOps[] = {
    {"move", 2, 2, 0x3},   {"moveby", 2, 2, 0x3}, {"press", 0, 1, 0},  {"release", 0, 1, 0},
    {"click", 0, 2, 0},    {"hold", 1, 1, 0x1},   {"wait", 1, 1, 0x1}, {"wheel", 1, 1, 0x1},
    {"key", 1, -1, 0},     {"keydown", 1, 1, 0},  {"keyup", 1, 1, 0},  {"type", 1, 1, 0},
    {"rclick", 0, 2, 0x3}, {"frames", 1, 1, 0x1},
};

// Applied again by each ui_InjectFrame call, so a mode set directly on the platform layer in
// between does not last.
int g_inject_mode = PL_INJECT_DIRECT;

constexpr int kShiftKey = 0x2A;

// Shift pressed for a typed character; released with the next frame's events,
// so that the frame sees it held.
bool g_typed_shift = false;

// Names compare exactly, case included. The result points into ops and lives as long as that
// table.
const ui_OpSpec* Find(const std::string& op, const ui_OpSpec* ops, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (op == ops[i].name) return &ops[i];
  return nullptr;
}

// The carriage return counts as blank, so scripts with CRLF line ends parse the same.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Checks the arguments an input op needs beyond its shape.
bool CheckInput(const ui_Step& s, std::string* why) {
  // Runs after the table check in ui_ParseScript, so the argument count already fits and args[0]
  // exists wherever it is read below.
  long n = 0;
  if ((s.op == "press" || s.op == "release" || s.op == "click") && s.args.size() == 1 && s.args[0] != "right" &&
      s.args[0] != "left") {
    *why = "button must be left or right, not \"" + s.args[0] + "\"";
    return false;
  }
  // The table allows 0 to 2 arguments, but a single one is neither form of rclick.
  if (s.op == "rclick" && s.args.size() == 1) {
    *why = "rclick takes no argument or X and Y";
    return false;
  }
  // The upper bound also lets ui_StepFrames narrow the count to int.
  if ((s.op == "hold" || s.op == "wait" || s.op == "frames") && (!ui_Number(s.args[0], &n) || n < 1 || n > 100000)) {
    *why = "frame count must be 1 to 100000";
    return false;
  }
  if (s.op == "wheel" && (!ui_Number(s.args[0], &n) || n == 0 || n < -100 || n > 100)) {
    *why = "wheel notches must be -100 to 100 and not 0";
    return false;
  }
  // The table does not mark click's arguments as numbers, because a single one is a button name;
  // "click a b" is refused only here.
  if (s.op == "move" || s.op == "moveby" || ((s.op == "click" || s.op == "rclick") && s.args.size() == 2)) {
    for (const std::string& a : s.args)
      if (!ui_Number(a, &n) || n < -32768 || n > 32767) {
        *why = "coordinate out of range: " + a;
        return false;
      }
  }
  if (s.op == "key" || s.op == "keydown" || s.op == "keyup") {
    for (const std::string& a : s.args)
      if (!ui_KeyCode(a)) {
        *why = "unknown key \"" + a + "\"";
        return false;
      }
  }
  if (s.op == "type") {
    int16_t table[256];
    inp_BuildCharTable(table);
    // An entry holds the scan code in its low byte and modifier bits above it; -1 means no key.
    // Only bit 0, Shift, can be injected: 0x0110 passes, while 0x0210 leaves 2 after the mask and
    // is refused.
    for (unsigned char c : s.args[0])
      if (table[c] == -1 || (table[c] >> 8) & ~1) {
        *why = std::string("character cannot be typed: '") + static_cast<char>(c) + "'";
        return false;
      }
  }
  return true;
}

// Both events go out in the same frame, so the key is not held into the next; keydown and keyup do
// that.
void InjectKey(int code) {
  pl_InputInjectKey(code, 1);
  pl_InputInjectKey(code, 0);
}

}  // namespace

// Decimal only, and the whole text must be consumed: "12" gives 12, while "12x" and "0x10" stop at
// the x and fail. On failure out is left untouched.
bool ui_Number(const std::string& text, long* out) {
  // strtol would take an empty text as 0 with nothing left over.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end) return false;
  *out = v;
  return true;
}

// Gives 0 for an unknown name. The order decides between readings: a single character returns
// before the decimal test, so "5" is the key that types 5 and not scan code 5.
int ui_KeyCode(const std::string& name) {
  static const struct {
    const char* name;
    int code;
  } kNames[] = {{"Escape", 0x01}, {"Backspace", 0x0E}, {"Tab", 0x0F},   {"Return", 0x1C}, {"Space", 0x39},
                {"Shift", 0x2A},  {"RShift", 0x36},    {"Ctrl", 0x1D},  {"Alt", 0x38},    {"Up", 0xC8},
                {"Down", 0xD0},   {"Left", 0xCB},      {"Right", 0xCD}, {"F11", 0x57},    {"F12", 0x58}};
  for (const auto& k : kNames)
    if (name == k.name) return k.code;
  // F1 to F10 have consecutive codes, so F3 is 0x3B + 3 - 1 = 0x3D. F11 and F12 lie outside that
  // run and are in the table above.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
    long f = 0;
    if (ui_Number(name.substr(1), &f) && f >= 1 && f <= 10) return 0x3B + static_cast<int>(f) - 1;
  }
  if (name.size() == 1) {
    int16_t table[256];
    inp_BuildCharTable(table);
    // A letter names its key in either case ("Q" and "q" are the Q key).
    const char c = name[0] >= 'A' && name[0] <= 'Z' ? static_cast<char>(name[0] - 'A' + 'a') : name[0];
    const int16_t e = table[static_cast<unsigned char>(c)];
    // A character that needs a modifier has a high byte and names no key of its own.
    return e == -1 || (e >> 8) ? 0 : (e & 0xFF);
  }
  long code = 0;
  if (ui_Number(name, &code) && code > 0 && code < 256) return static_cast<int>(code);
  // A scan code in hexadecimal ("0x01"): never taken for a digit's key.
  if (name.size() > 2 && name.size() <= 4 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
    // The length test leaves at most two digits; a character that is not a hexadecimal digit stops
    // strtol early and fails the *end test.
    char* end = nullptr;
    code = std::strtol(name.c_str() + 2, &end, 16);
    if (*end == 0 && code > 0 && code < 256) return static_cast<int>(code);
  }
  return 0;
}

// All or nothing: on failure out is empty and error names the line, counted from 1 with blank and
// comment lines included. extra may be null.
bool ui_ParseScript(const std::string& text, const ui_OpSpec* extra, size_t extra_count, std::vector<ui_Step>* out,
                    std::string* error) {
  out->clear();
  std::istringstream in(text);
  std::string raw;
  for (int line = 1; std::getline(in, raw); ++line) {
    const std::string l = Trim(raw);
    // Only a # that starts the line makes a comment; further on it belongs to the arguments.
    if (l.empty() || l[0] == '#') continue;
    ui_Step s;
    s.line = line;
    std::istringstream words(l);
    words >> s.op;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(line) + ": " + why;
      out->clear();
      return false;
    };
    if (s.op == "type") {
      // The rest of the line as it stands, spaces included.
      const std::string rest = l.size() > 4 ? l.substr(5) : "";
      // Just one separator is dropped: with two blanks after the word, the first typed character
      // is a blank. Blanks at the line's end were trimmed before.
      if (rest.empty()) return fail("type needs a text");
      s.args.push_back(rest);
    } else {
      for (std::string w; words >> w;) s.args.push_back(w);
    }
    // The input table is searched first, so an extra step of the same name would never be found.
    const ui_OpSpec* spec = Find(s.op, kInputOps, std::size(kInputOps));
    const bool input = spec != nullptr;
    if (!spec && extra) spec = Find(s.op, extra, extra_count);
    if (!spec) return fail("unknown step \"" + s.op + "\"");
    const int n = static_cast<int>(s.args.size());
    // A negative max_args means no upper limit, as for key.
    if (n < spec->min_args || (spec->max_args >= 0 && n > spec->max_args))
      return fail("wrong number of arguments for \"" + s.op + "\"");
    // Bit i of numeric marks argument i as a number: 0x3 covers the first two, 0x1 the first
    // alone. The limit keeps the shift below 32.
    for (int i = 0; i < n && i < 32; ++i) {
      long v = 0;
      if ((spec->numeric >> i & 1) && !ui_Number(s.args[i], &v))
        return fail("argument " + std::to_string(i + 1) + " of \"" + s.op + "\" is not a number: " + s.args[i]);
    }
    std::string why;
    // Values of extra steps are not checked here; that is left to the caller, as
    // ui_ParseProgramScript does.
    if (input && !CheckInput(s, &why)) return fail(why);
    out->push_back(std::move(s));
  }
  return true;
}

bool ui_LoadScript(const char* path, const ui_OpSpec* extra, size_t extra_count, std::vector<ui_Step>* out,
                   std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = std::string("cannot read ") + (path ? path : "(null)");
    return false;
  }
  std::ostringstream all;
  // An empty file gives an empty text, which parses as a script without steps.
  all << f.rdbuf();
  return ui_ParseScript(all.str(), extra, extra_count, out, error);
}

bool ui_IsInputOp(const ui_Step& step) { return Find(step.op, kInputOps, std::size(kInputOps)) != nullptr; }

// Counts the ui_InjectFrame calls a step needs and must stay in line with its branches. A click
// with a position takes 3 (move, press, release), one without takes 2. Program steps take none.
int ui_StepFrames(const ui_Step& s) {
  if (!ui_IsInputOp(s)) return 0;
  long n = 0;
  if (s.op == "click" || s.op == "rclick") return s.args.size() == 2 ? 3 : 2;
  // These inject nothing; they only let frames pass.
  if (s.op == "hold" || s.op == "wait" || s.op == "frames") return ui_Number(s.args[0], &n) ? static_cast<int>(n) : 1;
  if (s.op == "key") return static_cast<int>(s.args.size());
  if (s.op == "type") return static_cast<int>(s.args[0].size());
  return 1;
}

void ui_SetInjectMode(int mode) { g_inject_mode = mode == PL_INJECT_QUEUE ? PL_INJECT_QUEUE : PL_INJECT_DIRECT; }

// To be called once a frame, with frame running from 0 to ui_StepFrames(s) - 1. px and py are the
// pointer's present position, needed because the platform layer takes movements as offsets.
void ui_InjectFrame(const ui_Step& s, int frame, int px, int py) {
  pl_InputSetInjectMode(g_inject_mode);
  // Sent before this call's own events, whatever step they belong to: typing "Ab" gives Shift down
  // and A in one frame, Shift up and B in the next.
  if (g_typed_shift) {
    pl_InputInjectKey(kShiftKey, 0);
    g_typed_shift = false;
  }
  long a = 0, b = 0;
  // Button 1 is the right one; without a name the left, 0, is used.
  const int button = s.op == "rclick" || (s.args.size() == 1 && s.args[0] == "right") ? 1 : 0;
  // Frame 0 moves, frame 1 presses and frame 2 releases.
  if ((s.op == "click" || s.op == "rclick") && s.args.size() == 2) {
    // The pointer arrives a frame before the press, so the click is no drag.
    if (frame == 0 && ui_Number(s.args[0], &a) && ui_Number(s.args[1], &b))
      pl_InputInjectMouseMove(static_cast<int>(a) - px, static_cast<int>(b) - py);
    else
      pl_InputInjectMouseButton(button, frame == 1 ? 1 : 0);
  } else if (s.op == "rclick") {
    pl_InputInjectMouseButton(button, frame == 0 ? 1 : 0);
  } else if (s.op == "move" && ui_Number(s.args[0], &a) && ui_Number(s.args[1], &b)) {
    // With the pointer at x = 100, "move 130 ..." sends an offset of 30.
    pl_InputInjectMouseMove(static_cast<int>(a) - px, static_cast<int>(b) - py);
  } else if (s.op == "moveby" && ui_Number(s.args[0], &a) && ui_Number(s.args[1], &b)) {
    pl_InputInjectMouseMove(static_cast<int>(a), static_cast<int>(b));
  } else if (s.op == "press") {
    pl_InputInjectMouseButton(button, 1);
  } else if (s.op == "release") {
    pl_InputInjectMouseButton(button, 0);
  } else if (s.op == "click") {
    pl_InputInjectMouseButton(button, frame == 0 ? 1 : 0);
  } else if (s.op == "wheel" && ui_Number(s.args[0], &a)) {
    pl_InputInjectWheel(static_cast<int>(a));
  } else if (s.op == "key" && frame < static_cast<int>(s.args.size())) {
    // One key of the list per frame, so a repeated key arrives as separate presses.
    InjectKey(ui_KeyCode(s.args[frame]));
  } else if (s.op == "keydown") {
    pl_InputInjectKey(ui_KeyCode(s.args[0]), 1);
  } else if (s.op == "keyup") {
    pl_InputInjectKey(ui_KeyCode(s.args[0]), 0);
  } else if (s.op == "type" && frame < static_cast<int>(s.args[0].size())) {
    int16_t table[256];
    inp_BuildCharTable(table);
    const int16_t e = table[static_cast<unsigned char>(s.args[0][frame])];
    if (e == -1) return;
    if ((e >> 8) & 1) {
      pl_InputInjectKey(kShiftKey, 1);
      g_typed_shift = true;
    }
    InjectKey(e & 0xFF);
  }
}

// ---- Program scripts -------------------------------------------------------

const ui_OpSpec ui_ProgramOps[] = {
    {"ticks", 1, 1, 0x1},
    {"focus", 1, 1, 0x1},
    {"capture", 1, 1, 0},
    {"close", 0, 0, 0},
    {"camera", 5, 5, 0},
};
const size_t ui_ProgramOpCount = std::size(ui_ProgramOps);

bool ui_ParseProgramScript(const std::string& text, std::vector<ui_Step>* out, std::string* error) {
  if (!ui_ParseScript(text, ui_ProgramOps, ui_ProgramOpCount, out, error)) return false;
  // Second pass for the values of the program steps; input steps were fully checked by the first.
  for (const ui_Step& s : *out) {
    long n = 0;
    std::string why;
    if (s.op == "ticks" && (!ui_Number(s.args[0], &n) || n < 1 || n > 1000000)) why = "tick count must be 1 to 1000000";
    if (s.op == "focus" && (!ui_Number(s.args[0], &n) || (n != 0 && n != 1))) why = "focus must be 0 or 1";
    float pos[3], pitch, yaw;
    // The table leaves camera's arguments unmarked because ui_Number refuses fractions. The
    // results are dropped here; the step is read again when it runs.
    if (s.op == "camera" && !ui_CameraStep(s, pos, &pitch, &yaw)) why = "camera takes X Y Z PITCH YAW as numbers";
    if (!why.empty()) {
      *error = "line " + std::to_string(s.line) + ": " + why;
      out->clear();
      return false;
    }
  }
  return true;
}

// Angles are degrees in the script and radians in the result: 90 becomes about 1.571. The outputs
// are written only after all five numbers have passed.
bool ui_CameraStep(const ui_Step& s, float pos[3], float* pitch, float* yaw) {
  if (s.op != "camera" || s.args.size() != 5) return false;
  double v[5];
  for (int i = 0; i < 5; ++i) {
    const char* text = s.args[i].c_str();
    char* end = nullptr;
    errno = 0;
    v[i] = std::strtod(text, &end);
    // strtod accepts "inf" and "nan", which the isfinite test turns away; end == text catches an
    // argument without any number.
    if (errno || end == text || *end || !std::isfinite(v[i]) || std::fabs(v[i]) > 1e6) return false;
  }
  constexpr double kRadians = 3.14159265358979323846 / 180.0;
  for (int i = 0; i < 3; ++i) pos[i] = static_cast<float>(v[i]);
  *pitch = static_cast<float>(v[3] * kRadians);
  *yaw = static_cast<float>(v[4] * kRadians);
  return true;
}

bool ui_LoadProgramScript(const char* path, std::vector<ui_Step>* out, std::string* error) {
  // A null path is opened as an empty one, which fails and is reported below.
  std::ifstream f(path ? path : "", std::ios::binary);
  if (!f) {
    *error = std::string("cannot read ") + (path ? path : "(null)");
    return false;
  }
  std::ostringstream all;
  all << f.rdbuf();
  return ui_ParseProgramScript(all.str(), out, error);
}

// A capture that is not empty is a request still to be drawn, and closed never goes back to false.
struct ui_Player {
  std::vector<ui_Step> steps;
  size_t step = 0;       // the step running or due
  int frame = 0;         // frame of the running input step
  int frames = 0;        // frames seen
  bool closed = false;
  std::string capture;   // written by this frame's present hook
  std::string last;      // the last file written
  int captures = 0;
  void (*place_camera)(const float pos[3], float pitch, float yaw) = nullptr;
};

// Keeps its own copy of the steps. The caller releases the player with ui_PlayerDestroy.
ui_Player* ui_PlayerCreate(const std::vector<ui_Step>& steps) {
  auto* p = new ui_Player;
  p->steps = steps;
  return p;
}

void ui_PlayerDestroy(ui_Player* p) { delete p; }

namespace {

// Posts the message once only, since hooks may still be called while the program shuts down.
void Close(ui_Player* p) {
  if (p->closed) return;
  p->closed = true;
  pl_WindowPostMessage(PL_WM_CLOSE, 0, 0);
}

// Runs the program steps that are due, up to the next input step. A capture
// holds the program steps after it until its frame is drawn: "capture" and
// then "ticks" take the picture before the clock moves on.
void RunProgramSteps(ui_Player* p) {
  while (p->step < p->steps.size() && !ui_IsInputOp(p->steps[p->step])) {
    // With "capture a.png" followed by "ticks 5", the loop ends here in the first frame and the
    // ticks run in the next, once the present hook has emptied capture.
    if (!p->capture.empty()) return;
    const ui_Step& s = p->steps[p->step++];
    long n = 0;
    if (s.op == "ticks" && ui_Number(s.args[0], &n)) {
      // These come on top of the one tick a frame that a manual clock gets from the input hook.
      for (long i = 0; i < n; ++i) tb_TimerProc();
    } else if (s.op == "focus" && ui_Number(s.args[0], &n)) {
      pl_InputSetInjectMode(PL_INJECT_QUEUE);
      pl_InputInjectFocus(pl_WindowHandle(), static_cast<int>(n));
    } else if (s.op == "capture") {
      p->capture = s.args[0];
    } else if (s.op == "close") {
      Close(p);
    } else if (float pos[3], pitch, yaw; s.op == "camera" && ui_CameraStep(s, pos, &pitch, &yaw)) {
      if (p->place_camera)
        p->place_camera(pos, pitch, yaw);
      else
        std::fprintf(stderr, "line %d: this program has no camera to place\n", s.line);
    }
  }
}

}  // namespace

void ui_PlayerInputHook(void* user) {
  auto* p = static_cast<ui_Player*>(user);
  if (!p) return;
  ++p->frames;
  // Moves the clock before the steps run, and goes on doing so after the close.
  if (tb_IsManual()) tb_TimerProc();
  if (p->closed) return;
  RunProgramSteps(p);
  // Asked again because a close step may just have run.
  if (p->closed) return;
  // A script that ends with a capture closes in the same frame. The present hook does not look at
  // closed, so the picture is still written if that frame is presented.
  if (p->step >= p->steps.size()) {
    Close(p);
    return;
  }
  const ui_Step& s = p->steps[p->step];
  if (!ui_IsInputOp(s)) return;  // held behind a capture: this frame sends nothing
  int px = 0, py = 0;
  // Read anew each frame, so absolute moves start from where the pointer is now.
  pl_InputGetCursorPos(pl_WindowHandle(), &px, &py);
  ui_SetInjectMode(PL_INJECT_QUEUE);
  ui_InjectFrame(s, p->frame, px, py);
  // A plain click moves on when frame reaches 2; the next step starts with the next frame, so
  // input steps never overlap.
  if (++p->frame >= ui_StepFrames(s)) {
    p->frame = 0;
    ++p->step;
  }
}

void ui_PlayerPresentHook(void* user) {
  auto* p = static_cast<ui_Player*>(user);
  if (!p || p->capture.empty()) return;
  const std::string path = p->capture;
  // Cleared before anything can fail, so a failed capture is not tried again and does not hold
  // back the steps behind it.
  p->capture.clear();
  // The back buffer's size: full screen the window may be larger than the frame.
  const uint32_t back = pl_gfx8_GetBackBuffer();
  unsigned w = 0, h = 0;
  uint32_t format = 0;
  if (pl_gfx8_SurfaceDesc(back, &w, &h, &format) != PL_GFX8_OK || w == 0 || h == 0) {
    std::fprintf(stderr, "capture %s: no frame\n", path.c_str());
    return;
  }
  png_Image img;
  img.w = static_cast<int>(w);
  img.h = static_cast<int>(h);
  img.argb.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  if (pl_gfx8_ReadSurface(back, img.argb.data(), img.argb.size()) != PL_GFX8_OK) {
    std::fprintf(stderr, "capture %s: the frame cannot be read\n", path.c_str());
    return;
  }
  for (uint32_t& px : img.argb) px |= 0xFF000000u;  // the screen is opaque
  std::string err;
  if (!png_Write(path, img, &err)) {
    std::fprintf(stderr, "capture %s: %s\n", path.c_str(), err.c_str());
    return;
  }
  // Reached only when the file was written; failed captures are reported on stderr and not
  // counted.
  p->last = path;
  ++p->captures;
}

void ui_PlayerSetCamera(ui_Player* p, void (*place)(const float pos[3], float pitch, float yaw)) {
  if (p) p->place_camera = place;
}
int ui_PlayerFrames(const ui_Player* p) { return p ? p->frames : 0; }
bool ui_PlayerClosed(const ui_Player* p) { return p && p->closed; }
int ui_PlayerCaptures(const ui_Player* p) { return p ? p->captures : 0; }
// The pointer holds until the next written capture or the player's end.
const char* ui_PlayerLastCapture(const ui_Player* p) { return p ? p->last.c_str() : ""; }
