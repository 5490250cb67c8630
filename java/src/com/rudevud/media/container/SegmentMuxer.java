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
 * {@code addVideoStream} adds H.264 ({@link #H264}) or AV1 ({@link #AV1}:
 * temporal units of low-overhead OBUs, fragmented MP4 only).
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

  /** Creates the Java side of a muxer; {@link #open} makes the native instance. */
  public SegmentMuxer() {}

  /** Segment type: fragmented MP4 with an init segment. */
  public static final int FMP4 = 0;
  /** Segment type: MPEG-TS. */
  public static final int MPEG_TS = 1;

  /** Video codec of {@link #addVideoStream}: H.264, Annex B access units. */
  public static final int H264 = 0;
  /** Video codec of {@link #addVideoStream}: AV1, temporal units of low-overhead OBUs. */
  public static final int AV1 = 1;

  /**
   * Prepares a playlist; nothing is written yet.
   *
   * @param playlist path of the media playlist, ending in {@code .m3u8}
   * @param segmentMillis segment length, 100..60000
   * @param segmentType {@link #FMP4} or {@link #MPEG_TS}
   * @return a handle, or a negative FFmpeg error code
   */
  public native long open(String playlist, int segmentMillis, int segmentType);

  /**
   * Adds an H.264 stream.
   *
   * @param width picture width
   * @param height picture height
   * @param frameRateNum frame rate numerator (0: unknown)
   * @param frameRateDen frame rate denominator
   * @param config the stream's SPS and PPS as Annex B NAL units
   * @param bitRate bits per second, for the headers
   * @param handle the instance
   * @return the stream's index, or a negative FFmpeg error code
   */
  public native int addVideo(int width, int height, int frameRateNum, int frameRateDen, byte[] config,
      int bitRate, long handle);

  /**
   * Adds a video stream of either codec.
   *
   * @param codec {@link #H264} or {@link #AV1}
   * @param width picture width
   * @param height picture height
   * @param frameRateNum frame rate numerator (0: unknown)
   * @param frameRateDen frame rate denominator
   * @param config H.264: the stream's SPS and PPS as Annex B NAL units; AV1:
   *     its sequence header OBU (the muxer writes the av1C box from it)
   * @param bitRate bits per second, for the headers
   * @param handle the instance
   * @return the stream's index, or a negative FFmpeg error code (-22, EINVAL,
   *     for another codec, and for AV1 into MPEG-TS segments)
   */
  public native int addVideoStream(int codec, int width, int height, int frameRateNum, int frameRateDen,
      byte[] config, int bitRate, long handle);

  /**
   * Adds an AAC stream.
   *
   * @param sampleRate samples per second
   * @param channels 1..8
   * @param config the stream's AudioSpecificConfig
   * @param bitRate bits per second, for the headers
   * @param handle the instance
   * @return the stream's index, or a negative FFmpeg error code
   */
  public native int addAudio(int sampleRate, int channels, byte[] config, int bitRate, long handle);

  /**
   * Writes the headers; the streams are fixed from here on.
   *
   * @param handle the instance
   * @return 0, or a negative FFmpeg error code
   */
  public native int begin(long handle);

  /**
   * Writes the first {@code size} bytes of {@code data} as one packet.
   *
   * @param stream the stream's index
   * @param data the access unit
   * @param size its length
   * @param ptsMicros presentation time in microseconds
   * @param dtsMicros decoding time in microseconds
   * @param key a key frame (a segment may start here)
   * @param handle the instance
   * @return 0, or a negative FFmpeg error code
   */
  public native int write(int stream, byte[] data, int size, long ptsMicros, long dtsMicros, boolean key,
      long handle);

  /**
   * Writes {@code size} bytes of a direct buffer, from {@code offset} (an
   * absolute index; the buffer's position and limit are not used or
   * changed), as one packet.
   *
   * @param stream the stream's index
   * @param data a direct buffer holding the access unit
   * @param offset where the access unit begins
   * @param size its length
   * @param ptsMicros presentation time in microseconds
   * @param dtsMicros decoding time in microseconds
   * @param key a key frame (a segment may start here)
   * @param handle the instance
   * @return 0, or a negative FFmpeg error code (-22, EINVAL, also for a heap
   *     buffer or a range outside the buffer)
   */
  public native int writeBuffer(int stream, java.nio.ByteBuffer data, int offset, int size, long ptsMicros,
      long dtsMicros, boolean key, long handle);

  /**
   * Writes the last segment and ends the playlist.
   *
   * @param handle the instance
   * @return 0, or a negative FFmpeg error code
   */
  public native int finish(long handle);

  /**
   * Releases the instance; 0 and closed handles do nothing.
   *
   * @param handle the instance
   */
  public native void close(long handle);
}
