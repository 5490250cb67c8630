package com.rudevud.media.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.media.NativeLibraries;
import java.io.StringWriter;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import javax.tools.JavaCompiler;
import javax.tools.JavaFileObject;
import javax.tools.SimpleJavaFileObject;
import javax.tools.ToolProvider;
import org.junit.jupiter.api.Test;

/** Every public class of the API carries an example in its javadoc, and every example there compiles. */
class JavadocExamplesTest {
  private static final Path SOURCE = Path.of(System.getProperty("rdd.source", "."), "java", "src");
  private static final Pattern EXAMPLE = Pattern.compile("<pre>\\{@code\\n(.*?)\\n \\* }</pre>", Pattern.DOTALL);

  private static List<Path> documented() throws Exception {
    List<Path> files = new ArrayList<>();
    try (Stream<Path> s = Files.list(SOURCE.resolve("com/rudevud/media/api"))) {
      s.filter(p -> p.toString().endsWith(".java")).sorted().forEach(files::add);
    }
    files.add(SOURCE.resolve("com/rudevud/media/NativeLibraries.java"));
    return files;
  }

  @Test
  void everyPublicClassHasAnExampleThatCompiles() throws Exception {
    List<JavaFileObject> units = new ArrayList<>();
    for (Path file : documented()) {
      String text = Files.readString(file);
      String name = file.getFileName().toString().replace(".java", "");
      boolean isPublic = Pattern.compile("^public (final |abstract )?(class|record|interface) " + name,
          Pattern.MULTILINE).matcher(text).find();
      if (!isPublic) continue;
      String classDoc = text.substring(0, text.indexOf("\npublic "));
      Matcher m = EXAMPLE.matcher(classDoc);
      assertTrue(m.find(), name + " has no example");
      StringBuilder methods = new StringBuilder();
      int k = 0;
      do {
        String code = m.group(1).replaceAll("(?m)^ \\* ?", "").replace("&#64;", "@");
        methods.append("  void run").append(k++).append("() throws Exception {\n").append(code).append("\n  }\n");
      } while (m.find());
      String source = "package examples;\n"
          + "import com.rudevud.media.*;\nimport com.rudevud.media.api.*;\n"
          + "import java.nio.*;\nimport java.nio.file.*;\nimport java.util.*;\n"
          + "class " + name + "Example {\n" + methods + "}\n";
      units.add(new SimpleJavaFileObject(URI.create("string:///examples/" + name + "Example.java"),
          JavaFileObject.Kind.SOURCE) {
        @Override
        public CharSequence getCharContent(boolean ignoreEncodingErrors) {
          return source;
        }
      });
    }
    assertFalse(units.isEmpty());
    JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
    Path out = Files.createTempDirectory("examples");
    String classPath = Path.of(NativeLibraries.class.getProtectionDomain().getCodeSource().getLocation().toURI())
        .toString();
    StringWriter messages = new StringWriter();
    boolean ok = compiler.getTask(messages, null, null,
        List.of("-cp", classPath, "-d", out.toString(), "-Xlint:all", "-Werror"), null, units).call();
    assertEquals("", messages.toString());
    assertTrue(ok);
  }
}
