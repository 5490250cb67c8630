package com.rudevud.live;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.media.api.MediaException;
import com.rudevud.media.api.MediaPacket;
import com.rudevud.media.api.MediaReader;
import com.rudevud.media.api.MediaStream;
import java.io.IOException;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * MediaReader as a live input: the ffmpeg command line pushes a test
 * pattern with a tone over SRT, RTMP and UDP to a reader listening on
 * 127.0.0.1; open and read timeouts, a stalled sender, and close() from
 * another thread ending a blocked call.
 */
class LiveInputTest {
  static final String LATENCY = "?tlpktdrop=0";
  private static final InetAddress LOOPBACK = InetAddress.getLoopbackAddress();

  /** How each protocol is sent to and listened on. */
  enum Protocol {
    // SRT drops what arrives later than its latency window (120 ms): on a
    // loaded machine a sender or receiver held up that long would lose
    // packets. Without the drop every packet comes, late; the test counts
    // them.
    SRT("mpegts", true) {
      @Override
      String listenAt(int port) {
        return "srt://127.0.0.1:" + port + LATENCY;
      }

      @Override
      String sendTo(int port) {
        return "srt://127.0.0.1:" + port + LATENCY;
      }
    },
    RTMP("flv", false) {
      @Override
      String listenAt(int port) {
        return "rtmp://127.0.0.1:" + port + "/live/test";
      }

      @Override
      String sendTo(int port) {
        return listenAt(port);
      }
    },
    UDP("mpegts", true) {
      @Override
      String listenAt(int port) {
        return "udp://127.0.0.1:" + port;
      }

      @Override
      String sendTo(int port) {
        return "udp://127.0.0.1:" + port + "?pkt_size=1316";
      }
    };

    final String format;
    final boolean udpPort;

    Protocol(String format, boolean udpPort) {
      this.format = format;
      this.udpPort = udpPort;
    }

    abstract String listenAt(int port);

    abstract String sendTo(int port);

    int freePort() throws IOException {
      if (udpPort) {
        try (DatagramSocket s = new DatagramSocket(0, LOOPBACK)) {
          return s.getLocalPort();
        }
      }
      try (ServerSocket s = new ServerSocket(0, 1, LOOPBACK)) {
        return s.getLocalPort();
      }
    }

    /** A listening reader's settings; a UDP socket takes packets on 127.0.0.1 only. */
    MediaReader.Builder reader(int port) {
      MediaReader.Builder b = MediaReader.builder(listenAt(port)).listen(true).openTimeout(Duration.ofSeconds(20));
      return this == UDP ? b.option("localaddr", "127.0.0.1") : b;
    }

    /** Whether the port is taken by a listening TCP socket or a bound UDP socket (from /proc/net). */
    boolean bound(int port) throws IOException {
      String hex = String.format(Locale.ROOT, ":%04X ", port);
      for (String line : Files.readAllLines(Path.of(udpPort ? "/proc/net/udp" : "/proc/net/tcp"))) {
        String[] f = line.trim().split("\\s+");
        if (f.length > 3 && (f[1] + " ").endsWith(hex) && (udpPort || f[3].equals("0A"))) return true;
      }
      return false;
    }

    /** Whether this test can take the port again: the reader let its socket go. */
    boolean free(int port) {
      try {
        if (udpPort) {
          new DatagramSocket(new InetSocketAddress(LOOPBACK, port)).close();
        } else {
          new ServerSocket(port, 1, LOOPBACK).close();
        }
        return true;
      } catch (IOException e) {
        return false;
      }
    }
  }

  /** Starts ffmpeg pushing {@code seconds} of moving pictures (25 fps, a key picture a second) and a tone. */
  private static Process send(Protocol protocol, int port, int seconds) throws IOException {
    return new ProcessBuilder("ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
        String.valueOf(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25",
        "-c:a", "aac", "-f", protocol.format, protocol.sendTo(port))
        .redirectOutput(ProcessBuilder.Redirect.DISCARD).redirectError(ProcessBuilder.Redirect.INHERIT).start();
  }

  /** Waits until the reader listens on the port, so that the sender finds it. */
  private static void awaitListening(Protocol protocol, int port) throws Exception {
    long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
    while (!protocol.bound(port)) {
      assertTrue(System.nanoTime() < until, "nothing listens on " + port);
      Thread.sleep(10);
    }
  }

  /** A reader made and connected on another thread, listening for a sender started once it listens. */
  private static MediaReader listenAndSend(Protocol protocol, int port, MediaReader.Builder settings,
      List<Process> senders, int seconds) throws Exception {
    MediaReader reader = settings.create();
    CompletableFuture<MediaReader> connected = CompletableFuture.supplyAsync(reader::connect);
    awaitListening(protocol, port);
    senders.add(send(protocol, port, seconds));
    return connected.get(30, TimeUnit.SECONDS);
  }

  private static void stop(List<Process> senders) throws IOException, InterruptedException {
    for (Process p : senders) {
      new ProcessBuilder("kill", "-CONT", String.valueOf(p.pid())).start().waitFor();
      p.destroyForcibly().waitFor();
    }
  }

  /** What was read, per stream. */
  private static final class Received {
    final Map<Integer, List<Long>> dts = new HashMap<>();

    void add(MediaPacket p) {
      List<Long> d = dts.computeIfAbsent(p.stream(), s -> new ArrayList<>());
      assertTrue(d.isEmpty() || p.dtsUs() > d.get(d.size() - 1), p + " after " + d);
      assertTrue(p.size() > 0);
      d.add(p.dtsUs());
    }

    int count(int stream) {
      return dts.getOrDefault(stream, List.of()).size();
    }
  }

  /**
   * The reader gets the video and audio streams with their parameters and
   * packets with rising stamps until the sender ends: the end of the stream
   * for SRT and RTMP (the sender closes its connection), a read timeout for
   * UDP (nothing ends a UDP input).
   */
  @ParameterizedTest
  @EnumSource(Protocol.class)
  void readsWhatTheEncoderPushes(Protocol protocol) throws Exception {
    int port = protocol.freePort();
    List<Process> senders = new ArrayList<>();
    try (MediaReader reader = listenAndSend(protocol, port, protocol.reader(port).readTimeout(Duration.ofSeconds(3)),
        senders, 3)) {
      MediaStream video = reader.first(MediaStream.Kind.VIDEO).orElseThrow();
      MediaStream audio = reader.first(MediaStream.Kind.AUDIO).orElseThrow();
      assertEquals("h264", video.codec());
      assertEquals(List.of(320, 240), List.of(video.width(), video.height()));
      assertEquals(25.0, video.frameRate(), 0.01);
      assertEquals("aac", audio.codec());
      assertEquals(48000, audio.sampleRate());
      assertEquals(1, audio.channels());
      assertTrue(audio.config().length >= 2, "the AudioSpecificConfig");

      Received got = new Received();
      MediaException timeout = null;
      try {
        for (Optional<MediaPacket> p = reader.read(); p.isPresent(); p = reader.read()) {
          assertFalse(p.get().discontinuity(), p.get().toString());
          got.add(p.get());
        }
      } catch (MediaException e) {
        timeout = e;
      }
      assertEquals(protocol == Protocol.UDP, timeout != null, String.valueOf(timeout));
      if (timeout != null) assertEquals(MediaException.Reason.TIMED_OUT, timeout.reason(), timeout.getMessage());
      assertTrue(senders.get(0).waitFor(10, TimeUnit.SECONDS), "the sender ended");
      // 3 s at 25 pictures/s, 48000/1024 AAC frames/s.
      assertTrue(got.count(video.index()) >= 70 && got.count(video.index()) <= 76, "pictures: " + got.count(video.index()));
      assertTrue(got.count(audio.index()) >= 130 && got.count(audio.index()) <= 145, "AAC frames: " + got.count(audio.index()));
    } finally {
      stop(senders);
    }
  }

  /** No publisher within the open timeout: TIMED_OUT, and the port is let go. */
  @Test
  void openTimesOutWithoutAPublisher() throws Exception {
    Protocol protocol = Protocol.RTMP;
    int port = protocol.freePort();
    long start = System.nanoTime();
    MediaException e = assertThrows(MediaException.class,
        () -> protocol.reader(port).openTimeout(Duration.ofMillis(500)).build());
    long tookMs = (System.nanoTime() - start) / 1_000_000;
    assertEquals(MediaException.Reason.TIMED_OUT, e.reason(), e.getMessage());
    assertTrue(tookMs >= 500, "gave up after " + tookMs + " ms");
    assertTrue(protocol.free(port));
  }

  /**
   * A sender that stops for 3 s (SIGSTOP) gives read timeouts; the reader
   * stays usable and delivers the packets that come when the sender goes on
   * (SIGCONT), until it ends. Over UDP: an SRT connection whose sender stops
   * that long is lost when the sender goes on (libsrt's doing, as with a
   * plain libavformat reader), which the reader reports as DISCONNECTED.
   */
  @Test
  void aStalledSenderGivesReadTimeoutsThenDataAgain() throws Exception {
    Protocol protocol = Protocol.UDP;
    int port = protocol.freePort();
    List<Process> senders = new ArrayList<>();
    try (MediaReader reader = listenAndSend(protocol, port,
        protocol.reader(port).readTimeout(Duration.ofMillis(500)), senders, 4)) {
      Process sender = senders.get(0);
      Received got = new Received();
      int before = 0;
      int timeouts = 0;
      int after = 0;
      boolean resumed = false;
      for (;;) {
        Optional<MediaPacket> p;
        try {
          p = reader.read();
        } catch (MediaException e) {
          assertEquals(MediaException.Reason.TIMED_OUT, e.reason(), e.getMessage());
          if (resumed) {
            assertTrue(sender.waitFor(2, TimeUnit.SECONDS), "a timeout only once the sender ended");
            break;
          }
          if (++timeouts == 6) {  // 3 s stopped
            new ProcessBuilder("kill", "-CONT", String.valueOf(sender.pid())).start().waitFor();
            resumed = true;
          }
          continue;
        }
        assertTrue(p.isPresent(), "a UDP input does not end");
        got.add(p.get());
        if (resumed) {
          after++;
        } else if (++before == 50) {
          new ProcessBuilder("kill", "-STOP", String.valueOf(sender.pid())).start().waitFor();
        }
      }
      assertEquals(6, timeouts);
      assertTrue(after > 50, after + " packets after the stall");
    } finally {
      stop(senders);
    }
  }

  /**
   * An SRT sender killed part way sends nothing more and never closes: the
   * reader times out until libsrt declares the peer lost (after 5 s), which
   * is DISCONNECTED, on that read and every later one, not the end of the
   * stream a sender that finishes gives.
   */
  @Test
  void aSenderThatVanishesIsALostConnection() throws Exception {
    Protocol protocol = Protocol.SRT;
    int port = protocol.freePort();
    List<Process> senders = new ArrayList<>();
    try (MediaReader reader = listenAndSend(protocol, port,
        protocol.reader(port).readTimeout(Duration.ofSeconds(1)), senders, 20)) {
      for (int i = 0; i < 25; i++) assertTrue(reader.read().isPresent());
      senders.get(0).destroyForcibly().waitFor();
      int timeouts = 0;
      MediaException lost = null;
      while (lost == null) {
        try {
          assertTrue(reader.read().isPresent(), "not the end of the stream");
        } catch (MediaException e) {
          if (e.reason() == MediaException.Reason.TIMED_OUT) {
            assertTrue(++timeouts < 10, "still waiting after " + timeouts + " s");
          } else {
            lost = e;
          }
        }
      }
      assertEquals(MediaException.Reason.DISCONNECTED, lost.reason(), lost.getMessage());
      assertTrue(timeouts >= 3, timeouts + " timeouts before");
      MediaException again = assertThrows(MediaException.class, reader::read);
      assertEquals(MediaException.Reason.DISCONNECTED, again.reason());
    } finally {
      stop(senders);
    }
  }

  /** Where a reader blocks: in read() on a UDP input whose sender went quiet, or in connect() waiting for a publisher. */
  enum Blocked {
    READ, CONNECT
  }

  /**
   * close() from another thread ends a blocked read() or connect() within
   * 100 ms with CLOSED, and lets the port go.
   */
  @ParameterizedTest
  @EnumSource(Blocked.class)
  void closeFromAnotherThreadEndsABlockedCallAtOnce(Blocked where) throws Exception {
    Protocol protocol = where == Blocked.READ ? Protocol.UDP : Protocol.RTMP;
    int port = protocol.freePort();
    List<Process> senders = new ArrayList<>();
    AtomicLong lastPacket = new AtomicLong(System.nanoTime());
    AtomicLong returned = new AtomicLong();
    AtomicReference<Throwable> thrown = new AtomicReference<>();
    try {
      MediaReader reader = where == Blocked.READ
          ? listenAndSend(protocol, port, protocol.reader(port), senders, 1)
          : protocol.reader(port).create();
      Thread blocked = new Thread(() -> {
        try {
          if (where == Blocked.CONNECT) reader.connect();
          while (reader.read().isPresent()) lastPacket.set(System.nanoTime());
        } catch (Throwable t) {
          thrown.set(t);
        } finally {
          returned.set(System.nanoTime());
        }
      });
      blocked.start();
      if (where == Blocked.READ) {
        assertTrue(senders.get(0).waitFor(10, TimeUnit.SECONDS));
        while (System.nanoTime() - lastPacket.get() < TimeUnit.MILLISECONDS.toNanos(500)) Thread.sleep(20);
      } else {
        awaitListening(protocol, port);
        Thread.sleep(200);
      }
      // Quiet for a while is not yet inside the call: a thread held up by a
      // busy machine between two reads would meet a reader already closed.
      String call = where == Blocked.READ ? "readOne" : "connect";
      for (int i = 0; i < 500 && !inside(blocked, call); i++) Thread.sleep(10);
      assertTrue(blocked.isAlive(), "blocked in " + where);
      long closing = System.nanoTime();
      reader.close();
      blocked.join(5000);
      assertFalse(blocked.isAlive());
      long ms = (returned.get() - closing) / 1_000_000;
      assertTrue(ms < 100, where + " returned " + ms + " ms after close()");
      if (!(thrown.get() instanceof MediaException)) throw new AssertionError("not CLOSED", thrown.get());
      MediaException e = (MediaException) thrown.get();
      assertNotNull(e);
      assertEquals(MediaException.Reason.CLOSED, e.reason(), e.getMessage());
      assertTrue(reader.isClosed());
      assertTrue(protocol.free(port), "port " + port + " let go");
    } finally {
      stop(senders);
    }
  }

  /** Whether {@code thread} is inside a MediaReader method named {@code method} now. */
  private static boolean inside(Thread thread, String method) {
    for (StackTraceElement f : thread.getStackTrace()) {
      if (f.getClassName().equals(MediaReader.class.getName()) && f.getMethodName().equals(method)) return true;
    }
    return false;
  }
}
