// The registries of every kind Java holds handles to (the transcoder's is in
// its natives file). Every source file that includes this header gets its
// own file-static copy of each registry object; since the registries are
// stateless, a handle made through one file's object is found and removed
// through any other file's.
#pragma once

#include "registry.h"

class AudioDecoder;
class AudioEncoder;
class VideoDecoder;
class VideoEncoder;
class MP3AudioDecoder;
class VideoProcessor;
class NativeOpenH264Encoder;
class NOpusDecoder;
class NOpusEncoder;
class Demuxer;
class SegmentMuxer;
class FragmentMuxer;
class Resampler;
class StreamAudioDecoder;

class AACDecoderContext : public rdd::CodecRegistry<AudioDecoder> {};
class AACEncoderContext : public rdd::CodecRegistry<AudioEncoder> {};
class AVCDecoderContext : public rdd::CodecRegistry<VideoDecoder> {};
class OpenH264EncoderContext : public rdd::CodecRegistry<VideoEncoder> {};
class MP3DecoderContext : public rdd::CodecRegistry<MP3AudioDecoder> {};
class NativeOpenH264EncoderContext : public rdd::CodecRegistry<NativeOpenH264Encoder> {};
class OpusDecoderContext : public rdd::CodecRegistry<NOpusDecoder> {};
class OpusEncoderContext : public rdd::CodecRegistry<NOpusEncoder> {};
class DemuxerContext : public rdd::CodecRegistry<Demuxer> {};
class SegmentMuxerContext : public rdd::CodecRegistry<SegmentMuxer> {};
class FragmentMuxerContext : public rdd::CodecRegistry<FragmentMuxer> {};
class ResamplerContext : public rdd::CodecRegistry<Resampler> {};
class StreamAudioDecoderContext : public rdd::CodecRegistry<StreamAudioDecoder> {};

// The processor registry; removing a processor also releases its decoder and
// encoder. Its operations are defined in registries.cpp.
class VideoProcessorContext : public rdd::Registry<VideoProcessor> {
 public:
  VideoProcessor* NewProcessor();
  VideoProcessor* GetProcessor(int64_t handle);
  // 1 when a live processor was closed and freed, 0 for any other handle.
  int RemoveProcessor(int64_t handle);
  // The same for a processor already taken out of the table.
  static int Destroy(VideoProcessor* processor);
};

[[maybe_unused]] static AACDecoderContext aac_dec_ctx;
[[maybe_unused]] static AACEncoderContext aac_enc_ctx;
[[maybe_unused]] static AVCDecoderContext avc_dec_ctx;
[[maybe_unused]] static OpenH264EncoderContext avc_enc_ctx;
[[maybe_unused]] static MP3DecoderContext mp3_dec_ctx;
[[maybe_unused]] static VideoProcessorContext proc_ctx;
[[maybe_unused]] static NativeOpenH264EncoderContext avc_opn_enc_ctx;
[[maybe_unused]] static OpusDecoderContext opus_dec_ctx;
[[maybe_unused]] static OpusEncoderContext opus_enc_ctx;
[[maybe_unused]] static DemuxerContext demux_ctx;
[[maybe_unused]] static SegmentMuxerContext mux_ctx;
[[maybe_unused]] static FragmentMuxerContext fragment_ctx;
[[maybe_unused]] static ResamplerContext resample_ctx;
[[maybe_unused]] static StreamAudioDecoderContext stream_audio_ctx;
