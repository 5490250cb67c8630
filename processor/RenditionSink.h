// Where a MIRVProcessor delivers its renditions: one call per rendition and
// input picture, in slot order, on the thread that called write(),
// transcode() or flush(). A rendition whose encoder holds pictures back
// (libavcodec's, with lookahead) delivers each picture's unit some writes
// later, with that picture's stamp, and the last ones in flush(): still one
// call per picture, in picture order.
#pragma once

#include <cstdint>

class RenditionSink {
 public:
  virtual ~RenditionSink() = default;

  // The rendition with number `index` encoded the picture stamped
  // `timestamp` (milliseconds) into the access unit at `data` (`size`
  // bytes, valid only during the call), or, with `data` null and `size` 0,
  // produced nothing for it ("skipped": no picture yet, or the encoder
  // dropped it). Returning false stops the delivery: no further call is
  // made for the current input, and no later picture of it is processed.
  virtual bool Deliver(uint32_t index, uint32_t timestamp, const uint8_t* data, int32_t size) = 0;
};
