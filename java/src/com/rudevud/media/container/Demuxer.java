package com.rudevud.media.container;

import com.rudevud.media.NativeLibraries;
import java.nio.charset.StandardCharsets;

/**
 * Reads a media file with libavformat: MP4/QuickTime, FLV, MPEG-TS, Matroska,
 * raw H.264 (Annex B) and raw HEVC, and the sound files MP3, ADTS AAC, Ogg,
 * WAV and FLAC. {@link #open} opens only local files of those kinds.
 *
 * <p>{@code open} returns a handle (positive), or a negative FFmpeg error code
 * ({@link #errorText} says what it means). {@link #streamInfo} fills a
 * {@link #STREAM_INFO_SIZE}-byte big-endian record: kind (0 other, 1 video,
 * 2 audio), codec ({@link #CODEC_H264} ...), width, height, sample rate,
 * channels, frame rate numerator and denominator (32 bits each), duration in
 * microseconds (64 bits, {@link #NO_TIME} when unknown), frame count (0 when
 * unknown) and codec configuration size (32 bits each).
 *
 * <p>{@link #read} returns the next packet of any stream: 1 with the packet
 * in {@code out} and a {@link #PACKET_INFO_SIZE}-byte record in {@code info}
 * (stream, flags: 1 key frame, 2 damaged, size: 32 bits each; then time stamp,
 * decoding time stamp and duration in microseconds, 64 bits each, time stamps
 * {@link #NO_TIME} when the file has none); 2 when {@code out} is shorter than
 * the packet, whose record is filled and which the next call with
 * {@code again} set delivers; 0 at the end of the file; a negative FFmpeg
 * error code for a file that cannot be read on (or -22, EINVAL, for a handle
 * that is not live). H.264 comes out as Annex B access units whatever the
 * container stores. An instance is used by one thread at a time.
 *
 * <p>Longer records carry more: an {@code info} array of {@link
 * #STREAM_INFO_LONG_SIZE} bytes for {@link #streamInfo} gets, after the
 * first 48 bytes, the clockwise rotation in degrees that shows the pictures
 * upright, the sample aspect ratio (numerator, denominator), the bit rate
 * (64 bits, 0 when unknown), the priming samples of an audio stream (32 bits
 * each otherwise), the language as up to 8 ASCII bytes (zero-padded), and
 * flags (32 bits: 1 for the track a player picks by default); one
 * of {@link #PACKET_INFO_LONG_SIZE} bytes for {@link #read} gets the samples
 * the packet's decoded output loses at its start and at its end (priming and
 * padding, 32 bits each).
 *
 * <p>{@link #openWith} also opens URLs (file, http(s), tcp, tls, udp, rtp,
 * srt, rtmp(s)) and any container libavformat reads, and {@link #seek} goes
 * to a key frame.
 *
 * <p>Live inputs: {@link #prepare} makes an instance without opening
 * anything yet, with the options of a live input (listening, timeouts,
 * libavformat and protocol options, reading at the stamps' own rate, rising
 * stamps), and {@link #connect} opens it. A network URL is opened and read
 * on a thread of the instance's own while the calling thread waits, so that
 * {@link #connect} can end with {@link #TIMED_OUT} after the open timeout
 * and {@link #read} with {@link #TIMED_OUT} after the read timeout (the read
 * goes on in the background: the next {@code read} delivers the packet, the
 * instance stays usable), and so that {@link #interrupt} from any thread
 * ends a {@code connect} or {@code read} in progress at once with {@link
 * #INTERRUPTED}, without entering the instance. {@link #read} gives 0 when
 * the sender closed its connection, and {@link #DISCONNECTED} (again on
 * every later call) when the connection was lost: it ended after a second
 * or more without a packet, or was reset. Packets whose stamps jump carry
 * the flag 4 ({@link #FLAG_DISCONTINUITY}).
 */
public class Demuxer {
  static {
    NativeLibraries.loadMain();
  }

  /** Creates the Java side of a demuxer; {@link #open} makes the native instance. */
  public Demuxer() {}

  /** Size of the record {@link #streamInfo} fills. */
  public static final int STREAM_INFO_SIZE = 48;
  /** Size of the record {@link #read} fills. */
  public static final int PACKET_INFO_SIZE = 36;
  /** Size of the longer stream record. */
  public static final int STREAM_INFO_LONG_SIZE = 84;
  /** Size of the longer packet record. */
  public static final int PACKET_INFO_LONG_SIZE = 44;
  /** {@link #openWith} flag: the location is a URL, not a path. */
  public static final int OPEN_URL = 1;
  /** {@link #openWith} flag: any container libavformat reads. */
  public static final int OPEN_ANY_FORMAT = 2;
  /**
   * {@link #prepare} flag: wait for the sender (srt {@code mode=listener};
   * rtmp, rtmps, tcp, tls, http, https {@code listen=1}; udp and rtp always
   * receive); refused for other protocols.
   */
  public static final int OPEN_LISTEN = 4;
  /** {@link #prepare} flag: packets no earlier than their stamps say, from the first on the wall clock. */
  public static final int OPEN_REALTIME = 8;
  /** {@link #prepare} flag: rising stamps with discontinuities marked (the default for network URLs and realtime reading). */
  public static final int OPEN_MONOTONIC = 16;
  /** {@link #prepare} flag: stamps as the container stores them, also for network URLs. */
  public static final int OPEN_STAMPS_AS_STORED = 32;

  /** Packet flag: a key frame. */
  public static final int FLAG_KEY = 1;
  /** Packet flag: the container marked the packet damaged. */
  public static final int FLAG_CORRUPT = 2;
  /** Packet flag: the first packet of its stream after a jump of the stamps. */
  public static final int FLAG_DISCONTINUITY = 4;

  /** Result: nothing within the timeout (a read stays usable). */
  public static final int TIMED_OUT = tag('R', 'D', 'T', 'O');
  /** Result: {@link #interrupt} ended the call (FFmpeg's AVERROR_EXIT). */
  public static final int INTERRUPTED = tag('E', 'X', 'I', 'T');
  /** Result: the live connection was lost. */
  public static final int DISCONNECTED = tag('R', 'D', 'C', 'L');

  /** An error code of four letters, as FFmpeg's FFERRTAG makes them. */
  private static int tag(char a, char b, char c, char d) {
    return -(a | b << 8 | c << 16 | d << 24);
  }
  /** A time stamp the file does not have. */
  public static final long NO_TIME = Long.MIN_VALUE;

  /** Stream kind: video. */
  public static final int KIND_VIDEO = 1;
  /** Stream kind: audio. */
  public static final int KIND_AUDIO = 2;
  /** Codec: H.264. */
  public static final int CODEC_H264 = 1;
  /** Codec: HEVC. */
  public static final int CODEC_HEVC = 2;
  /** Codec: AAC. */
  public static final int CODEC_AAC = 3;
  /** Codec: MP3. */
  public static final int CODEC_MP3 = 4;
  /** Codec: Opus. */
  public static final int CODEC_OPUS = 5;

  /**
   * Opens and probes a file.
   *
   * @param path the file
   * @param rawFrameRate pictures per second of a raw H.264 file (which has no
   *     time stamps); 0 for libavformat's default
   * @return a handle, or a negative FFmpeg error code
   */
  public native long open(String path, int rawFrameRate);

  /**
   * Opens and probes a file or URL.
   *
   * @param location a path, or a URL with {@link #OPEN_URL}
   * @param rawFrameRate as for {@link #open}
   * @param flags {@link #OPEN_URL}, {@link #OPEN_ANY_FORMAT}, or both
   * @return a handle, or a negative FFmpeg error code
   */
  public native long openWith(String location, int rawFrameRate, int flags);

  /**
   * Makes an instance for a file or URL without opening it: {@link
   * #connect} opens it.
   *
   * @param location a path, or a URL with {@link #OPEN_URL}
   * @param rawFrameRate as for {@link #open}
   * @param flags {@link #OPEN_URL}, {@link #OPEN_ANY_FORMAT}, {@link
   *     #OPEN_LISTEN}, {@link #OPEN_REALTIME}, {@link #OPEN_MONOTONIC},
   *     {@link #OPEN_STAMPS_AS_STORED}
   * @param openTimeoutMs how long {@link #connect} waits; 0: for ever
   * @param readTimeoutMs how long a {@link #read} of a network URL waits; 0: for ever
   * @param options libavformat and protocol options, each key and value
   *     followed by a 0 byte, in UTF-8 (null: none); they win over the
   *     instance's own, and one nothing takes fails the open
   * @return a handle, or a negative FFmpeg error code (-22, EINVAL, for
   *     options that do not fit the location)
   */
  public native long prepare(String location, int rawFrameRate, int flags, long openTimeoutMs, long readTimeoutMs,
      byte[] options);

  /**
   * Opens and probes what {@link #prepare} named; for a listening input,
   * waits for the sender. After a failure only {@link #close} is left.
   *
   * @param handle the instance
   * @return 0, {@link #TIMED_OUT}, {@link #INTERRUPTED} or a negative FFmpeg error code
   */
  public native int connect(long handle);

  /**
   * Ends a {@link #connect} or {@link #read} in progress on another thread
   * at once ({@link #INTERRUPTED}), and every later one. Does not wait for
   * the call, and does nothing for a handle that is not live.
   *
   * @param handle the instance
   */
  public native void interrupt(long handle);

  /**
   * Goes to the key frame at or before a time stamp, so that the next
   * {@link #read} gives it.
   *
   * @param timeUs a time stamp, in the packets' microseconds
   * @param handle the instance
   * @return 0, or a negative FFmpeg error code
   */
  public native int seek(long timeUs, long handle);

  /**
   * The number of streams.
   *
   * @param handle the instance
   * @return the number of streams; 0 for a handle that is not live
   */
  public native int streamCount(long handle);

  /**
   * Fills the record of one stream.
   *
   * @param stream the stream's index
   * @param info at least {@link #STREAM_INFO_SIZE} bytes
   * @param handle the instance
   * @return 0; -1 for a bad stream index or handle; -2 when {@code info} is too short
   */
  public native int streamInfo(int stream, byte[] info, long handle);

  /**
   * Writes a stream's codec name as ASCII.
   *
   * @param stream the stream's index
   * @param out receives the name
   * @param handle the instance
   * @return the name's length in bytes; minus the length needed; 0 for a bad index
   */
  public native int codecName(int stream, byte[] out, long handle);

  /**
   * Writes a stream's codec configuration (the AudioSpecificConfig of AAC).
   *
   * @param stream the stream's index
   * @param out receives the configuration
   * @param handle the instance
   * @return the configuration's length; minus the length needed; 0 for none
   */
  public native int extradata(int stream, byte[] out, long handle);

  /**
   * Reads the next packet (see the class description).
   *
   * @param out receives the packet
   * @param info at least {@link #PACKET_INFO_SIZE} bytes
   * @param again deliver the packet of the last call again instead of reading on
   * @param handle the instance
   * @return 1 packet, 2 {@code out} too short, 0 end, or a negative FFmpeg error code
   */
  public native int read(byte[] out, byte[] info, boolean again, long handle);

  /**
   * Releases the instance; 0 and closed handles do nothing. A call blocked
   * in {@link #connect} or {@link #read} is interrupted first and waited for.
   *
   * @param handle the instance
   */
  public native void close(long handle);

  /**
   * Writes what an FFmpeg error code means.
   *
   * @param code a negative FFmpeg error code
   * @param out receives the text as UTF-8
   * @return the length of the text written into {@code out}, or minus the length needed
   */
  public static native int errorText(int code, byte[] out);

  /**
   * What an FFmpeg error code means.
   *
   * @param code a negative FFmpeg error code
   * @return the text
   */
  public static String errorText(int code) {
    byte[] text = new byte[64];
    int n = errorText(code, text);
    if (n < 0) {
      text = new byte[-n];
      n = errorText(code, text);
    }
    return new String(text, 0, Math.max(n, 0), StandardCharsets.UTF_8);
  }

  /**
   * The codec name of a stream.
   *
   * @param stream the stream's index
   * @param handle the instance
   * @return "h264", "hevc", "aac" ...; "" for a bad index
   */
  public String codecName(int stream, long handle) {
    byte[] text = new byte[32];
    int n = codecName(stream, text, handle);
    if (n < 0) {
      text = new byte[-n];
      n = codecName(stream, text, handle);
    }
    return new String(text, 0, Math.max(n, 0), StandardCharsets.US_ASCII);
  }
}
