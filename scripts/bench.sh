#!/usr/bin/env bash
# Builds and runs the benchmarks: the library through the JVM against the same
# codec calls in plain C++, interleaved, median of several runs. Prints a table
# and one "bench NAME ratio X" line per benchmark. Arguments: benchmark names
# to run (default all); RUNS and SECONDS in the environment tune the runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
BUILD_DIR="$build" "$root/scripts/build.sh" -DRDD_BENCH=ON -DCMAKE_BUILD_TYPE=Release

data="$build/bench-data"
mkdir -p "$data"
if [ ! -s "$data/input_1080p.h264" ]; then
  # 1920x1080 at 30 fps, 4 s of moving test pattern, High profile.
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30,hue=H=t" \
    -frames:v 120 -pix_fmt yuv420p -c:v libx264 -profile:v high -preset fast -b:v 6M \
    -f h264 "$data/input_1080p.h264"
fi

cd "$build/work"
exec java -Djava.library.path="$build" -cp "$build/rudevud.jar:$build/rudevud-bench.jar" \
  com.rudevud.bench.Bench --ref "$build/rdd_bench_ref" --data "$data" \
  --runs "${RUNS:-5}" --seconds "${SECONDS_PER_RUN:-2}" "$@"
