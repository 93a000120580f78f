// The film's scaler: the whole-pixel widening and the area shrink of
// SharpYuvScaler, or the CRT view at the film's size turned into 4:2:0.
#include "frontend/capture/scale.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "frontend/capture/video.h"

namespace capture {

bool SharpScaler::Scale(const uint8_t* rgb, int width, int height, AVFrame* picture, std::string& error) {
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
  const YuvPlanes planes{{picture->data[0], picture->data[1], picture->data[2]},
                         {picture->linesize[0], picture->linesize[1], picture->linesize[2]}};
  if (view_ == frontend::View::kCrt) {
    // The film's pixels are shaped to show 4:3, so the screen fills the picture.
    crt_.Render(rgb, width, height, width_, height_, crt_picture_, true);
    yuv_.Scale(crt_picture_.data(), width_, height_, 1, 1, planes);
  } else {
    const VideoSize stage = SharpStageSize(width, height, {width_, height_});
    yuv_.Scale(rgb, width, height, stage.width / width, stage.height / height, planes);
  }
  return true;
}

}  // namespace capture
