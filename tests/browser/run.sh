#!/usr/bin/env bash
# The browser test: the main job turns the bundled sample into a ladder in
# OUT, then headless Chromium plays each rendition (play_ladder.mjs). The
# screenshot stays in OUT/screenshot.png.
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
exec node "$here/play_ladder.mjs" "$out/ladder" "$out/screenshot.png"
