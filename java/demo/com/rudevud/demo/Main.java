package com.rudevud.demo;

import com.rudevud.media.AnnexB;
import com.rudevud.media.transform.codec.AVCDecoder;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import javax.imageio.ImageIO;

/** Decodes an Annex B H.264 file through AVCDecoder and reports on it. */
public final class Main {
  private Main() {}

  public static void main(String[] args) {
    try {
      System.exit(run(args));
    } catch (IOException e) {
      System.err.println("error: " + e.getMessage());
      System.exit(1);
    }
  }

  static int run(String[] args) throws IOException {
    if (args.length < 1 || args[0].equals("--help") || args[0].equals("-h")) {
      System.out.println("usage: Main INPUT.h264 [OUTPUT.png]");
      System.out.println("  Decodes an H.264 Annex B file, prints a summary and writes one picture as PNG.");
      return args.length < 1 ? 2 : 0;
    }
    Path input = Path.of(args[0]);
    Path png = Path.of(args.length > 1 ? args[1] : "decoded.png");
    if (!Files.isReadable(input)) {
      System.err.println("error: cannot read " + input);
      return 1;
    }
    List<byte[]> units = AnnexB.accessUnits(Files.readAllBytes(input));
    if (units.isEmpty()) {
      System.err.println("error: " + input + " holds no H.264 access units");
      return 1;
    }

    AVCDecoder decoder = new AVCDecoder();
    long handle = decoder.open();
    if (handle == 0 || handle == -1) {
      System.err.println("error: no H.264 decoder available");
      return 1;
    }
    byte[] info = new byte[AVCDecoder.INFO_SIZE];
    byte[] picture = new byte[0];
    byte[] snapshot = null;
    int snapshotW = 0;
    int snapshotH = 0;
    int pictures = 0;
    int width = 0;
    int height = 0;
    long start = System.nanoTime();
    try {
      for (int i = 0; i < units.size(); i++) {
        int r = decoder.decode(units.get(i), info, picture, handle);
        if (r < -1) {
          // The size is known now; this picture is skipped, the next ones fit.
          picture = new byte[-r];
        } else if (r == 1) {
          pictures++;
          width = ((info[1] & 0xFF) << 8) | (info[2] & 0xFF);
          height = ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
          if (snapshot == null || pictures == units.size() / 2) {
            snapshot = picture.clone();
            snapshotW = width;
            snapshotH = height;
          }
        }
        progress(i + 1, units.size());
      }
    } finally {
      decoder.close(handle);
    }
    double seconds = (System.nanoTime() - start) / 1e9;
    System.out.println();
    System.out.printf("input        %s (%d bytes, %d access units)%n", input, Files.size(input), units.size());
    System.out.printf("pictures     %d of %dx%d%n", pictures, width, height);
    System.out.printf("decoding     %.2f s, %.1f pictures/s%n", seconds, pictures / Math.max(seconds, 1e-9));
    if (snapshot != null) {
      ImageIO.write(toImage(snapshot, snapshotW, snapshotH), "png", png.toFile());
      System.out.printf("picture      %s%n", new File(png.toString()).getAbsolutePath());
    }
    return pictures > 0 ? 0 : 1;
  }

  static void progress(int done, int total) {
    int width = 40;
    int filled = (int) ((long) done * width / total);
    StringBuilder bar = new StringBuilder("\r[");
    for (int i = 0; i < width; i++) bar.append(i < filled ? '#' : ' ');
    bar.append(String.format("] %3d%% %d/%d", done * 100 / total, done, total));
    System.out.print(bar);
    System.out.flush();
  }

  /** I420 to RGB (BT.601, limited range). */
  static BufferedImage toImage(byte[] i420, int w, int h) {
    BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
    int cw = w / 2;
    int uBase = w * h;
    int vBase = uBase + cw * (h / 2);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        int c = Math.min(y / 2, h / 2 - 1) * cw + Math.min(x / 2, cw - 1);
        int yy = (i420[y * w + x] & 0xFF) - 16;
        int u = cw > 0 && h > 1 ? (i420[uBase + c] & 0xFF) - 128 : 0;
        int v = cw > 0 && h > 1 ? (i420[vBase + c] & 0xFF) - 128 : 0;
        int r = clamp((298 * yy + 409 * v + 128) >> 8);
        int g = clamp((298 * yy - 100 * u - 208 * v + 128) >> 8);
        int b = clamp((298 * yy + 516 * u + 128) >> 8);
        img.setRGB(x, y, (r << 16) | (g << 8) | b);
      }
    }
    return img;
  }

  private static int clamp(int v) {
    return v < 0 ? 0 : Math.min(v, 255);
  }
}
