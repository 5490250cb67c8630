package com.example.consumer;

import com.rudevud.media.AnnexB;
import com.rudevud.media.NativeLibraries;
import com.rudevud.media.api.H264Decoder;
import com.rudevud.media.api.Rendition;
import com.rudevud.media.api.Transcoder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/** Decodes an H.264 file and transcodes it into two renditions; prints what came out. */
public final class Main {
  public static void main(String[] args) throws Exception {
    List<byte[]> units = AnnexB.accessUnits(Files.readAllBytes(Path.of(args[0])));

    int pictures = 0;
    String size = "";
    try (H264Decoder decoder = H264Decoder.open()) {
      long t = 0;
      for (byte[] au : units) {
        var picture = decoder.decode(au, t += 33);
        if (picture.isPresent()) {
          pictures++;
          size = picture.get().width() + "x" + picture.get().height();
        }
      }
    }
    System.out.println("decoded " + pictures + " pictures of " + size);

    long[] bytes = new long[2];
    int[] units2 = new int[2];
    try (Transcoder transcoder = Transcoder.builder()
        .rendition(Rendition.builder().size(640, 360).bitRate(500_000).build())
        .rendition(Rendition.builder().size(320, 180).bitRate(200_000).build())
        .build()) {
      long t = 0;
      for (byte[] au : units) {
        transcoder.write(au, t += 33, (rendition, timestamp, data) -> {
          bytes[rendition] += data.remaining();
          units2[rendition]++;
        });
      }
    }
    for (int i = 0; i < 2; i++) {
      System.out.println("rendition " + i + ": " + units2[i] + " access units, " + bytes[i] + " bytes");
    }
    System.out.println("library: " + NativeLibraries.mainLibrary());
    if (pictures == 0 || units2[0] == 0 || units2[1] == 0) System.exit(1);
  }
}
