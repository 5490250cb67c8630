package com.rudevud.demo;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * index.html beside the master playlist: a player (hls.js, copied into the
 * folder, nothing loaded from elsewhere) and the table of the renditions.
 * {@code ?size=WIDTHxHEIGHT} pins the rendition of that size; the page keeps
 * its state in {@code window.player} for tests that drive a browser.
 */
final class Page {
  private Page() {}

  static final String HLSJS = "hls.min.js";

  static void write(Path dir, Path hlsjs, String master, String table) throws IOException {
    if (hlsjs != null) {
      if (!Files.isRegularFile(hlsjs)) throw new IOException("hls.js not found at " + hlsjs);
      Files.copy(hlsjs, dir.resolve(HLSJS), StandardCopyOption.REPLACE_EXISTING);
    }
    String html = """
        <!DOCTYPE html>
        <html lang="en">
        <head>
        <meta charset="utf-8">
        <title>HLS ladder</title>
        <style>
          body { font-family: sans-serif; background: #202020; color: #eee; margin: 16px; }
          main { display: flex; gap: 24px; align-items: flex-start; flex-wrap: wrap; }
          video { width: 640px; max-width: 100%%; background: #000; }
          pre { font-size: 12px; background: #111; padding: 8px; }
          #state { font-family: monospace; }
        </style>
        </head>
        <body>
        <main>
        <section>
        <video id="video" controls autoplay playsinline></video>
        <div id="state">loading</div>
        </section>
        <pre id="table">%s</pre>
        </main>
        <script src="%s"></script>
        <script>
          const video = document.getElementById('video');
          const state = document.getElementById('state');
          const size = new URLSearchParams(location.search).get('size');
          window.player = { size, level: -1, errors: [], levels: [], playing: false };
          function show() {
            const p = window.player;
            state.textContent = `${video.videoWidth}x${video.videoHeight} at ${video.currentTime.toFixed(2)} s`
              + (p.errors.length ? ' errors: ' + p.errors.join('; ') : '');
          }
          video.addEventListener('timeupdate', show);
          video.addEventListener('playing', () => { window.player.playing = true; show(); });
          if (typeof Hls !== 'undefined' && Hls.isSupported()) {
            const hls = new Hls();
            window.hls = hls;
            hls.on(Hls.Events.MANIFEST_PARSED, (e, data) => {
              window.player.levels = data.levels.map(l => ({ width: l.width, height: l.height,
                bitrate: l.bitrate, videoCodec: l.videoCodec, audioCodec: l.audioCodec }));
              const pinned = data.levels.findIndex(l => `${l.width}x${l.height}` === size);
              if (pinned >= 0) {
                window.player.level = pinned;
                hls.startLevel = pinned;
                hls.currentLevel = pinned;
              }
              video.play().catch(err => window.player.errors.push(String(err)));
            });
            hls.on(Hls.Events.ERROR, (e, data) => {
              if (data.fatal) window.player.errors.push(data.type + ': ' + data.details);
            });
            hls.loadSource('%s');
            hls.attachMedia(video);
          } else if (video.canPlayType('application/vnd.apple.mpegurl')) {
            video.src = '%s';
          } else {
            window.player.errors.push('no HLS playback in this browser');
            show();
          }
        </script>
        </body>
        </html>
        """.formatted(escape(table), HLSJS, master, master);
    Files.writeString(dir.resolve("index.html"), html, StandardCharsets.UTF_8);
  }

  static String escape(String s) {
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
  }
}
