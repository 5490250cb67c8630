package com.rudevud.media.container;

import com.rudevud.media.NativeLibraries;

/**
 * Cuts a stream into pieces in memory with libavformat, for a caller that
 * names, writes and lists the files itself (live HLS): fragmented MP4 ({@link
 * #FMP4}: an init segment, then one {@code moof} + {@code mdat} fragment per
 * piece) or MPEG-TS ({@link #MPEG_TS}: each piece starting with PAT and PMT).
 * Time stamps are kept as given: a fragment's {@code tfdt} is its first
 * packet's decoding time, so that pieces of separate muxers line up.
 *
 * <p>Each stream's last packet is held back until the next packet of that
 * stream gives its duration: {@code cut(false, h)} ends a piece with what was
 * written before each stream's last packet, {@code cut(true, h)} with
 * everything (the stream's end: a held packet lasts as long as the one
 * before it). The bytes made wait in the instance until {@code output}
 * copies them out.
 *
 * <p>Order of calls: {@code open}, {@code addVideo} / {@code addAudio},
 * {@code begin} (fMP4: the init segment is then waiting), {@code write} per
 * packet and {@code cut} per piece, each followed by {@code output}, {@code
 * close}. {@code open} returns a handle (positive) or a negative FFmpeg error
 * code; the others a count or a negative code (-22, EINVAL, for a handle that
 * is not live or a call out of order); {@link Demuxer#errorText} says what a
 * code means. An instance is used by one thread at a time.
 */
public class FragmentMuxer {
  static {
    NativeLibraries.loadMain();
  }

  /** Creates the Java side of a muxer; {@link #open} makes the native instance. */
  public FragmentMuxer() {}

  /** Container: fragmented MP4 with an init segment. */
  public static final int FMP4 = 0;
  /** Container: MPEG-TS. */
  public static final int MPEG_TS = 1;

  /** Video codec: H.264, Annex B access units. */
  public static final int H264 = 0;
  /** Video codec: AV1, temporal units of low-overhead OBUs (fragmented MP4 only). */
  public static final int AV1 = 1;

  /**
   * Prepares a muxer; nothing is made yet.
   *
   * @param container {@link #FMP4} or {@link #MPEG_TS}
   * @return a handle, or a negative FFmpeg error code
   */
  public native long open(int container);

  /**
   * Adds a video stream.
   *
   * @param codec {@link #H264} or {@link #AV1}
   * @param width picture width
   * @param height picture height
   * @param frameRateNum frame rate numerator (0: unknown)
   * @param frameRateDen frame rate denominator
   * @param config H.264: the SPS and PPS as Annex B NAL units; AV1: the
   *     sequence header OBU
   * @param bitRate bits per second, for the headers
   * @param handle the instance
   * @return the stream's index, or a negative FFmpeg error code
   */
  public native int addVideo(int codec, int width, int height, int frameRateNum, int frameRateDen, byte[] config,
      int bitRate, long handle);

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
   * @return the size of the init segment now waiting (0 for MPEG-TS), or a
   *     negative FFmpeg error code
   */
  public native int begin(long handle);

  /**
   * Writes the first {@code size} bytes of {@code data} as one packet; the
   * stream's packet held so far goes into the current piece.
   *
   * @param stream the stream's index
   * @param data the access unit
   * @param size its length
   * @param ptsMicros presentation time in microseconds
   * @param dtsMicros decoding time in microseconds, rising within the stream
   * @param key a key frame
   * @param handle the instance
   * @return 0, or a negative FFmpeg error code
   */
  public native int write(int stream, byte[] data, int size, long ptsMicros, long dtsMicros, boolean key,
      long handle);

  /**
   * Writes {@code size} bytes of a direct buffer, from {@code offset} (an
   * absolute index; position and limit are not used or changed), as one
   * packet.
   *
   * @param stream the stream's index
   * @param data a direct buffer holding the access unit
   * @param offset where the access unit begins
   * @param size its length
   * @param ptsMicros presentation time in microseconds
   * @param dtsMicros decoding time in microseconds, rising within the stream
   * @param key a key frame
   * @param handle the instance
   * @return 0, or a negative FFmpeg error code (-22, EINVAL, also for a heap
   *     buffer or a range outside the buffer)
   */
  public native int writeBuffer(int stream, java.nio.ByteBuffer data, int offset, int size, long ptsMicros,
      long dtsMicros, boolean key, long handle);

  /**
   * Ends the current piece.
   *
   * @param drain false: without each stream's held packet; true: with them
   *     (the end of the stream)
   * @param handle the instance
   * @return the piece's size now waiting (0: nothing was written), or a
   *     negative FFmpeg error code
   */
  public native int cut(boolean drain, long handle);

  /**
   * Copies the bytes waiting (the init segment, the pieces cut since the last
   * call) to the start of {@code out} and forgets them.
   *
   * @param out an array at least as long as what is waiting
   * @param handle the instance
   * @return the bytes copied, or a negative FFmpeg error code (-22, EINVAL,
   *     also for an array too short: nothing is copied then)
   */
  public native int output(byte[] out, long handle);

  /**
   * Releases the instance; 0 and closed handles do nothing.
   *
   * @param handle the instance
   */
  public native void close(long handle);
}
