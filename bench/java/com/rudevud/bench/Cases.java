package com.rudevud.bench;

import com.rudevud.io.rtp.transform.srtp.OpenSSLHMAC;
import com.rudevud.io.rtp.transform.srtp.OpenSSLWrapper;
import com.rudevud.media.AnnexB;
import com.rudevud.media.api.SrtpProfile;
import com.rudevud.media.api.SrtpSession;
import com.rudevud.media.transform.codec.AACDecoder;
import com.rudevud.media.transform.codec.AACEncoder;
import com.rudevud.media.transform.codec.AVCDecoder;
import com.rudevud.media.transform.codec.AVCProcessor;
import com.rudevud.media.transform.codec.AVCEncoder;
import com.rudevud.media.transform.codec.MIRVProcessor;
import com.rudevud.media.transform.codec.MPADecoder;
import com.rudevud.media.transform.codec.NOpusDecoder;
import com.rudevud.media.transform.codec.NOpusEncoder;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** The benchmarks, library side. */
final class Cases {
  private Cases() {}

  static List<Bench.Case> all(Path data) throws Exception {
    List<Bench.Case> cases = new ArrayList<>();
    Path input1080 = data.resolve("input_1080p.h264");
    List<byte[]> units1080 = AnnexB.accessUnits(Files.readAllBytes(input1080));
    String in1080 = input1080.toString();
    cases.add(Bench.Case.timed("transcode", "pictures/s", s -> transcode(units1080, s), List.of("transcode", in1080)));
    cases.add(Bench.Case.timed("transcode-ffmpeg", "pictures/s", s -> transcode(units1080, s),
        List.of("ffmpeg-ladder", in1080)));
    // The same ladder with x264 (libavcodec's libx264, veryfast) in every
    // rendition, flushed at the end, against the ffmpeg command line making
    // it with the same encoder settings on one thread.
    cases.add(Bench.Case.timed("transcode-x264", "pictures/s", s -> transcodeX264(units1080, s),
        List.of("ffmpeg-ladder-x264", in1080)));
    // The same ladder with its renditions on two threads against one thread,
    // wall time; and a 60 fps 1080p source into a ladder with a 1080p rung.
    cases.add(Bench.Case.against("transcode-parallel", "pictures/s", s -> transcodeWall(units1080, LADDER, 30, 2, s),
        s -> transcodeWall(units1080, LADDER, 30, 1, s), Double.NaN));
    List<byte[]> units1080p60 = AnnexB.accessUnits(Files.readAllBytes(data.resolve("input_1080p60.h264")));
    cases.add(Bench.Case.against("transcode-parallel-1080p60", "pictures/s",
        s -> transcodeWall(units1080p60, LADDER_1080P60, 60, 2, s),
        s -> transcodeWall(units1080p60, LADDER_1080P60, 60, 1, s), 60));
    // The whole main job (demux, sound, ladder, HLS muxing) on the same video
    // in MP4 with sound, against the transcode row's reference work.
    Path job1080 = data.resolve("input_1080p_sound.mp4");
    cases.add(Bench.Case.timed("main-job", "pictures/s", s -> mainJob(job1080, s), List.of("transcode-tuned", in1080)));
    // The whole job on a one-minute 720p file with sound, its quality report
    // included, against the ffmpeg command line's libx264 veryfast ladder.
    Path file720 = data.resolve("input_720p_1min.mp4");
    cases.add(Bench.Case.timed("main-job-file", "pictures/s", s -> mainJobFile(file720, s),
        List.of("ffmpeg-job", file720.toString(), "1800", data.resolve("ffmpeg-job").toString())));
    cases.add(Bench.Case.timed("decode", "pictures/s", s -> decode(units1080, s), List.of("decode", in1080)));
    Path input720 = data.resolve("input_720p.h264");
    List<byte[]> units720 = AnnexB.accessUnits(Files.readAllBytes(input720));
    Path module = Bench.modules.resolve("libpicture_filter.so");
    cases.add(Bench.Case.timed("pipeline", "pictures/s", s -> pipeline(units720, module, s),
        List.of("pipeline", input720.toString())));

    // The API (com.rudevud.media.api) against the natives it wraps, both in
    // this JVM, interleaved, CPU time of the calling thread.
    cases.add(Bench.Case.against("api-decode", "pictures/s", s -> Api.decode(units1080, s),
        s -> Api.decodeNatives(units1080, s), Double.NaN));
    cases.add(Bench.Case.against("api-transcode", "pictures/s", s -> Api.transcode(units1080, s),
        s -> Api.transcodeNatives(units1080, s), Double.NaN));
    cases.add(Bench.Case.against("api-pipeline", "pictures/s", s -> Api.pipeline(units720, module, s),
        s -> Api.pipelineNatives(units720, module, s), Double.NaN));

    // Files: MediaReader against libavformat in C; HlsWriter against the
    // ffmpeg command line muxing the same units.
    cases.add(Bench.Case.timed("api-reader", "packets/s", s -> MediaFiles.read(job1080, s),
        List.of("read", job1080.toString())));
    MediaFiles.Ladder ladder = MediaFiles.ladder(job1080, data.resolve("hls-units"));
    List<String> hlsRef = new ArrayList<>(List.of("ffmpeg-hls", Long.toString(ladder.units()),
        data.resolve("hls-ref").toString()));
    ladder.files().forEach(f -> hlsRef.add(f.toString()));
    cases.add(Bench.Case.timed("api-hls", "units/s", s -> MediaFiles.hls(ladder, data.resolve("hls-out"), s), hlsRef));
    // The same muxing against libavformat's HLS muxer called in one C
    // process, the packets already in memory: no process start, no demuxing.
    List<String> lavfRef = new ArrayList<>(List.of("mux-hls", data.resolve("hls-lavf").toString()));
    ladder.files().forEach(f -> lavfRef.add(f.toString()));
    cases.add(Bench.Case.timed("api-hls-lavf", "units/s", s -> MediaFiles.hls(ladder, data.resolve("hls-out"), s),
        lavfRef));

    Path aac = data.resolve("aac.units");
    Path mp3 = data.resolve("mp3.units");
    Path opus = data.resolve("opus.units");
    Path pcm44 = data.resolve("pcm_44100.s16");
    Path pcm48 = data.resolve("pcm_48000.s16");
    List<byte[]> aacUnits = units(aac);
    List<byte[]> mp3Units = units(mp3);
    List<byte[]> opusUnits = units(opus);
    byte[] pcm44100 = Files.readAllBytes(pcm44);
    byte[] pcm48000 = Files.readAllBytes(pcm48);
    cases.add(Bench.Case.timed("audio-aac-dec", "frames/s", s -> aacDecode(aacUnits, s), List.of("aac-dec", aac.toString())));
    cases.add(Bench.Case.timed("audio-aac-enc", "frames/s", s -> aacEncode(pcm44100, s), List.of("aac-enc", pcm44.toString())));
    cases.add(Bench.Case.timed("audio-mp3-dec", "frames/s", s -> mp3Decode(mp3Units, s), List.of("mp3-dec", mp3.toString())));
    cases.add(Bench.Case.timed("audio-opus-dec", "packets/s", s -> opusDecode(opusUnits, s),
        List.of("opus-dec", opus.toString())));
    cases.add(Bench.Case.timed("audio-opus-enc", "packets/s", s -> opusEncode(pcm48000, s),
        List.of("opus-enc", pcm48.toString())));

    String packet = Integer.toString(SRTP_PACKET);
    cases.add(Bench.Case.timed("srtp", "packets/s", s -> srtp(Srtp.BOTH, s), List.of("srtp", packet)));
    cases.add(Bench.Case.timed("srtp-fast", "packets/s", s -> srtp(Srtp.BOTH, s), List.of("srtp-fast", packet)));
    cases.add(Bench.Case.timed("srtp-hmac", "packets/s", s -> srtp(Srtp.HMAC, s), List.of("srtp-hmac", packet)));
    cases.add(Bench.Case.timed("srtp-aes", "packets/s", s -> srtp(Srtp.AES, s), List.of("srtp-aes", packet)));
    // Whole SRTP sessions through the API: protect and unprotect of each
    // packet, against libsrtp's srtp_protect and srtp_unprotect in C.
    cases.add(Bench.Case.timed("srtp-session-hmac", "packets/s",
        s -> srtpSession(SrtpProfile.AES_CM_128_HMAC_SHA1_80, s), List.of("srtp-session-hmac", packet)));
    cases.add(Bench.Case.timed("srtp-session-gcm", "packets/s",
        s -> srtpSession(SrtpProfile.AEAD_AES_128_GCM, s), List.of("srtp-session-gcm", packet)));

    if (Bench.mediaJar != null) cases.addAll(Startup.cases(Bench.mediaJar, data));
    cases.addAll(CallOverhead.cases());
    cases.addAll(Memory.cases(data));
    return cases;
  }

  /** The records of a .units file: [0] the stream's extradata, then its packets. */
  static List<byte[]> units(Path path) throws Exception {
    ByteBuffer all = ByteBuffer.wrap(Files.readAllBytes(path));
    List<byte[]> records = new ArrayList<>();
    while (all.remaining() >= 4) {
      byte[] r = new byte[all.getInt()];
      all.get(r);
      records.add(r);
    }
    return records;
  }

  /** Runs {@code pass} (one pass; returns the units it handled) until minSeconds have passed. */
  interface Pass {
    long run() throws Exception;
  }

  /**
   * Nanoseconds of CPU time of the calling thread: every figure is per second
   * of the measuring thread's CPU time (on both sides), which keeps other
   * load on the machine out of it.
   */
  static long cpuNanos() {
    return THREADS.getCurrentThreadCpuTime();
  }

  private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();

  /**
   * Nanoseconds of CPU time of the whole process: for encoders that work on
   * threads of their own (SVT-AV1), which the calling thread's time misses.
   */
  static long processCpuNanos() {
    return ((com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean())
        .getProcessCpuTime();
  }

  static double measure(double minSeconds, Pass pass) throws Exception {
    long units = 0;
    long start = cpuNanos();
    double elapsed;
    do {
      units += pass.run();
      elapsed = (cpuNanos() - start) / 1e9;
    } while (elapsed < minSeconds);
    return units / elapsed;
  }

  // --- video --------------------------------------------------------------

  /** The ladder of the transcode benchmark: width, height, bit rate; 30 fps, IDR every 60. */
  static final int[][] LADDER = {{1280, 720, 2500000}, {854, 480, 1200000}, {640, 360, 700000}};

  /** Counts what the renditions deliver. */
  static final class Counter implements MIRVProcessor.Receiver {
    long bytes;
    long units;

    @Override
    public void receiveVideo(int index, int timestamp, ByteBuffer data) {
      if (data != null) {
        bytes += data.remaining();
        units++;
      }
    }
  }

  /** A 1080p60 ladder with a 1080p rung; 60 fps, IDR every 120. */
  static final int[][] LADDER_1080P60 = {
      {1920, 1080, 4500000}, {1280, 720, 2500000}, {854, 480, 1200000}, {640, 360, 700000}};

  static long[] transcodeOnce(List<byte[]> units) {
    return transcodeOnce(units, LADDER, 30, 1);
  }

  /**
   * One pass of a ladder (width, height, bit rate per rung) at {@code fps},
   * IDR every two seconds, renditions on {@code threads} threads; returns
   * {pictures, bytes delivered}.
   */
  static long[] transcodeOnce(List<byte[]> units, int[][] ladder, int fps, int threads) {
    return transcodeOnce(units, ladder, fps, threads, null, null);
  }

  /**
   * The same with {@code encoder} (libavcodec's name; null: OpenH264) and its
   * preset in every rendition; an encoder with lookahead is flushed at the
   * end, so that every picture is encoded.
   */
  static long[] transcodeOnce(List<byte[]> units, int[][] ladder, int fps, int threads, String encoder,
      String preset) {
    MIRVProcessor mirv = new MIRVProcessor();
    long h = mirv.open(ladder.length);
    for (int k = 0; k < ladder.length; k++) {
      mirv.apply(k + 1, "videoWidth", Integer.toString(ladder[k][0]), h);
      mirv.apply(k + 1, "videoHeight", Integer.toString(ladder[k][1]), h);
      mirv.apply(k + 1, "videoBR", Integer.toString(ladder[k][2]), h);
      mirv.apply(k + 1, "videoFPS", Integer.toString(fps), h);
      mirv.apply(k + 1, "videoKey", Integer.toString(2 * fps), h);
      if (encoder != null) {
        mirv.apply(k + 1, "videoEncoder", encoder, h);
        mirv.apply(k + 1, "videoEncoderPreset", preset, h);
      }
    }
    mirv.start(h);
    for (int k = 0; encoder != null && k < ladder.length; k++) {
      if (mirv.renditionStatus(k + 1, h) != 0) throw new IllegalStateException(encoder + " did not open");
    }
    // At most one thread per rendition.
    if (threads > 1 && mirv.setThreads(threads, h) != Math.min(threads, ladder.length)) {
      throw new IllegalStateException("threads not started");
    }
    Counter counter = new Counter();
    long pictures = 0;
    for (int i = 0; i < units.size(); i++) {
      pictures += mirv.write(counter, i * 1000L / fps, units.get(i), h) == 1 ? 1 : 0;
    }
    if (encoder != null) pictures += mirv.flush(counter, h);
    mirv.close(h);
    return new long[] {pictures, counter.bytes};
  }

  /** Like {@link #measure}, per second of wall time (for rows that use several threads). */
  static double measureWall(double minSeconds, Pass pass) throws Exception {
    long units = 0;
    long start = System.nanoTime();
    double elapsed;
    do {
      units += pass.run();
      elapsed = (System.nanoTime() - start) / 1e9;
    } while (elapsed < minSeconds);
    return units / elapsed;
  }

  /** Input pictures per second of wall time through a ladder on {@code threads} threads. */
  static double transcodeWall(List<byte[]> units, int[][] ladder, int fps, int threads, double minSeconds)
      throws Exception {
    return measureWall(minSeconds, () -> transcodeOnce(units, ladder, fps, threads)[0]);
  }

  /** MIRVProcessor with libx264 (veryfast) in every rendition: 1080p in, three renditions out. */
  static double transcodeX264(List<byte[]> units, double minSeconds) throws Exception {
    return measure(minSeconds, () -> transcodeOnce(units, LADDER, 30, 1, "libx264", "veryfast")[0]);
  }

  /** MIRVProcessor: 1080p in, three renditions out, whole stream per pass. */
  static double transcode(List<byte[]> units, double minSeconds) throws Exception {
    return measure(minSeconds, () -> transcodeOnce(units)[0]);
  }

  /**
   * The main job with the transcode row's ladder (IDR every 60 pictures = one
   * 2 s segment at 30 fps), without its PSNR step; per input picture.
   */
  static double mainJob(Path input, double minSeconds) throws Exception {
    Path out = Files.createTempDirectory("rdd-bench-job");
    List<String> args = new ArrayList<>(List.of("--no-measure", "-o", out.toString()));
    for (int[] r : LADDER) args.addAll(List.of("-r", r[0] + "x" + r[1] + "@" + r[2] / 1000 + ",key=60"));
    args.add(input.toString());
    java.io.PrintStream quiet = new java.io.PrintStream(java.io.OutputStream.nullOutputStream());
    try {
      return measure(minSeconds, () -> {
        int rc = com.rudevud.demo.Main.run(args.toArray(new String[0]), quiet, System.err);
        if (rc != 0) throw new IllegalStateException("main job exited with " + rc);
        return 120;
      });
    } finally {
      try (var files = Files.list(out)) {
        for (Path f : files.toList()) Files.deleteIfExists(f);
      }
      Files.deleteIfExists(out);
    }
  }

  /** The job with its default ladder and report on a 1800-picture file; per input picture. */
  static double mainJobFile(Path input, double minSeconds) throws Exception {
    Path out = Files.createTempDirectory("rdd-bench-job");
    String[] args = {"-o", out.toString(), input.toString()};
    java.io.PrintStream quiet = new java.io.PrintStream(java.io.OutputStream.nullOutputStream());
    try {
      return measure(minSeconds, () -> {
        int rc = com.rudevud.demo.Main.run(args, quiet, System.err);
        if (rc != 0) throw new IllegalStateException("main job exited with " + rc);
        return 1800;
      });
    } finally {
      try (var files = Files.list(out)) {
        for (Path f : files.toList()) Files.deleteIfExists(f);
      }
      Files.deleteIfExists(out);
    }
  }

  /** AVCDecoder into a Java I420 array, whole stream per pass. */
  static double decode(List<byte[]> units, double minSeconds) throws Exception {
    AVCDecoder decoder = new AVCDecoder();
    byte[] info = new byte[AVCDecoder.INFO_SIZE];
    byte[][] picture = {new byte[1920 * 1080 * 3 / 2]};
    return measure(minSeconds, () -> {
      long pictures = 0;
      long handle = decoder.open();
      for (byte[] unit : units) {
        int r = decoder.decode(unit, info, picture[0], handle);
        if (r == 1) {
          pictures++;
        } else if (r < -1) {
          picture[0] = new byte[-r];
        }
      }
      decoder.close(handle);
      return pictures;
    });
  }

  /**
   * AVCProcessor with the picture filter module at its defaults (its process
   * changes nothing): decode, hand over, encode at 2 Mbit/s and read each
   * access unit back, whole stream per pass.
   */
  static double pipeline(List<byte[]> units, Path module, double minSeconds) throws Exception {
    AVCProcessor processor = new AVCProcessor();
    int guid = processor.loadLibrary(module.toString());
    if (guid == 0) throw new IllegalStateException("module not loaded: " + module);
    byte[] length = new byte[4];
    byte[] stamp = new byte[4];
    byte[][] out = {new byte[1 << 20]};
    return measure(minSeconds, () -> {
      long h = processor.open(30, 2000000, 3, 1, 0, 1);
      processor.brew(guid, h);
      long pictures = 0;
      for (int i = 0; i < units.size(); i++) {
        Arrays.fill(length, (byte) 0);
        if (processor.write(i * 1000L / 30, units.get(i), length, h) != 1) continue;
        pictures++;
        if (ByteBuffer.wrap(length).getInt() > 0) {
          int r = processor.read(stamp, out[0], h);
          if (r < 0) {
            out[0] = new byte[-r];
            processor.read(stamp, out[0], h);
          }
        }
      }
      processor.close(h);
      return pictures;
    });
  }

  // --- audio --------------------------------------------------------------

  static double aacDecode(List<byte[]> records, double minSeconds) throws Exception {
    AACDecoder decoder = new AACDecoder();
    byte[] info = new byte[AACDecoder.INFO_SIZE];
    byte[] pcm = new byte[2 * 2048];
    return measure(minSeconds, () -> {
      long frames = 0;
      long h = decoder.open(records.get(0));
      for (int i = 1; i < records.size(); i++) {
        if (decoder.decode(records.get(i), info, pcm, h) > 0) frames++;
      }
      decoder.close(h);
      return frames;
    });
  }

  static double aacEncode(byte[] pcm, double minSeconds) throws Exception {
    AACEncoder encoder = new AACEncoder();
    byte[] info = new byte[AACEncoder.INFO_SIZE];
    byte[] out = new byte[4096];
    List<byte[]> frames = chunks(pcm, 1024 * 2 * 2);
    return measure(minSeconds, () -> {
      long h = encoder.open(2, 44100);
      for (byte[] frame : frames) encoder.encode(frame, info, out, h);
      encoder.close(h);
      return frames.size();
    });
  }

  static double mp3Decode(List<byte[]> records, double minSeconds) throws Exception {
    MPADecoder decoder = new MPADecoder();
    byte[] info = new byte[MPADecoder.INFO_SIZE];
    byte[] pcm = new byte[1152 * 2 * 2];
    return measure(minSeconds, () -> {
      long frames = 0;
      long h = decoder.open();
      for (int i = 1; i < records.size(); i++) {
        info[0] = 0;
        decoder.decode(records.get(i), info, pcm, h);
        if (info[0] == 1) frames++;
      }
      decoder.close(h);
      return frames;
    });
  }

  static double opusDecode(List<byte[]> records, double minSeconds) throws Exception {
    NOpusDecoder decoder = new NOpusDecoder();
    byte[] pcm = new byte[5760 * 2 * 2];
    return measure(minSeconds, () -> {
      long packets = 0;
      long h = decoder.open(2, 0);
      for (int i = 1; i < records.size(); i++) {
        if (decoder.decode(records.get(i), pcm, h) > 0) packets++;
      }
      decoder.close(h);
      return packets;
    });
  }

  static double opusEncode(byte[] pcm, double minSeconds) throws Exception {
    NOpusEncoder encoder = new NOpusEncoder();
    byte[] out = new byte[NOpusEncoder.MAX_PACKET_SIZE];
    List<byte[]> frames = chunks(pcm, 960 * 2 * 2);
    return measure(minSeconds, () -> {
      long packets = 0;
      long h = encoder.open(2, 64000, 20);
      for (byte[] frame : frames) {
        if (encoder.encode(frame, out, h) > 0) packets++;
      }
      encoder.close(h);
      return packets;
    });
  }

  /** Whole chunks of {@code size} bytes, as separate arrays (as a server receives them). */
  static List<byte[]> chunks(byte[] all, int size) {
    List<byte[]> list = new ArrayList<>();
    for (int at = 0; at + size <= all.length; at += size) list.add(Arrays.copyOfRange(all, at, at + size));
    return list;
  }

  // --- SRTP ---------------------------------------------------------------

  static final int SRTP_PACKET = 1200;
  static final int RTP_HEADER = 12;

  enum Srtp {
    BOTH, HMAC, AES
  }

  /**
   * Per 1200-byte packet what the Java SRTP transform calls: AES-128-CTR over
   * the payload from a fresh counter block, then HMAC-SHA1 (re-keyed with the
   * key held, update over the packet, final); or one of the two alone (the
   * AES-only row runs over the whole packet).
   */
  static double srtp(Srtp what, double minSeconds) throws Exception {
    OpenSSLHMAC mac = new OpenSSLHMAC();
    OpenSSLWrapper aes = new OpenSSLWrapper();
    byte[] packet = new byte[SRTP_PACKET];
    Arrays.fill(packet, (byte) 0x5a);
    byte[] key = new byte[20];
    key[0] = 1;
    byte[] iv = new byte[16];
    iv[0] = 2;
    byte[] md = new byte[20];
    long sha1 = mac.EVP_sha1();
    long macCtx = mac.HMAC_CTX_create();
    long aesCtx = aes.AES128CTR_CTX_create();
    mac.HMAC_Init_ex(macCtx, key, key.length, sha1, 0);
    aes.AES128CTR_CTX_init(aesCtx, Arrays.copyOf(key, 16));
    double r = measure(minSeconds, () -> {
      for (int i = 0; i < 1000; i++) {
        switch (what) {
          case BOTH -> {
            aes.AES128CTR_CTX_process(aesCtx, iv, packet, RTP_HEADER, packet.length - RTP_HEADER);
            mac.HMAC_Init_ex(macCtx, null, 0, sha1, 0);
            mac.HMAC_Update(macCtx, packet, 0, packet.length);
            mac.HMAC_Final(macCtx, md, 0, md.length);
          }
          case HMAC -> {
            mac.HMAC_Init_ex(macCtx, null, 0, sha1, 0);
            mac.HMAC_Update(macCtx, packet, 0, packet.length);
            mac.HMAC_Final(macCtx, md, 0, md.length);
          }
          case AES -> aes.AES128CTR_CTX_process(aesCtx, iv, packet, 0, packet.length);
        }
      }
      return 1000;
    });
    mac.HMAC_CTX_destroy(macCtx);
    aes.AES128CTR_CTX_destroy(aesCtx);
    return r;
  }

  /**
   * Per 1200-byte RTP packet (12-byte header, sequence number counting up)
   * protect on one session and unprotect on another with the same key, in
   * place in one array, as a server sends and receives.
   */
  static double srtpSession(SrtpProfile profile, double minSeconds) throws Exception {
    byte[] key = new byte[profile.keyLength()];
    byte[] salt = new byte[profile.saltLength()];
    for (int i = 0; i < key.length; i++) key[i] = (byte) (i + 1);
    byte[] packet = new byte[SRTP_PACKET + 64];
    Arrays.fill(packet, (byte) 0x5a);
    byte[] header = {(byte) 0x80, 96, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    System.arraycopy(header, 0, packet, 0, header.length);
    try (SrtpSession sender = SrtpSession.builder(profile).localKey(key, salt).build();
        SrtpSession receiver = SrtpSession.builder(profile).remoteKey(key, salt).build()) {
      int[] seq = {0};
      return measure(minSeconds, () -> {
        for (int i = 0; i < 1000; i++) {
          packet[2] = (byte) (seq[0] >> 8);
          packet[3] = (byte) seq[0];
          seq[0]++;
          int n = sender.protect(packet, 0, SRTP_PACKET);
          if (receiver.unprotect(packet, 0, n) != SRTP_PACKET) throw new IllegalStateException("SRTP refused");
        }
        return 1000;
      });
    }
  }
}
