package com.rudevud.demo;

import com.rudevud.media.api.AacDecoder;
import com.rudevud.media.api.AacEncoder;
import com.rudevud.media.api.AudioDecoder;
import com.rudevud.media.api.AudioFrame;
import com.rudevud.media.api.CodecException;
import com.rudevud.media.api.MediaPacket;
import com.rudevud.media.api.MediaReader;
import com.rudevud.media.api.MediaStream;
import com.rudevud.media.api.Mp3Decoder;
import com.rudevud.media.api.OpusDecoder;
import com.rudevud.media.api.Resampler;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Optional;

/**
 * The job's sound: the input's AAC, MP3 or Opus packets decoded with the
 * library's decoders, any other sound libavcodec decodes (MP2, AC-3, PCM,
 * FLAC, Vorbis, ...) with {@link AudioDecoder}, brought to stereo at 44.1 or 48 kHz (the source's rate
 * when it is one of them, else 48 kHz) with the {@link Resampler}, and
 * encoded once to AAC-LC. Every rendition gets the same packets. The first
 * sample is placed at the time of the first picture: earlier samples are
 * dropped, a gap is filled with silence.
 */
final class AudioTrack implements AutoCloseable {
  static final int CHANNELS = 2;
  static final int FRAME = 1024;
  static final int BIT_RATE = 64_000;

  /** One encoded AAC access unit and its place in samples. */
  record Packet(byte[] data, long sample) {
    long micros(int rate) {
      return sample * 1_000_000L / rate;
    }
  }

  /** Thrown when the sound cannot be set up or decoded. */
  static final class AudioFailure extends Exception {
    private static final long serialVersionUID = 1L;

    AudioFailure(String message) {
      super(message);
    }
  }


  final MediaStream stream;
  final int rate;
  private AacDecoder aac;
  private Mp3Decoder mpa;
  private OpusDecoder opus;
  private AudioDecoder any;
  private AacEncoder encoder;
  private Resampler resampler;
  private int decodedChannels;
  private int decodedRate;
  private final byte[] frame = new byte[FRAME * CHANNELS * 2];
  private int framed;
  private long placed = Long.MIN_VALUE; // samples to drop (< 0) or pad (> 0) before the first block
  private long packetsOut;
  private long taken; // samples handed to the encoder, silence included
  private final List<Packet> packets = new ArrayList<>();

  /**
   * Opens the sound's path. {@link CodecException} when this FFmpeg has no
   * decoder for the stream's codec.
   */
  AudioTrack(MediaReader reader, MediaStream stream) throws AudioFailure {
    this(reader, stream, stream.sampleRate() == 44_100 || stream.sampleRate() == 48_000 ? stream.sampleRate()
        : 48_000);
  }

  /** The sound's path with its output at a given rate (a live ladder keeps one across its inputs). */
  AudioTrack(MediaReader reader, MediaStream stream, int rate) throws AudioFailure {
    this.stream = stream;
    this.rate = rate;
    try {
      switch (stream.codec()) {
        case "aac" -> {
          if (stream.config().length < 2) throw new AudioFailure("AAC audio without its configuration");
          aac = AacDecoder.open(stream.config());
          // More than two channels come out downmixed to stereo.
          decodedChannels = aac.channels();
          decodedRate = aac.sampleRate();
        }
        case "mp3" -> {
          mpa = Mp3Decoder.open();
          decodedChannels = stream.channels();
          decodedRate = stream.sampleRate();
        }
        case "opus" -> {
          // Its OpusHead, when the container keeps it, says the streams and
          // channels; more than two come out downmixed to stereo.
          OpusDecoder.Builder b = OpusDecoder.builder().channels(2);
          if (stream.config().length >= 19) b.head(stream.config());
          opus = b.build();
          decodedChannels = 2;
          decodedRate = 48_000;
        }
        default -> {
          any = AudioDecoder.open(reader, stream);
          decodedChannels = stream.channels() > AudioDecoder.MAX_CHANNELS ? 2 : stream.channels();
          decodedRate = stream.sampleRate();
          if (decodedChannels < 1) decodedChannels = 2;
        }
      }
      if (decodedChannels < 1 || decodedChannels > 8) throw new AudioFailure(decodedChannels + " audio channels");
      encoder = AacEncoder.builder().channels(CHANNELS).sampleRate(rate).bitRate(BIT_RATE).build();
      openResampler();
    } catch (CodecException e) {
      close();
      if (any == null && aac == null && mpa == null && opus == null) throw e;  // no decoder at all
      throw new AudioFailure("the " + stream.codec() + " sound could not be set up: " + e.getMessage());
    } catch (IllegalArgumentException e) {
      close();
      throw new AudioFailure("the " + stream.codec() + " sound could not be set up: " + e.getMessage());
    } catch (AudioFailure e) {
      close();
      throw e;
    }
  }

  private void openResampler() {
    if (resampler != null) resampler.close();
    resampler = null;
    if (decodedChannels == CHANNELS && decodedRate == rate) return;
    resampler = Resampler.builder().from(decodedChannels, decodedRate).to(CHANNELS, rate).build();
  }

  /** The encoder of the sound every rendition carries. */
  AacEncoder encoder() {
    return encoder;
  }

  /**
   * Decodes one packet; {@code offsetMicros} is its time after the first
   * picture (only the first packet's counts).
   */
  void decode(MediaPacket packet, long offsetMicros) throws AudioFailure {
    byte[] input = packet.bytes();
    Optional<AudioFrame> decoded;
    try {
      if (any != null) {
        decoded = any.decode(packet);
      } else {
        decoded = switch (stream.codec()) {
          case "aac" -> aac.decode(input);
          case "mp3" -> mpa.decode(input);
          default -> opus.decode(input);
        };
      }
    } catch (CodecException e) {
      return; // a damaged packet: its samples are missing, as a player would have them
    }
    if (decoded.isEmpty()) return; // a packet that gives nothing (the decoder's delay)
    AudioFrame f = decoded.get();
    try {
      if (f.channels() != decodedChannels || f.sampleRate() != decodedRate) {
        // The stream says otherwise than its container (MP3 frame headers).
        decodedChannels = f.channels();
        decodedRate = f.sampleRate();
        openResampler();
      }
      if (placed == Long.MIN_VALUE) placed = Math.round(offsetMicros * (double) rate / 1_000_000);
      push(resampler != null ? resampler.convert(f) : f);
    } catch (IllegalArgumentException | CodecException e) {
      throw new AudioFailure("cannot convert " + decodedChannels + " channels at " + decodedRate + " Hz: "
          + e.getMessage());
    }
  }

  /** Takes stereo PCM at the output rate. */
  private void push(AudioFrame stereo) throws AudioFailure {
    byte[] block = stereo.toBytes();
    int n = stereo.samplesPerChannel();
    int from = 0;
    if (placed < 0) {
      // Samples before the first picture.
      int drop = (int) Math.min(n, -placed);
      placed += drop;
      from = drop;
    } else if (placed > 0) {
      byte[] silence = new byte[FRAME * CHANNELS * 2];
      while (placed > 0) {
        int pad = (int) Math.min(placed, FRAME);
        take(silence, 0, pad);
        placed -= pad;
      }
    }
    take(block, from, n - from);
  }

  private void take(byte[] stereo, int fromSample, int samples) throws AudioFailure {
    taken += samples;
    int offset = fromSample * CHANNELS * 2;
    int bytes = samples * CHANNELS * 2;
    while (bytes > 0) {
      int n = Math.min(bytes, frame.length - framed);
      System.arraycopy(stereo, offset, frame, framed, n);
      framed += n;
      offset += n;
      bytes -= n;
      if (framed == frame.length) encodeFrame();
    }
  }

  private void encodeFrame() throws AudioFailure {
    framed = 0;
    Optional<byte[]> unit;
    try {
      unit = encoder.encode(frame);
    } catch (CodecException e) {
      throw new AudioFailure("AAC encoding failed: " + e.getMessage());
    }
    if (unit.isPresent()) {
      packets.add(new Packet(unit.get(), packetsOut * FRAME));
      packetsOut++;
    }
  }

  /**
   * Flushes the converter, pads the last frame and flushes the encoder, which
   * gives back the frames it held: every sample comes out.
   */
  void finish() throws AudioFailure {
    finish(0);
  }

  /**
   * {@link #finish()}, the sound first made at least {@code samples} samples
   * long with silence after it: a live ladder's sound then lasts as long as
   * the pictures before a discontinuity, so that a player that lines up the
   * next epoch by its playlist finds no hole in the sound.
   */
  void finish(long samples) throws AudioFailure {
    if (resampler != null && placed == 0) {
      AudioFrame last = resampler.flush();
      if (last.samplesPerChannel() > 0) push(last);
    }
    if (taken < samples) {
      byte[] silence = new byte[FRAME * CHANNELS * 2];
      while (taken < samples) take(silence, 0, (int) Math.min(FRAME, samples - taken));
    }
    if (framed > 0) {
      Arrays.fill(frame, framed, frame.length, (byte) 0);
      framed = frame.length;
      encodeFrame();
    }
    try {
      for (byte[] unit : encoder.flush()) packets.add(new Packet(unit, packetsOut++ * FRAME));
    } catch (CodecException e) {
      throw new AudioFailure("AAC encoding failed: " + e.getMessage());
    }
  }

  /** The encoded packets gathered since the last call. */
  List<Packet> drain() {
    List<Packet> out = new ArrayList<>(packets);
    packets.clear();
    return out;
  }

  @Override
  public void close() {
    if (aac != null) aac.close();
    if (mpa != null) mpa.close();
    if (opus != null) opus.close();
    if (any != null) any.close();
    if (encoder != null) encoder.close();
    if (resampler != null) resampler.close();
  }
}
