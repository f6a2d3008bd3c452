// Movie layer: plays movie files (decoded with libavformat/libavcodec) in an
// SDL window, with the sound on an SDL audio device (silent when none opens).
//
// Two halves, as the movie player uses them:
// - movie windows: SDL windows of the player's own, with a window procedure
//   that receives their key and destroy messages;
// - movies: a decoded file drawn into the rectangle of an owner window (the
//   player's own window or an SDL window of the caller), with run, pause,
//   stop and an event queue that reports completion and pauses.
// SDL has no child windows: the movie rectangle is a rectangle of the owner
// window's drawing area; outside it the window is black while the movie plays.
// Everything runs on the main thread: the pumps below decode, draw and
// deliver messages; a caller that plays a movie in a window of its own calls
// pl_MoviePump from its message pump.
#pragma once
#include <cstdint>

// Window handles are SDL_Window pointers.

// Graph events.
enum { PL_MOVIE_EC_COMPLETE = 1, PL_MOVIE_EC_PAUSED = 14 };

// ---------------------------------------------------------------------------
// Movie windows

enum : unsigned {
  PL_MOVIE_WND_FULLSCREEN = 0x1,  // topmost borderless full-screen window, mouse cursor hidden
                                  // (else a topmost window of default size with a frame)
};
// Messages to the window procedure.
enum {
  PL_MOVIE_WM_DESTROY = 1,  // the window is being destroyed (still valid during the call)
  PL_MOVIE_WM_KEYDOWN = 2,  // param: PL_MOVIE_KEY_SPACE or PL_MOVIE_KEY_ESCAPE
};
enum { PL_MOVIE_KEY_SPACE = 0x20, PL_MOVIE_KEY_ESCAPE = 0x1B };
using pl_MovieWndProc = void (*)(void* window, int message, intptr_t param, void* user);

// Creates and shows a movie window; null on failure. A request to close the
// window (its frame's close button) destroys it.
void* pl_MovieCreateWindow(unsigned style, pl_MovieWndProc proc, void* user);
// Sends PL_MOVIE_WM_DESTROY, detaches any movie still drawing into it and
// destroys it. Windows that are not movie windows are left alone.
void pl_MovieDestroyWindow(void* window);
// 1 when the handle is a live SDL window (a movie window or any other);
// the handle is never dereferenced to find out.
int pl_MovieIsWindow(void* window);
// Size of the drawing area in window coordinates; 0 when it is not a window.
int pl_MovieClientSize(void* window, int* width, int* height);
// Shows the window and brings it to the top.
void pl_MovieShowWindow(void* window);

// One pass: gathers the system's events, takes those of movie windows out of
// the event queue, decodes and draws every running movie, then delivers the
// window messages and the movies' notifications. While a window is pumped
// here, key presses that name no window (no window has the keyboard focus, as
// under a headless driver) count as that window's. When nothing was
// waiting for the window, sleeps until the next picture is due, at most
// max_wait_ms. Returns the number of messages delivered to the window.
int pl_MoviePumpWindow(void* window, int max_wait_ms);
// The same pass without a window of its own and without sleeping.
void pl_MoviePump(void);

// ---------------------------------------------------------------------------
// Movies

struct pl_Movie;

// Opens a movie file (a real path, used as given) and decodes its first
// picture; the sound device is opened paused. Null when the file cannot be
// read, is neither an MPEG program stream nor bare MPEG video, or holds no
// picture stream that decodes.
pl_Movie* pl_MovieRender(const char* path);
void pl_MovieRelease(pl_Movie* movie);  // stops it and frees everything; null is ignored
int pl_MovieVideoSize(const pl_Movie* movie, int* width, int* height);  // 1 on success
// Draws the movie into this window from now on (null detaches); 1 on success.
int pl_MovieSetOwner(pl_Movie* movie, void* window);
// The movie rectangle in the owner's drawing area (default: the video's size at 0, 0).
int pl_MovieSetPosition(pl_Movie* movie, int x, int y, int width, int height);
// After an event is queued, the next pump calls func(user, param) once.
using pl_MovieNotify = void (*)(void* user, intptr_t param);
void pl_MovieSetNotify(pl_Movie* movie, pl_MovieNotify func, void* user, intptr_t param);
int pl_MovieRun(pl_Movie* movie);    // 1 on success; resumes a paused movie
int pl_MoviePause(pl_Movie* movie);  // 1 on success; queues PL_MOVIE_EC_PAUSED
int pl_MovieStop(pl_Movie* movie);   // 1 on success; the sound still queued is dropped
// Takes the oldest queued event: 1 and its code, 0 when none is left.
int pl_MovieGetEvent(pl_Movie* movie, int* code);
// Pictures drawn so far (for tests and the viewer).
int pl_MovieFramesShown(const pl_Movie* movie);
