#!/usr/bin/env bash
# The live browser test: a live ladder with half-second parts written in real
# time from a generated source, with a discontinuity (a new init segment)
# 14 s in, while headless Chromium plays it with hls.js in low-latency mode
# from a plain static server (play_live.mjs, which judges 6 to 18 s of
# play): under 3 s behind the wall clock once playing, the playhead going
# on. The screenshot stays in OUT/screenshot.png.
#
# The writer: LiveLadder.java (the API: MediaReader in real time,
# Transcoder, HlsWriter, with discontinuity() at 14 s), or with "job" the
# main job reading the file with --realtime, spliced 14 s in (the sound in
# every rendition's segments, where the API's ladder has an audio group).
#   run_live.sh BUILD_DIR OUT [job]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)"
out="$2"
rm -rf "$out"
mkdir -p "$out/live"
out="$(cd "$out" && pwd)"
# 40 s of moving pattern at 640x360 and a tone, a key picture every second.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=640x360:rate=30" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 40 -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -g 30 -b:v 1500k -c:a aac -b:a 96k "$out/in.mp4"
# For the job: the same as MPEG-TS, cut 14 s in, its second part's stamps
# 5000 s later (a spliced recording): the job marks a discontinuity there.
if [ "${3:-}" = "job" ]; then
  ffmpeg -hide_banner -loglevel error -y -i "$out/in.mp4" -t 14 -c copy -f mpegts "$out/a.ts"
  ffmpeg -hide_banner -loglevel error -y -ss 14 -i "$out/in.mp4" -c copy -output_ts_offset 5000 -f mpegts "$out/b.ts"
  cat "$out/a.ts" "$out/b.ts" >"$out/in.ts"
fi
cp "$root/web/node_modules/hls.js/dist/hls.min.js" "$here/live.html" "$out/live/"
# 1 s segments of two 0.5 s parts: a static server cannot hold a playlist
# request until the next part, so players reload about once per target
# duration (see README, "Live HLS").
segment_ms="${SEGMENT_MS:-1000}"
if [ "${3:-}" = "job" ]; then
  (cd "$build/work" && exec java -Djava.library.path="$build" \
    -Drudevud.openh264.path="$build/work/lib/amd64-Linux-gpp/jni/libopenh264-1.8.0-linux64.4.so" \
    -cp "$build/rudevud.jar:$build/rudevud-demo.jar" com.rudevud.demo.Main --out "$out/live" \
    --segment "$(awk "BEGIN { print $segment_ms / 1000 }")" --parts 500 -r 640x360@1200 -r 320x180@400 \
    --realtime "$out/in.ts") >"$out/writer.log" 2>&1 &
  playlists="rendition_1_640x360 rendition_2_320x180"
  ended="^ended "
  discontinuities=1
else
  (cd "$build/work" && exec java -Djava.library.path="$build" -cp "$build/rudevud.jar" "$here/LiveLadder.java" \
    "$out/live" "$out/in.mp4" "$segment_ms" 500 14000) >"$out/writer.log" 2>&1 &
  playlists="rendition_1_640x360 rendition_2_320x180 audio"
  ended="live ladder ended"
  discontinuities=1
fi
writer=$!
trap 'kill "$writer" 2>/dev/null || true' EXIT
if ! node "$here/play_live.mjs" "$out/live" "$out/screenshot.png" 3000 12; then
  echo "--- the writer's output:"; cat "$out/writer.log"
  for p in "$out"/live/*.m3u8; do echo "--- $p"; cat "$p"; done
  exit 1
fi
wait "$writer" || { echo "the writer failed:"; cat "$out/writer.log"; exit 1; }
trap - EXIT
for p in $playlists; do
  grep -q "#EXT-X-ENDLIST" "$out/live/$p.m3u8" &&
    grep -q "#EXT-X-DISCONTINUITY-SEQUENCE:$discontinuities" "$out/live/$p.m3u8" ||
    { echo "the live playlist did not end after $discontinuities discontinuities:"; cat "$out/live/$p.m3u8"; exit 1; }
done
echo "the writer: $(grep "$ended" "$out/writer.log")"
