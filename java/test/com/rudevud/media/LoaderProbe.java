package com.rudevud.media;

import com.rudevud.media.api.H264Decoder;

/** Run in a child JVM: loads the main library, makes a decoder, prints where the library came from. */
public final class LoaderProbe {
  private LoaderProbe() {}

  public static void main(String[] args) {
    try {
      NativeLibraries.loadMain();
      H264Decoder.open().close();
      System.out.println("LOADED " + NativeLibraries.mainLibrary());
    } catch (UnsatisfiedLinkError e) {
      System.out.println("FAILED " + e.getMessage());
      System.exit(3);
    }
  }
}
