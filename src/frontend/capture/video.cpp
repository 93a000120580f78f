// The film encoder of the headless runner (libavformat/libavcodec/libswscale)
// and its progress line. The program's thread only copies each changed frame
// into the film's pipeline; workers scale it (capture_scale), one thread
// encodes the sound, and one thread encodes H.264 and muxes both in the
// order of the show with exact timestamps: video in VGA frames, sound in
// samples.
#include "frontend/capture/video.h"

#include "frontend/common/sharp_scaling.h"

#include "frontend/capture/pipeline.h"
#include "frontend/capture/scale.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace capture {

namespace {

// The show is flat pictures scaled up with few moving parts: x264's
// "veryfast" at CRF 17 gives the same quality as "fast" at 18 (SSIM and PSNR
// against a lossless film of the whole show agree to the third decimal) in a
// file about a seventh larger, with about two thirds of the processor time.
constexpr int kVideoCrf = 17;
constexpr int kVp9Crf = 24;
constexpr const char* kVideoPreset = "veryfast";
constexpr int kVp9Speed = 5;
constexpr int kMostVp9TileColumnsLog2 = 6;
constexpr int64_t kAudioBitRate = 192000;
// Encoder threads: past about eight gains little here.
constexpr int kMaxEncoderThreads = 8;
// Each x264 frame thread holds a picture being encoded and one being
// reconstructed with its half-pel planes (about 12 bytes per pixel with its
// own buffers). Six of them at 1440x1080 keep x264 within about 170 MB; eight
// took 40 MB more and were about 6% faster on a lightly loaded machine, as
// the threads spend much of their time waiting on each other's rows. A
// larger film gets fewer, and once fewer than three would fit, x264 works on
// slices of one frame at a time.
constexpr int kMaxFrameThreads = 6;
constexpr int64_t kFrameThreadPixels = int64_t(kMaxFrameThreads) * 1440 * 1080;
constexpr int kLeastFrameThreads = 3;
// Scaling workers beside the encoder's own threads. One worker scales a
// 1440x1080 frame in about 2.5 ms, faster than x264 encodes one on six
// processors (about 3.3 ms); one more for every six processors the process
// may use keeps the encoder fed on a busy machine. x264 uses at most eight
// threads, so more workers than three only take memory.
constexpr int kProcessorsPerScaleWorker = 6;
constexpr int kMaxScaleWorkers = 3;
// The CRT view costs several times the sharp scaling a frame: more workers then.
constexpr int kMaxCrtWorkers = 8;
// Jobs in flight beyond one per worker: enough to keep the encoder fed while
// the program's thread runs ahead, few enough that their pictures stay small.
constexpr int kSpareFilmJobs = 2;
// glibc raises its threshold for giving large blocks their own mapping each
// time such a block is freed; past it, the frame-sized buffers of the threads
// come from their arenas and stay resident after use. A fixed threshold keeps
// them mapped apart and given back when freed.
constexpr int kMmapThresholdBytes = 256 << 10;

// The processors this process may run on (its affinity, which a container
// or taskset narrows), not the machine's.
int UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, int(std::thread::hardware_concurrency()));
}

// The encoder threads for any codec, and of them x264's frame threads for a
// film of this size; 0 when x264 works on slices instead.
int EncoderThreads() { return std::clamp(UsableProcessors(), 1, kMaxEncoderThreads); }
int ScaleWorkers(frontend::View view) {
  const bool crt = view == frontend::View::kCrt;
  return std::clamp(UsableProcessors() / (crt ? 2 : kProcessorsPerScaleWorker), 1,
                    crt ? kMaxCrtWorkers : kMaxScaleWorkers);
}
int X264FrameThreads(VideoSize size) {
  const int64_t fit = kFrameThreadPixels / (int64_t(size.width) * size.height);
  const int threads = int(std::min<int64_t>({fit, kMaxFrameThreads, EncoderThreads()}));
  return fit >= kLeastFrameThreads ? threads : 0;
}

// The libraries' own messages are kept, not printed: the first error among
// them words a failure that their status alone does not (an encoder's
// "generic error" that was a malloc refused).
std::mutex g_library_mutex;
std::string g_library_error;

extern "C" void KeepLibraryError(void* object, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char text[512];
  int print_prefix = 0;
  av_log_format_line2(object, level, format, args, text, sizeof text, &print_prefix);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  const AVClass* kind = object ? *static_cast<const AVClass* const*>(object) : nullptr;
  if (kind && kind->item_name) line = std::string(kind->item_name(object)) + ": " + line;
  const std::lock_guard lock(g_library_mutex);
  if (g_library_error.empty()) g_library_error = line;
}

std::string AvError(const char* what, int code) {
  if (code == AVERROR(ENOMEM)) return std::string(what) + ": out of memory";
  std::string library;
  {
    const std::lock_guard lock(g_library_mutex);
    library = std::exchange(g_library_error, std::string());
  }
  if (code == AVERROR_EXTERNAL && !library.empty()) {
    const bool memory = library.find("malloc") != std::string::npos || library.find("memory") != std::string::npos;
    return std::string(what) + ": " + (memory ? "out of memory (" + library + ")" : library);
  }
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

}  // namespace

VideoSize SharpStageSize(int source_width, int source_height, VideoSize target) {
  return {source_width * frontend::WideningFactor(target.width, source_width),
          source_height * frontend::WideningFactor(target.height, source_height)};
}

struct VideoWriter::State {
  std::mutex error_mutex;              // the sound and the encoding thread may both fail
  std::string error;                   // the first failure of the threads, once the pipeline runs
  std::string reported;                // the first failure, for Error()
  VideoSize size;
  FilmSettings settings;
  bool webm = false;
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* video_stream = nullptr;
  AVStream* audio_stream = nullptr;
  AVFrame* picture = nullptr;          // the picture on show, shared with a job's
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  AVPacket* sound_packet = nullptr;
  // The sound thread: where the sound's packets go; null: into the file.
  std::vector<AVPacket*>* sound_packets = nullptr;
  std::vector<AVFrame*> job_pictures;  // one per job of the pipeline
  std::vector<std::unique_ptr<SharpScaler>> scalers;  // one per worker
  std::unique_ptr<FilmPipeline> pipeline;
  // The program's thread: the last frame handed in and the sound since.
  std::vector<uint8_t> last_rgb;
  std::vector<float> sound_since_frame;
  // The encoding thread: samples short of one encoder frame.
  std::vector<float> pending_sound;
  int64_t sound_pts = 0;
  bool header_written = false;
  // The encoding thread: the next output frame of a fixed --fps film, and
  // the last VGA frame number encoded and seen (for the end of a --vfr one).
  int64_t next_output = 0;
  int64_t last_sent = -1;
  uint64_t last_number = 0;

  bool Fail(std::string message) {
    std::lock_guard lock(error_mutex);
    if (error.empty()) error = std::move(message);
    return false;
  }
  std::string Failure() {
    std::lock_guard lock(error_mutex);
    return error;
  }

  // Moves every packet the encoder has ready into the file, or the sound's
  // into `sound_packets` when the sound thread keeps them for later.
  bool Drain(AVCodecContext* codec, AVStream* stream) {
    AVPacket* const got_packet = codec == audio ? sound_packet : packet;
    for (;;) {
      const int got = avcodec_receive_packet(codec, got_packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return Fail(AvError("encoding", got));
      if (got_packet->duration == 0 && codec == video) got_packet->duration = 1;
      av_packet_rescale_ts(got_packet, codec->time_base, stream->time_base);
      got_packet->stream_index = stream->index;
      if (codec == audio && sound_packets) {
        AVPacket* kept = av_packet_alloc();
        if (!kept) return Fail("out of memory");
        av_packet_move_ref(kept, got_packet);
        sound_packets->push_back(kept);
        continue;
      }
      const int wrote = av_interleaved_write_frame(format, got_packet);
      if (wrote < 0) return Fail(AvError("writing", wrote));
    }
  }

  bool Send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
    const int sent = avcodec_send_frame(codec, frame);
    if (sent < 0) return Fail(AvError("encoding", sent));
    return Drain(codec, stream);
  }

  bool OpenVideo(VideoSize target);
  bool SendPicture(int64_t pts);
  bool OpenAudio(uint32_t rate_hz);
  bool OpenPipeline();
  bool EncodeJob(FilmJob& job);
  bool AddPendingSound(const std::vector<float>& samples);
  bool SendSoundFrame(int samples);
  bool HandIn(const pc::Frame* frame, uint64_t number, bool has_frame);
  void Release();
};

bool VideoWriter::State::OpenVideo(VideoSize target) {
  const bool ffv1 = settings.lossless && std::strcmp(format->oformat->name, "matroska") == 0;
  const AVCodec* codec = nullptr;
  if (webm)
    codec = avcodec_find_encoder_by_name("libvpx-vp9");
  else if (ffv1)
    codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  else if (!(codec = avcodec_find_encoder_by_name("libx264")))
    codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) return Fail(std::string("no ") + (webm ? "VP9" : ffv1 ? "FFV1" : "H.264") + " encoder in this libavcodec");
  video = avcodec_alloc_context3(codec);
  if (!video) return Fail("out of memory");
  video->width = target.width;
  video->height = target.height;
  video->pix_fmt = AV_PIX_FMT_YUV420P;
  if (settings.fps) {
    video->time_base = AVRational{1, settings.fps};
    video->framerate = AVRational{settings.fps, 1};
  } else {
    video->time_base = AVRational{int(kVideoFrameNum), int(kVideoFrameDen)};
    video->framerate = AVRational{int(kVideoFrameDen), int(kVideoFrameNum)};
  }
  video->thread_count = EncoderThreads();
  // Pixels shaped so the picture shows 4:3 whatever the chosen size.
  av_reduce(&video->sample_aspect_ratio.num, &video->sample_aspect_ratio.den, 4 * int64_t(target.height),
            3 * int64_t(target.width), 1 << 20);
  video->color_primaries = AVCOL_PRI_BT709;
  video->color_trc = AVCOL_TRC_BT709;
  video->colorspace = AVCOL_SPC_BT709;
  video->color_range = AVCOL_RANGE_MPEG;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (webm) {
    // Speed over size: rows and tile columns in parallel, one tile column
    // per encoder thread (libvpx takes fewer on a narrow picture), and the
    // realtime mode at speed 5. On the show at CRF 24 that takes about a
    // quarter of the "good" mode's processor time (whose speed stops at 5),
    // about 1.2 times x264's, at the same SSIM against the source (0.9976)
    // in a file about twice as large.
    int tile_columns = 0;
    while (tile_columns < kMostVp9TileColumnsLog2 && (2 << tile_columns) <= video->thread_count) ++tile_columns;
    av_opt_set_int(video->priv_data, "row-mt", 1, 0);
    av_opt_set_int(video->priv_data, "tile-columns", tile_columns, 0);
    av_opt_set_int(video->priv_data, "cpu-used", kVp9Speed, 0);
    av_opt_set(video->priv_data, "deadline", "realtime", 0);
    if (settings.lossless) {
      av_opt_set_int(video->priv_data, "lossless", 1, 0);
    } else {
      video->bit_rate = 0;
      av_opt_set_int(video->priv_data, "crf", settings.crf.value_or(kVp9Crf), 0);
    }
  } else if (!ffv1) {
    av_opt_set(video->priv_data, "preset", settings.preset.empty() ? kVideoPreset : settings.preset.c_str(), 0);
    // x264 holds every frame of its lookahead: ten instead of the preset's
    // thirty, and one B-frame instead of three (fewer frames waiting for
    // their type), keep its memory down for a film of mostly still or slowly
    // moving pictures at the same quality, and cost less time per frame.
    std::string params = "rc-lookahead=10:bframes=1";
    if (const int frame_threads = X264FrameThreads(target))
      video->thread_count = frame_threads;
    else
      params += ":sliced-threads=1";
    av_opt_set(video->priv_data, "x264-params", params.c_str(), 0);
    if (settings.lossless)
      av_opt_set_int(video->priv_data, "qp", 0, 0);
    else
      av_opt_set_int(video->priv_data, "crf", settings.crf.value_or(kVideoCrf), 0);
  }
  const int opened = avcodec_open2(video, codec, nullptr);
  if (opened < 0) return Fail(AvError("opening the video encoder", opened));
  video_stream = avformat_new_stream(format, nullptr);
  if (!video_stream) return Fail("out of memory");
  video_stream->time_base = video->time_base;
  video_stream->avg_frame_rate = video->framerate;
  video_stream->r_frame_rate = video->framerate;
  video_stream->sample_aspect_ratio = video->sample_aspect_ratio;
  avcodec_parameters_from_context(video_stream->codecpar, video);

  picture = av_frame_alloc();
  if (!picture) return Fail("out of memory");
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = target.width;
  picture->height = target.height;
  picture->color_primaries = video->color_primaries;
  picture->color_trc = video->color_trc;
  picture->colorspace = video->colorspace;
  picture->color_range = video->color_range;
  return true;
}

bool VideoWriter::State::OpenAudio(uint32_t rate_hz) {
  const AVCodec* codec = webm ? avcodec_find_encoder_by_name("libopus") : avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return Fail(std::string("no ") + (webm ? "Opus" : "AAC") + " encoder in this libavcodec");
  audio = avcodec_alloc_context3(codec);
  if (!audio) return Fail("out of memory");
  audio->sample_fmt = webm ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
  audio->sample_rate = int(rate_hz);
  av_channel_layout_default(&audio->ch_layout, 2);
  audio->bit_rate = kAudioBitRate;
  audio->time_base = AVRational{1, int(rate_hz)};
  if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int opened = avcodec_open2(audio, codec, nullptr);
  if (opened < 0) return Fail(AvError("opening the audio encoder", opened));
  audio_stream = avformat_new_stream(format, nullptr);
  if (!audio_stream) return Fail("out of memory");
  audio_stream->time_base = audio->time_base;
  avcodec_parameters_from_context(audio_stream->codecpar, audio);

  sound = av_frame_alloc();
  if (!sound) return Fail("out of memory");
  sound->format = audio->sample_fmt;
  sound->sample_rate = audio->sample_rate;
  sound->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
  av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
  if (av_frame_get_buffer(sound, 0) < 0) return Fail("out of memory");
  return true;
}

// Workers beside the encoder's threads, each with its own scaler, and the
// ring of jobs with a picture frame each.
bool VideoWriter::State::OpenPipeline() {
  const int workers = ScaleWorkers(settings.view);
  for (int i = 0; i < workers + kSpareFilmJobs; ++i) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return Fail("out of memory");
    job_pictures.push_back(frame);
    frame->format = picture->format;
    frame->width = picture->width;
    frame->height = picture->height;
    frame->color_primaries = picture->color_primaries;
    frame->color_trc = picture->color_trc;
    frame->colorspace = picture->colorspace;
    frame->color_range = picture->color_range;
  }
  for (int i = 0; i < workers; ++i)
    scalers.push_back(std::make_unique<SharpScaler>(size.width, size.height, settings.view));
  auto scale = [this](FilmJob& job, int worker, std::string& message) {
    return scalers[size_t(worker)]->Scale(job.rgb.data(), job.width, job.height, job.picture, message);
  };
  // The sound thread keeps each job's packets for the encoding thread to
  // write before the job's frame, where they would have been written had
  // one thread encoded both, so the file does not depend on the threads' pace.
  auto encode_sound = [this](FilmJob& job, std::string& message) {
    sound_packets = &job.sound_packets;
    const bool ok = AddPendingSound(job.sound);
    sound_packets = nullptr;
    if (!ok) message = Failure();
    return ok;
  };
  auto encode = [this](FilmJob& job, std::string& message) {
    const bool ok = EncodeJob(job);
    if (!ok) message = Failure();
    return ok;
  };
  pipeline = std::make_unique<FilmPipeline>(job_pictures, workers, scale, encode_sound, encode);
  return true;
}

// On the encoding thread: the sound played before the frame, then the frame
// (a changed one becomes the picture on show).
bool VideoWriter::State::EncodeJob(FilmJob& job) {
  bool wrote_all = true;
  for (AVPacket*& kept : job.sound_packets) {
    const int wrote = wrote_all ? av_interleaved_write_frame(format, kept) : 0;
    if (wrote < 0) wrote_all = Fail(AvError("writing", wrote));
    av_packet_free(&kept);
  }
  job.sound_packets.clear();
  if (!wrote_all) return false;
  if (!job.has_frame) return true;
  if (job.changed) {
    av_frame_unref(picture);
    if (av_frame_ref(picture, job.picture) < 0) return Fail("out of memory");
  }
  last_number = job.number;
  if (settings.variable_rate) return !job.changed || SendPicture(int64_t(job.number));
  if (!settings.fps) return SendPicture(int64_t(job.number));
  // Output frame k shows at k / fps s: the VGA frames on display then are
  // this one for every k before the next VGA frame starts.
  const int64_t next_frame_ticks = int64_t(job.number + 1) * pc::kFrameTicks;
  while (next_output * pc::kTicksPerSecond < next_frame_ticks * settings.fps)
    if (!SendPicture(next_output++)) return false;
  return true;
}

bool VideoWriter::State::SendPicture(int64_t pts) {
  picture->pts = pts;
  last_sent = pts;
  return Send(video, video_stream, picture);
}

bool VideoWriter::State::AddPendingSound(const std::vector<float>& samples) {
  pending_sound.insert(pending_sound.end(), samples.begin(), samples.end());
  const size_t frame_size = size_t(audio->frame_size > 0 ? audio->frame_size : 1024);
  while (pending_sound.size() >= frame_size * 2)
    if (!SendSoundFrame(int(frame_size))) return false;
  return true;
}

// On the program's thread: the sound since the last frame and the frame
// (none at the end) as one job; `frame` is null or unchanged when the picture
// is the one before, and is then not copied.
bool VideoWriter::State::HandIn(const pc::Frame* frame, uint64_t number, bool has_frame) {
  const bool changed = frame && frame->rgb != last_rgb;
  if (changed) last_rgb = frame->rgb;
  const bool ok = pipeline->Push([&](FilmJob& job) {
    job.sound.swap(sound_since_frame);
    sound_since_frame.clear();
    job.has_frame = has_frame;
    job.changed = changed;
    job.number = number;
    if (!changed) return;
    job.width = frame->width;
    job.height = frame->height;
    job.rgb = frame->rgb;
  });
  if (!ok && reported.empty()) reported = pipeline->Error();
  return ok;
}

bool VideoWriter::State::SendSoundFrame(int samples) {
  if (av_frame_make_writable(sound) < 0) return Fail("out of memory");
  sound->nb_samples = samples;
  if (av_sample_fmt_is_planar(AVSampleFormat(sound->format))) {
    auto* left = reinterpret_cast<float*>(sound->data[0]);
    auto* right = reinterpret_cast<float*>(sound->data[1]);
    for (int i = 0; i < samples; ++i) {
      left[i] = pending_sound[size_t(i) * 2];
      right[i] = pending_sound[size_t(i) * 2 + 1];
    }
  } else {
    std::memcpy(sound->data[0], pending_sound.data(), size_t(samples) * 2 * sizeof(float));
  }
  pending_sound.erase(pending_sound.begin(), pending_sound.begin() + ptrdiff_t(samples) * 2);
  sound->pts = sound_pts;
  sound_pts += samples;
  return Send(audio, audio_stream, sound);
}

void VideoWriter::State::Release() {
  pipeline.reset();
  scalers.clear();
  for (AVFrame*& frame : job_pictures) av_frame_free(&frame);
  job_pictures.clear();
  av_frame_free(&picture);
  av_frame_free(&sound);
  av_packet_free(&packet);
  av_packet_free(&sound_packet);
  avcodec_free_context(&video);
  avcodec_free_context(&audio);
  if (format) {
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    format = nullptr;
  }
}

VideoWriter::VideoWriter() = default;

VideoWriter::~VideoWriter() {
  std::string ignored;
  Close(ignored);
}

bool VideoWriter::IsOpen() const { return state_ != nullptr; }

const std::string& VideoWriter::Error() const {
  static const std::string none;
  return state_ ? state_->reported : none;
}

// Peak memory of a film of this size, from runs of the show at sizes from
// 320x240 to 4096x3072: about 64 MB for the show, the libraries and the
// pipeline, and per output pixel 68 bytes (x264's lookahead and reference
// frames, the jobs' pictures) and 12 more for each x264 frame thread.
static uint64_t FilmMemoryEstimate(VideoSize size) {
  const uint64_t per_pixel = 68 + 12 * uint64_t(X264FrameThreads(size));
  return (uint64_t(64) << 20) + per_pixel * uint64_t(size.width) * uint64_t(size.height);
}

// Under a limit of address space, the threads' malloc arenas share this many
// (each further arena reserves 64 MB of addresses, whatever it holds).
constexpr int kArenasUnderLimit = 2;
constexpr uint64_t kArenaReserveBytes = uint64_t(64) << 20;

// The threads a film runs, for the address space of their stacks: the
// encoder's (x264's frame or slice threads with their pool and lookahead,
// libvpx's), the scaling workers, the sound thread and the encoding thread.
static int FilmThreads(VideoSize size, bool webm, frontend::View view) {
  const int frame_threads = X264FrameThreads(size);
  const int encoder = webm ? 2 * EncoderThreads() : 2 * (frame_threads ? frame_threads : EncoderThreads()) + 1;
  return encoder + ScaleWorkers(view) + 2;
}

static uint64_t ThreadStackBytes() {
  pthread_attr_t attr;
  size_t bytes = 0;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &bytes);
    pthread_attr_destroy(&attr);
  }
  return bytes ? bytes : uint64_t(8) << 20;
}

// A "Name: N kB" line of a /proc file in bytes, nullopt when it is not there.
static std::optional<uint64_t> ProcKilobytes(const char* path, const char* name) {
  std::optional<uint64_t> bytes;
  if (std::FILE* f = std::fopen(path, "r")) {
    char line[256];
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, name, length) == 0 && line[length] == ':')
        bytes = std::strtoull(line + length + 1, nullptr, 10) * 1024;
    std::fclose(f);
  }
  return bytes;
}

static std::optional<uint64_t> ReadBytes(const std::string& path) {
  std::optional<uint64_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    unsigned long long value = 0;
    if (std::fscanf(f, "%llu", &value) == 1) bytes = value;  // "max" reads as no limit
    std::fclose(f);
  }
  return bytes;
}

// The lowest memory limit of the process's control group and the groups
// above it, in the unified tree (v2) and in v1's memory controller.
static uint64_t ControlGroupLimit() {
  uint64_t limit = UINT64_MAX;
  std::FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (!f) return limit;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string entry(line);
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    const size_t first = entry.find(':'), second = entry.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = "," + entry.substr(first + 1, second - first - 1) + ",";
    std::string group = entry.substr(second + 1);
    std::string root, file;
    if (controllers == ",,") {
      root = "/sys/fs/cgroup";
      file = "/memory.max";
    } else if (controllers.find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      file = "/memory.limit_in_bytes";
    } else {
      continue;
    }
    for (;;) {
      if (const auto bytes = ReadBytes(root + (group == "/" ? "" : group) + file)) limit = std::min(limit, *bytes);
      if (group.empty() || group == "/") break;
      const size_t slash = group.find_last_of('/');
      group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
  }
  std::fclose(f);
  return limit;
}

// The memory this process may still take: what the system has free, under
// the control group's limit when it is lower.
static uint64_t MemoryAvailable() {
  return std::min(ProcKilobytes("/proc/meminfo", "MemAvailable").value_or(UINT64_MAX), ControlGroupLimit());
}

static std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (1 << 19)) >> 20) + " MB"; }

bool FilmFitsInMemory(const std::string& name, const FilmSettings& settings, std::string& error) {
  const VideoSize size = settings.size;
  const uint64_t needed = FilmMemoryEstimate(size);
  uint64_t available = MemoryAvailable();
  bool fits = needed <= available;
  // A limit of address space (ulimit -v) counts every mapping: what the
  // process has already, the film's memory, each thread's stack and the
  // arenas' reserves.
  rlimit limit{};
  if (fits && getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const bool webm = name.size() >= 5 && strcasecmp(name.c_str() + name.size() - 5, ".webm") == 0;
    const uint64_t addresses = needed + uint64_t(FilmThreads(size, webm, settings.view)) * ThreadStackBytes() +
                               (kArenasUnderLimit - 1) * kArenaReserveBytes;
    const uint64_t in_use = ProcKilobytes("/proc/self/status", "VmSize").value_or(0);
    available = limit.rlim_cur > in_use ? limit.rlim_cur - in_use : 0;
    fits = addresses <= available;
    if (!fits) {
      error = "a " + std::to_string(size.width) + "x" + std::to_string(size.height) + " film needs about " +
              Megabytes(addresses) + " of address space and the limit (ulimit -v) leaves " + Megabytes(available) +
              "; choose a smaller --video-size";
      return false;
    }
  }
  if (fits) return true;
  error = "a " + std::to_string(size.width) + "x" + std::to_string(size.height) + " film needs about " +
          Megabytes(needed) + " of memory and " + Megabytes(available) +
          " are available; choose a smaller --video-size";
  return false;
}

std::optional<std::string> FilmContainer(const std::string& name, std::string& error) {
  const AVOutputFormat* guessed = av_guess_format(nullptr, name.c_str(), nullptr);
  if (!guessed) {
    error = "cannot tell a film container from the name " + name + " (use .mp4, .mov, .mkv or .webm)";
    return std::nullopt;
  }
  for (const char* known : {"mp4", "mov", "matroska", "webm"})
    if (std::strcmp(guessed->name, known) == 0) return std::string(known);
  error = "cannot write " + name + ": " + guessed->long_name + " films are not made here (use .mp4, .mov, .mkv or .webm)";
  return std::nullopt;
}

bool VideoWriter::Open(const std::string& name, const std::string& write_path, const FilmSettings& settings,
                       uint32_t sound_rate_hz, std::string& error) {
  av_log_set_level(AV_LOG_ERROR);
  av_log_set_callback(KeepLibraryError);
  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, kArenasUnderLimit);
  const auto container = FilmContainer(name, error);
  if (!container || !FilmFitsInMemory(name, settings, error)) return false;
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.size = settings.size;
  s.settings = settings;
  s.webm = *container == "webm";
  const bool mp4_family = *container == "mp4" || *container == "mov";
  avformat_alloc_output_context2(&s.format, nullptr, container->c_str(), write_path.c_str());
  bool ok = s.format != nullptr;
  if (!ok) s.Fail("cannot make a " + *container + " file");
  if (ok && !settings.title.empty()) av_dict_set(&s.format->metadata, "title", settings.title.c_str(), 0);
  ok = ok && s.OpenVideo(settings.size) && s.OpenAudio(sound_rate_hz);
  if (ok) {
    s.packet = av_packet_alloc();
    s.sound_packet = av_packet_alloc();
    const int opened = avio_open(&s.format->pb, write_path.c_str(), AVIO_FLAG_WRITE);
    ok = opened >= 0 || s.Fail(AvError(("cannot write " + name).c_str(), opened));
  }
  if (ok) {
    AVDictionary* options = nullptr;
    if (mp4_family) av_dict_set(&options, "movflags", "+faststart", 0);
    const int wrote = avformat_write_header(s.format, &options);
    av_dict_free(&options);
    ok = wrote >= 0 || s.Fail(AvError("writing the header", wrote));
    s.header_written = ok;
  }
  try {
    ok = ok && s.OpenPipeline();
  } catch (const std::system_error&) {
    ok = s.Fail("out of memory for the film's threads");
  } catch (const std::bad_alloc&) {
    ok = s.Fail("out of memory");
  }
  if (!ok) {
    error = s.error;
    s.Release();
    state_.reset();
  }
  return ok;
}

bool VideoWriter::AddFrame(const pc::Frame& frame, uint64_t number, bool changed) {
  return state_->HandIn(changed ? &frame : nullptr, number, true);
}

void VideoWriter::AddSound(const float* interleaved, uint32_t frames) {
  State& s = *state_;
  s.sound_since_frame.insert(s.sound_since_frame.end(), interleaved, interleaved + size_t(frames) * 2);
}

bool VideoWriter::Close(std::string& failure) {
  if (!state_) return true;
  State& s = *state_;
  bool ok = s.reported.empty() && s.HandIn(nullptr, 0, false);
  // The threads end here; what follows runs on this thread alone.
  ok = s.pipeline->Finish() && ok;
  // A variable-rate film ends with its last picture again at the last frame,
  // so the held picture lasts as long as it did on screen.
  if (ok && s.settings.variable_rate && s.last_sent >= 0 && int64_t(s.last_number) > s.last_sent)
    ok = s.SendPicture(int64_t(s.last_number));
  if (ok && !s.pending_sound.empty()) ok = s.SendSoundFrame(int(s.pending_sound.size() / 2));
  ok = ok && s.Send(s.audio, s.audio_stream, nullptr) && s.Send(s.video, s.video_stream, nullptr);
  if (s.header_written) {
    const int wrote = av_write_trailer(s.format);
    ok = (wrote >= 0 || s.Fail(AvError("completing the file", wrote))) && ok;
  }
  s.Release();
  const std::string error = s.error.empty() ? s.reported : s.error;
  state_.reset();
  if (!ok) failure = error;
  return ok;
}

// ---- progress ---------------------------------------------------------------

void ProgressMeter::Start(double expected_ms) {
  terminal_ = isatty(STDERR_FILENO) != 0;
  on_ = true;
  expected_ms_ = expected_ms;
  start_ = std::chrono::steady_clock::now();
  next_ = start_ + std::chrono::seconds(1);
}

void ProgressMeter::Update(double virtual_ms, uint64_t frames) {
  if (!on_ || std::chrono::steady_clock::now() < next_) return;
  next_ += std::chrono::seconds(1);
  Print(virtual_ms, frames, terminal_ ? "\r" : "\n");
}

void ProgressMeter::Finish(double virtual_ms, uint64_t frames) {
  if (!on_) return;
  Print(virtual_ms, frames, "\n");
  on_ = false;
}

void ProgressMeter::Print(double virtual_ms, uint64_t frames, const char* end) {
  const double wall_s =
      std::max(1e-3, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  const double share = expected_ms_ > 0 ? std::min(100.0, 100.0 * virtual_ms / expected_ms_) : 0.0;
  std::fprintf(stderr, "capture: %7.1f s of the show (%3.0f%%), %llu frames, %.0f frames/s, %.1fx real time  %s",
               virtual_ms / 1000.0, share, static_cast<unsigned long long>(frames), double(frames) / wall_s,
               virtual_ms / 1000.0 / wall_s, end);
  std::fflush(stderr);
}

}  // namespace capture
