package com.rudevud.testsupport;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** Committed fixtures and the ffmpeg command line as an independent reference. */
public final class Fixtures {
  private Fixtures() {}

  public static Path path(String name) {
    return Path.of(System.getProperty("rdd.fixtures", "tests/fixtures"), name);
  }

  public static byte[] read(String name) throws IOException {
    return Files.readAllBytes(path(name));
  }

  /** Runs ffmpeg with {@code args} and returns what it wrote to standard output. */
  public static byte[] ffmpeg(String... args) throws IOException, InterruptedException {
    List<String> cmd = new ArrayList<>(List.of("ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"));
    cmd.addAll(Arrays.asList(args));
    Process p = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.INHERIT).start();
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (InputStream in = p.getInputStream()) {
      in.transferTo(out);
    }
    int rc = p.waitFor();
    if (rc != 0) throw new IOException("ffmpeg exited with " + rc + ": " + cmd);
    return out.toByteArray();
  }
}
