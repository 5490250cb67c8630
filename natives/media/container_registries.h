// The registries of the container kinds (file-static copies, as in
// registries.h): demuxers, segment muxers and sample-rate converters.
#pragma once

#include "registry.h"

class Demuxer;
class SegmentMuxer;
class Resampler;

class DemuxerContext : public rdd::CodecRegistry<Demuxer> {};
class SegmentMuxerContext : public rdd::CodecRegistry<SegmentMuxer> {};
class ResamplerContext : public rdd::CodecRegistry<Resampler> {};

[[maybe_unused]] static DemuxerContext demux_ctx;
[[maybe_unused]] static SegmentMuxerContext mux_ctx;
[[maybe_unused]] static ResamplerContext resample_ctx;
