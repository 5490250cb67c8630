package com.rudevud.demo;

import com.rudevud.media.container.Demuxer;
import com.rudevud.media.container.SegmentMuxer;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * The HLS ladder on disk: one media playlist per rendition with the video and
 * the shared AAC audio in its segments, and the master playlist, which is
 * written last and only when every rendition is complete.
 */
final class Hls implements AutoCloseable {
  static final String MASTER = "master.m3u8";

  /** Thrown when libavformat refuses to write. */
  static final class WriteFailure extends Exception {
    private static final long serialVersionUID = 1L;

    WriteFailure(String message) {
      super(message);
    }
  }

  /** One rendition's playlist and what the master playlist says of it. */
  final class Variant {
    final Rendition rendition;
    final Path playlist;
    final SegmentMuxer muxer = new SegmentMuxer();
    long handle;
    boolean begun;
    String codecs;
    long pictures;
    long bytes;

    Variant(Rendition rendition, Path playlist) {
      this.rendition = rendition;
      this.playlist = playlist;
    }

    /** Opens the playlist with the stream's parameter sets, taken from its first access unit. */
    void begin(byte[] firstAu, int length) throws WriteFailure {
      byte[] config = Nal.parameterSets(firstAu, length);
      codecs = Nal.codecName(firstAu, length);
      if (config.length == 0 || codecs == null) throw new WriteFailure(playlist + ": the first access unit has no SPS/PPS");
      handle = check(muxer.open(playlist.toString(), segmentMillis, segmentType), "open");
      check(muxer.addVideo(rendition.width(), rendition.height(), frameRateNum, frameRateDen, config,
          rendition.kbits() * 1000, handle), "add the video stream to");
      if (audioConfig != null) {
        check(muxer.addAudio(audioRate, AudioTrack.CHANNELS, audioConfig, AudioTrack.BIT_RATE, handle),
            "add the audio stream to");
      }
      check(muxer.begin(handle), "write");
      begun = true;
    }

    void video(byte[] au, int length, long micros, boolean key) throws WriteFailure {
      check(muxer.write(0, au, length, micros, micros, key, handle), "write video to");
      pictures++;
      bytes += length;
    }

    void audio(AudioTrack.Packet p) throws WriteFailure {
      long t = p.micros(audioRate);
      check(muxer.write(1, p.data(), p.data().length, t, t, true, handle), "write audio to");
    }

    void finish() throws WriteFailure {
      if (begun) check(muxer.finish(handle), "finish");
    }

    private long check(long r, String what) throws WriteFailure {
      if (r < 0) {
        throw new WriteFailure("cannot " + what + " " + playlist + ": " + Demuxer.errorText((int) r));
      }
      return r;
    }
  }

  final Path dir;
  final int segmentMillis;
  final int segmentType;
  final int frameRateNum;
  final int frameRateDen;
  final byte[] audioConfig;
  final int audioRate;
  final List<Variant> variants = new ArrayList<>();

  Hls(Path dir, List<Rendition> renditions, int segmentMillis, int segmentType, int frameRateNum,
      int frameRateDen, byte[] audioConfig, int audioRate) {
    this.dir = dir;
    this.segmentMillis = segmentMillis;
    this.segmentType = segmentType;
    this.frameRateNum = frameRateNum;
    this.frameRateDen = frameRateDen;
    this.audioConfig = audioConfig;
    this.audioRate = audioRate;
    for (int k = 0; k < renditions.size(); k++) {
      Rendition r = renditions.get(k);
      variants.add(new Variant(r, dir.resolve(String.format("rendition_%d_%s.m3u8", k + 1, r.size()))));
    }
  }

  boolean allBegun() {
    return variants.stream().allMatch(v -> v.begun);
  }

  /** Segment file names and durations of a finished media playlist. */
  record Segment(String file, double seconds) {}

  static List<Segment> segments(Path playlist) throws IOException {
    List<Segment> out = new ArrayList<>();
    double pending = -1;
    for (String line : Files.readAllLines(playlist, StandardCharsets.UTF_8)) {
      if (line.startsWith("#EXTINF:")) {
        pending = Double.parseDouble(line.substring(8, line.indexOf(',') < 0 ? line.length() : line.indexOf(',')));
      } else if (!line.isBlank() && !line.startsWith("#") && pending >= 0) {
        out.add(new Segment(line.trim(), pending));
        pending = -1;
      }
    }
    return out;
  }

  /** Peak and average bit rate of a variant's segments, in bits per second. */
  long[] bandwidth(Variant v) throws IOException {
    long peak = 0;
    long bytes = 0;
    double seconds = 0;
    for (Segment s : segments(v.playlist)) {
      long size = Files.size(dir.resolve(s.file()));
      bytes += size;
      seconds += s.seconds();
      if (s.seconds() > 0) peak = Math.max(peak, (long) Math.ceil(size * 8 / s.seconds()));
    }
    long average = seconds > 0 ? (long) Math.ceil(bytes * 8 / seconds) : peak;
    return new long[] {Math.max(peak, average), average};
  }

  /** Writes the master playlist: to a temporary name first, then renamed into place. */
  Path writeMaster() throws IOException {
    StringBuilder m = new StringBuilder("#EXTM3U\n#EXT-X-VERSION:").append(segmentType == SegmentMuxer.FMP4 ? 7 : 3)
        .append("\n#EXT-X-INDEPENDENT-SEGMENTS\n");
    double fps = (double) frameRateNum / frameRateDen;
    for (Variant v : variants) {
      long[] bw = bandwidth(v);
      String codecs = v.codecs + (audioConfig != null ? ",mp4a.40.2" : "");
      m.append(String.format(Locale.ROOT,
          "#EXT-X-STREAM-INF:BANDWIDTH=%d,AVERAGE-BANDWIDTH=%d,RESOLUTION=%dx%d,CODECS=\"%s\",FRAME-RATE=%.3f%n",
          bw[0], bw[1], v.rendition.width(), v.rendition.height(), codecs, fps));
      m.append(v.playlist.getFileName()).append('\n');
    }
    Path tmp = dir.resolve(MASTER + ".tmp");
    Files.writeString(tmp, m.toString(), StandardCharsets.UTF_8);
    Path master = dir.resolve(MASTER);
    Files.move(tmp, master, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    return master;
  }

  @Override
  public void close() {
    for (Variant v : variants) {
      v.muxer.close(v.handle);
      v.handle = 0;
    }
  }
}
