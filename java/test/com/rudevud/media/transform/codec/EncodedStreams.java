package com.rudevud.media.transform.codec;

import com.rudevud.testsupport.Fixtures;
import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** Source pictures and independent checks of encoded H.264, shared by the encoder tests. */
final class EncodedStreams {
  private EncodedStreams() {}

  /** {@code count} I420 pictures of ffmpeg's testsrc2 pattern. */
  static List<byte[]> sourcePictures(int w, int h, int rate, int count) throws Exception {
    byte[] raw = Fixtures.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=" + w + "x" + h + ":rate=" + rate,
        "-frames:v", Integer.toString(count), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-");
    return split(raw, w * h * 3 / 2);
  }

  static List<byte[]> split(byte[] raw, int size) {
    List<byte[]> out = new ArrayList<>();
    for (int off = 0; off + size <= raw.length; off += size) out.add(Arrays.copyOfRange(raw, off, off + size));
    return out;
  }

  /** Writes the units one after another to a file and decodes it with the ffmpeg command line. */
  static List<byte[]> decodeWithFfmpeg(List<byte[]> units, int w, int h) throws Exception {
    ByteArrayOutputStream stream = new ByteArrayOutputStream();
    for (byte[] u : units) stream.write(u);
    Path file = Files.createTempFile("encoded", ".h264");
    try {
      Files.write(file, stream.toByteArray());
      byte[] raw = Fixtures.ffmpeg("-f", "h264", "-i", file.toString(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-");
      if (raw.length % (w * h * 3 / 2) != 0) throw new AssertionError("decoded size " + raw.length);
      return split(raw, w * h * 3 / 2);
    } finally {
      Files.deleteIfExists(file);
    }
  }

  /** The ffmpeg command line's view of the stream: "width height frames". */
  static String probe(List<byte[]> units) throws Exception {
    ByteArrayOutputStream stream = new ByteArrayOutputStream();
    for (byte[] u : units) stream.write(u);
    Path file = Files.createTempFile("encoded", ".h264");
    try {
      Files.write(file, stream.toByteArray());
      List<String> cmd = List.of("ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
          "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0:s=x", file.toString());
      Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
      String out = new String(p.getInputStream().readAllBytes()).trim();
      p.waitFor();
      return out;
    } finally {
      Files.deleteIfExists(file);
    }
  }

  /** PSNR in dB over every byte of two pictures of equal size. */
  static double psnr(byte[] a, byte[] b) {
    if (a.length != b.length) throw new AssertionError("sizes " + a.length + " " + b.length);
    double sum = 0;
    for (int i = 0; i < a.length; i++) {
      int d = (a[i] & 0xFF) - (b[i] & 0xFF);
      sum += d * d;
    }
    double mse = sum / a.length;
    return mse == 0 ? 99 : 10 * Math.log10(255.0 * 255.0 / mse);
  }

  /** NAL unit types of an Annex B unit, in order. */
  static List<Integer> nalTypes(byte[] unit) {
    List<Integer> types = new ArrayList<>();
    for (int i = 0; i + 3 < unit.length; i++) {
      if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
        types.add(unit[i + 3] & 0x1F);
        i += 3;
      }
    }
    return types;
  }

  static boolean startsWithStartCode(byte[] unit) {
    return unit.length > 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1;
  }

  /** Indexes of the units that hold an IDR slice. */
  static List<Integer> idrIndexes(List<byte[]> units) {
    List<Integer> idr = new ArrayList<>();
    for (int i = 0; i < units.size(); i++) if (nalTypes(units.get(i)).contains(5)) idr.add(i);
    return idr;
  }

  static List<Integer> every(int interval, int count) {
    List<Integer> out = new ArrayList<>();
    for (int i = 0; i < count; i += interval) out.add(i);
    return out;
  }
}
