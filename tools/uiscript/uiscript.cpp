// uiscript: opens the 2D layer on the sample data (offscreen under
// SDL_VIDEODRIVER=offscreen), sets up forms and objects as the script says
// and feeds its input steps frame by frame, one 14 ms tick a frame, as
// injected device events. Prints one line per frame:
//
//   frame=N pressed=ID sound=NAME first_under=H hover=ID obj=H form=F
//   focus=K value=V area=A click_area=A radio=S key=CODE mouse=X,Y
//
// (focus: number of the focused input in the order listed below, 0 none;
// value: its value, or its text in quotes; radio: selection of the first
// radio group, - none; key: the last key left for the game), and at the end
// one line per input: "input K handle=H value=V text="T"".
//
//   uiscript [--data DIR] SCRIPT
//
// Set-up steps besides the input steps of ui_script.h:
//   form NAME [X Y]              loads a form ("forms\NAME.form")
//   window N                     window N (from 0) of the form takes new objects
//   button X Y CAPTION [FLAG..]  a text button; flags cancel, disabled, toggle
//   radio                        the buttons made since the last radio become a group
//   set K FIELD VALUE            input K: min, max or value
//   focus K                      gives input K the focus
//   area X Y W H                 adds a mouse area
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d8_vesa.h"
#include "err.h"
#include "gamedata_dir.h"
#include "term_text.h"
#include "inp.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "sb.h"
#include "sfx.h"
#include "tb.h"
#include "txt.h"
#include "ui_script.h"
#include "vfs.h"

namespace {

const ui_OpSpec kSetupOps[] = {
    {"form", 1, 3, 0x6}, {"window", 1, 1, 0x1}, {"button", 3, 6, 0x3}, {"radio", 0, 0, 0},
    {"set", 3, 3, 0x5},  {"focus", 1, 1, 0x1},  {"area", 4, 4, 0xF},
};

const int kScreenW = 800, kScreenH = 600;

void NoExit(void) {}

struct State {
  int form = -1;
  int window = -1;                 // window index taking new objects
  std::vector<int> pending_radio;  // buttons made since the last radio
  std::vector<int> groups;
  bool sound = false;
};

long Num(const std::string& s) {
  long v = 0;
  ui_Number(s, &v);
  return v;
}

// The inputs of the loaded forms, window by window.
std::vector<int> Inputs() {
  std::vector<int> list;
  for (const d2_form_t& f : d2_Forms) {
    if (!f.loaded) continue;
    for (int i = 0; i < f.win_count; ++i) {
      const d2_t* w = d2_GetWin(f.win[i]);
      if (!w) continue;
      for (int k = 0; k < w->objcount; ++k) {
        const d2_obj_t* o = d2_GetObj(w->objects[k]);
        if (o && o->inuse && o->type == D2_INPUT) list.push_back(o->handle);
      }
    }
  }
  return list;
}

d2_input_t* InputRecord(int handle) {
  const d2_obj_t* o = d2_GetObj(handle);
  return o && o->inuse && o->type == D2_INPUT ? d2_GetInput(static_cast<int>(o->sub)) : nullptr;
}

std::string ValueText(const d2_input_t* in) {
  if (!in) return "-";
  if (in->flags & D2I_TEXT) return "\"" + term_Text(in->text) + "\"";
  return std::to_string(in->value);
}

bool Setup(const ui_Step& s, State* st, std::string* why) {
  if (s.op == "form") {
    const int x = s.args.size() >= 3 ? static_cast<int>(Num(s.args[1])) : 0;
    const int y = s.args.size() >= 3 ? static_cast<int>(Num(s.args[2])) : 0;
    if (s.args.size() == 2) return *why = "form needs both X and Y", false;
    st->form = d2_LoadForm(x, y, s.args[0].c_str());
    if (st->form < 0) return *why = "cannot load the form \"" + s.args[0] + "\"", false;
    st->window = d2_GetFormWin(st->form, 0);
  } else if (s.op == "window") {
    st->window = st->form >= 0 ? d2_GetFormWin(st->form, static_cast<int>(Num(s.args[0]))) : -1;
    if (st->window < 0) return *why = "no such window of the form", false;
  } else if (s.op == "button") {
    const int entry = d2_FindObjID("_TEXTBUTTON");
    const int x = static_cast<int>(Num(s.args[0])), y = static_cast<int>(Num(s.args[1]));
    const int h = st->window >= 0 ? d2_OpenTextButtonInWin(x, y, entry, s.args[2].c_str(), st->window)
                                  : d2_OpenTextButton(x, y, entry, s.args[2].c_str());
    if (h < 0) return *why = "no text button", false;
    for (size_t i = 3; i < s.args.size(); ++i) {
      if (s.args[i] == "cancel")
        d2_Obj[h].flags |= D2O_CANCEL;
      else if (s.args[i] == "disabled")
        d2_Obj[h].disabled = d2_Obj[h].dimmed = 1;
      else if (s.args[i] == "toggle")
        d2_Obj[h].toggle = 1, d2_Obj[h].button = 0;
      else
        return *why = "unknown button flag \"" + s.args[i] + "\"", false;
    }
    st->pending_radio.push_back(h);
  } else if (s.op == "radio") {
    const int g = d2_CreateRadioGroup(static_cast<int>(st->pending_radio.size()), st->pending_radio.data());
    if (g < 0) return *why = "no radio group", false;
    st->groups.push_back(g);
    st->pending_radio.clear();
  } else if (s.op == "set" || s.op == "focus") {
    const std::vector<int> list = Inputs();
    const long k = Num(s.args[0]);
    if (k < 1 || k > static_cast<long>(list.size())) return *why = "no input " + s.args[0], false;
    const int h = list[k - 1];
    d2_input_t* in = InputRecord(h);
    if (s.op == "focus") {
      d2_SetInputFocus(h);
    } else if (s.args[1] == "max" || s.args[1] == "min" || s.args[1] == "value") {
      const int v = static_cast<int>(Num(s.args[2]));
      int min = in->min, max = in->max, value = in->value;
      (s.args[1] == "max" ? max : s.args[1] == "min" ? min : value) = v;
      if (in->flags & D2I_NUMBER) {
        d2_SetObjValue(h, min, max, value);
        // The digit count follows the maximum.
        int d = 1;
        for (long m = in->max < 0 ? -static_cast<long>(in->max) : in->max; m >= 10 && d < 10; m /= 10) ++d;
        in->digits = static_cast<uint8_t>(d);
      } else {
        in->min = min, in->max = max, in->value = value;
      }
    } else {
      return *why = "unknown input field \"" + s.args[1] + "\"", false;
    }
  } else if (s.op == "area") {
    if (!d2_AddMouseArea(static_cast<int>(Num(s.args[0])), static_cast<int>(Num(s.args[1])),
                         static_cast<int>(Num(s.args[2])), static_cast<int>(Num(s.args[3])), 0))
      return *why = "no free mouse area", false;
  }
  return true;
}

void PrintFrame(int frame, const State& st) {
  const std::vector<int> list = Inputs();
  int focus = 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (d2_FocusInput && InputRecord(list[i]) == d2_FocusInput) focus = static_cast<int>(i) + 1;
  std::string radio = "-";
  if (!st.groups.empty()) radio = std::to_string(d2_GetRadioGroup(st.groups[0]));
  std::printf(
      "frame=%d pressed=%d sound=%s first_under=%d hover=%d obj=%d form=%d focus=%d value=%s area=%d "
      "click_area=%d radio=%s key=%d mouse=%d,%d\n",
      frame, d2_PressedID, d2_ClickSound ? d2_ClickSound : "none", d2_FirstHoverObj, d2_HoverID, d2_HoverObj,
      d2_ClickedForm, focus, ValueText(d2_FocusInput).c_str(), d2_MouseAreaHover, d2_MouseAreaClick, radio.c_str(),
      inp_state.lastkey, d2_MouseX, d2_MouseY);
}

int RunScript(const std::vector<ui_Step>& steps, bool sound) {
  State st;
  st.sound = sound;
  int frame = 0;
  for (const ui_Step& s : steps) {
    if (!ui_IsInputOp(s)) {
      std::string why;
      if (!Setup(s, &st, &why)) {
        std::fprintf(stderr, "uiscript: line %d: %s\n", s.line, why.c_str());
        return 1;
      }
      continue;
    }
    for (int f = 0; f < ui_StepFrames(s); ++f, ++frame) {
      ui_InjectFrame(s, f, inp_state.mouse.x, inp_state.mouse.y);
      tb_TimerProc();
      inp_PollMouse();
      inp_Update();
      d2_HandleMouse();
      for (int g : st.groups) d2_UpdateRadioGroup(g);
      if (sound && d2_ClickSound && !sb_FindEntry(nullptr, d2_ClickSound))
        std::fflush(stdout), std::fprintf(stderr, "uiscript: frame %d: no sample \"%s\" in the loaded banks\n", frame, d2_ClickSound);
      PrintFrame(frame, st);
    }
  }
  const std::vector<int> list = Inputs();
  for (size_t i = 0; i < list.size(); ++i) {
    const d2_input_t* in = InputRecord(list[i]);
    std::printf("input %zu handle=%d value=%d text=\"%s\"\n", i + 1, list[i], in ? in->value : 0,
                in ? term_Text(in->text).c_str() : "");
  }
  return 0;
}

// Sound on the dummy output when there is no other, with the sample banks.
bool OpenSound(const std::string& data) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  sfx_Startup();  // sb_Init tells whether an output opened
  if (sb_Init(10000000, 48, 2, 16, 44100) != 0) return false;
  sb_SetSoundPath((data + "/game/sfx/").c_str());
  if (!sb_LoadSampleBank("system.sbf", 1)) {
    std::fprintf(stderr, "uiscript: no sample bank system.sbf\n");
    return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: uiscript [--data DIR] SCRIPT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = DefaultGameData(), script;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--data" && i + 1 < argc)
      data = argv[++i];
    else if (a.size() > 1 && a[0] == '-')
      return Usage();
    else if (script.empty())
      script = a;
    else
      return Usage();
  }
  if (script.empty()) return Usage();

  std::vector<ui_Step> steps;
  std::string why;
  if (!ui_LoadScript(script.c_str(), kSetupOps, std::size(kSetupOps), &steps, &why)) {
    std::fprintf(stderr, "uiscript: %s: %s\n", script.c_str(), why.c_str());
    return 1;
  }

  err_Open(NoExit, nullptr, nullptr, 0);
  m_init(48000);
  int code = 1;
  const std::string gfx = data + "/gfx/";
  if (!vfs_init(gfx.c_str(), 0)) {
    std::fprintf(stderr, "uiscript: no graphics folder %s\n", gfx.c_str());
  } else {
    txt_SetLanguage("german");
    txt_loadTextFile("system");  // titles stay empty without it
    if (!pl_WindowCreate("uiscript", kScreenW, kScreenH, 0)) {
      std::fprintf(stderr, "uiscript: no window\n");
    } else {
      if (!dd_EnumAdapters(kScreenW, kScreenH, 1) || !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
        std::fprintf(stderr, "uiscript: no display device\n");
      } else {
        dd_FreeAdapters();
        const std::string game = data + "/game/";
        if (!d2_Open(pl_WindowHandle(), kScreenW, kScreenH, game.c_str(), "zarne.gfx")) {
          std::fprintf(stderr, "uiscript: the 2D layer did not open on %szarne.gfx\n", game.c_str());
        } else if (!inp_Open(nullptr, nullptr, INP_SHARED_MOUSE)) {
          std::fprintf(stderr, "uiscript: no input devices\n");
        } else {
          inp_SetMouseSpeed(0);
          inp_state.minx = inp_state.miny = 0;
          inp_state.maxx = kScreenW - 1;
          inp_state.maxy = kScreenH - 1;
          // The input state shows the pointer's start position from here on.
          inp_PollMouse();
          inp_Update();
          d2_ResetInputState();
          const bool sound = OpenSound(data);
          if (!sound) std::fprintf(stderr, "uiscript: sound is off (the click names are still printed)\n");
          code = RunScript(steps, sound);
          if (sound) sb_Exit();
          sfx_Shutdown();
          inp_Close();
        }
        d2_ResetInputState();
        d2_Close();
        dd_Close();
      }
      pl_WindowDestroy();
    }
    txt_FreeTextFiles();
    vfs_exit(0);
  }
  m_shutdown();
  err_Close();
  return code;
}
