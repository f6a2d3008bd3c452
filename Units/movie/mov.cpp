// Movie player over the movie layer.
#include "mov.h"

#include <cstdint>
#include <iterator>
#include <list>
#include <string>

#include "pl_file.h"
#include "pl_movie.h"

namespace {

// One record per open movie. Records live in a std::list, so a Movie* stays valid while other
// movies come and go, and dangles only once its own record is erased.
struct Movie {
  std::string file;
  void* window;
  unsigned flags;
  int id;
  pl_Movie* graph;
};

std::list<Movie> g_movies;
bool g_open = false;
int g_next_id = MOV_FIRST_ID;
mov_NotifyFunc g_notify = nullptr;

Movie* FindId(int id) {
  for (Movie& m : g_movies)
    if (m.id == id) return &m;
  return nullptr;
}

// Matches only movies that own their window: WindowProc is installed on those alone, and a
// caller's window must not select a movie here.
Movie* FindWindow(void* window) {
  for (Movie& m : g_movies)
    if ((m.flags & MOV_OWNWINDOW) && m.window == window) return &m;
  return nullptr;
}

// Unlinks and frees the record; returns its own window (null when none).
void* Unlink(Movie* m) {
  // Window and graph are copied out first, because m dangles once its list entry is erased.
  void* own = (m->flags & MOV_OWNWINDOW) ? m->window : nullptr;
  pl_Movie* graph = m->graph;
  for (auto it = g_movies.begin(); it != g_movies.end(); ++it)
    if (&*it == m) {
      g_movies.erase(it);
      break;
    }
  pl_MovieRelease(graph);
  return own;
}

// Graph events of a movie in its own window: taken until none is left or the
// movie completed or paused; completion closes the movie and its window.
void OwnNotify(void*, intptr_t param) {
  // The notify parameter is the id, not a pointer, so an event that comes after the movie was
  // closed finds no record and is dropped.
  Movie* m = FindId(static_cast<int>(param));
  if (!m) return;
  int code;
  while (pl_MovieGetEvent(m->graph, &code)) {
    if (code == PL_MOVIE_EC_COMPLETE) {
      // The record goes before the window, so a destroy message for that window finds no movie and
      // the graph is not released twice. The graph is gone now, so the loop must not go on.
      void* window = Unlink(m);
      pl_MovieDestroyWindow(window);
      return;
    }
    if (code == PL_MOVIE_EC_PAUSED) return;
  }
}

void CallerNotify(void* window, intptr_t param) {
  if (g_notify) g_notify(window, static_cast<int>(param));
}

void WindowProc(void* window, int message, intptr_t param, void*) {
  if (message == PL_MOVIE_WM_DESTROY) {
    // Dropping the record is also what ends the wait in mov_PlayMovie, whose FindId then returns
    // null.
    if (Movie* m = FindWindow(window)) Unlink(m);
  } else if (message == PL_MOVIE_WM_KEYDOWN && (param == PL_MOVIE_KEY_SPACE || param == PL_MOVIE_KEY_ESCAPE)) {
    if (Movie* m = FindWindow(window)) {
      pl_MovieStop(m->graph);
      Unlink(m);
    }
    pl_MovieDestroyWindow(window);
  }
}

void Place(pl_Movie* graph, void* window, int x, int y, int width, int height, unsigned flags) {
  int cw = 0, ch = 0, vw = 0, vh = 0;
  pl_MovieClientSize(window, &cw, &ch);
  pl_MovieVideoSize(graph, &vw, &vh);
  // Without a usable video size the ratio becomes 1:1, which keeps the divisions by vw below from
  // dividing by zero.
  if (vw <= 0 || vh <= 0) vw = vh = 1;
  if (flags & MOV_CLIENTAREA) {
    x = 0;
    y = 0;
    width = cw;
    height = ch;
    if (flags & MOV_KEEPASPECT) {
      // The product is formed in 64 bits so it can't overflow. A 1024x768 client area and a
      // 640x360 video give height 576 and y 96; a video taller in shape than the window gets a
      // negative y.
      height = static_cast<int>(static_cast<int64_t>(cw) * vh / vw);
      y = (ch - height) / 2;
    }
  } else if (width > 0 && height > 0) {
    if (flags & MOV_KEEPASPECT) height = static_cast<int>(static_cast<int64_t>(width) * vh / vw);
    if (flags & MOV_CENTER) {
      x = (cw - width) / 2;
      y = (ch - height) / 2;
    }
  } else {
    // With no explicit size the video keeps its own size and is always centred; the x and y passed
    // in are ignored.
    width = vw;
    height = vh;
    x = (cw - width) / 2;
    y = (ch - height) / 2;
  }
  pl_MovieSetPosition(graph, x, y, width, height);
}

}  // namespace

int mov_Open(void) {
  g_open = true;
  g_next_id = MOV_FIRST_ID;
  return 1;
}

// Each pass takes the id of the current front record, since closing that movie erases it.
void mov_Close(void) {
  while (!g_movies.empty()) mov_CloseMovie(g_movies.front().id);
  g_open = false;
}

int mov_OpenMovie(const char* file, void* window, void* instance, int x, int y, int width, int height,
                  unsigned flags) {
  (void)instance;
  if (!g_open || !file) return 0;
  char real[1024];
  if (!pl_RealPath(file, real, sizeof(real)) || pl_FileSize(real) < 0 || pl_IsDir(real)) return 0;
  // If a caller could pass this bit in, closing the movie would destroy the caller's window.
  flags &= ~static_cast<unsigned>(MOV_OWNWINDOW);  // the player's own mark
  if (window && !pl_MovieIsWindow(window)) return 0;

  // The file is decoded first, so that a file that is no movie opens no window.
  pl_Movie* graph = pl_MovieRender(real);
  if (!graph) return 0;
  if (!window) {
    unsigned style = (flags & MOV_FULLSCREEN) ? static_cast<unsigned>(PL_MOVIE_WND_FULLSCREEN) : 0u;
    window = pl_MovieCreateWindow(style, WindowProc, nullptr);
    if (!window) {
      pl_MovieRelease(graph);
      return 0;
    }
    flags |= MOV_OWNWINDOW;
  }
  if (!pl_MovieSetOwner(graph, window)) {
    pl_MovieRelease(graph);
    if (flags & MOV_OWNWINDOW) pl_MovieDestroyWindow(window);
    return 0;
  }
  Place(graph, window, x, y, width, height, flags);

  int id = g_next_id++;
  // The record is listed before notification is switched on, so OwnNotify can find the id.
  g_movies.push_back({file, window, flags, id, graph});
  if (flags & MOV_NOTIFY) {
    if (flags & MOV_OWNWINDOW)
      pl_MovieSetNotify(graph, OwnNotify, nullptr, id);
    else
      pl_MovieSetNotify(graph, CallerNotify, window, id);
  }
  return id;
}

int mov_PlayMovie(int id) {
  Movie* m = FindId(id);
  if (!m || !pl_MovieRun(m->graph)) return 0;
  // Kept in a local because m may be freed while the window is pumped; for the same reason the
  // loop looks the id up afresh on each pass.
  void* window = m->window;
  pl_MovieShowWindow(window);
  if (!(m->flags & MOV_OWNWINDOW)) return 1;
  while (FindId(id) && pl_MovieIsWindow(window)) pl_MoviePumpWindow(window, 100);
  return 1;
}

int mov_CloseMovie(int id) {
  Movie* m = FindId(id);
  if (!m) return 0;
  // An own window goes with its movie: nothing else would ever close it.
  void* own = Unlink(m);
  if (own) pl_MovieDestroyWindow(own);
  return 1;
}

void mov_SetNotifyFunc(mov_NotifyFunc func) { g_notify = func; }
