// Movie player: ".mpg" files in a window of the caller or in a window of the
// player's own. Several movies can be open at once; each has an id.
#pragma once

// Flags of mov_OpenMovie.
enum : unsigned {
  MOV_CENTER = 0x01,      // centre the movie rectangle in the client area (with an explicit size)
  MOV_CLIENTAREA = 0x02,  // the window's whole client area is the movie rectangle
  MOV_KEEPASPECT = 0x04,  // keep the video's aspect ratio: the height follows from the width
  MOV_NOTIFY = 0x08,      // report the movie's events (the end of the movie closes it)
  MOV_FULLSCREEN = 0x80,  // without a window: an own full-screen window, mouse cursor hidden
  MOV_OWNWINDOW = 0x100,  // set by the player: the movie has its own window
};

// First id after mov_Open.
enum { MOV_FIRST_ID = 666 };

int mov_Open(void);   // 1
void mov_Close(void);  // closes every open movie
// file: a real path (not in the file tree). window: an SDL window of the
// caller or null for an own window. instance is not used. Returns the movie
// id, 0 on failure (no window is left open then).
int mov_OpenMovie(const char* file, void* window, void* instance, int x, int y, int width, int height,
                  unsigned flags);
// Starts the movie. In its own window: plays until the window is closed (end
// of the movie with MOV_NOTIFY, Space, Escape, or the window's close button)
// and returns 1. In a caller's window: returns 1 at once; the caller's message
// pump keeps it going (pl_MoviePump). 0 for an unknown id or a failed start.
int mov_PlayMovie(int id);
int mov_CloseMovie(int id);  // 1 when the movie was open

// A movie in a caller's window with MOV_NOTIFY calls this with the window and
// the id whenever it has an event, in place of a window message.
using mov_NotifyFunc = void (*)(void* window, int id);
void mov_SetNotifyFunc(mov_NotifyFunc func);
