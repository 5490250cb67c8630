package com.rudevud.media;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.FFmpegProbe;
import com.rudevud.testsupport.Fixtures;
import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class DudivuzTest {
  // FFmpeg's numbers: pixel formats and scaler flags.
  private static final int YUV420P = 0;
  private static final int RGB24 = 2;
  private static final int PICT_TYPE_I = 1;
  private static final int SRC_W = 160;
  private static final int SRC_H = 120;
  private static final String SOURCE = "yuv420p_160x120.yuv";

  private static int flagValue(String name) {
    switch (name) {
      case "fast_bilinear": return 1;
      case "bilinear": return 2;
      case "bicubic": return 4;
      case "point": return 0x10;
      case "area": return 0x20;
      case "lanczos": return 0x200;
      default: throw new IllegalArgumentException(name);
    }
  }

  private static int i420Size(int w, int h) {
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  }

  @Test
  void avMallocTakesTheSizeAsUnsigned() {
    assertEquals(0L, Dudivuz.av_malloc(-1));
    long p = Dudivuz.av_malloc(64);
    assertNotEquals(0L, p);
    Dudivuz.av_free(p);
    Dudivuz.av_free(0);
  }

  @Test
  void setDataPutsThePlanesAtTheirOffsets() {
    long frame = Dudivuz.avcodec_alloc_frame();
    assertNotEquals(0L, frame);
    int w = 64;
    int h = 48;
    long buffer = Dudivuz.av_malloc(w * h * 3 / 2);
    Dudivuz.avframe_set_data(frame, buffer, w * h, w * h / 4);
    assertEquals(buffer, FFmpegProbe.frameData(frame, 0));
    assertEquals(buffer + w * h, FFmpegProbe.frameData(frame, 1));
    assertEquals(buffer + w * h + w * h / 4, FFmpegProbe.frameData(frame, 2));

    // 64-bit address arithmetic, nothing dereferenced.
    long high = 0x7fff_0000_0000L;
    Dudivuz.avframe_set_data(frame, high, 0x1_0000_0000L, 0x4000_0000L);
    assertEquals(high + 0x1_0000_0000L, FFmpegProbe.frameData(frame, 1));
    assertEquals(high + 0x1_4000_0000L, FFmpegProbe.frameData(frame, 2));

    Dudivuz.avframe_set_linesize(frame, 64, 32, 33);
    assertEquals(List.of(64, 32, 33), List.of(FFmpegProbe.frameLinesize(frame, 0),
        FFmpegProbe.frameLinesize(frame, 1), FFmpegProbe.frameLinesize(frame, 2)));
    Dudivuz.avcodec_free_frame(frame);
    Dudivuz.av_free(buffer);
  }

  @Test
  void keyFrameSetsBothFieldsBothWays() {
    long frame = Dudivuz.avcodec_alloc_frame();
    Dudivuz.avframe_set_key_frame(frame, true);
    assertEquals(1, FFmpegProbe.frameKeyFrame(frame));
    assertEquals(PICT_TYPE_I, FFmpegProbe.framePictType(frame));
    Dudivuz.avframe_set_key_frame(frame, false);
    assertEquals(0, FFmpegProbe.frameKeyFrame(frame));
    assertEquals(0, FFmpegProbe.framePictType(frame));
    Dudivuz.avcodec_free_frame(frame);
  }

  @Test
  void packetDataGrowsShrinksAndResizesWithoutArray() {
    byte[] data = new byte[300];
    for (int i = 0; i < data.length; i++) data[i] = (byte) (i * 7 + 1);
    long packet = FFmpegProbe.packetAlloc();
    try {
      Dudivuz.avpacket_set_data(packet, data, 3, 100);
      assertArrayEquals(Arrays.copyOfRange(data, 3, 103), FFmpegProbe.packetBytes(packet));

      Dudivuz.avpacket_set_data(packet, data, 50, 10);
      assertArrayEquals(Arrays.copyOfRange(data, 50, 60), FFmpegProbe.packetBytes(packet));

      Dudivuz.avpacket_set_data(packet, data, 0, 300);
      assertArrayEquals(data, FFmpegProbe.packetBytes(packet));

      // Same size: the bytes are replaced, the size stays.
      Dudivuz.avpacket_set_data(packet, data, 1, 299);
      Dudivuz.avpacket_set_data(packet, data, 0, 299);
      assertArrayEquals(Arrays.copyOf(data, 299), FFmpegProbe.packetBytes(packet));

      // A null array only resizes: the bytes kept are the old ones.
      Dudivuz.avpacket_set_data(packet, null, 0, 40);
      assertArrayEquals(Arrays.copyOf(data, 40), FFmpegProbe.packetBytes(packet));
      Dudivuz.avpacket_set_data(packet, null, 0, 60);
      assertEquals(60, FFmpegProbe.packetSize(packet));
      assertArrayEquals(Arrays.copyOf(data, 40), Arrays.copyOf(FFmpegProbe.packetBytes(packet), 40));
      Dudivuz.avpacket_set_data(packet, null, 0, 0);
      assertEquals(0, FFmpegProbe.packetSize(packet));
    } finally {
      FFmpegProbe.packetFree(packet);
    }
  }

  @ParameterizedTest(name = "offset {0} size {1}")
  @CsvSource({"-1, 10", "0, -1", "0, 301", "291, 10", "301, 0", "2147483647, 2", "1, 2147483647"})
  void packetRangeOutsideTheArrayLeavesThePacket(int offset, int size) {
    byte[] data = new byte[300];
    Arrays.fill(data, (byte) 9);
    long packet = FFmpegProbe.packetAlloc();
    try {
      Dudivuz.avpacket_set_data(packet, new byte[] {1, 2, 3, 4, 5}, 0, 5);
      Dudivuz.avpacket_set_data(packet, data, offset, size);
      assertArrayEquals(new byte[] {1, 2, 3, 4, 5}, FFmpegProbe.packetBytes(packet));
    } finally {
      FFmpegProbe.packetFree(packet);
    }
  }

  @Test
  void pictureFillLaysOutI420OnAFrame() {
    long frame = Dudivuz.avcodec_alloc_frame();
    long buffer = Dudivuz.av_malloc(i420Size(65, 49));
    assertEquals(i420Size(65, 49), Dudivuz.avpicture_fill(frame, buffer, YUV420P, 65, 49));
    assertEquals(buffer, FFmpegProbe.frameData(frame, 0));
    assertEquals(buffer + 65 * 49, FFmpegProbe.frameData(frame, 1));
    assertEquals(buffer + 65 * 49 + 33 * 25, FFmpegProbe.frameData(frame, 2));
    assertEquals(List.of(65, 33, 33), List.of(FFmpegProbe.frameLinesize(frame, 0),
        FFmpegProbe.frameLinesize(frame, 1), FFmpegProbe.frameLinesize(frame, 2)));
    assertTrue(Dudivuz.avpicture_fill(frame, buffer, 100000, 65, 49) < 0);
    Dudivuz.avcodec_free_frame(frame);
    Dudivuz.av_free(buffer);
  }

  private static int outputSize(int format, int w, int h) {
    return format == RGB24 ? w * h * 3 : i420Size(w, h);
  }

  /** ffmpeg's own scale filter on the same picture with the same flags. */
  private static byte[] reference(String flags, int w, int h, String pixFmt) throws Exception {
    return Fixtures.ffmpeg("-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", SRC_W + "x" + SRC_H,
        "-i", Fixtures.path(SOURCE).toString(), "-vf", "scale=" + w + ":" + h + ":flags=" + flags,
        "-f", "rawvideo", "-pix_fmt", pixFmt, "-");
  }

  @ParameterizedTest(name = "{0} to {1}x{2} {3}")
  @CsvSource({
    "bilinear, 100, 76, yuv420p",
    "bicubic, 320, 240, yuv420p",
    "area, 80, 60, yuv420p",
    "fast_bilinear, 122, 90, yuv420p",
    "lanczos, 160, 120, rgb24",
  })
  void arrayToArrayMatchesTheFfmpegScaler(String flags, int w, int h, String pixFmt) throws Exception {
    int format = pixFmt.equals("rgb24") ? RGB24 : YUV420P;
    byte[] src = Fixtures.read(SOURCE);
    byte[] dst = new byte[outputSize(format, w, h)];
    long ctx = Dudivuz.sws_getCachedContext(0, SRC_W, SRC_H, YUV420P, w, h, format, flagValue(flags));
    assertNotEquals(0L, ctx);
    try {
      assertEquals(h, Dudivuz.sws_scale(ctx, src, YUV420P, SRC_W, SRC_H, 0, SRC_H, dst, format, w, h));
      assertArrayEquals(reference(flags, w, h, pixFmt), dst);
      assertArrayEquals(Fixtures.read(SOURCE), src, "the source is only read");
    } finally {
      Dudivuz.sws_freeContext(ctx);
    }
  }

  @Test
  void frameToArrayGivesTheSamePicture() throws Exception {
    byte[] src = Fixtures.read(SOURCE);
    int w = 100;
    int h = 76;
    long ctx = Dudivuz.sws_getCachedContext(0, SRC_W, SRC_H, YUV420P, w, h, YUV420P, flagValue("bilinear"));
    long buffer = Dudivuz.av_malloc(src.length);
    FFmpegProbe.poke(buffer, src);
    long frame = Dudivuz.avcodec_alloc_frame();
    Dudivuz.avframe_set_data(frame, buffer, SRC_W * SRC_H, SRC_W * SRC_H / 4);
    Dudivuz.avframe_set_linesize(frame, SRC_W, SRC_W / 2, SRC_W / 2);
    try {
      byte[] fromFrame = new byte[i420Size(w, h)];
      assertEquals(h, Dudivuz.sws_scale(ctx, frame, 0, SRC_H, fromFrame, YUV420P, w, h));
      byte[] fromArray = new byte[i420Size(w, h)];
      assertEquals(h, Dudivuz.sws_scale(ctx, src, YUV420P, SRC_W, SRC_H, 0, SRC_H, fromArray, YUV420P, w, h));
      assertArrayEquals(fromArray, fromFrame);

      // Any primitive array serves: an int[] of the same bytes, native order.
      int[] ints = new int[fromArray.length / 4];
      assertEquals(h, Dudivuz.sws_scale(ctx, frame, 0, SRC_H, ints, YUV420P, w, h));
      ByteBuffer asBytes = ByteBuffer.allocate(fromArray.length).order(ByteOrder.nativeOrder());
      asBytes.asIntBuffer().put(ints);
      assertArrayEquals(fromArray, asBytes.array());
    } finally {
      Dudivuz.avcodec_free_frame(frame);
      Dudivuz.av_free(buffer);
      Dudivuz.sws_freeContext(ctx);
    }
  }

  @Test
  void cachedContextIsReusedForTheSameSettings() {
    long ctx = Dudivuz.sws_getCachedContext(0, SRC_W, SRC_H, YUV420P, 80, 60, YUV420P, 2);
    assertEquals(ctx, Dudivuz.sws_getCachedContext(ctx, SRC_W, SRC_H, YUV420P, 80, 60, YUV420P, 2));
    assertEquals(0L, Dudivuz.sws_getCachedContext(0, 0, SRC_H, YUV420P, 80, 60, YUV420P, 2));
    Dudivuz.sws_freeContext(ctx);
    Dudivuz.sws_freeContext(0);
  }

  /** Arrays that do not hold the scaler's pictures are refused untouched. */
  @ParameterizedTest(name = "{0}")
  @CsvSource({
    "destination one byte short, 28800, 11399, 160, 120, 100, 76, 0, 120",
    "source one byte short,      28799, 11400, 160, 120, 100, 76, 0, 120",
    "destination of another size, 28800, 30000, 160, 120, 120, 76, 0, 120",
    "source of another size,     30000, 11400, 170, 120, 100, 76, 0, 120",
    "slice past the last row,    28800, 11400, 160, 120, 100, 76, 8, 120",
    "negative slice,             28800, 11400, 160, 120, 100, 76, -8, 8",
  })
  void unusableArraysAreRefused(String name, int srcLen, int dstLen, int sw, int sh, int dw, int dh,
      int sliceY, int sliceH) throws Exception {
    long ctx = Dudivuz.sws_getCachedContext(0, SRC_W, SRC_H, YUV420P, 100, 76, YUV420P, 2);
    byte[] src = Arrays.copyOf(Fixtures.read(SOURCE), srcLen);
    byte[] dst = new byte[dstLen];
    Arrays.fill(dst, (byte) 0x33);
    byte[] before = dst.clone();
    try {
      assertEquals(-1, Dudivuz.sws_scale(ctx, src, YUV420P, sw, sh, sliceY, sliceH, dst, YUV420P, dw, dh), name);
      assertArrayEquals(before, dst);
      assertEquals(-1, Dudivuz.sws_scale(ctx, src, YUV420P, sw, sh, 0, sh, null, YUV420P, dw, dh));
      assertEquals(-1, Dudivuz.sws_scale(ctx, null, YUV420P, sw, sh, 0, sh, dst, YUV420P, dw, dh));
      assertEquals(-1, Dudivuz.sws_scale(ctx, "not an array", YUV420P, sw, sh, 0, sh, dst, YUV420P, dw, dh));
      assertEquals(-1, Dudivuz.sws_scale(0, src, YUV420P, sw, sh, 0, sh, dst, YUV420P, dw, dh));
      assertArrayEquals(before, dst);
    } finally {
      Dudivuz.sws_freeContext(ctx);
    }
  }

  @Test
  void theTenEmptyFunctionsAreExported() throws Exception {
    Path lib = Path.of(System.getProperty("rdd.build"), "librudevud-dudivuz.so");
    Process nm = new ProcessBuilder("nm", "-D", "--defined-only", lib.toString()).start();
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (InputStream in = nm.getInputStream()) {
      in.transferTo(out);
    }
    assertEquals(0, nm.waitFor());
    List<String> lines = Arrays.asList(out.toString(StandardCharsets.UTF_8).split("\n"));
    for (String name : List.of("av_convert_lang_to", "avpriv_dv_get_packet", "avpriv_dv_init_demux",
        "avpriv_dv_produce_packet", "avpriv_mpegts_parse_close", "avpriv_mpegts_parse_open",
        "avpriv_mpegts_parse_packet", "ff_rtp_get_local_rtcp_port", "ff_rtp_get_local_rtp_port",
        "ff_rtsp_parse_line")) {
      assertTrue(lines.stream().anyMatch(l -> l.endsWith(" T " + name)), name + " exported");
    }
  }
}
