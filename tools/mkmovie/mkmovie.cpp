// mkmovie: writes a short MPEG-1 movie (mpeg1video pictures and mp2 sound in
// an MPEG program stream) from generated pictures and a tone.
//   mkmovie [-s seconds] [-w width] [-h height] [-r fps] [-f tone_hz] [-n] [-v] out.mpg
// -n leaves the sound out, -v the pictures. Pictures: colour bars that move one step a frame
// over a grey ramp, no pixel darker than a mid grey; sound: a sine tone at
// half volume.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the command line into a movie file by feeding generated frames through libavcodec encoders
// into a libavformat muxer. main parses the options, opens one Stream for each wanted kind, writes
// the header, then loops: it fills a frame, stamps it with next_pts and hands it to Encode, which
// writes the finished packets. The two streams share only the format context, and their next_pts
// counters decide whose turn it is. The order is fixed: open encoders, open file, header, frames,
// one flush per encoder, trailer.
struct Options {
  double seconds = 1.0;
  int width = 160;
  int height = 120;
  int fps = 25;
  double tone = 440.0;
  bool audio = true;
  bool video = true;
  const char* out = nullptr;
};

// The format context owns st, while enc and frame belong to this struct and are released by
// CloseStream. All start null, so a stream that was never opened, or only partly, can be closed
// too.
struct Stream {
  AVStream* st = nullptr;
  AVCodecContext* enc = nullptr;
  AVFrame* frame = nullptr;
  // Counted in enc->time_base units: pictures for video, samples for audio.
  int64_t next_pts = 0;
};

int Usage() {
  std::fprintf(stderr, "usage: mkmovie [-s seconds] [-w width] [-h height] [-r fps] [-f tone_hz] [-n] [-v] out.mpg\n");
  return 2;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-n") == 0) {
      o->audio = false;
    } else if (std::strcmp(a, "-v") == 0) {
      // A one-letter option takes the next argument whatever it looks like, so a value may start
      // with a minus sign.
      o->video = false;
    } else if (a[0] == '-' && a[1] && !a[2] && i + 1 < argc) {
      const char* v = argv[++i];
      switch (a[1]) {
        case 's': o->seconds = std::atof(v); break;
        case 'w': o->width = std::atoi(v); break;
        case 'h': o->height = std::atoi(v); break;
        case 'r': o->fps = std::atoi(v); break;
        case 'f': o->tone = std::atof(v); break;
        default: return false;
      }
    } else if (a[0] != '-' && !o->out) {
      o->out = a;
    } else {
      return false;
    }
  }
  // atof and atoi give 0 for text that is not a number, so a bad duration, size or rate is refused
  // here by its lower bound.
  return o->out && (o->audio || o->video) && o->seconds > 0 && o->seconds <= 600 && o->width >= 16 && o->width <= 4096 &&
         o->height >= 16 && o->height <= 4096 && o->fps > 0 && o->fps <= 60;
}

// Pass 0 as err when there is no library error code; then only the message is printed.
void Fail(const char* what, int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  if (err < 0) av_strerror(err, text, sizeof(text));
  std::fprintf(stderr, "mkmovie: %s%s%s\n", what, err < 0 ? ": " : "", text);
}

// Sends one frame (null flushes) and writes every packet the encoder gives back.
bool Encode(AVFormatContext* fmt, Stream* s, AVFrame* frame) {
  int r = avcodec_send_frame(s->enc, frame);
  if (r < 0) {
    Fail("encoding failed", r);
    return false;
  }
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return false;
  bool ok = true;
  // One frame in does not mean one packet out: the encoder may hold pictures back for B-frames,
  // then return several at once.
  while ((r = avcodec_receive_packet(s->enc, pkt)) >= 0) {
    // The muxer may have replaced the stream's time base when the header was written. With 1/25 in
    // the encoder and 1/90000 in the stream, pts 1 becomes 3600.
    av_packet_rescale_ts(pkt, s->enc->time_base, s->st->time_base);
    pkt->stream_index = s->st->index;
    if ((r = av_interleaved_write_frame(fmt, pkt)) < 0) {
      Fail("writing failed", r);
      ok = false;
      break;
    }
  }
  av_packet_free(&pkt);
  // EAGAIN means the encoder wants another frame and EOF that a flush is complete; both are normal
  // ends of the loop.
  return ok && (r == AVERROR(EAGAIN) || r == AVERROR_EOF || r >= 0);
}

void FillPicture(AVFrame* f, int n, int width, int height) {
  static const unsigned char bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                           {106, 202, 222}, {81, 90, 240}, {120, 200, 110}, {180, 128, 128}};
  for (int y = 0; y < height; ++y) {
    unsigned char* row = f->data[0] + y * f->linesize[0];
    for (int x = 0; x < width; ++x) {
      if (y < height / 2) {
        // At width 160 a bar is 20 pixels wide: x = 20 in picture 0 gives 20 * 8 / 160 = bar 1. By
        // picture 5 the offset is 20, so bar 1 has moved left to x = 0.
        int bar = ((x + n * 4) * 8 / width) % 8;
        row[x] = bars[bar][0];
      } else {
        // The ramp runs from 100 at the left edge to 234 at x = 159 of 160.
        row[x] = static_cast<unsigned char>(100 + (x * 135 / width));
      }
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    unsigned char* u = f->data[1] + y * f->linesize[1];
    unsigned char* v = f->data[2] + y * f->linesize[2];
    for (int x = 0; x < width / 2; ++x) {
      if (y < height / 4) {
        // Chroma planes have half the columns, so x * 2 gives the matching luma column and keeps
        // colour and brightness of a bar together.
        int bar = ((x * 2 + n * 4) * 8 / width) % 8;
        u[x] = bars[bar][1];
        v[x] = bars[bar][2];
      } else {
        u[x] = v[x] = 128;
      }
    }
  }
}

bool OpenVideo(AVFormatContext* fmt, Stream* s, const Options& o) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
  if (!codec) {
    Fail("no mpeg1video encoder", 0);
    return false;
  }
  s->st = avformat_new_stream(fmt, nullptr);
  s->enc = avcodec_alloc_context3(codec);
  if (!s->st || !s->enc) return false;
  // 4:2:0 chroma halves both dimensions, so odd sizes are rounded down to even: 161 becomes 160.
  s->enc->width = o.width & ~1;
  s->enc->height = o.height & ~1;
  s->enc->time_base = AVRational{1, o.fps};
  s->enc->framerate = AVRational{o.fps, 1};
  s->enc->gop_size = 12;
  s->enc->max_b_frames = 2;
  s->enc->bit_rate = 800000;
  s->enc->pix_fmt = AV_PIX_FMT_YUV420P;
  // Must be set before avcodec_open2, which reads the flags.
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) s->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = avcodec_open2(s->enc, codec, nullptr);
  if (r < 0) {
    Fail("cannot open the video encoder", r);
    return false;
  }
  s->st->time_base = s->enc->time_base;
  if (avcodec_parameters_from_context(s->st->codecpar, s->enc) < 0) return false;
  s->frame = av_frame_alloc();
  if (!s->frame) return false;
  // av_frame_get_buffer sizes the planes from format, width and height, so these come first.
  s->frame->format = s->enc->pix_fmt;
  s->frame->width = s->enc->width;
  s->frame->height = s->enc->height;
  return av_frame_get_buffer(s->frame, 0) >= 0;
}

bool OpenAudio(AVFormatContext* fmt, Stream* s) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (!codec) {
    Fail("no mp2 encoder", 0);
    return false;
  }
  s->st = avformat_new_stream(fmt, nullptr);
  s->enc = avcodec_alloc_context3(codec);
  if (!s->st || !s->enc) return false;
  s->enc->sample_fmt = AV_SAMPLE_FMT_S16;
  s->enc->sample_rate = 44100;
  s->enc->bit_rate = 128000;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (av_channel_layout_copy(&s->enc->ch_layout, &stereo) < 0) return false;
  s->enc->time_base = AVRational{1, s->enc->sample_rate};
  int r = avcodec_open2(s->enc, codec, nullptr);
  if (r < 0) {
    Fail("cannot open the audio encoder", r);
    return false;
  }
  s->st->time_base = s->enc->time_base;
  if (avcodec_parameters_from_context(s->st->codecpar, s->enc) < 0) return false;
  s->frame = av_frame_alloc();
  if (!s->frame) return false;
  s->frame->format = s->enc->sample_fmt;
  s->frame->sample_rate = s->enc->sample_rate;
  // frame_size is known only after avcodec_open2; an mp2 frame holds 1152 samples.
  s->frame->nb_samples = s->enc->frame_size;
  if (av_channel_layout_copy(&s->frame->ch_layout, &s->enc->ch_layout) < 0) return false;
  return av_frame_get_buffer(s->frame, 0) >= 0;
}

void CloseStream(Stream* s) {
  avcodec_free_context(&s->enc);
  av_frame_free(&s->frame);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) return Usage();
  av_log_set_level(AV_LOG_ERROR);

  AVFormatContext* fmt = nullptr;
  int r = avformat_alloc_output_context2(&fmt, nullptr, "mpeg", o.out);
  if (r < 0 || !fmt) {
    Fail("no MPEG program stream muxer", r);
    return 1;
  }
  Stream video, audio;
  // A failure here skips the later steps but still reaches the shared cleanup at the end of main.
  bool ok = (!o.video || OpenVideo(fmt, &video, o)) && (!o.audio || OpenAudio(fmt, &audio));
  if (ok && (r = avio_open(&fmt->pb, o.out, AVIO_FLAG_WRITE)) < 0) {
    Fail("cannot create the file", r);
    ok = false;
  }
  if (ok && (r = avformat_write_header(fmt, nullptr)) < 0) {
    Fail("cannot write the header", r);
    ok = false;
  }

  const int64_t frames = static_cast<int64_t>(std::lround(o.seconds * o.fps));
  const int64_t samples = static_cast<int64_t>(std::lround(o.seconds * 44100.0));
  bool video_done = !o.video, audio_done = !o.audio;
  while (ok && (!video_done || !audio_done)) {
    // Whichever stream is behind in time writes next.
    bool write_video = !video_done &&
                       (audio_done || av_compare_ts(video.next_pts, video.enc->time_base, audio.next_pts, audio.enc->time_base) <= 0);
    if (write_video) {
      if (video.next_pts >= frames) {
        // A null frame drains the delayed pictures. Setting video_done right after ensures this
        // happens once.
        ok = Encode(fmt, &video, nullptr);
        video_done = true;
        continue;
      }
      // The encoder may still hold a reference to the last picture's buffer; drawing into it
      // directly could alter a picture not yet encoded.
      if (av_frame_make_writable(video.frame) < 0) {
        ok = false;
        break;
      }
      FillPicture(video.frame, static_cast<int>(video.next_pts), video.frame->width, video.frame->height);
      video.frame->pts = video.next_pts++;
      ok = Encode(fmt, &video, video.frame);
    } else {
      // Sound is sent in whole frames, so it can run slightly past the request: 44100 samples take
      // 39 frames, or 44928 samples.
      if (audio.next_pts >= samples) {
        ok = Encode(fmt, &audio, nullptr);
        audio_done = true;
        continue;
      }
      if (av_frame_make_writable(audio.frame) < 0) {
        ok = false;
        break;
      }
      int16_t* out = reinterpret_cast<int16_t*>(audio.frame->data[0]);
      for (int i = 0; i < audio.frame->nb_samples; ++i) {
        // Time comes from the absolute sample number, so the sine continues without a jump between
        // frames.
        double t = static_cast<double>(audio.next_pts + i) / 44100.0;
        int16_t v = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * o.tone * t)));
        // S16 samples are interleaved, left then right; both channels get the same value.
        out[2 * i] = v;
        out[2 * i + 1] = v;
      }
      audio.frame->pts = audio.next_pts;
      audio.next_pts += audio.frame->nb_samples;
      ok = Encode(fmt, &audio, audio.frame);
    }
  }
  if (ok && (r = av_write_trailer(fmt)) < 0) {
    Fail("cannot finish the file", r);
    ok = false;
  }
  CloseStream(&video);
  CloseStream(&audio);
  if (fmt->pb) avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  if (!ok) {
    std::remove(o.out);
    return 1;
  }
  return 0;
}
