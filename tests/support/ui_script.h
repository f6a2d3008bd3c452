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
//   click X Y           pointer to (X, Y), press, then release     3 frames
//   rclick [X Y]        the same with the right button    2 frames (3 with X Y)
//   hold N / wait N /   nothing new for N frames (N >= 1)          N frames
//   frames N
//   wheel N             N notches, positive away from the user     1 frame
//   key NAME...         each key pressed and released              1 frame a key
//   keydown NAME        key held down (e.g. Shift)                 1 frame
//   keyup NAME          key released                               1 frame
//   type TEXT           each character as its key, with Shift held through
//                       that frame where needed               1 frame a character
// Key names: Escape, Backspace, Tab, Return, Space, Shift, RShift, Ctrl,
// Alt, Up, Down, Left, Right, F1 .. F12, a single letter (either case: the
// key of that letter on the German layout, pressed without Shift) or digit,
// or a scan code as a number (decimal from 10, or hexadecimal as 0x01 .. 0xFF).
// '#' starts a comment; empty lines are skipped.
//
// Program steps (a player that drives a whole program, see ui_Player below),
// which take no frame of their own and run before the next input step; the
// program steps after a capture wait for the frame it takes:
//   ticks N             N ticks of the time base at once (N >= 1)
//   focus 0|1           the window loses (0) or gains (1) the focus
//   capture FILE        the next frame drawn, as a PNG picture
//   camera X Y Z PITCH YAW
//                       the town view's camera at (X, Y, Z), pitched and
//                       turned by the angles in degrees (decimals allowed)
//   close               the window is asked to close (so is the end of the script)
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

// The program steps, as extra ops for ui_ParseScript.
extern const ui_OpSpec ui_ProgramOps[];
extern const size_t ui_ProgramOpCount;
// Input and program steps, with the program steps' own checks.
bool ui_ParseProgramScript(const std::string& text, std::vector<ui_Step>* out, std::string* error);
bool ui_LoadProgramScript(const char* path, std::vector<ui_Step>* out, std::string* error);

// The camera step's position and angles (in radians); false for another step.
bool ui_CameraStep(const ui_Step& step, float pos[3], float* pitch, float* yaw);

// Whether the step is one of the input steps above.
bool ui_IsInputOp(const ui_Step& step);
// Number of frames an input step runs (0 for other steps).
int ui_StepFrames(const ui_Step& step);
// Injects what frame `frame` (0 .. ui_StepFrames - 1) of an input step sends;
// px, py: the pointer position the input unit shows now.
void ui_InjectFrame(const ui_Step& step, int frame, int px, int py);
// How ui_InjectFrame sends: PL_INJECT_DIRECT (the default) or PL_INJECT_QUEUE
// (onto the system's queue, taken by the program's own message pump).
void ui_SetInjectMode(int mode);

// Plays a program script frame by frame from the program's frame hooks. The
// input hook steps a time base opened by hand one tick a frame, runs the
// program steps that are due and queues the frame's input events; the
// present hook writes a capture. Window focus and close go to the main window.
struct ui_Player;
ui_Player* ui_PlayerCreate(const std::vector<ui_Step>& steps);
void ui_PlayerDestroy(ui_Player* player);
void ui_PlayerInputHook(void* player);
void ui_PlayerPresentHook(void* player);
// What places the camera for the camera step; without one the step is
// reported on stderr and does nothing.
void ui_PlayerSetCamera(ui_Player* player, void (*place)(const float pos[3], float pitch, float yaw));
int ui_PlayerFrames(const ui_Player* player);     // frames seen so far
bool ui_PlayerClosed(const ui_Player* player);    // the close was sent
int ui_PlayerCaptures(const ui_Player* player);   // pictures written
const char* ui_PlayerLastCapture(const ui_Player* player);  // the last picture written, "" before one

// Scan code of a key name, 0 when unknown.
int ui_KeyCode(const std::string& name);
// Whole number in text; false when it is none.
bool ui_Number(const std::string& text, long* out);
