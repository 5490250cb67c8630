// H.264 encoding shaped like libavcodec's "libopenh264" encoder: VideoEncoder
// and the natives of OpenH264Encoder. (Implementation in progress.)
#include "VideoEncoder.h"
#include "codec_context.h"

void VideoEncoder::open() {}
int VideoEncoder::encode(signed char* data, int size, unsigned int timestamp) {
  return encode(data, size, timestamp, size);
}
int VideoEncoder::encode(signed char*, int, unsigned int, int) { return 0; }
void VideoEncoder::close() {}

namespace rdd::openh264 {
SEncParamExt BuildWrapperParams(int, int, int, int, int, const SEncParamExt& defaults) {
  return defaults;
}
}  // namespace rdd::openh264
