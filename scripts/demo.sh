#!/usr/bin/env bash
# The main job: transcodes the bundled sample (or the media file given) into
# an HLS ladder, writing the playlists and segments, index.html with its
# player, and a contact sheet into demo-out/ (or the folder -o names). The
# arguments go to the job (--help lists them); relative paths in them are
# the caller's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
# RDD_DEMO_NO_BUILD=1 runs what is built (the tests do).
[ -n "${RDD_DEMO_NO_BUILD:-}" ] || BUILD_DIR="$build" "$root/scripts/build.sh" >&2
# Without an input file among the arguments, the bundled sample.
input=()
has_input=0
expect_value=0
for arg in "$@"; do
  if [ "$expect_value" -eq 1 ]; then expect_value=0; continue; fi
  case "$arg" in
    -r|--rendition|-o|--out|--fps|--segment|--segment-type|--hlsjs|--audio|--encoder|--window|--parts|--status) expect_value=1 ;;
    -*) ;;
    *) has_input=1 ;;
  esac
done
[ "$has_input" -eq 1 ] || input=("$root/tests/fixtures/sample_720p_av.mp4")
# Run from the caller's folder: OpenH264 is named by path.
exec java -Djava.library.path="$build" \
  -Drudevud.openh264.path="$build/work/lib/amd64-Linux-gpp/jni/libopenh264-1.8.0-linux64.4.so" \
  -cp "$build/rudevud.jar:$build/rudevud-demo.jar" \
  com.rudevud.demo.Main --out "$root/demo-out" --hlsjs "$root/web/node_modules/hls.js/dist/hls.min.js" \
  "$@" "${input[@]}"
