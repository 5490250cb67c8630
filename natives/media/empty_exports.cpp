// Ten empty functions exported under the names of FFmpeg-internal functions,
// for loaders that look these names up in this library. They take nothing,
// do nothing and are never called from here.
#include <jni.h>  // JNIEXPORT: exported on every platform

#define RDD_EMPTY_EXPORT(name) \
  extern "C" JNIEXPORT void name() {}

RDD_EMPTY_EXPORT(av_convert_lang_to)
RDD_EMPTY_EXPORT(avpriv_dv_get_packet)
RDD_EMPTY_EXPORT(avpriv_dv_init_demux)
RDD_EMPTY_EXPORT(avpriv_dv_produce_packet)
RDD_EMPTY_EXPORT(avpriv_mpegts_parse_close)
RDD_EMPTY_EXPORT(avpriv_mpegts_parse_open)
RDD_EMPTY_EXPORT(avpriv_mpegts_parse_packet)
RDD_EMPTY_EXPORT(ff_rtp_get_local_rtcp_port)
RDD_EMPTY_EXPORT(ff_rtp_get_local_rtp_port)
RDD_EMPTY_EXPORT(ff_rtsp_parse_line)
