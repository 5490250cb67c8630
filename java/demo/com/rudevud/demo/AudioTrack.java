package com.rudevud.demo;

import com.rudevud.media.container.Demuxer;
import com.rudevud.media.container.Resampler;
import com.rudevud.media.transform.codec.AACDecoder;
import com.rudevud.media.transform.codec.AACEncoder;
import com.rudevud.media.transform.codec.MPADecoder;
import com.rudevud.media.transform.codec.NOpusDecoder;
import java.util.ArrayList;
import java.util.List;

/**
 * The job's sound: the input's AAC, MP3 or Opus packets decoded with the
 * library's decoders, brought to stereo at 44.1 or 48 kHz (the source's rate
 * when it is one of them, else 48 kHz) with libswresample, and encoded once to
 * AAC-LC. Every rendition gets the same packets. The first sample is placed at
 * the time of the first picture: earlier samples are dropped, a gap is filled
 * with silence.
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

  final int codec;
  final int inChannels;
  final int inRate;
  final int rate;
  private final AACDecoder aac = new AACDecoder();
  private final MPADecoder mpa = new MPADecoder();
  private final NOpusDecoder opus = new NOpusDecoder();
  private final AACEncoder encoder = new AACEncoder();
  private final Resampler resampler = new Resampler();
  private long decoder;
  private long encoderHandle;
  private long resamplerHandle;
  private int decodedChannels;
  private int decodedRate;
  private byte[] pcm = new byte[8192];
  private byte[] converted = new byte[0];
  private final byte[] frame = new byte[FRAME * CHANNELS * 2];
  private int framed;
  private final byte[] encoded = new byte[FRAME * CHANNELS * 2];
  private final byte[] info = new byte[16];
  private long placed = Long.MIN_VALUE; // samples to drop (< 0) or pad (> 0) before the first block
  private long framesIn;
  private long packetsOut;
  final List<Packet> packets = new ArrayList<>();

  /** Thrown when the sound cannot be set up or decoded. */
  static final class AudioFailure extends Exception {
    private static final long serialVersionUID = 1L;

    AudioFailure(String message) {
      super(message);
    }
  }

  AudioTrack(int codec, int inChannels, int inRate, byte[] config) throws AudioFailure {
    this.codec = codec;
    this.inChannels = inChannels;
    this.inRate = inRate;
    this.rate = inRate == 44_100 || inRate == 48_000 ? inRate : 48_000;
    switch (codec) {
      case Demuxer.CODEC_AAC -> {
        if (config == null || config.length < 2) throw new AudioFailure("AAC audio without its configuration");
        decoder = aac.open(config);
        decodedChannels = inChannels;
        decodedRate = inRate;
      }
      case Demuxer.CODEC_MP3 -> {
        decoder = mpa.open();
        decodedChannels = inChannels;
        decodedRate = inRate;
      }
      case Demuxer.CODEC_OPUS -> {
        decoder = opus.open(2, 0);
        decodedChannels = 2;
        decodedRate = 48_000;
      }
      default -> throw new AudioFailure("audio codec " + codec + " is not taken");
    }
    if (decoder == 0 || decoder == -1) throw new AudioFailure("the audio decoder could not be opened");
    if (decodedChannels < 1 || decodedChannels > 8) throw new AudioFailure(decodedChannels + " audio channels");
    encoderHandle = encoder.open(CHANNELS, rate);
    if (encoderHandle == 0 || encoderHandle == -1) throw new AudioFailure("no AAC encoder");
    openResampler();
  }

  private void openResampler() throws AudioFailure {
    if (resamplerHandle != 0) resampler.close(resamplerHandle);
    resamplerHandle = 0;
    if (decodedChannels == CHANNELS && decodedRate == rate) return;
    resamplerHandle = resampler.open(decodedChannels, decodedRate, CHANNELS, rate);
    if (resamplerHandle <= 0) {
      resamplerHandle = 0;
      throw new AudioFailure("cannot convert " + decodedChannels + " channels at " + decodedRate + " Hz");
    }
  }

  /** AudioSpecificConfig of the encoded stream: AAC-LC, the rate, stereo. */
  byte[] config() {
    int[] rates = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    int index = 0;
    while (rates[index] != rate) index++;
    return new byte[] {(byte) ((2 << 3) | (index >> 1)), (byte) (((index & 1) << 7) | (CHANNELS << 3))};
  }

  /**
   * Decodes one packet; {@code offsetMicros} is its time after the first
   * picture (only the first packet's counts).
   */
  void decode(byte[] data, int size, long offsetMicros) throws AudioFailure {
    byte[] input = size == data.length ? data : java.util.Arrays.copyOf(data, size);
    int samples;
    switch (codec) {
      case Demuxer.CODEC_AAC -> {
        int need = decodedChannels * 2048;
        if (pcm.length != need) pcm = new byte[need];
        samples = aac.decode(input, info, pcm, decoder);
      }
      case Demuxer.CODEC_MP3 -> {
        info[0] = 0;
        int r = mpa.decode(input, info, pcm, decoder);
        if (r < 0) {
          pcm = new byte[-r];
          r = mpa.decode(input, info, pcm, decoder);
        }
        samples = info[0] == 1 ? ((info[1] & 0xFF) << 24) | ((info[2] & 0xFF) << 16) | ((info[3] & 0xFF) << 8)
            | (info[4] & 0xFF) : 0;
      }
      default -> {
        if (pcm.length < 5760 * 4) pcm = new byte[5760 * 4];
        samples = opus.decode(input, pcm, decoder);
        if (samples < -1) {
          pcm = new byte[-samples];
          samples = opus.decode(input, pcm, decoder);
        }
      }
    }
    if (samples <= 0) return; // a packet that gives nothing (the decoder's delay, a damaged one)
    if (placed == Long.MIN_VALUE) placed = Math.round(offsetMicros * (double) rate / 1_000_000);
    push(pcm, samples);
  }

  /** Takes decoded PCM in the decoder's shape. */
  private void push(byte[] block, int samples) throws AudioFailure {
    byte[] stereo = block;
    int n = samples;
    if (resamplerHandle != 0) {
      int max = resampler.maxOutput(samples, resamplerHandle);
      if (converted.length < max * CHANNELS * 2) converted = new byte[max * CHANNELS * 2];
      n = resampler.convert(block, samples, converted, resamplerHandle);
      if (n < 0) throw new AudioFailure("audio conversion failed: " + Demuxer.errorText(n));
      stereo = converted;
    }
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
    take(stereo, from, n - from);
  }

  private void take(byte[] stereo, int fromSample, int samples) throws AudioFailure {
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
    framesIn++;
    int n = encoder.encode(frame, info, encoded, encoderHandle);
    if (n < 0) throw new AudioFailure("AAC encoding failed");
    if (n > 0) {
      packets.add(new Packet(java.util.Arrays.copyOf(encoded, n), packetsOut * FRAME));
      packetsOut++;
    }
  }

  /** Flushes the converter, pads the last frame and drains the encoder. */
  void finish() throws AudioFailure {
    if (resamplerHandle != 0) {
      int max = resampler.maxOutput(0, resamplerHandle);
      if (converted.length < max * CHANNELS * 2) converted = new byte[max * CHANNELS * 2];
      int n = resampler.convert(null, 0, converted, resamplerHandle);
      if (n > 0 && placed == 0) take(converted, 0, n);
    }
    if (framed > 0) {
      java.util.Arrays.fill(frame, framed, frame.length, (byte) 0);
      framed = frame.length;
      encodeFrame();
    }
    // The encoder holds a few frames back: silence pushes them out.
    long wanted = framesIn;
    for (int i = 0; i < 8 && packetsOut < wanted; i++) {
      java.util.Arrays.fill(frame, (byte) 0);
      encodeFrame();
    }
    while (packets.size() > wanted) packets.remove(packets.size() - 1);
  }

  /** The encoded packets gathered since the last call. */
  List<Packet> drain() {
    List<Packet> out = new ArrayList<>(packets);
    packets.clear();
    return out;
  }

  @Override
  public void close() {
    switch (codec) {
      case Demuxer.CODEC_AAC -> aac.close(decoder);
      case Demuxer.CODEC_MP3 -> mpa.close(decoder);
      case Demuxer.CODEC_OPUS -> opus.close(decoder);
      default -> {}
    }
    decoder = 0;
    encoder.close(encoderHandle);
    encoderHandle = 0;
    if (resamplerHandle != 0) resampler.close(resamplerHandle);
    resamplerHandle = 0;
  }

}
