// Movie layer over libavformat/libavcodec and SDL (see pl_movie.h).
#include "pl_movie.h"

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// Decoding keeps this much ahead of the clock.
constexpr size_t kMinFrames = 3;        // pictures decoded in advance
constexpr size_t kMaxFrames = 48;       // never more (a stream with little sound)
constexpr double kAudioAhead = 0.30;    // seconds of sound queued in advance
constexpr double kAudioMax = 2.0;       // never more (a stream with few pictures)
constexpr int kPacketsPerPass = 96;     // packets read in one pass at most
constexpr int kPrerollPackets = 1024;   // packets read at most to find the first picture
constexpr size_t kMaxEvents = 32;       // oldest events are dropped beyond this
constexpr double kAudioGrace = 1.0;     // seconds a device may lag before its sound is ignored

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Keeps the caller's GL context current across our drawing into its window.
struct GlKeep {
  SDL_Window* win = nullptr;
  SDL_GLContext ctx = nullptr;
  GlKeep() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
      ctx = SDL_GL_GetCurrentContext();
      if (ctx) win = SDL_GL_GetCurrentWindow();
    }
  }
  ~GlKeep() {
    if (ctx && SDL_GL_GetCurrentContext() != ctx) SDL_GL_MakeCurrent(win, ctx);
  }
};

// A renderer per window, shared by the movies drawing into it.
struct Target {
  SDL_Window* window;
  SDL_Renderer* renderer;
  int refs;
  bool ours;  // made here (else the window's own renderer)
};
std::vector<Target> g_targets;

bool HeadlessVideo() {
  const char* drv = SDL_GetCurrentVideoDriver();
  return drv && (std::strcmp(drv, "offscreen") == 0 || std::strcmp(drv, "dummy") == 0);
}

SDL_Renderer* TargetAcquire(SDL_Window* window) {
  for (Target& t : g_targets)
    if (t.window == window) {
      ++t.refs;
      return t.renderer;
    }
  GlKeep keep;
  bool ours = false;
  SDL_Renderer* r = SDL_GetRenderer(window);
  if (!r) {
    // No screen to show on: the software renderer is enough.
    if (!HeadlessVideo()) r = SDL_CreateRenderer(window, -1, 0);
    if (!r) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!r) return nullptr;
    ours = true;
  }
  g_targets.push_back({window, r, 1, ours});
  return r;
}

// gone: the window no longer exists (its renderer is not touched then).
void TargetRelease(SDL_Window* window, bool gone) {
  for (size_t i = 0; i < g_targets.size(); ++i) {
    Target& t = g_targets[i];
    if (t.window != window) continue;
    if (--t.refs <= 0) {
      if (t.ours && !gone) {
        GlKeep keep;
        SDL_DestroyRenderer(t.renderer);
      }
      g_targets.erase(g_targets.begin() + static_cast<long>(i));
    }
    return;
  }
}

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct Picture {
  FramePtr frame;
  double t;  // seconds from the start of the movie
};

enum State { STOPPED, PAUSED, RUNNING };

}  // namespace

struct pl_Movie {
  std::string path;
  AVFormatContext* fmt = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;  // decoder output
  int vstream = -1, astream = -1;
  AVCodecContext* vdec = nullptr;
  AVCodecContext* adec = nullptr;
  double vtb = 0, atb = 0;  // time bases in seconds
  double start = 0;         // time stamp of the movie's start
  bool have_start = false;
  double frame_dur = 0.04;
  double last_t = -1;       // time of the latest picture decoded
  int width = 0, height = 0;
  std::deque<Picture> pictures;
  bool eof = false;         // nothing more to read or decode

  // sound
  bool audio_init = false;
  SDL_AudioDeviceID dev = 0;
  SwrContext* swr = nullptr;
  int out_rate = 0, out_channels = 0;
  double queued_end = 0;  // clock time at which the sound queued so far ends
  std::vector<uint8_t> abuf;

  // picture output
  SDL_Window* window = nullptr;
  Uint32 window_id = 0;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* yuv = nullptr;  // converted picture when the decoder's is not planar 4:2:0
  SDL_Rect rect{0, 0, 0, 0};
  bool have_picture = false;  // the texture holds a picture
  bool dirty = true;          // the window needs drawing
  int shown = 0;

  // graph state
  State state = STOPPED;
  double pos = 0;   // clock at the last start or pause
  double base = 0;  // wall time of the last start
  bool completed = false;
  std::deque<int> events;
  pl_MovieNotify notify = nullptr;
  void* notify_user = nullptr;
  intptr_t notify_param = 0;
  int notify_pending = 0;
};

namespace {

std::vector<pl_Movie*> g_movies;

bool Alive(const pl_Movie* m) { return std::find(g_movies.begin(), g_movies.end(), m) != g_movies.end(); }

double Clock(const pl_Movie* m) { return m->state == RUNNING ? m->pos + (Now() - m->base) : m->pos; }

void PostEvent(pl_Movie* m, int code) {
  if (m->events.size() >= kMaxEvents) m->events.pop_front();
  m->events.push_back(code);
  if (m->notify) ++m->notify_pending;
}

// ---------------------------------------------------------------------------
// Decoding

double QueuedAudioSeconds(const pl_Movie* m) {
  if (!m->dev || m->out_rate <= 0) return 0;
  return static_cast<double>(SDL_GetQueuedAudioSize(m->dev)) / (2.0 * m->out_channels * m->out_rate);
}

double StampSeconds(int64_t ts, double tb) { return static_cast<double>(ts) * tb; }

void TakePicture(pl_Movie* m) {
  int64_t ts = m->frame->best_effort_timestamp;
  double t;
  if (ts != AV_NOPTS_VALUE) {
    double s = StampSeconds(ts, m->vtb);
    if (!m->have_start) {
      m->start = s;
      m->have_start = true;
    }
    t = s - m->start;
  } else {
    t = m->last_t < 0 ? 0 : m->last_t + m->frame_dur;
  }
  if (t < 0) t = 0;
  if (m->last_t >= 0 && t < m->last_t) t = m->last_t;  // never backwards
  m->last_t = t;
  if (m->width == 0) {
    m->width = m->frame->width;
    m->height = m->frame->height;
  }
  FramePtr f(av_frame_alloc());
  if (!f) return;
  av_frame_move_ref(f.get(), m->frame);
  m->pictures.push_back({std::move(f), t});
}

void TakeSound(pl_Movie* m) {
  AVFrame* fr = m->frame;
  if (!m->dev || fr->nb_samples <= 0) return;
  if (!m->swr) {
    AVChannelLayout out{};
    av_channel_layout_default(&out, m->out_channels);
    int r = swr_alloc_set_opts2(&m->swr, &out, AV_SAMPLE_FMT_S16, m->out_rate, &fr->ch_layout,
                                static_cast<AVSampleFormat>(fr->format), fr->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (r < 0 || swr_init(m->swr) < 0) {
      swr_free(&m->swr);
      // The sound cannot be converted: play on without it.
      SDL_CloseAudioDevice(m->dev);
      m->dev = 0;
      return;
    }
  }
  int max_out = swr_get_out_samples(m->swr, fr->nb_samples);
  if (max_out <= 0) return;
  m->abuf.resize(static_cast<size_t>(max_out) * 2 * static_cast<size_t>(m->out_channels));
  uint8_t* out[1] = {m->abuf.data()};
  int n = swr_convert(m->swr, out, max_out, const_cast<const uint8_t**>(fr->extended_data), fr->nb_samples);
  if (n <= 0) return;
  Uint32 bytes = static_cast<Uint32>(n) * 2u * static_cast<Uint32>(m->out_channels);
  if (SDL_QueueAudio(m->dev, m->abuf.data(), bytes) == 0) {
    double now = Clock(m);
    m->queued_end = std::max(m->queued_end, now) + static_cast<double>(n) / m->out_rate;
  }
}

// Sends one packet (null: end of stream) and takes what the decoder returns.
void Decode(pl_Movie* m, AVCodecContext* dec, const AVPacket* pkt) {
  if (avcodec_send_packet(dec, pkt) < 0 && pkt) return;  // a damaged packet is skipped
  while (avcodec_receive_frame(dec, m->frame) >= 0) {
    if (dec == m->vdec)
      TakePicture(m);
    else
      TakeSound(m);
    av_frame_unref(m->frame);
  }
}

// Reads one packet; at the end of the file (or a read error, as in a cut
// file) flushes the decoders. Returns false once nothing is left.
bool ReadOne(pl_Movie* m) {
  if (m->eof) return false;
  int r = av_read_frame(m->fmt, m->pkt);
  if (r < 0) {
    Decode(m, m->vdec, nullptr);
    if (m->adec) Decode(m, m->adec, nullptr);
    m->eof = true;
    return false;
  }
  if (m->pkt->stream_index == m->vstream)
    Decode(m, m->vdec, m->pkt);
  else if (m->adec && m->dev && m->pkt->stream_index == m->astream)
    Decode(m, m->adec, m->pkt);
  av_packet_unref(m->pkt);
  return true;
}

void Fill(pl_Movie* m) {
  for (int i = 0; i < kPacketsPerPass && !m->eof; ++i) {
    double ahead = m->dev ? m->queued_end - Clock(m) : kAudioAhead;
    bool need_pictures = m->pictures.size() < kMinFrames;
    bool need_sound = m->dev && ahead < kAudioAhead;
    if (!need_pictures && !need_sound) break;
    if (m->pictures.size() >= kMaxFrames || ahead >= kAudioMax) break;
    ReadOne(m);
  }
}

AVCodecContext* OpenDecoder(AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  if (avcodec_parameters_to_context(c, st->codecpar) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

void OpenSound(pl_Movie* m) {
  if (!m->adec || m->adec->sample_rate <= 0) return;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  m->audio_init = true;
  SDL_AudioSpec want{}, have{};
  want.freq = m->adec->sample_rate;
  want.format = AUDIO_S16SYS;
  int ch = m->adec->ch_layout.nb_channels;
  want.channels = static_cast<Uint8>(ch >= 2 ? 2 : 1);
  want.samples = 1024;
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                              SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (dev == 0) return;  // silent
  if (have.format != AUDIO_S16SYS || have.channels < 1 || have.freq <= 0) {
    SDL_CloseAudioDevice(dev);
    return;
  }
  m->dev = dev;
  m->out_rate = have.freq;
  m->out_channels = have.channels;
}

void FreeMovie(pl_Movie* m) {
  if (m->dev) SDL_CloseAudioDevice(m->dev);
  if (m->audio_init) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  swr_free(&m->swr);
  sws_freeContext(m->sws);
  av_frame_free(&m->yuv);
  m->pictures.clear();
  av_frame_free(&m->frame);
  av_packet_free(&m->pkt);
  avcodec_free_context(&m->vdec);
  avcodec_free_context(&m->adec);
  avformat_close_input(&m->fmt);
  delete m;
}

// ---------------------------------------------------------------------------
// Drawing

bool WindowAlive(SDL_Window* w, Uint32 id) {
  return w && SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetWindowFromID(id) == w;
}

void Detach(pl_Movie* m, bool gone) {
  if (!m->window) return;
  if (m->texture && !gone) {
    GlKeep keep;
    SDL_DestroyTexture(m->texture);
  }
  m->texture = nullptr;
  TargetRelease(m->window, gone);
  m->window = nullptr;
  m->window_id = 0;
  m->renderer = nullptr;
  m->have_picture = false;
}

bool Upload(pl_Movie* m, AVFrame* f) {
  const AVFrame* src = f;
  bool planar = (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) && f->width == m->width &&
                f->height == m->height;
  if (!planar) {
    if (!m->yuv) {
      m->yuv = av_frame_alloc();
      if (!m->yuv) return false;
      m->yuv->format = AV_PIX_FMT_YUV420P;
      m->yuv->width = m->width;
      m->yuv->height = m->height;
      if (av_frame_get_buffer(m->yuv, 0) < 0) {
        av_frame_free(&m->yuv);
        return false;
      }
    }
    m->sws = sws_getCachedContext(m->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), m->width,
                                  m->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m->sws) return false;
    sws_scale(m->sws, f->data, f->linesize, 0, f->height, m->yuv->data, m->yuv->linesize);
    src = m->yuv;
  }
  if (src->linesize[0] <= 0 || src->linesize[1] <= 0 || src->linesize[2] <= 0) return false;
  return SDL_UpdateYUVTexture(m->texture, nullptr, src->data[0], src->linesize[0], src->data[1], src->linesize[1],
                              src->data[2], src->linesize[2]) == 0;
}

void Draw(pl_Movie* m) {
  if (!m->renderer) return;
  GlKeep keep;
  SDL_SetRenderDrawColor(m->renderer, 0, 0, 0, 255);
  SDL_RenderClear(m->renderer);
  if (m->have_picture && m->rect.w > 0 && m->rect.h > 0) {
    // Window coordinates to drawing pixels (they differ on high-density screens).
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(m->window, &ww, &wh);
    SDL_GetRendererOutputSize(m->renderer, &ow, &oh);
    SDL_Rect r = m->rect;
    if (ww > 0 && wh > 0 && (ow != ww || oh != wh)) {
      r.x = static_cast<int>(static_cast<int64_t>(r.x) * ow / ww);
      r.y = static_cast<int>(static_cast<int64_t>(r.y) * oh / wh);
      r.w = static_cast<int>(static_cast<int64_t>(r.w) * ow / ww);
      r.h = static_cast<int>(static_cast<int64_t>(r.h) * oh / wh);
    }
    SDL_RenderCopy(m->renderer, m->texture, nullptr, &r);
  }
  SDL_RenderPresent(m->renderer);
  m->dirty = false;
}

void ServiceMovie(pl_Movie* m) {
  if (m->window && !WindowAlive(m->window, m->window_id)) Detach(m, true);
  if (m->state != RUNNING) {
    if (m->dirty && m->window) Draw(m);
    return;
  }
  Fill(m);
  double now = Clock(m);
  Picture* due = nullptr;
  while (!m->pictures.empty() && m->pictures.front().t <= now) {
    if (m->pictures.size() > 1 && m->pictures[1].t <= now) {
      m->pictures.pop_front();  // late: skipped
      continue;
    }
    due = &m->pictures.front();
    break;
  }
  if (due) {
    if (m->texture && Upload(m, due->frame.get())) {
      m->have_picture = true;
      m->dirty = true;
    }
    ++m->shown;
    m->pictures.pop_front();
    Fill(m);
  }
  if (m->dirty && m->window) Draw(m);
  if (!m->completed && m->eof && m->pictures.empty() && now >= m->last_t + m->frame_dur) {
    bool sound_done = !m->dev || SDL_GetQueuedAudioSize(m->dev) == 0 || now > m->queued_end + kAudioGrace;
    if (sound_done) {
      m->completed = true;
      PostEvent(m, PL_MOVIE_EC_COMPLETE);
    }
  }
}

// Seconds until some running movie needs the next pass; large when none does.
double NextDue() {
  double due = 1e9;
  for (const pl_Movie* m : g_movies) {
    if (m->state != RUNNING || m->completed) continue;
    double now = Clock(m);
    double d = m->pictures.empty() ? 0.01 : m->pictures.front().t - now;
    // Sound wants a refill only while there is more to read and room for it.
    if (m->dev && !m->eof && m->pictures.size() < kMaxFrames) d = std::min(d, m->queued_end - now - kAudioAhead / 2);
    due = std::min(due, std::max(d, 0.0));
  }
  return due;
}

// ---------------------------------------------------------------------------
// Movie windows

struct OwnWindow {
  SDL_Window* window;
  Uint32 id;
  pl_MovieWndProc proc;
  void* user;
  bool hid_cursor;
  int cursor_before;
  bool destroying;
};
std::vector<OwnWindow> g_windows;

struct Message {
  SDL_Window* window;
  int message;  // PL_MOVIE_WM_KEYDOWN, or 0: close request
  intptr_t param;
};
std::vector<Message> g_messages;
SDL_Window* g_pumped = nullptr;  // the window being pumped

OwnWindow* FindOwn(SDL_Window* w) {
  for (OwnWindow& o : g_windows)
    if (o.window == w) return &o;
  return nullptr;
}

OwnWindow* FindOwnId(Uint32 id) {
  if (id == 0) return nullptr;
  for (OwnWindow& o : g_windows)
    if (o.id == id) return &o;
  return nullptr;
}

// Runs on the event queue (locked): takes out the events of movie windows and
// keeps the ones the window procedure gets. Key releases stay in the queue
// so that key state kept elsewhere never sticks.
int SDLCALL Filter(void*, SDL_Event* e) {
  Uint32 id = 0;
  bool key_down = false;
  switch (e->type) {
    case SDL_WINDOWEVENT: id = e->window.windowID; break;
    case SDL_KEYDOWN: id = e->key.windowID; key_down = true; break;
    case SDL_TEXTINPUT: id = e->text.windowID; break;
    case SDL_TEXTEDITING: id = e->edit.windowID; break;
    case SDL_MOUSEMOTION: id = e->motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: id = e->button.windowID; break;
    case SDL_MOUSEWHEEL: id = e->wheel.windowID; break;
    default: return 1;
  }
  OwnWindow* o = FindOwnId(id);
  if (!o && id == 0 && g_pumped && (key_down || e->type == SDL_TEXTINPUT)) o = FindOwn(g_pumped);
  if (!o) return 1;
  if (key_down) {
    SDL_Keycode k = e->key.keysym.sym;
    if (k == SDLK_SPACE || k == SDLK_ESCAPE)
      g_messages.push_back({o->window, PL_MOVIE_WM_KEYDOWN, k == SDLK_SPACE ? PL_MOVIE_KEY_SPACE : PL_MOVIE_KEY_ESCAPE});
  } else if (e->type == SDL_WINDOWEVENT) {
    if (e->window.event == SDL_WINDOWEVENT_CLOSE) g_messages.push_back({o->window, 0, 0});
    if (e->window.event == SDL_WINDOWEVENT_EXPOSED || e->window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
      for (pl_Movie* m : g_movies)
        if (m->window == o->window) m->dirty = true;
  }
  return 0;
}

int Pass(SDL_Window* pumped) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_PumpEvents();
    g_pumped = pumped;
    SDL_FilterEvents(Filter, nullptr);
    g_pumped = nullptr;
  }
  std::vector<pl_Movie*> movies = g_movies;
  for (pl_Movie* m : movies)
    if (Alive(m)) ServiceMovie(m);

  int delivered = 0;
  std::vector<Message> msgs;
  msgs.swap(g_messages);
  for (const Message& msg : msgs) {
    OwnWindow* o = FindOwn(msg.window);
    if (!o || o->destroying) continue;
    if (msg.window == pumped) ++delivered;
    if (msg.message == 0) {
      pl_MovieDestroyWindow(msg.window);  // what a window does by default on a close request
    } else {
      o->proc(msg.window, msg.message, msg.param, o->user);
    }
  }

  movies = g_movies;
  for (pl_Movie* m : movies) {
    while (Alive(m) && m->notify_pending > 0) {
      --m->notify_pending;
      if (m->notify) m->notify(m->notify_user, m->notify_param);
    }
  }
  return delivered;
}

}  // namespace

// ---------------------------------------------------------------------------
// Movie windows

void* pl_MovieCreateWindow(unsigned style, pl_MovieWndProc proc, void* user) {
  if (!proc || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  bool full = (style & PL_MOVIE_WND_FULLSCREEN) != 0;
  Uint32 flags = SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SHOWN;
  int w = 640, h = 480;  // the default size of a framed window
  if (full) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
    w = h = 0;
  } else {
    flags |= SDL_WINDOW_RESIZABLE;
  }
  SDL_Window* win = SDL_CreateWindow("Movie", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, flags);
  if (!win) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  OwnWindow o{win, SDL_GetWindowID(win), proc, user, false, 0, false};
  if (full) {
    o.cursor_before = SDL_ShowCursor(SDL_QUERY);
    SDL_ShowCursor(SDL_DISABLE);
    o.hid_cursor = true;
  }
  g_windows.push_back(o);
  return win;
}

void pl_MovieDestroyWindow(void* window) {
  SDL_Window* win = static_cast<SDL_Window*>(window);
  OwnWindow* o = FindOwn(win);
  if (!o || o->destroying) return;
  o->destroying = true;
  o->proc(win, PL_MOVIE_WM_DESTROY, 0, o->user);
  for (pl_Movie* m : g_movies)
    if (m->window == win) Detach(m, false);
  o = FindOwn(win);  // the procedure may have made windows of its own
  if (o) {
    // The cursor comes back as it was before the full-screen window hid it.
    if (o->hid_cursor) SDL_ShowCursor(o->cursor_before);
    g_windows.erase(g_windows.begin() + (o - g_windows.data()));
  }
  SDL_DestroyWindow(win);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

int pl_MovieIsWindow(void* window) {
  if (!window || !SDL_WasInit(SDL_INIT_VIDEO)) return 0;
  if (FindOwn(static_cast<SDL_Window*>(window))) return 1;
  // SDL offers no list of its windows: look the handle up among the window
  // ids instead of reading through a pointer that may be stale.
  for (Uint32 id = 1; id < 0x10000; ++id)
    if (SDL_GetWindowFromID(id) == window) return 1;
  return 0;
}

int pl_MovieClientSize(void* window, int* width, int* height) {
  if (!pl_MovieIsWindow(window)) return 0;
  int w = 0, h = 0;
  SDL_GetWindowSize(static_cast<SDL_Window*>(window), &w, &h);
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

void pl_MovieShowWindow(void* window) {
  if (!pl_MovieIsWindow(window)) return;
  SDL_Window* w = static_cast<SDL_Window*>(window);
  SDL_ShowWindow(w);
  SDL_RaiseWindow(w);
}

int pl_MoviePumpWindow(void* window, int max_wait_ms) {
  SDL_Window* win = static_cast<SDL_Window*>(window);
  int n = Pass(win);
  if (n == 0 && max_wait_ms > 0 && FindOwn(win)) {
    double due = NextDue() * 1000.0;
    int ms = due < max_wait_ms ? static_cast<int>(due) : max_wait_ms;
    if (ms > 0) SDL_Delay(static_cast<Uint32>(ms));
  }
  return n;
}

void pl_MoviePump(void) { Pass(nullptr); }

// ---------------------------------------------------------------------------
// Movies

pl_Movie* pl_MovieRender(const char* path) {
  if (!path || !*path) return nullptr;
  static bool quiet = false;
  if (!quiet) {
    av_log_set_level(AV_LOG_QUIET);  // damaged files are reported by the result
    quiet = true;
  }
  auto* m = new pl_Movie;
  m->path = path;
  // Local files only: no network protocols. And only the containers movies
  // come in (MPEG program/system streams and bare MPEG video): playlists and
  // concatenation lists would open other files than the one named.
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist", "mpeg,mpegvideo", 0);
  std::string url = "file:" + m->path;
  int r = avformat_open_input(&m->fmt, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    FreeMovie(m);
    return nullptr;
  }
  if (avformat_find_stream_info(m->fmt, nullptr) < 0) {
    FreeMovie(m);
    return nullptr;
  }
  m->vstream = av_find_best_stream(m->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (m->vstream < 0 || !(m->vdec = OpenDecoder(m->fmt->streams[m->vstream]))) {
    FreeMovie(m);
    return nullptr;
  }
  AVStream* vs = m->fmt->streams[m->vstream];
  m->vtb = av_q2d(vs->time_base);
  AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
  if (rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 1.0 && av_q2d(rate) <= 240.0) m->frame_dur = 1.0 / av_q2d(rate);
  m->astream = av_find_best_stream(m->fmt, AVMEDIA_TYPE_AUDIO, -1, m->vstream, nullptr, 0);
  if (m->astream >= 0) {
    AVStream* as = m->fmt->streams[m->astream];
    m->adec = OpenDecoder(as);
    if (m->adec) m->atb = av_q2d(as->time_base);
  }
  if (m->fmt->start_time != AV_NOPTS_VALUE) {
    m->start = static_cast<double>(m->fmt->start_time) / AV_TIME_BASE;
    m->have_start = true;
  }
  m->pkt = av_packet_alloc();
  m->frame = av_frame_alloc();
  if (!m->pkt || !m->frame) {
    FreeMovie(m);
    return nullptr;
  }
  OpenSound(m);
  // The first picture proves that the file is a movie and gives its size.
  for (int i = 0; i < kPrerollPackets && m->pictures.empty() && ReadOne(m); ++i) {
  }
  if (m->pictures.empty() || m->width <= 0 || m->height <= 0) {
    FreeMovie(m);
    return nullptr;
  }
  m->rect = {0, 0, m->width, m->height};
  g_movies.push_back(m);
  return m;
}

void pl_MovieRelease(pl_Movie* movie) {
  if (!movie || !Alive(movie)) return;
  g_movies.erase(std::find(g_movies.begin(), g_movies.end(), movie));
  Detach(movie, !WindowAlive(movie->window, movie->window_id));
  FreeMovie(movie);
}

int pl_MovieVideoSize(const pl_Movie* movie, int* width, int* height) {
  if (!movie) return 0;
  if (width) *width = movie->width;
  if (height) *height = movie->height;
  return 1;
}

int pl_MovieSetOwner(pl_Movie* movie, void* window) {
  if (!movie) return 0;
  SDL_Window* win = static_cast<SDL_Window*>(window);
  if (win == movie->window) return 1;
  Detach(movie, !WindowAlive(movie->window, movie->window_id));
  if (!win) return 1;
  if (!pl_MovieIsWindow(win)) return 0;
  SDL_Renderer* r = TargetAcquire(win);
  if (!r) return 0;
  SDL_Texture* tex;
  {
    GlKeep keep;
    tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, movie->width, movie->height);
  }
  if (!tex) {
    TargetRelease(win, false);
    return 0;
  }
  movie->window = win;
  movie->window_id = SDL_GetWindowID(win);
  movie->renderer = r;
  movie->texture = tex;
  movie->have_picture = false;
  movie->dirty = true;
  return 1;
}

int pl_MovieSetPosition(pl_Movie* movie, int x, int y, int width, int height) {
  if (!movie || width < 0 || height < 0) return 0;
  movie->rect = {x, y, width, height};
  movie->dirty = true;
  return 1;
}

void pl_MovieSetNotify(pl_Movie* movie, pl_MovieNotify func, void* user, intptr_t param) {
  if (!movie) return;
  movie->notify = func;
  movie->notify_user = user;
  movie->notify_param = param;
  if (!func) movie->notify_pending = 0;
}

int pl_MovieRun(pl_Movie* movie) {
  if (!movie) return 0;
  if (movie->state != RUNNING) {
    movie->base = Now();
    movie->state = RUNNING;
    if (movie->dev) {
      // The sound queued while stopped starts with the clock.
      movie->queued_end = movie->pos + QueuedAudioSeconds(movie);
      SDL_PauseAudioDevice(movie->dev, 0);
    }
  }
  return 1;
}

int pl_MoviePause(pl_Movie* movie) {
  if (!movie) return 0;
  if (movie->state == RUNNING) movie->pos = Clock(movie);
  movie->state = PAUSED;
  if (movie->dev) SDL_PauseAudioDevice(movie->dev, 1);
  PostEvent(movie, PL_MOVIE_EC_PAUSED);
  return 1;
}

int pl_MovieStop(pl_Movie* movie) {
  if (!movie) return 0;
  if (movie->state == RUNNING) movie->pos = Clock(movie);
  movie->state = STOPPED;
  if (movie->dev) {
    SDL_PauseAudioDevice(movie->dev, 1);
    SDL_ClearQueuedAudio(movie->dev);
    movie->queued_end = movie->pos;
  }
  return 1;
}

int pl_MovieGetEvent(pl_Movie* movie, int* code) {
  if (!movie || movie->events.empty()) return 0;
  if (code) *code = movie->events.front();
  movie->events.pop_front();
  return 1;
}

int pl_MovieFramesShown(const pl_Movie* movie) { return movie ? movie->shown : 0; }
