// The registries of the Opus kinds (file-static copies, as in codec_context.h).
#pragma once

#include "registry.h"

class NOpusDecoder;
class NOpusEncoder;

class OpusDecoderContext : public rdd::CodecRegistry<NOpusDecoder> {};
class OpusEncoderContext : public rdd::CodecRegistry<NOpusEncoder> {};

[[maybe_unused]] static OpusDecoderContext opus_dec_ctx;
[[maybe_unused]] static OpusEncoderContext opus_enc_ctx;
