package com.rudevud.media.api;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.media.AnnexB;
import com.rudevud.media.transform.codec.AACDecoder;
import com.rudevud.media.transform.codec.AACEncoder;
import com.rudevud.media.transform.codec.AVCDecoder;
import com.rudevud.media.transform.codec.AVCEncoder;
import com.rudevud.media.transform.codec.AVCProcessor;
import com.rudevud.media.transform.codec.MIRVProcessor;
import com.rudevud.media.transform.codec.MPADecoder;
import com.rudevud.media.transform.codec.NOpusDecoder;
import com.rudevud.media.transform.codec.NOpusEncoder;
import com.rudevud.media.transform.codec.OpenH264Encoder;
import com.rudevud.testsupport.Adts;
import com.rudevud.testsupport.AudioPackets;
import com.rudevud.testsupport.Fixtures;
import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Every codec, the pipeline and the transcoder give the same bytes through the API as through the natives. */
class RoundTripTest {
  static Stream<Arguments> kinds() {
    return Stream.of(
        Arguments.of("H.264 decoder", (Callable<byte[]>) RoundTripTest::avcDecodeNative,
            (Callable<byte[]>) RoundTripTest::avcDecodeApi),
        Arguments.of("H.264 encoder", (Callable<byte[]>) () -> avcEncodeNative(15, 30, 1),
            (Callable<byte[]>) () -> avcEncodeApi(H264Encoder.builder().frameRate(15).keyInterval(30), 1)),
        // The encoders' defaults, against the natives given the documented
        // values; enough pictures for the first IDR picture after the first.
        Arguments.of("H.264 encoder, defaults: 30 pictures per second, a key interval of 2 seconds",
            (Callable<byte[]>) () -> avcEncodeNative(30, 60, 61),
            (Callable<byte[]>) () -> avcEncodeApi(H264Encoder.builder(), 61)),
        Arguments.of("H.264 encoder, default key interval of 2 seconds at 5 pictures per second",
            (Callable<byte[]>) () -> avcEncodeNative(5, 10, 11),
            (Callable<byte[]>) () -> avcEncodeApi(H264Encoder.builder().frameRate(5), 11)),
        Arguments.of("libavcodec H.264 encoder", (Callable<byte[]>) () -> libavEncodeNative(15, 300_000, 1),
            (Callable<byte[]>) () -> libavEncodeApi(LibavH264Encoder.builder().frameRate(15).bitRate(300_000), 1)),
        Arguments.of("libavcodec H.264 encoder, default bit rate of 1000000 bit/s",
            (Callable<byte[]>) () -> libavEncodeNative(30, 1_000_000, 10),
            (Callable<byte[]>) () -> libavEncodeApi(LibavH264Encoder.builder(), 10)),
        Arguments.of("AAC decoder", (Callable<byte[]>) RoundTripTest::aacDecodeNative,
            (Callable<byte[]>) RoundTripTest::aacDecodeApi),
        Arguments.of("AAC encoder", (Callable<byte[]>) RoundTripTest::aacEncodeNative,
            (Callable<byte[]>) RoundTripTest::aacEncodeApi),
        Arguments.of("MP3 decoder", (Callable<byte[]>) RoundTripTest::mp3DecodeNative,
            (Callable<byte[]>) RoundTripTest::mp3DecodeApi),
        Arguments.of("Opus decoder", (Callable<byte[]>) RoundTripTest::opusDecodeNative,
            (Callable<byte[]>) RoundTripTest::opusDecodeApi),
        Arguments.of("Opus decoder from a 5.1 head, all channels",
            (Callable<byte[]>) RoundTripTest::opusHeadDecodeNative, (Callable<byte[]>) RoundTripTest::opusHeadDecodeApi),
        Arguments.of("Opus encoder", (Callable<byte[]>) RoundTripTest::opusEncodeNative,
            (Callable<byte[]>) RoundTripTest::opusEncodeApi),
        Arguments.of("pipeline", (Callable<byte[]>) RoundTripTest::pipelineNative,
            (Callable<byte[]>) () -> pipelineApi(Pipeline.builder().frameRate(25).bitRate(1_000_000))),
        Arguments.of("pipeline, defaults: 25 pictures per second, 1000000 bit/s",
            (Callable<byte[]>) RoundTripTest::pipelineNative, (Callable<byte[]>) () -> pipelineApi(Pipeline.builder())),
        Arguments.of("transcoder", (Callable<byte[]>) RoundTripTest::transcodeNative,
            (Callable<byte[]>) RoundTripTest::transcodeApi),
        // The end of the stream (pictures held back for B pictures) and
        // access units cut short (two pictures from one call), with flush;
        // the transcoder also with its renditions on two threads.
        Arguments.of("pipeline with flush, B pictures",
            (Callable<byte[]>) () -> pipelineFlushNative(HIGH), (Callable<byte[]>) () -> pipelineFlushApi(HIGH)),
        Arguments.of("pipeline with flush, damaged",
            (Callable<byte[]>) () -> pipelineFlushNative(DAMAGED), (Callable<byte[]>) () -> pipelineFlushApi(DAMAGED)),
        Arguments.of("transcoder with flush, B pictures",
            (Callable<byte[]>) () -> transcodeFlushNative(HIGH, 1), (Callable<byte[]>) () -> transcodeFlushApi(HIGH, 1)),
        Arguments.of("transcoder with flush, damaged",
            (Callable<byte[]>) () -> transcodeFlushNative(DAMAGED, 1),
            (Callable<byte[]>) () -> transcodeFlushApi(DAMAGED, 1)),
        Arguments.of("transcoder with flush, damaged, two threads",
            (Callable<byte[]>) () -> transcodeFlushNative(DAMAGED, 2),
            (Callable<byte[]>) () -> transcodeFlushApi(DAMAGED, 2)));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("kinds")
  void sameBytes(String kind, Callable<byte[]> natives, Callable<byte[]> api) throws Exception {
    byte[] expected = natives.call();
    assertTrue(expected.length > 0, kind + " produced nothing through the natives");
    assertArrayEquals(expected, api.call(), kind);
  }

  // --- inputs -------------------------------------------------------------------

  private static List<byte[]> video() throws Exception {
    return AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264"));
  }

  /** {@code count} 160x120 pictures: the fixture's, over and over. */
  private static List<byte[]> pictures(int count) throws Exception {
    byte[] yuv = Fixtures.read("yuv420p_160x120.yuv");
    int size = Picture.sizeOf(160, 120);
    List<byte[]> out = new java.util.ArrayList<>();
    for (int at = 0; out.size() < count; at = at + 2 * size <= yuv.length ? at + size : 0) {
      out.add(Arrays.copyOfRange(yuv, at, at + size));
    }
    return out;
  }

  private static byte[] pcm(int channels, int samplesPerChannel, int frames) {
    byte[] pcm = new byte[frames * samplesPerChannel * channels * 2];
    for (int n = 0; n < frames * samplesPerChannel; n++) {
      for (int c = 0; c < channels; c++) {
        short v = (short) Math.round(9000 * Math.sin(2 * Math.PI * (440 + 220 * c) * n / 44100.0));
        int at = (n * channels + c) * 2;
        pcm[at] = (byte) v;
        pcm[at + 1] = (byte) (v >> 8);
      }
    }
    return pcm;
  }

  /** AudioSpecificConfig from an ADTS header. */
  private static byte[] config(byte[] adts) {
    int profile = (adts[2] >> 6) & 3;
    int index = (adts[2] >> 2) & 0xF;
    int channels = ((adts[2] & 1) << 2) | ((adts[3] >> 6) & 3);
    int objectType = profile + 1;
    return new byte[] {(byte) ((objectType << 3) | (index >> 1)), (byte) (((index & 1) << 7) | (channels << 3))};
  }

  private static byte[] concat(List<byte[]> parts) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (byte[] p : parts) out.writeBytes(p);
    return out.toByteArray();
  }

  // --- H.264 --------------------------------------------------------------------

  static byte[] avcDecodeNative() throws Exception {
    AVCDecoder d = new AVCDecoder();
    long h = d.open();
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] info = new byte[6];
    byte[] picture = new byte[Picture.sizeOf(320, 240)];
    for (byte[] au : video()) {
      if (d.decode(au, info, picture, h) == 1) out.writeBytes(picture);
    }
    d.close(h);
    return out.toByteArray();
  }

  static byte[] avcDecodeApi() throws Exception {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (H264Decoder d = H264Decoder.open()) {
      long t = 0;
      for (byte[] au : video()) d.decode(au, t += 40).ifPresent(p -> out.writeBytes(p.data()));
    }
    return out.toByteArray();
  }

  static byte[] avcEncodeNative(int frameRate, int keyInterval, int pictures) throws Exception {
    AVCEncoder e = new AVCEncoder();
    long h = e.open(160, 120, frameRate, keyInterval, 300_000);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] buffer = new byte[256 * 1024];
    for (byte[] p : pictures(pictures)) {
      e.encode(p, null, h);
      int n = e.accessUnit(buffer, h);
      if (n > 0) out.write(buffer, 0, n);
    }
    e.close(h);
    return out.toByteArray();
  }

  /** Encodes with {@code settings} at 160x120 and 300000 bit/s. */
  static byte[] avcEncodeApi(H264Encoder.Builder settings, int pictures) throws Exception {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (H264Encoder e = settings.size(160, 120).bitRate(300_000).build()) {
      for (byte[] p : pictures(pictures)) e.encode(Picture.wrap(p, 160, 120, 0)).ifPresent(out::writeBytes);
    }
    return out.toByteArray();
  }

  static byte[] libavEncodeNative(int frameRate, int bitRate, int pictures) throws Exception {
    OpenH264Encoder e = new OpenH264Encoder();
    long h = e.open(160, 120, frameRate, bitRate, 0);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] info = new byte[7];
    for (byte[] p : pictures(pictures)) {
      byte[] data = Arrays.copyOf(p, p.length + 64 * 1024);
      if (e.encode(data, info, h) == 1) {
        int n = ((info[1] & 0xFF) << 24) | ((info[2] & 0xFF) << 16) | ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
        out.write(data, 0, n);
      }
    }
    e.close(h);
    return out.toByteArray();
  }

  /** Encodes with {@code settings} at 160x120. */
  static byte[] libavEncodeApi(LibavH264Encoder.Builder settings, int pictures) throws Exception {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (LibavH264Encoder e = settings.size(160, 120).build()) {
      for (byte[] p : pictures(pictures)) e.encode(p).ifPresent(out::writeBytes);
    }
    return out.toByteArray();
  }

  // --- audio --------------------------------------------------------------------

  static byte[] aacDecodeNative() throws Exception {
    byte[] adts = Fixtures.read("aac_lc_44100_stereo.adts");
    AACDecoder d = new AACDecoder();
    long h = d.open(config(adts));
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] info = new byte[5];
    byte[] pcm = new byte[2 * 2048];
    for (byte[] au : Adts.units(adts)) {
      int r = d.decode(au, info, pcm, h);
      if (r > 0) out.write(pcm, 0, r * 4);
    }
    d.close(h);
    return out.toByteArray();
  }

  static byte[] aacDecodeApi() throws Exception {
    byte[] adts = Fixtures.read("aac_lc_44100_stereo.adts");
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (AacDecoder d = AacDecoder.open(config(adts))) {
      for (byte[] au : Adts.units(adts)) d.decode(au).ifPresent(f -> out.writeBytes(f.toBytes()));
    }
    return out.toByteArray();
  }

  static byte[] aacEncodeNative() {
    byte[] pcm = pcm(2, 1024, 20);
    AACEncoder e = new AACEncoder();
    long h = e.open(2, 44100);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] info = new byte[6];
    byte[] buffer = new byte[8192];
    for (int at = 0; at < pcm.length; at += 4096) {
      int n = e.encode(Arrays.copyOfRange(pcm, at, at + 4096), info, buffer, h);
      if (n > 0) out.write(buffer, 0, n);
    }
    e.close(h);
    return out.toByteArray();
  }

  static byte[] aacEncodeApi() {
    byte[] pcm = pcm(2, 1024, 20);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (AacEncoder e = AacEncoder.builder().channels(2).sampleRate(44100).build()) {
      for (int at = 0; at < pcm.length; at += 4096) {
        // Through short[] to cover the conversion.
        short[] s = new short[2048];
        ByteBuffer.wrap(pcm, at, 4096).order(java.nio.ByteOrder.LITTLE_ENDIAN).asShortBuffer().get(s);
        e.encode(s).ifPresent(out::writeBytes);
      }
    }
    return out.toByteArray();
  }

  static byte[] mp3DecodeNative() throws Exception {
    MPADecoder d = new MPADecoder();
    long h = d.open();
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] info = new byte[5];
    byte[] pcm = new byte[1152 * 4];
    for (byte[] f : AudioPackets.mp3Frames(Fixtures.read("mp3_stereo_44100.mp3"))) {
      info[0] = 0;
      d.decode(f, info, pcm, h);
      if (info[0] == 1) {
        int n = ((info[1] & 0xFF) << 24) | ((info[2] & 0xFF) << 16) | ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
        out.write(pcm, 0, n * 4);
      }
    }
    d.close(h);
    return out.toByteArray();
  }

  static byte[] mp3DecodeApi() throws Exception {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (Mp3Decoder d = Mp3Decoder.open()) {
      for (byte[] f : AudioPackets.mp3Frames(Fixtures.read("mp3_stereo_44100.mp3"))) {
        d.decode(f).ifPresent(a -> out.writeBytes(a.toBytes()));
      }
    }
    return out.toByteArray();
  }

  static byte[] opusDecodeNative() throws Exception {
    NOpusDecoder d = new NOpusDecoder();
    long h = d.open(2, 0);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] pcm = new byte[5760 * 4];
    for (byte[] p : AudioPackets.opusPackets(Fixtures.read("opus_stereo_20ms.opus"))) {
      int n = d.decode(p, pcm, h);
      if (n > 0) out.write(pcm, 0, n * 4);
    }
    d.close(h);
    return out.toByteArray();
  }

  static byte[] opusDecodeApi() throws Exception {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (OpusDecoder d = OpusDecoder.builder().channels(2).build()) {
      for (byte[] p : AudioPackets.opusPackets(Fixtures.read("opus_stereo_20ms.opus"))) {
        d.decode(p).ifPresent(a -> out.writeBytes(a.toBytes()));
      }
    }
    return out.toByteArray();
  }

  static byte[] opusHeadDecodeNative() throws Exception {
    byte[] ogg = Fixtures.read("opus_5ch1.opus");
    NOpusDecoder d = new NOpusDecoder();
    long h = d.openHead(AudioPackets.opusHead(ogg), 0, 0);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] pcm = new byte[2 * 5760 * 6 * 2];
    for (byte[] p : AudioPackets.opusPackets(ogg)) {
      int n = d.decode(p, pcm, h);
      if (n > 0) out.write(pcm, 0, n * 12);
    }
    d.close(h);
    return out.toByteArray();
  }

  static byte[] opusHeadDecodeApi() throws Exception {
    byte[] ogg = Fixtures.read("opus_5ch1.opus");
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (OpusDecoder d = OpusDecoder.builder().head(AudioPackets.opusHead(ogg)).allChannels().build()) {
      for (byte[] p : AudioPackets.opusPackets(ogg)) {
        d.decode(p).ifPresent(a -> out.writeBytes(a.toBytes()));
      }
    }
    return out.toByteArray();
  }

  static byte[] opusEncodeNative() {
    byte[] pcm = pcm(2, 960, 25);
    NOpusEncoder e = new NOpusEncoder();
    long h = e.open(2, 64000, 20);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] packet = new byte[NOpusEncoder.MAX_PACKET_SIZE];
    for (int at = 0; at < pcm.length; at += 3840) {
      int n = e.encode(Arrays.copyOfRange(pcm, at, at + 3840), packet, h);
      if (n > 0) out.write(packet, 0, n);
    }
    e.close(h);
    return out.toByteArray();
  }

  static byte[] opusEncodeApi() {
    byte[] pcm = pcm(2, 960, 25);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (OpusEncoder e = OpusEncoder.builder().channels(2).bitRate(64000).frameMillis(20).build()) {
      for (int at = 0; at < pcm.length; at += 3840) e.encode(Arrays.copyOfRange(pcm, at, at + 3840))
          .ifPresent(out::writeBytes);
    }
    return out.toByteArray();
  }

  // --- pipeline and transcoder --------------------------------------------------

  private static Path filterModule() {
    return Path.of(System.getProperty("rdd.build", "build"), "modules", "libpicture_filter.so");
  }

  static byte[] pipelineNative() throws Exception {
    AVCProcessor p = new AVCProcessor();
    int guid = p.loadLibrary(filterModule().toAbsolutePath().toString());
    long h = p.open(25, 1_000_000, 3, 1, 0, 1);
    p.brew(guid, h);
    p.apply(guid & 0xFFFFFFFFL, "grayscale", "1", h);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] length = new byte[4];
    long t = 0;
    for (byte[] au : video()) {
      Arrays.fill(length, (byte) 0);
      if (p.write(t += 40, au, length, h) == 1) {
        int n = ((length[0] & 0xFF) << 24) | ((length[1] & 0xFF) << 16) | ((length[2] & 0xFF) << 8)
            | (length[3] & 0xFF);
        if (n > 0) {
          byte[] data = new byte[n];
          byte[] stamp = new byte[4];
          p.read(stamp, data, h);
          out.writeBytes(stamp);
          out.writeBytes(data);
        }
      }
    }
    p.close(h);
    return out.toByteArray();
  }

  static byte[] pipelineApi(Pipeline.Builder settings) throws Exception {
    ProcessingModule module = ProcessingModule.load(filterModule());
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (Pipeline p = settings.build()) {
      p.attach(module);
      p.set(module, "grayscale", "1");
      long t = 0;
      for (byte[] au : video()) {
        p.write(au, t += 40).ifPresent(u -> {
          out.writeBytes(ByteBuffer.allocate(4).putInt((int) u.timestamp()).array());
          out.writeBytes(u.data());
        });
      }
    }
    return out.toByteArray();
  }

  static byte[] transcodeNative() throws Exception {
    MIRVProcessor m = new MIRVProcessor();
    long h = m.open(2);
    String[][] settings = {{"160", "120", "200000"}, {"96", "64", "100000"}};
    for (int i = 0; i < 2; i++) {
      m.apply(i + 1, "videoWidth", settings[i][0], h);
      m.apply(i + 1, "videoHeight", settings[i][1], h);
      m.apply(i + 1, "videoBR", settings[i][2], h);
      m.apply(i + 1, "videoFPS", "30", h);
      m.apply(i + 1, "videoKey", "60", h);
      // A Rendition's defaults: CABAC and the deblocking filter.
      m.apply(i + 1, "videoEncProfile", "1", h);
      m.apply(i + 1, "videoDeblock", "1", h);
    }
    m.start(h);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    MIRVProcessor.Receiver r = (index, timestamp, data) -> {
      if (data == null) return;
      out.write(index);
      byte[] b = new byte[data.remaining()];
      data.get(b);
      out.writeBytes(b);
    };
    long t = 0;
    for (byte[] au : video()) m.write(r, t += 33, au, h);
    m.close(h);
    return out.toByteArray();
  }

  static byte[] transcodeApi() throws Exception {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (Transcoder tr = Transcoder.builder()
        .rendition(Rendition.builder().size(160, 120).bitRate(200_000).build())
        .rendition(Rendition.builder().size(96, 64).bitRate(100_000).build())
        .build()) {
      long t = 0;
      for (byte[] au : video()) {
        tr.write(au, t += 33, (rendition, timestamp, data) -> {
          out.write(rendition + 1);
          byte[] b = new byte[data.remaining()];
          data.get(b);
          out.writeBytes(b);
        });
      }
    }
    return out.toByteArray();
  }

  // --- the end of the stream and damaged streams --------------------------------

  private static final String HIGH = "avc_320x240_high.h264";
  private static final String DAMAGED = "avc_160x120_damaged.h264";

  private static int bigEndian(byte[] b) {
    return ((b[0] & 0xFF) << 24) | ((b[1] & 0xFF) << 16) | ((b[2] & 0xFF) << 8) | (b[3] & 0xFF);
  }

  /** Time stamp and bytes of every access unit, write by write, then flush by flush. */
  static byte[] pipelineFlushNative(String fixture) throws Exception {
    AVCProcessor p = new AVCProcessor();
    int guid = p.loadLibrary(filterModule().toAbsolutePath().toString());
    long h = p.open(25, 1_000_000, 3, 1, 0, 1);
    p.brew(guid, h);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] length = new byte[4];
    byte[] stamp = new byte[4];
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read(fixture));
    for (int i = 0; i <= units.size(); i++) {
      Arrays.fill(length, (byte) 0);
      int r = i < units.size() ? p.write(40L * i, units.get(i), length, h) : p.flush(length, h);
      if (i == units.size() && r == 1) i--; // flush until it returns 0
      if (r != 1 || bigEndian(length) <= 0) continue;
      byte[] data = new byte[bigEndian(length)];
      p.read(stamp, data, h);
      out.writeBytes(stamp);
      out.writeBytes(data);
    }
    p.close(h);
    return out.toByteArray();
  }

  static byte[] pipelineFlushApi(String fixture) throws Exception {
    ProcessingModule module = ProcessingModule.load(filterModule());
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    java.util.function.Consumer<AccessUnit> keep = u -> {
      out.writeBytes(ByteBuffer.allocate(4).putInt((int) u.timestamp()).array());
      out.writeBytes(u.data());
    };
    try (Pipeline p = Pipeline.builder().frameRate(25).bitRate(1_000_000).build()) {
      p.attach(module);
      List<byte[]> units = AnnexB.accessUnits(Fixtures.read(fixture));
      for (int i = 0; i < units.size(); i++) p.write(units.get(i), 40L * i).ifPresent(keep);
      p.flush().forEach(keep);
      assertTrue(p.flush().isEmpty(), "a second flush has nothing left");
    }
    return out.toByteArray();
  }

  private static final String[][] LADDER = {{"160", "120", "200000"}, {"96", "64", "100000"}};

  /** Rendition, time stamp and bytes of every callback, skipped ones as a mark. */
  static byte[] transcodeFlushNative(String fixture, int threads) throws Exception {
    MIRVProcessor m = new MIRVProcessor();
    long h = m.open(2);
    for (int i = 0; i < 2; i++) {
      m.apply(i + 1, "videoWidth", LADDER[i][0], h);
      m.apply(i + 1, "videoHeight", LADDER[i][1], h);
      m.apply(i + 1, "videoBR", LADDER[i][2], h);
      m.apply(i + 1, "videoFPS", "30", h);
      m.apply(i + 1, "videoKey", "60", h);
      // A Rendition's defaults: CABAC and the deblocking filter.
      m.apply(i + 1, "videoEncProfile", "1", h);
      m.apply(i + 1, "videoDeblock", "1", h);
    }
    m.start(h);
    if (threads > 1) m.setThreads(threads, h);
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    ByteArrayOutputStream call = new ByteArrayOutputStream();
    MIRVProcessor.Receiver r = (index, timestamp, data) -> {
      call.write(index);
      call.writeBytes(ByteBuffer.allocate(4).putInt(timestamp).array());
      if (data == null) {
        call.write('-');
        return;
      }
      byte[] b = new byte[data.remaining()];
      data.get(b);
      call.writeBytes(b);
    };
    List<byte[]> units = AnnexB.accessUnits(Fixtures.read(fixture));
    for (int i = 0; i < units.size(); i++) {
      // The API hands on nothing for a write that gave no picture.
      if (m.write(r, 33L * i, units.get(i), h) == 1) call.writeTo(out);
      call.reset();
    }
    m.flush(r, h);
    call.writeTo(out);
    m.close(h);
    return out.toByteArray();
  }

  static byte[] transcodeFlushApi(String fixture, int threads) throws Exception {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    Transcoder.Listener keep = new Transcoder.Listener() {
      @Override
      public void accept(int rendition, long timestamp, ByteBuffer data) {
        out.write(rendition + 1);
        out.writeBytes(ByteBuffer.allocate(4).putInt((int) timestamp).array());
        byte[] b = new byte[data.remaining()];
        data.get(b);
        out.writeBytes(b);
      }

      @Override
      public void skipped(int rendition, long timestamp) {
        out.write(rendition + 1);
        out.writeBytes(ByteBuffer.allocate(4).putInt((int) timestamp).array());
        out.write('-');
      }
    };
    Transcoder.Builder b = Transcoder.builder().threads(threads);
    for (String[] r : LADDER) {
      b.rendition(Rendition.builder().size(Integer.parseInt(r[0]), Integer.parseInt(r[1]))
          .bitRate(Integer.parseInt(r[2])).build());
    }
    try (Transcoder tr = b.build()) {
      assertEquals(threads, tr.threads());
      List<byte[]> units = AnnexB.accessUnits(Fixtures.read(fixture));
      for (int i = 0; i < units.size(); i++) tr.write(units.get(i), 33L * i, keep);
      assertTrue(tr.flush(keep) > 0, "pictures were held back");
      assertEquals(0, tr.flush(keep), "a second flush has nothing left");
    }
    return out.toByteArray();
  }

  /**
   * The encoder's AudioSpecificConfig opens a decoder for its own stream, at
   * every channel count and a spread of AAC's rates (indexes 0, 3, 4, 8 and
   * 12, odd and even), and the decoder takes the encoded frames.
   */
  @ParameterizedTest
  @org.junit.jupiter.params.provider.CsvSource({"1,96000", "2,48000", "2,44100", "1,16000", "2,7350"})
  void encoderConfigOpensItsDecoder(int channels, int rate) {
    try (AacEncoder e = AacEncoder.builder().channels(channels).sampleRate(rate).build();
        AacDecoder d = AacDecoder.open(e.audioSpecificConfig())) {
      assertEquals(rate, d.sampleRate());
      assertEquals(channels, d.channels());
      short[] tone = new short[1024 * channels];
      for (int i = 0; i < tone.length; i++) tone[i] = (short) (8000 * Math.sin(i * 0.05));
      int decoded = 0;
      for (int k = 0; k < 12; k++) {
        java.util.Optional<byte[]> unit = e.encode(tone);
        if (unit.isEmpty()) continue;
        java.util.Optional<AudioFrame> frame = d.decode(unit.get());
        if (frame.isPresent()) {
          assertEquals(channels, frame.get().channels());
          assertEquals(rate, frame.get().sampleRate());
          decoded++;
        }
      }
      assertTrue(decoded > 0, "no frame decoded");
    }
  }
}
