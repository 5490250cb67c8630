#!/usr/bin/env bash
# The browser test: the main job turns the bundled sample into a ladder in
# OUT, then headless Chromium plays each rendition (play_ladder.mjs); then a
# portrait source's ladder and a ladder with an AV1 rung. The screenshots
# stay in OUT/screenshot.png, OUT/portrait/ and OUT/av1/.
#   run.sh BUILD_DIR OUT
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$1"
out="$2"
rm -rf "$out"
(cd "$build/work" && java -Djava.library.path="$build" -cp "$build/rudevud.jar:$build/rudevud-demo.jar" \
  com.rudevud.demo.Main --no-measure --hlsjs "$root/web/node_modules/hls.js/dist/hls.min.js" \
  -o "$out/ladder" "$root/tests/fixtures/sample_720p_av.mp4" >"$out.job.log" 2>&1) ||
  { cat "$out.job.log"; exit 1; }
node "$here/play_ladder.mjs" "$out/ladder" "$out/screenshot.png"
# A portrait source (a phone held upright): its ladder plays at its own shape.
mkdir -p "$out/portrait"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=360x640:rate=30" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" -t 4 -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -b:v 600k -c:a aac -b:a 64k "$out/portrait/in.mp4"
(cd "$build/work" && java -Djava.library.path="$build" -cp "$build/rudevud.jar:$build/rudevud-demo.jar" \
  com.rudevud.demo.Main --no-measure --hlsjs "$root/web/node_modules/hls.js/dist/hls.min.js" \
  -r 360x360@500 -r 240x240@300 -o "$out/portrait/ladder" "$out/portrait/in.mp4" >"$out.portrait.log" 2>&1) ||
  { cat "$out.portrait.log"; exit 1; }
grep -q "RESOLUTION=202x360" "$out/portrait/ladder/master.m3u8" ||
  { echo "the portrait ladder is not portrait:"; cat "$out/portrait/ladder/master.m3u8"; exit 1; }
node "$here/play_ladder.mjs" "$out/portrait/ladder" "$out/portrait/screenshot.png"
# A ladder with an AV1 rung (SVT-AV1) between x264 and OpenH264 ones: each
# level plays pinned, the AV1 one (last: the screenshot shows it) with its
# av01 codec.
(cd "$build/work" && java -Djava.library.path="$build" -cp "$build/rudevud.jar:$build/rudevud-demo.jar" \
  com.rudevud.demo.Main --no-measure --hlsjs "$root/web/node_modules/hls.js/dist/hls.min.js" \
  -r 854x480@900,enc=x264 -r 640x360@500 -r 426x240@300,enc=av1 -o "$out/av1/ladder" \
  "$root/tests/fixtures/sample_720p_av.mp4" >"$out.av1.log" 2>&1) || { cat "$out.av1.log"; exit 1; }
grep -q 'RESOLUTION=426x240,CODECS="av01\.' "$out/av1/ladder/master.m3u8" ||
  { echo "the ladder has no AV1 rendition:"; cat "$out/av1/ladder/master.m3u8"; exit 1; }
exec node "$here/play_ladder.mjs" "$out/av1/ladder" "$out/av1/screenshot.png"
