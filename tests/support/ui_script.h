// Scripts of interface input for tools and program harnesses: one step a
// line, read and checked as a whole (a bad line is refused with its number),
// then fed frame by frame as device events through pl_input's injection, so
// that the input unit makes of them what it makes of a real mouse and
// keyboard.
//
// Input steps (each runs the frames given; a frame is one 14 ms tick):
//   move X Y            pointer to (X, Y)                          1 frame
//   moveby DX DY        pointer moved by (DX, DY)                  1 frame
//   press [right]       button down                                1 frame
//   release [right]     button up                                  1 frame
//   click [right]       press, then release                        2 frames
//   hold N / wait N     nothing new for N frames (N >= 1)          N frames
//   wheel N             N notches, positive away from the user     1 frame
//   key NAME...         each key pressed and released              1 frame a key
//   keydown NAME        key held down (e.g. Shift)                 1 frame
//   keyup NAME          key released                               1 frame
//   type TEXT           each character as its key, with Shift held through
//                       that frame where needed               1 frame a character
// Key names: Escape, Backspace, Tab, Return, Space, Shift, RShift, Ctrl,
// Alt, Up, Down, Left, Right, F1 .. F12, a single letter or digit, or a
// scan code as a number. '#' starts a comment; empty lines are skipped.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct ui_Step {
  int line = 0;                   // 1-based line of the script
  std::string op;
  std::vector<std::string> args;
};

// Shape of an op: argument count range and which arguments (bit i for
// argument i) must be whole numbers. max_args -1: any number.
struct ui_OpSpec {
  const char* name;
  int min_args, max_args;
  unsigned numeric;
};

// Reads a script. extra: the caller's own ops (set-up commands), checked by
// shape only. false with "line N: reason" in error.
bool ui_ParseScript(const std::string& text, const ui_OpSpec* extra, size_t extra_count, std::vector<ui_Step>* out,
                    std::string* error);
bool ui_LoadScript(const char* path, const ui_OpSpec* extra, size_t extra_count, std::vector<ui_Step>* out,
                   std::string* error);

// Whether the step is one of the input steps above.
bool ui_IsInputOp(const ui_Step& step);
// Number of frames an input step runs (0 for other steps).
int ui_StepFrames(const ui_Step& step);
// Injects what frame `frame` (0 .. ui_StepFrames - 1) of an input step sends;
// px, py: the pointer position the input unit shows now.
void ui_InjectFrame(const ui_Step& step, int frame, int px, int py);

// Scan code of a key name, 0 when unknown.
int ui_KeyCode(const std::string& name);
// Whole number in text; false when it is none.
bool ui_Number(const std::string& text, long* out);
