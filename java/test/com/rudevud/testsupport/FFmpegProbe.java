package com.rudevud.testsupport;

/** Reads FFmpeg object fields and native memory for tests. */
public final class FFmpegProbe {
  static {
    System.loadLibrary("rdd-testsupport");
  }

  private FFmpegProbe() {}

  public static native long frameData(long frame, int plane);

  public static native int frameLinesize(long frame, int plane);

  /** 1 when the frame is marked as a key frame. */
  public static native int frameKeyFrame(long frame);

  public static native int framePictType(long frame);

  public static native long packetAlloc();

  public static native void packetFree(long packet);

  public static native int packetSize(long packet);

  public static native long packetData(long packet);

  /** The packet's payload, {@code packetSize} bytes. */
  public static byte[] packetBytes(long packet) {
    return peek(packetData(packet), packetSize(packet));
  }

  public static native byte[] peek(long address, int length);

  public static native void poke(long address, byte[] bytes);
}
