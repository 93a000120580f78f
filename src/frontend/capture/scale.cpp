// The film's scaler: nearest-neighbour to the least whole multiple of the
// source that covers the film's size, then swscale's area filter down to it
// with the conversion to BT.709 4:2:0.
#include "frontend/capture/scale.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "frontend/capture/video.h"

namespace capture {

namespace {

// Repeats each pixel kx times across and each row ky times down.
void ScaleNearest(const uint8_t* rgb, int width, int height, int kx, int ky, std::vector<uint8_t>& out) {
  const size_t out_row = size_t(width) * size_t(kx) * 3;
  out.resize(out_row * size_t(height) * size_t(ky));
  uint8_t* dst = out.data();
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = rgb + size_t(y) * size_t(width) * 3;
    uint8_t* row = dst;
    for (int x = 0; x < width; ++x, src += 3)
      for (int i = 0; i < kx; ++i, row += 3) std::memcpy(row, src, 3);
    for (int i = 1; i < ky; ++i) std::memcpy(dst + out_row * size_t(i), dst, out_row);
    dst += out_row * size_t(ky);
  }
}

}  // namespace

SharpScaler::~SharpScaler() {
  sws_freeContext(smooth_);
  av_frame_free(&source_);
}

bool SharpScaler::Scale(const uint8_t* rgb, int width, int height, AVFrame* picture, std::string& error) {
  VideoSize stage = SharpStageSize(width, height, {width_, height_});
  const uint8_t* source = rgb;
  if (view_ == frontend::View::kCrt) {
    // The film's pixels are shaped to show 4:3, so the screen fills the picture.
    crt_.Render(rgb, width, height, width_, height_, sharp_, true);
    stage = {width_, height_};
    source = sharp_.data();
  } else if (stage.width != width || stage.height != height) {
    ScaleNearest(rgb, width, height, stage.width / width, stage.height / height, sharp_);
    source = sharp_.data();
  }
  if (!OpenSmoothStage(stage.width, stage.height, error)) return false;
  if (!source_ && !(source_ = av_frame_alloc())) {
    error = "out of memory";
    return false;
  }
  // The encoder may still hold the buffer of an earlier picture: take a new one then.
  if (!picture->buf[0] || !av_frame_is_writable(picture)) {
    const AVFrame kept = *picture;
    av_frame_unref(picture);
    picture->format = kept.format;
    picture->width = kept.width;
    picture->height = kept.height;
    picture->color_primaries = kept.color_primaries;
    picture->color_trc = kept.color_trc;
    picture->colorspace = kept.colorspace;
    picture->color_range = kept.color_range;
    if (av_frame_get_buffer(picture, 0) < 0) {
      error = "out of memory";
      return false;
    }
  }
  source_->data[0] = const_cast<uint8_t*>(source);
  source_->linesize[0] = stage.width * 3;
  source_->width = stage.width;
  source_->height = stage.height;
  source_->format = AV_PIX_FMT_RGB24;
  const int scaled = sws_scale_frame(smooth_, picture, source_);
  source_->data[0] = nullptr;
  if (scaled >= 0) return true;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(scaled, text, sizeof text);
  error = std::string("scaling: ") + text;
  return false;
}

// The smooth stage from a sharp stage of the given size, made anew when the
// source size changes (text mode <-> 320x200). One slice: the film runs
// several scalers side by side instead.
bool SharpScaler::OpenSmoothStage(int stage_width, int stage_height, std::string& error) {
  if (smooth_ && stage_width == smooth_width_ && stage_height == smooth_height_) return true;
  sws_freeContext(smooth_);
  smooth_ = sws_alloc_context();
  if (!smooth_) {
    error = "out of memory";
    return false;
  }
  smooth_width_ = stage_width;
  smooth_height_ = stage_height;
  av_opt_set_int(smooth_, "srcw", stage_width, 0);
  av_opt_set_int(smooth_, "srch", stage_height, 0);
  av_opt_set_int(smooth_, "src_format", AV_PIX_FMT_RGB24, 0);
  av_opt_set_int(smooth_, "dstw", width_, 0);
  av_opt_set_int(smooth_, "dsth", height_, 0);
  av_opt_set_int(smooth_, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(smooth_, "sws_flags", SWS_AREA | SWS_ACCURATE_RND, 0);
  av_opt_set_int(smooth_, "threads", 1, 0);
  if (sws_init_context(smooth_, nullptr, nullptr) < 0) {
    sws_freeContext(smooth_);
    smooth_ = nullptr;
    error = "cannot scale to the video size";
    return false;
  }
  // Full-range RGB in, limited-range BT.709 out, as the stream says.
  sws_setColorspaceDetails(smooth_, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                           1 << 16, 1 << 16);
  return true;
}

}  // namespace capture
