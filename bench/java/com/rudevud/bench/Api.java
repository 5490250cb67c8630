package com.rudevud.bench;

import com.rudevud.media.api.AccessUnit;
import com.rudevud.media.api.H264Decoder;
import com.rudevud.media.api.Pipeline;
import com.rudevud.media.api.ProcessingModule;
import com.rudevud.media.api.Rendition;
import com.rudevud.media.api.Transcoder;
import com.rudevud.media.transform.codec.AVCDecoder;
import com.rudevud.media.transform.codec.AVCProcessor;
import com.rudevud.media.transform.codec.MIRVProcessor;
import java.nio.ByteBuffer;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;

/**
 * The API's rows: each API class against the natives it wraps, used the way
 * their documentation says (every picture taken, the stream drained or
 * flushed at its end), whole stream per pass, per second of the calling
 * thread's CPU time.
 */
final class Api {
  private Api() {}

  /** H264Decoder: every picture to a consumer, drained at the end. */
  static double decode(List<byte[]> units, double minSeconds) throws Exception {
    long[] sum = {0};
    double r = Cases.measure(minSeconds, () -> {
      long[] pictures = {0};
      try (H264Decoder decoder = H264Decoder.open()) {
        for (int i = 0; i < units.size(); i++) {
          pictures[0] += decoder.decode(units.get(i), i * 33L, p -> sum[0] += p.data()[0]);
        }
        pictures[0] += decoder.drain(p -> sum[0] += p.data()[0]);
      }
      return pictures[0];
    });
    if (sum[0] == 42) System.out.println(); // keeps the pictures' reads
    return r;
  }

  /** AVCDecoder: decode, next after each, drain at the end, into a Java I420 array. */
  static double decodeNatives(List<byte[]> units, double minSeconds) throws Exception {
    AVCDecoder decoder = new AVCDecoder();
    byte[] info = new byte[AVCDecoder.INFO_SIZE];
    byte[][] picture = {new byte[1920 * 1080 * 3 / 2]};
    long[] sum = {0};
    double r = Cases.measure(minSeconds, () -> {
      long pictures = 0;
      long h = decoder.open();
      for (byte[] unit : units) {
        for (int res = decoder.decode(unit, info, picture[0], h); res != 0 && res != -1;
            res = decoder.next(info, picture[0], h)) {
          if (res < -1) {
            picture[0] = new byte[-res];
          } else {
            pictures++;
            sum[0] += picture[0][0];
          }
        }
      }
      for (int res; (res = decoder.drain(info, picture[0], h)) != 0; ) {
        if (res < -1) {
          picture[0] = new byte[-res];
        } else {
          pictures++;
          sum[0] += picture[0][0];
        }
      }
      decoder.close(h);
      return pictures;
    });
    if (sum[0] == 42) System.out.println();
    return r;
  }

  /** Transcoder: the transcode row's ladder, flushed at the end; per input picture. */
  static double transcode(List<byte[]> units, double minSeconds) throws Exception {
    long[] bytes = {0};
    Transcoder.Listener count = (rendition, timestamp, data) -> bytes[0] += data.remaining();
    return Cases.measure(minSeconds, () -> {
      Transcoder.Builder b = Transcoder.builder();
      for (int[] r : Cases.LADDER) {
        // The natives' own defaults, which the reference below keeps.
        b.rendition(Rendition.builder().size(r[0], r[1]).bitRate(r[2]).frameRate(30).keyInterval(60)
            .cabac(false).deblocking(false).build());
      }
      long pictures = 0;
      try (Transcoder t = b.build()) {
        for (int i = 0; i < units.size(); i++) pictures += t.write(units.get(i), i * 1000L / 30, count) ? 1 : 0;
        pictures += t.flush(count);
      }
      return pictures;
    });
  }

  /** MIRVProcessor: the same ladder and settings through the natives, flushed at the end. */
  static double transcodeNatives(List<byte[]> units, double minSeconds) throws Exception {
    MIRVProcessor mirv = new MIRVProcessor();
    Cases.Counter counter = new Cases.Counter();
    return Cases.measure(minSeconds, () -> {
      long h = mirv.open(Cases.LADDER.length);
      for (int k = 0; k < Cases.LADDER.length; k++) {
        int[] r = Cases.LADDER[k];
        mirv.apply(k + 1, "videoWidth", Integer.toString(r[0]), h);
        mirv.apply(k + 1, "videoHeight", Integer.toString(r[1]), h);
        mirv.apply(k + 1, "videoBR", Integer.toString(r[2]), h);
        mirv.apply(k + 1, "videoFPS", "30", h);
        mirv.apply(k + 1, "videoKey", "60", h);
        mirv.apply(k + 1, "videoEncProfile", "0", h);
      }
      mirv.start(h);
      long pictures = 0;
      for (int i = 0; i < units.size(); i++) {
        pictures += mirv.write(counter, i * 1000L / 30, units.get(i), h) == 1 ? 1 : 0;
      }
      pictures += mirv.flush(counter, h);
      mirv.close(h);
      return pictures;
    });
  }

  /** Pipeline with the picture filter at its defaults, 2 Mbit/s, flushed at the end; per input picture. */
  static double pipeline(List<byte[]> units, Path module, double minSeconds) throws Exception {
    ProcessingModule filter = ProcessingModule.load(module);
    long[] bytes = {0};
    return Cases.measure(minSeconds, () -> {
      try (Pipeline p = Pipeline.builder().frameRate(30).bitRate(2_000_000).build()) {
        p.attach(filter);
        for (int i = 0; i < units.size(); i++) {
          var out = p.write(units.get(i), i * 1000L / 30);
          if (out.isPresent()) bytes[0] += out.get().data().length;
        }
        for (AccessUnit u : p.flush()) bytes[0] += u.data().length;
      }
      return units.size();
    });
  }

  /** AVCProcessor: the same through the natives (write / read, flush / read). */
  static double pipelineNatives(List<byte[]> units, Path module, double minSeconds) throws Exception {
    AVCProcessor processor = new AVCProcessor();
    int guid = processor.loadLibrary(module.toString());
    if (guid == 0) throw new IllegalStateException("module not loaded: " + module);
    byte[] length = new byte[4];
    byte[] stamp = new byte[4];
    long[] bytes = {0};
    return Cases.measure(minSeconds, () -> {
      long h = processor.open(30, 2000000, 3, 1, 0, 1);
      processor.brew(guid, h);
      for (int i = 0; i <= units.size(); i++) {
        Arrays.fill(length, (byte) 0);
        int r = i < units.size() ? processor.write(i * 1000L / 30, units.get(i), length, h)
            : processor.flush(length, h);
        if (i == units.size() && r == 1) i--; // flush until it returns 0
        if (r != 1) continue;
        int n = ByteBuffer.wrap(length).getInt();
        if (n > 0) {
          // A new array per access unit, as the API hands out.
          byte[] out = new byte[n];
          processor.read(stamp, out, h);
          bytes[0] += n;
        }
      }
      processor.close(h);
      return units.size();
    });
  }
}
