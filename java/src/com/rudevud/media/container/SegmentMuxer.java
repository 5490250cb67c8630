package com.rudevud.media.container;

import com.rudevud.media.NativeLibraries;

/**
 * Writes one HLS media playlist and its segments with libavformat: fragmented
 * MP4 segments with an init segment ({@link #FMP4}) or MPEG-TS segments
 * ({@link #MPEG_TS}), beside the playlist and named after it
 * ({@code NAME.m3u8}, {@code NAME_00000.m4s} ..., {@code NAME_init.mp4}). A
 * segment is cut at the first packet flagged as a key frame at or after each
 * segment length; segments and the playlist are written under a temporary
 * name and renamed when complete.
 *
 * <p>Order of calls: {@code open}, {@code addVideo} / {@code addAudio},
 * {@code begin}, {@code write} per packet (H.264 Annex B access units, raw AAC
 * access units; time stamps in microseconds), {@code finish}, {@code close}.
 * {@code open} returns a handle (positive) or a negative FFmpeg error code;
 * the add natives return the new stream's index or a negative code; the
 * others 0 or a negative code (-22, EINVAL, for a handle that is not live or
 * a call out of order). {@link Demuxer#errorText} says what a code means. An
 * instance is used by one thread at a time.
 */
public class SegmentMuxer {
  static {
    NativeLibraries.loadMain();
  }

  public static final int FMP4 = 0;
  public static final int MPEG_TS = 1;

  /**
   * @param playlist path of the media playlist, ending in {@code .m3u8}
   * @param segmentMillis segment length, 100..60000
   */
  public native long open(String playlist, int segmentMillis, int segmentType);

  /** @param config the stream's SPS and PPS as Annex B NAL units */
  public native int addVideo(int width, int height, int frameRateNum, int frameRateDen, byte[] config,
      int bitRate, long handle);

  /** @param config the stream's AudioSpecificConfig */
  public native int addAudio(int sampleRate, int channels, byte[] config, int bitRate, long handle);

  public native int begin(long handle);

  /** Writes the first {@code size} bytes of {@code data} as one packet. */
  public native int write(int stream, byte[] data, int size, long ptsMicros, long dtsMicros, boolean key,
      long handle);

  /** Writes the last segment and ends the playlist. */
  public native int finish(long handle);

  /** Releases the instance; 0 and closed handles do nothing. */
  public native void close(long handle);
}
