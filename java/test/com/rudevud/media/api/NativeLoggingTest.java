package com.rudevud.media.api;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import java.util.List;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import org.junit.jupiter.api.Test;

class NativeLoggingTest {
  /** Opens an Opus decoder and feeds it a packet libopus refuses: one line on each stream. */
  private static Integer openAndFail() {
    try (OpusDecoder d = OpusDecoder.builder().channels(2).build()) {
      d.decode(new byte[] {(byte) 0xFF, (byte) 0xFF, (byte) 0xFF});
    }
    return 0;
  }

  @Test
  void byDefaultTheLinesGoToTheStandardStreams() throws Exception {
    try (LogRecords records = new LogRecords(NativeLogging.LOGGER_NAME)) {
      Captured<Integer> c = NativeOutput.capture(NativeLoggingTest::openAndFail);
      assertTrue(c.out.startsWith("Opus decoder - channels in: 2 out: 2\n"), c.out);
      assertTrue(c.err.startsWith("decoder failed: "), c.err);
      assertEquals(List.of(), records.records);
    }
  }

  @Test
  void routedTheyReachTheLoggerInsteadWithTheirLevels() throws Exception {
    try (LogRecords records = new LogRecords(NativeLogging.LOGGER_NAME)) {
      NativeLogging.toSystemLogger();
      Captured<Integer> c;
      try {
        c = NativeOutput.capture(NativeLoggingTest::openAndFail);
      } finally {
        NativeLogging.toStandardStreams();
      }
      assertEquals("", c.out);
      assertEquals("", c.err);
      List<String> lines = records.records.stream().map(r -> r.getLevel() + " " + r.getMessage()).toList();
      assertEquals("INFO Opus decoder - channels in: 2 out: 2", lines.get(0));
      assertTrue(lines.stream().anyMatch(l -> l.startsWith("WARNING decoder failed: ")), lines.toString());
      for (LogRecord r : records.records) assertTrue(r.getLevel() == Level.INFO || r.getLevel() == Level.WARNING);
    }
    // And back on the streams afterwards.
    Captured<Integer> again = NativeOutput.capture(NativeLoggingTest::openAndFail);
    assertTrue(again.out.startsWith("Opus decoder - channels in: 2 out: 2\n"), again.out);
  }
}
