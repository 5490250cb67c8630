import com.rudevud.media.api.HlsWriter;
import com.rudevud.media.api.MediaPacket;
import com.rudevud.media.api.MediaReader;
import com.rudevud.media.api.MediaStream;
import com.rudevud.media.api.Rendition;
import com.rudevud.media.api.Transcoder;
import java.nio.file.Path;

/**
 * The browser test's live source: a file read at its own rate (as a live
 * encoder would send it), transcoded into two renditions and written as a
 * live ladder with parts into a folder a static server serves, with a
 * discontinuity (as if the source had restarted) at DISCONTINUITY_MS when
 * given. Run from the build's work folder with the source launcher:
 *
 * <pre>
 *   java -Djava.library.path=BUILD -cp BUILD/rudevud.jar LiveLadder.java OUT INPUT SEGMENT_MS PART_MS [DISCONTINUITY_MS]
 * </pre>
 */
public class LiveLadder {
  public static void main(String[] args) throws Exception {
    Path out = Path.of(args[0]);
    int segmentMillis = Integer.parseInt(args[2]);
    int partMillis = Integer.parseInt(args[3]);
    int key = 30 * segmentMillis / 1000;  // a key picture at every segment start (30 pictures a second)
    try (MediaReader reader = MediaReader.builder(args[1]).realtime(true).build();
        Transcoder transcoder = Transcoder.builder()
            .rendition(Rendition.builder().size(640, 360).bitRate(800_000).frameRate(30).keyInterval(key).build())
            .rendition(Rendition.builder().size(320, 180).bitRate(300_000).frameRate(30).keyInterval(key).build())
            .build()) {
      MediaStream video = reader.first(MediaStream.Kind.VIDEO).orElseThrow();
      MediaStream sound = reader.first(MediaStream.Kind.AUDIO).orElseThrow();
      try (HlsWriter hls = HlsWriter.builder(out).renditions(transcoder.ladder())
          .audio(sound.sampleRate(), sound.channels(), 96_000, sound.config())
          .live(true).segmentMillis(segmentMillis).partMillis(partMillis).windowSegments(6).build()) {
        long discontinuityUs = args.length > 4 ? Long.parseLong(args[4]) * 1000 : Long.MAX_VALUE;
        for (MediaPacket p : reader) {
          if (p.ptsUs() >= discontinuityUs) {
            hls.discontinuity();  // as if the source had restarted here
            discontinuityUs = Long.MAX_VALUE;
          }
          if (p.stream() == video.index()) transcoder.transcode(p, hls::write);
          if (p.stream() == sound.index()) hls.writeAudio(p.data(), p.ptsUs());
        }
        transcoder.flush(hls::write);
        hls.finish();
        System.out.println("live ladder ended, " + hls.droppedUnits() + " units dropped");
      }
    }
  }
}
