package com.rudevud.media;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarOutputStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class LoaderTest {
  private static final Path BUILD = Path.of(System.getProperty("rdd.build", "build"));
  private static final String LIB = "librudevud-dudivuz.so";

  @TempDir Path temp;

  /** A jar holding only the packed main library, as the Maven build packs it. */
  private Path nativesJar() throws Exception {
    Path jar = temp.resolve("natives.jar");
    try (JarOutputStream out = new JarOutputStream(Files.newOutputStream(jar))) {
      out.putNextEntry(new JarEntry(NativeLibraries.RESOURCE_DIR + LIB));
      Files.copy(BUILD.resolve(LIB), out);
      out.closeEntry();
    }
    return jar;
  }

  /**
   * The library's classes without a packed copy of the natives: the CMake
   * jar has none; Maven's class folder has them, so a copy without them.
   */
  private Path classesWithoutNatives() throws Exception {
    Path classes = Path.of(NativeLibraries.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    if (!Files.isDirectory(classes)) return classes;
    Path copy = temp.resolve("classes");
    if (Files.isDirectory(copy)) return copy;
    try (var files = Files.walk(classes)) {
      for (Path f : (Iterable<Path>) files::iterator) {
        Path rel = classes.relativize(f);
        if (rel.startsWith("META-INF/native")) continue;
        Path to = copy.resolve(rel.toString());
        if (Files.isDirectory(f)) Files.createDirectories(to);
        else Files.copy(f, to);
      }
    }
    return copy;
  }

  private String classPath(Path... extra) throws Exception {
    List<String> parts = new ArrayList<>();
    for (Path p : extra) parts.add(p.toString());
    parts.add(classesWithoutNatives().toString());
    parts.add(Path.of(LoaderProbe.class.getProtectionDomain().getCodeSource().getLocation().toURI()).toString());
    return String.join(File.pathSeparator, parts);
  }

  private Process probe(String classPath, String... properties) throws Exception {
    List<String> cmd = new ArrayList<>();
    cmd.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
    cmd.add("-Djava.library.path=");
    cmd.addAll(List.of(properties));
    cmd.add("-cp");
    cmd.add(classPath);
    cmd.add(LoaderProbe.class.getName());
    return new ProcessBuilder(cmd).redirectErrorStream(true).start();
  }

  /** The probe's own line (the library's lines may come after it: C's output is flushed at exit). */
  private static String lastLine(Process p) throws Exception {
    String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    p.waitFor();
    for (String l : out.split("\n")) if (l.startsWith("LOADED ") || l.startsWith("FAILED ")) return l;
    return out;
  }

  @Test
  void twoJvmsExtractingAtOnceBothLoadTheSameVerifiedCopy() throws Exception {
    String cp = classPath(nativesJar());
    byte[] expected = Files.readAllBytes(BUILD.resolve(LIB));
    for (int round = 0; round < 3; round++) {
      Path root = temp.resolve("cache" + round);
      Process a = probe(cp, "-D" + NativeLibraries.EXTRACT_DIR + "=" + root);
      Process b = probe(cp, "-D" + NativeLibraries.EXTRACT_DIR + "=" + root);
      String la = lastLine(a);
      String lb = lastLine(b);
      assertEquals(0, a.exitValue(), la);
      assertEquals(0, b.exitValue(), lb);
      assertEquals(la, lb);
      Path loaded = Path.of(la.substring("LOADED ".length()));
      assertTrue(loaded.startsWith(root), la);
      assertArrayEquals(expected, Files.readAllBytes(loaded));
      assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(loaded.getParent())));
      try (var files = Files.list(loaded.getParent())) {
        assertEquals(List.of(loaded), files.toList(), "no temporary files left");
      }
    }
  }

  @Test
  void aCorruptedOrTruncatedCopyIsReplaced() throws Exception {
    URL packed = new URL("jar:" + nativesJar().toUri() + "!/" + NativeLibraries.RESOURCE_DIR + LIB);
    byte[] expected = Files.readAllBytes(BUILD.resolve(LIB));
    Path root = temp.resolve("cache");
    Path first = NativeLibraries.extract(packed, LIB, root, "dev");
    assertArrayEquals(expected, Files.readAllBytes(first));

    byte[] damaged = expected.clone();
    damaged[damaged.length / 2] ^= 0x55;
    for (byte[] bad : List.of(damaged, new byte[100], new byte[0])) {
      Files.write(first, bad);
      assertEquals(first, NativeLibraries.extract(packed, LIB, root, "dev"));
      assertArrayEquals(expected, Files.readAllBytes(first));
    }
    // The copy was loadable all along: a child JVM uses it from there.
    String line = lastLine(probe(classPath(nativesJar()), "-D" + NativeLibraries.EXTRACT_DIR + "=" + root));
    assertEquals("LOADED " + first, line);
  }

  @ParameterizedTest
  @CsvSource({"folder", "file"})
  void thePropertyNamesTheLibraryFileOrFolder(String form) throws Exception {
    Path given = form.equals("file") ? BUILD.resolve(LIB) : BUILD;
    String line = lastLine(probe(classPath(), "-D" + NativeLibraries.LIBRARY_PATH + "=" + given));
    assertEquals("LOADED " + BUILD.resolve(LIB).toAbsolutePath(), line);
  }

  @Test
  void withoutPropertyPathOrPackedCopyTheErrorSaysWhatWasTried() throws Exception {
    Process p = probe(classPath(), "-D" + NativeLibraries.LIBRARY_PATH + "=" + temp.resolve("nowhere"));
    assertEquals("FAILED Could not load " + LIB + ". Tried:", lastLineStarting(p, "FAILED"));
    p = probe(classPath());
    String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    assertTrue(out.contains("system property " + NativeLibraries.LIBRARY_PATH + ": not set"), out);
    assertTrue(out.contains("java.library.path (): no " + LIB), out);
    assertTrue(out.contains("the jar: no " + NativeLibraries.RESOURCE_DIR + LIB + " on the class path"), out);
  }

  private static String lastLineStarting(Process p, String prefix) throws Exception {
    String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    p.waitFor();
    for (String l : out.split("\n")) if (l.startsWith(prefix)) return l;
    return out;
  }

  @Test
  void aMissingDependencyIsNamedWithItsDebianPackage() {
    String property = "rdd.test.needs.absent";
    System.setProperty(property, BUILD.resolve("librdd-needs-absent.so").toString());
    try {
      UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class,
          () -> NativeLibraries.load("rdd-needs-absent", property));
      String m = e.getMessage();
      assertTrue(m.startsWith("Could not load librdd-needs-absent.so. Tried:\n  - system property " + property), m);
      assertTrue(m.contains("\nMissing shared libraries: librdd-absent.so.1\n"), m);
      assertTrue(m.contains("\nOn Debian they come with: apt-get install librdd-absent1\n"), m);
    } finally {
      System.clearProperty(property);
    }
  }

  @ParameterizedTest
  @CsvSource({
    "libavcodec.so.59, libavcodec59", "libswresample.so.4, libswresample4", "libopus.so.0, libopus0",
    "libcrypto.so.3, libssl3", "libopenh264.so.7, libopenh264-7", "libfoo2.so.5, libfoo2-5", "libbar.so.1, libbar1"
  })
  void debianPackagesOfSharedLibraries(String soname, String pkg) {
    assertEquals(pkg, NativeLibraries.debianPackage(soname));
  }

  @Test
  void theFailureMessageListsMissingLibrariesAndPackages() {
    String m = NativeLibraries.failure(LIB, List.of("a", "b"),
        new java.util.LinkedHashSet<>(List.of("libavcodec.so.59", "libswscale.so.6"))).getMessage();
    assertEquals("Could not load " + LIB + ". Tried:\n  - a\n  - b\n"
        + "Missing shared libraries: libavcodec.so.59, libswscale.so.6\n"
        + "On Debian they come with: apt-get install libavcodec59 libswscale6\n"
        + "Or set -Drudevud.library.path=<the library file or its folder>.", m);
  }

  /** The Java constant names the path the native loader opens OpenH264 from. */
  @Test
  void openH264PathIsTheNativeLoaders() throws Exception {
    String header = Files.readString(Path.of(System.getProperty("rdd.source"), "common", "library.h"));
    java.util.regex.Matcher m =
        java.util.regex.Pattern.compile("kOpenH264PathLinux\\[\\]\\s*=\\s*\"([^\"]+)\"").matcher(header);
    assertTrue(m.find(), "common/library.h names the Linux path");
    assertEquals(m.group(1), NativeLibraries.OPENH264_RELATIVE_PATH);
  }
}
