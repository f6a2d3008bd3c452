// Movie player: playing to the end in an own window, stopping by key or by
// the close button, placement in a caller's window (checked by pixels),
// graph events, files that are missing, not movies, cut short or lists naming
// other movies, and ids.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mov.h"
#include "pl_movie.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// Makes a movie with the movie writer; 1 s of 160 x 120 pictures and a tone.
std::string MakeMovie(const std::string& name, const std::string& args = "") {
  std::string cmd = zt_Tool("mkmovie") + " " + args + " " + name;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_GT(fs::file_size(name), 1000u);
  return name;
}

void WriteFile(const std::string& name, const std::string& data) {
  std::ofstream(name, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<SDL_Window*> Windows() {
  std::vector<SDL_Window*> out;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return out;
  for (Uint32 id = 1; id < 4096; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) out.push_back(w);
  return out;
}

// Ends the test program when a playing movie never returns.
class Watchdog {
 public:
  explicit Watchdog(int seconds) : thread_([this, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "movie did not end\n");
        std::_Exit(3);
      }
    }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

void PushKey(Uint32 type, SDL_Keycode key, Uint32 window_id) {
  SDL_Event e{};
  e.type = type;
  e.key.windowID = window_id;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = key == SDLK_SPACE ? SDL_SCANCODE_SPACE : SDL_SCANCODE_ESCAPE;
  SDL_PushEvent(&e);
}

void PushClose(Uint32 window_id) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window_id;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
}

class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Window surfaces in plain memory: SDL would otherwise back them with a
    // GL renderer, and the GL driver's allocations outlive the program.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    movie_ = MakeMovie("movie.mpg");
  }
  void TearDown() override {
    mov_Close();
    mov_SetNotifyFunc(nullptr);
    EXPECT_TRUE(Windows().empty());
  }
  std::string movie_;
};

TEST_F(MovieTest, PlaysToTheEndInOwnFullScreenWindows) {
  ASSERT_EQ(mov_Open(), 1);
  Watchdog dog(60);
  // As the intro does: one movie after the other, each in its own window.
  for (int i = 0; i < 2; ++i) {
    int id = mov_OpenMovie(movie_.c_str(), nullptr, nullptr, 10, 10, 220, 220, MOV_NOTIFY | MOV_FULLSCREEN | MOV_CLIENTAREA);
    ASSERT_EQ(id, MOV_FIRST_ID + i);
    ASSERT_EQ(Windows().size(), 1u);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_EQ(mov_PlayMovie(id), 1);
    // The end of the movie closed it and its window.
    EXPECT_EQ(mov_CloseMovie(id), 0);
    EXPECT_EQ(mov_PlayMovie(id), 0);
    EXPECT_TRUE(Windows().empty());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  }
}

// Without MOV_NOTIFY the end of the movie does not close the window: only a
// key or the close button ends the play, so each case proves its own way out.
TEST_F(MovieTest, KeysAndCloseButtonStopAnOwnWindowMovie) {
  enum Way { KEY_NO_WINDOW, KEY_TO_WINDOW, CLOSE_BUTTON };
  struct Case {
    const char* what;
    Way way;
    SDL_Keycode key;
    bool while_playing;  // pushed by another thread during the play, else before it
  } cases[] = {
      {"escape naming no window, queued before the play", KEY_NO_WINDOW, SDLK_ESCAPE, false},
      {"space to the movie window during the play", KEY_TO_WINDOW, SDLK_SPACE, true},
      {"escape to the movie window during the play", KEY_TO_WINDOW, SDLK_ESCAPE, true},
      {"close button during the play", CLOSE_BUTTON, 0, true},
  };
  // Held as the game's own window holds it, so the event queue outlives the movie window.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mov_Open(), 1);
    int id = mov_OpenMovie(movie_.c_str(), nullptr, nullptr, 0, 0, 0, 0, MOV_FULLSCREEN);
    ASSERT_EQ(id, MOV_FIRST_ID);
    std::vector<SDL_Window*> wins = Windows();
    ASSERT_EQ(wins.size(), 1u);
    Uint32 win_id = SDL_GetWindowID(wins[0]);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // Another key first: it does not stop the movie.
    PushKey(SDL_KEYDOWN, SDLK_a, win_id);
    auto push = [&] {
      if (c.way == CLOSE_BUTTON) {
        PushClose(win_id);
        return;
      }
      Uint32 to = c.way == KEY_TO_WINDOW ? win_id : 0;
      PushKey(SDL_KEYDOWN, c.key, to);
      PushKey(SDL_KEYUP, c.key, to);
    };
    Watchdog dog(30);
    std::thread pusher;
    if (c.while_playing)
      pusher = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        push();
      });
    else
      push();
    EXPECT_EQ(mov_PlayMovie(id), 1);
    if (pusher.joinable()) pusher.join();
    EXPECT_EQ(mov_CloseMovie(id), 0);  // freed
    EXPECT_TRUE(Windows().empty());
    if (c.way != CLOSE_BUTTON) {
      // The window took the key press; the release stays for whoever keeps key state.
      SDL_Event e;
      EXPECT_EQ(SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 0);
      EXPECT_EQ(SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_KEYUP, SDL_KEYUP), 1);
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    mov_Close();
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

struct Notified {
  void* window = nullptr;
  int id = 0;
  int calls = 0;
} g_notified;

void Notify(void* window, int id) {
  g_notified.window = window;
  g_notified.id = id;
  ++g_notified.calls;
}

Uint32 Pixel(SDL_Renderer* r, int x, int y) {
  SDL_Rect at{x, y, 1, 1};
  Uint32 px = 0;
  if (SDL_RenderReadPixels(r, &at, SDL_PIXELFORMAT_ARGB8888, &px, 4) != 0) return 0xDEAD;
  return px & 0xFFFFFF;
}
bool Lit(Uint32 px) { return ((px >> 16) & 0xFF) > 40 || ((px >> 8) & 0xFF) > 40 || (px & 0xFF) > 40; }

// The movie rectangle in a caller's window, by the placement flags (video 160 x 120).
TEST_F(MovieTest, PlacementInCallersWindow) {
  struct Case {
    const char* what;
    int ww, wh;  // window
    int x, y, w, h;
    unsigned flags;
    SDL_Rect expect;
  } cases[] = {
      {"no size: the video's size, centred", 320, 240, 0, 0, 0, 0, 0, {80, 60, 160, 120}},
      {"client area", 320, 240, 5, 5, 50, 50, MOV_CLIENTAREA, {0, 0, 320, 240}},
      {"client area, aspect kept, centred vertically", 320, 320, 0, 0, 0, 0, MOV_CLIENTAREA | MOV_KEEPASPECT,
       {0, 40, 320, 240}},
      {"given rectangle", 320, 240, 10, 20, 100, 50, 0, {10, 20, 100, 50}},
      {"given rectangle, aspect kept", 320, 240, 10, 20, 100, 50, MOV_KEEPASPECT, {10, 20, 100, 75}},
      {"given size, centred", 320, 240, 10, 20, 100, 50, MOV_CENTER, {110, 95, 100, 50}},
      {"given size, aspect kept, centred", 320, 240, 10, 20, 100, 50, MOV_CENTER | MOV_KEEPASPECT,
       {110, 82, 100, 75}},
  };
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
  mov_SetNotifyFunc(Notify);
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mov_Open(), 1);
    SDL_Window* win = SDL_CreateWindow("caller", 0, 0, c.ww, c.wh, SDL_WINDOW_HIDDEN);
    ASSERT_NE(win, nullptr);
    g_notified = {};
    int id = mov_OpenMovie(movie_.c_str(), win, nullptr, c.x, c.y, c.w, c.h, c.flags | MOV_NOTIFY);
    ASSERT_EQ(id, MOV_FIRST_ID);
    EXPECT_EQ(Windows().size(), 1u);  // no window of its own
    EXPECT_EQ(mov_PlayMovie(id), 1);  // at once
    SDL_Renderer* r = SDL_GetRenderer(win);
    ASSERT_NE(r, nullptr);
    const SDL_Rect& e = c.expect;
    bool checked = false;
    Watchdog dog(30);
    // The first movie plays to its end; the others stop once their picture is checked.
    while (first ? g_notified.calls == 0 : !checked) {
      pl_MoviePump();
      if (!checked && Lit(Pixel(r, e.x + e.w / 2, e.y + e.h / 2))) {
        checked = true;
        EXPECT_TRUE(Lit(Pixel(r, e.x + 2, e.y + 2)));
        EXPECT_TRUE(Lit(Pixel(r, e.x + e.w - 3, e.y + e.h - 3)));
        if (e.x >= 3) { EXPECT_EQ(Pixel(r, e.x - 3, e.y + e.h / 2), 0u); }
        if (e.x + e.w + 2 < c.ww) { EXPECT_EQ(Pixel(r, e.x + e.w + 2, e.y + e.h / 2), 0u); }
        if (e.y >= 3) { EXPECT_EQ(Pixel(r, e.x + e.w / 2, e.y - 3), 0u); }
        if (e.y + e.h + 2 < c.wh) { EXPECT_EQ(Pixel(r, e.x + e.w / 2, e.y + e.h + 2), 0u); }
      }
      SDL_Delay(5);
    }
    EXPECT_TRUE(checked);
    if (first) {
      EXPECT_EQ(g_notified.window, win);
      EXPECT_EQ(g_notified.id, id);
    }
    first = false;
    // The caller's window stays; the caller closes the movie.
    EXPECT_EQ(mov_CloseMovie(id), 1);
    EXPECT_EQ(mov_CloseMovie(id), 0);
    EXPECT_EQ(SDL_GetRenderer(win), nullptr);  // the player's renderer went with it
    SDL_DestroyWindow(win);
    mov_Close();
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The layer's graph events: pause, then completion, each notified once.
TEST_F(MovieTest, GraphEventsWithoutAWindow) {
  pl_Movie* m = pl_MovieRender(movie_.c_str());
  ASSERT_NE(m, nullptr);
  int w = 0, h = 0;
  EXPECT_EQ(pl_MovieVideoSize(m, &w, &h), 1);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  static int calls;
  calls = 0;
  pl_MovieSetNotify(m, [](void*, intptr_t param) { calls += param == 42; }, nullptr, 42);
  int code = 0;
  EXPECT_EQ(pl_MovieGetEvent(m, &code), 0);
  ASSERT_EQ(pl_MovieRun(m), 1);
  pl_MoviePump();
  ASSERT_EQ(pl_MoviePause(m), 1);
  EXPECT_EQ(calls, 0);  // delivered by the pump
  pl_MoviePump();
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(pl_MovieGetEvent(m, &code), 1);
  EXPECT_EQ(code, PL_MOVIE_EC_PAUSED);
  ASSERT_EQ(pl_MovieRun(m), 1);
  {
    Watchdog dog(30);
    while (calls < 2) {
      pl_MoviePump();
      SDL_Delay(5);
    }
  }
  ASSERT_EQ(pl_MovieGetEvent(m, &code), 1);
  EXPECT_EQ(code, PL_MOVIE_EC_COMPLETE);
  EXPECT_EQ(pl_MovieGetEvent(m, &code), 0);
  EXPECT_GT(pl_MovieFramesShown(m), 0);
  EXPECT_LE(pl_MovieFramesShown(m), 25);
  pl_MovieRelease(m);
}

// Files that are missing or no movie: 0, no window, and no id used up.
TEST_F(MovieTest, MissingAndNonMovieFilesOpenNoWindow) {
  fs::create_directory("folder.mpg");
  WriteFile("empty.mpg", "");
  WriteFile("text.mpg", "This is not a movie.\r\n");
  WriteFile("zeros.mpg", std::string(65536, '\0'));
  std::string noise(65536, '\0');
  uint32_t seed = 12345;
  for (char& ch : noise) {
    seed = seed * 1103515245u + 12345u;
    ch = static_cast<char>(seed >> 24);
  }
  WriteFile("noise.mpg", noise);
  // A program stream that only holds sound: no picture to show.
  MakeMovie("sound.mpg", "-v");
  // The first bytes of a movie, before any picture.
  WriteFile("header.mpg", ReadFile(movie_).substr(0, 40));

  ASSERT_EQ(mov_Open(), 1);
  const char* files[] = {"missing.mpg", "folder.mpg", "empty.mpg", "text.mpg", "zeros.mpg", "noise.mpg", "sound.mpg",
                         "header.mpg"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    EXPECT_EQ(mov_OpenMovie(f, nullptr, nullptr, 0, 0, 0, 0, MOV_NOTIFY | MOV_FULLSCREEN | MOV_CLIENTAREA), 0);
    EXPECT_EQ(mov_OpenMovie(f, nullptr, nullptr, 10, 10, 220, 220, 0), 0);
    EXPECT_TRUE(Windows().empty());
  }
  // A handle that is not a window.
  int not_a_window = 0;
  EXPECT_EQ(mov_OpenMovie(movie_.c_str(), &not_a_window, nullptr, 0, 0, 0, 0, 0), 0);
  EXPECT_TRUE(Windows().empty());
  EXPECT_EQ(mov_PlayMovie(MOV_FIRST_ID), 0);
  EXPECT_EQ(mov_CloseMovie(MOV_FIRST_ID), 0);

  int id = mov_OpenMovie(movie_.c_str(), nullptr, nullptr, 0, 0, 0, 0, MOV_FULLSCREEN);
  EXPECT_EQ(id, MOV_FIRST_ID);
}

// The pictures of an MPEG-1 program stream as bare MPEG video: the payloads
// of its video packets, one after the other.
std::string VideoOnly(const std::string& ps) {
  std::string out;
  auto at = [&](size_t i) { return static_cast<unsigned char>(ps[i]); };
  size_t i = 0;
  while (i + 6 <= ps.size() && ps.compare(i, 3, std::string("\0\0\1", 3)) == 0) {
    unsigned code = at(i + 3);
    if (code == 0xBA) {  // pack header
      i += 12;
      continue;
    }
    if (code == 0xB9) break;  // end of stream
    size_t len = static_cast<size_t>(at(i + 4)) << 8 | at(i + 5);
    size_t body = i + 6, end = std::min(body + len, ps.size());
    if (code == 0xE0) {
      size_t j = body;
      while (j < end && at(j) == 0xFF) ++j;            // stuffing
      if (j < end && (at(j) >> 6) == 1) j += 2;        // buffer size
      if (j < end) j += (at(j) >> 4) == 3 ? 10 : (at(j) >> 4) == 2 ? 5 : 1;  // time stamps
      if (j < end) out.append(ps, j, end - j);
    }
    i = body + len;
  }
  return out;
}

// Files that only name other files (playlists, concatenation lists) are no
// movies, even when what they name is one: refused like any other non-movie.
TEST_F(MovieTest, ListsNamingOtherMoviesAreRefused) {
  std::string video = VideoOnly(ReadFile(movie_));
  ASSERT_EQ(video.compare(0, 4, std::string("\0\0\1\xB3", 4)), 0);  // a sequence header first
  WriteFile("video.mpg", video);
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"concat.mpg", "ffconcat version 1.0\nfile movie.mpg\n"},
      {"concat.ffconcat", "ffconcat version 1.0\nfile 'video.mpg'\nfile 'movie.mpg'\n"},
      {"list.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nmovie.mpg\n#EXT-X-ENDLIST\n"},
      {"list.mpg", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\nvideo.mpg\n#EXT-X-ENDLIST\n"},
  };
  ASSERT_EQ(mov_Open(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, c.text);
    pl_Movie* m = pl_MovieRender(c.name);
    EXPECT_EQ(m, nullptr);
    pl_MovieRelease(m);
    int id = mov_OpenMovie(c.name, nullptr, nullptr, 0, 0, 0, 0, MOV_NOTIFY | MOV_FULLSCREEN | MOV_CLIENTAREA);
    EXPECT_EQ(id, 0);
    if (id) mov_CloseMovie(id);
    EXPECT_TRUE(Windows().empty());
  }
  // What they name plays: the movie, its bare pictures, and the movie under another name.
  fs::copy_file(movie_, "renamed.dat", fs::copy_options::overwrite_existing);
  Watchdog dog(30);
  for (const char* f : {movie_.c_str(), "video.mpg", "renamed.dat"}) {
    SCOPED_TRACE(f);
    int id = mov_OpenMovie(f, nullptr, nullptr, 0, 0, 0, 0, MOV_NOTIFY | MOV_FULLSCREEN | MOV_CLIENTAREA);
    ASSERT_NE(id, 0);
    EXPECT_EQ(mov_PlayMovie(id), 1);
    EXPECT_EQ(mov_CloseMovie(id), 0);  // the end closed it
  }
}

// A movie cut short plays to where it ends, or is refused; never more.
TEST_F(MovieTest, TruncatedMovies) {
  std::string movie = ReadFile(movie_);
  struct Case {
    size_t size;
    bool must_open;
  } cases[] = {{64, false}, {2048, false}, {movie.size() / 3, true}, {movie.size() - 100, true}};
  ASSERT_EQ(mov_Open(), 1);
  Watchdog dog(60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    WriteFile("cut.mpg", movie.substr(0, c.size));
    int id = mov_OpenMovie("cut.mpg", nullptr, nullptr, 0, 0, 0, 0, MOV_NOTIFY | MOV_FULLSCREEN | MOV_CLIENTAREA);
    if (c.must_open) { EXPECT_NE(id, 0); }
    if (id != 0) {
      EXPECT_EQ(mov_PlayMovie(id), 1);
      EXPECT_EQ(mov_CloseMovie(id), 0);
    }
    EXPECT_TRUE(Windows().empty());
  }
}

// Ids count from the first id, one per opened movie, and start again when the
// player opens again; closing the player closes every movie and own window.
TEST_F(MovieTest, IdsAndClosingThePlayer) {
  EXPECT_EQ(mov_OpenMovie(movie_.c_str(), nullptr, nullptr, 0, 0, 0, 0, 0), 0);  // not open yet
  EXPECT_TRUE(Windows().empty());
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
  SDL_Window* win = SDL_CreateWindow("caller", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(win, nullptr);
  fs::create_directory("Sub");
  fs::copy_file(movie_, "Sub/Intro.mpg", fs::copy_options::overwrite_existing);

  ASSERT_EQ(mov_Open(), 1);
  EXPECT_EQ(mov_OpenMovie(movie_.c_str(), win, nullptr, 0, 0, 0, 0, 0), 666);
  EXPECT_EQ(mov_OpenMovie("missing.mpg", win, nullptr, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(mov_OpenMovie("SUB\\INTRO.MPG", win, nullptr, 0, 0, 0, 0, MOV_OWNWINDOW), 667);
  EXPECT_EQ(mov_OpenMovie(movie_.c_str(), nullptr, nullptr, 0, 0, 0, 0, 0), 668);
  EXPECT_EQ(Windows().size(), 2u);  // the caller's and one own window
  EXPECT_EQ(mov_PlayMovie(667), 1);  // the caller's window: at once
  EXPECT_EQ(mov_CloseMovie(667), 1);
  EXPECT_EQ(mov_CloseMovie(667), 0);
  mov_Close();
  EXPECT_EQ(mov_CloseMovie(666), 0);
  EXPECT_EQ(mov_CloseMovie(668), 0);
  ASSERT_EQ(Windows().size(), 1u);  // the own window went with its movie
  EXPECT_EQ(Windows()[0], win);
  EXPECT_EQ(mov_OpenMovie(movie_.c_str(), win, nullptr, 0, 0, 0, 0, 0), 0);  // closed

  ASSERT_EQ(mov_Open(), 1);
  EXPECT_EQ(mov_OpenMovie(movie_.c_str(), win, nullptr, 0, 0, 0, 0, 0), 666);
  mov_Close();
  SDL_DestroyWindow(win);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
