package com.rudevud.media.api;

import com.rudevud.media.container.FragmentMuxer;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * The live side of an {@link HlsWriter}: one {@link LivePlaylist} per
 * rendition and one for the audio group, the discontinuities they share, and
 * the master playlist, written once every media playlist lists something.
 */
final class LiveLadder implements AutoCloseable {
  private static final System.Logger LOG = System.getLogger("com.rudevud.media.api");

  private final Path folder;
  private final String masterName;
  private final boolean fmp4;
  private final List<Rendition> ladder;
  private final List<LivePlaylist> variants = new ArrayList<>();
  private final LivePlaylist audio;  // the audio group's playlist, or null
  private final LivePlaylist.Sound sound;
  private final boolean muxSound;
  private long dropped;
  private long discontinuities;
  private boolean masterWritten;

  LiveLadder(LivePlaylist.Settings settings, String masterName, List<Rendition> ladder, LivePlaylist.Sound sound,
      boolean muxSound) {
    this.folder = settings.folder();
    this.masterName = masterName;
    this.fmp4 = settings.fmp4();
    this.ladder = List.copyOf(ladder);
    this.sound = sound;
    this.muxSound = sound != null && muxSound && !ladder.isEmpty();
    List<String> stems = new ArrayList<>();
    for (int k = 0; k < ladder.size(); k++) {
      Rendition r = ladder.get(k);
      String stem = String.format(Locale.ROOT, "rendition_%d_%dx%d", k + 1, r.width(), r.height());
      stems.add(stem);
      variants.add(new LivePlaylist(settings, stem, r, this.muxSound ? sound : null, this::maybeWriteMaster));
    }
    audio = sound != null && !this.muxSound ? new LivePlaylist(settings, "audio", null, sound, this::maybeWriteMaster)
        : null;
    if (audio != null) stems.add(audio.stem);
    removeEarlierRun(stems);
  }

  /** Removes what a live writer of the same names left in the folder: a player must not find an old stream. */
  private void removeEarlierRun(List<String> stems) {
    try (DirectoryStream<Path> files = Files.newDirectoryStream(folder)) {
      for (Path f : files) {
        String name = f.getFileName().toString();
        boolean ours = name.equals(masterName) || name.equals(masterName + ".tmp");
        for (String stem : stems) ours = ours || LivePlaylist.owns(stem, name);
        if (ours) Files.deleteIfExists(f);
      }
    } catch (IOException e) {
      throw new MediaException("cannot clear " + folder + ": " + e.getMessage(), 0);
    }
  }

  long dropped() {
    return dropped;
  }

  long discontinuities() {
    return discontinuities;
  }

  void write(EncodedUnit unit, int codec) {
    LivePlaylist p = variants.get(unit.rendition());
    if (unit.timestampUs() < 0) {
      dropped++;
      return;
    }
    if (!p.videoRises(unit.timestampUs())) {
      automatic("rendition " + (unit.rendition() + 1), unit.timestampUs());
    }
    if (!p.writeVideo(unit, codec)) dropped++;
  }

  void writeAudio(ByteBuffer data, long ts) {
    if (ts < 0) {
      dropped++;
      return;
    }
    List<LivePlaylist> carriers = audio != null ? List.of(audio) : variants;
    for (LivePlaylist p : carriers) {
      if (!p.soundRises(ts)) {
        automatic("the sound", ts);
        break;
      }
    }
    for (LivePlaylist p : carriers) p.writeSound(data.duplicate(), ts);
  }

  private void automatic(String what, long ts) {
    LOG.log(System.Logger.Level.INFO, String.format(Locale.ROOT,
        "%s: the time stamps of %s went back (%d us): a discontinuity", folder, what, ts));
    discontinuity();
  }

  void discontinuity() {
    discontinuities++;
    for (LivePlaylist p : all()) p.discontinuity();
  }

  private List<LivePlaylist> all() {
    List<LivePlaylist> all = new ArrayList<>(variants);
    if (audio != null) all.add(audio);
    return all;
  }

  Path finish() {
    for (LivePlaylist p : all()) p.finish();
    for (int k = 0; k < variants.size(); k++) {
      if (!variants.get(k).begun()) {
        throw new MediaException(variants.get(k).path + " got no IDR access unit: nothing to write", 0);
      }
    }
    if (audio != null && !audio.published()) {
      throw new MediaException(audio.path + " got no sound: nothing to write", 0);
    }
    maybeWriteMaster();
    long audioPeak = audio != null ? audio.peakBitsPerSecond() : 0;
    for (int k = 0; k < variants.size(); k++) {
      long peak = variants.get(k).peakBitsPerSecond() + audioPeak;
      long stated = bandwidth(ladder.get(k).bitRate());
      if (peak > stated) {
        LOG.log(System.Logger.Level.WARNING, String.format(Locale.ROOT,
            "%s: segments of %d bit/s, above the BANDWIDTH of %d the master playlist states",
            variants.get(k).path, peak, stated));
      }
    }
    return folder.resolve(masterName);
  }

  /**
   * BANDWIDTH of a variant before anything is measured: the rendition's and
   * the sound's bit rates, plus 15 % (fMP4) or 25 % (MPEG-TS) for the rate
   * control's tolerance and the container.
   */
  long bandwidth(int videoBitRate) {
    long rate = (long) videoBitRate + (sound != null ? sound.bitRate() : 0);
    return (rate * (fmp4 ? 115 : 125) + 99) / 100;
  }

  private void maybeWriteMaster() {
    if (masterWritten) return;
    for (LivePlaylist p : all()) {
      if (!p.published()) return;
    }
    String audioCodec = sound != null ? "mp4a.40." + ((sound.config()[0] & 0xFF) >> 3) : "";
    StringBuilder m = new StringBuilder("#EXTM3U\n#EXT-X-VERSION:").append(fmp4 ? 7 : 4)
        .append("\n#EXT-X-INDEPENDENT-SEGMENTS\n");
    if (variants.isEmpty()) {
      m.append(String.format(Locale.ROOT, "#EXT-X-STREAM-INF:BANDWIDTH=%d,CODECS=\"%s\"%n", bandwidth(0), audioCodec));
      m.append(audio.path.getFileName()).append('\n');
    } else if (audio != null) {
      m.append(String.format(Locale.ROOT,
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"audio\",DEFAULT=YES,AUTOSELECT=YES,CHANNELS=\"%d\","
              + "URI=\"%s\"%n", sound.channels(), audio.path.getFileName()));
    }
    for (int k = 0; k < variants.size(); k++) {
      Rendition r = ladder.get(k);
      LivePlaylist v = variants.get(k);
      m.append(String.format(Locale.ROOT,
          "#EXT-X-STREAM-INF:BANDWIDTH=%d,RESOLUTION=%dx%d,CODECS=\"%s\",FRAME-RATE=%.3f%s%n", bandwidth(r.bitRate()),
          r.width(), r.height(), v.codecs() + (sound != null ? "," + audioCodec : ""), (double) r.frameRate(),
          audio != null ? ",AUDIO=\"audio\"" : ""));
      m.append(v.path.getFileName()).append('\n');
    }
    Path tmp = folder.resolve(masterName + ".tmp");
    try {
      Files.writeString(tmp, m.toString(), StandardCharsets.UTF_8);
      Files.move(tmp, folder.resolve(masterName), StandardCopyOption.REPLACE_EXISTING,
          StandardCopyOption.ATOMIC_MOVE);
    } catch (IOException e) {
      throw new MediaException("cannot write " + folder.resolve(masterName) + ": " + e.getMessage(), 0);
    }
    masterWritten = true;
  }

  /** The muxer's code for a unit's video codec. */
  static int codec(EncodedUnit unit) {
    return unit.codec() == VideoEncoderChoice.Codec.AV1 ? FragmentMuxer.AV1 : FragmentMuxer.H264;
  }

  @Override
  public void close() {
    for (LivePlaylist p : all()) p.close();
  }
}
