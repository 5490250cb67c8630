#!/usr/bin/env bash
# Builds and runs the benchmarks: the library through the JVM against the same
# codec calls in plain C++, interleaved, median of several runs. Prints a table
# and one "bench NAME ratio X" line per benchmark. Arguments: benchmark names
# to run (default all); RUNS and SECONDS_PER_RUN in the environment tune the runs.
#
# "scripts/bench.sh curves" measures the transcoder's cost curves instead
# (pictures/s against the number of renditions and against the source size,
# library and reference, one and two threads; RUNS defaults to 1 there) and
# draws them with gnuplot into bench/curves/curves.png (CURVES_DIR elsewhere).
#
# "scripts/bench.sh live-latency live-density" runs the live main job in real
# time instead (see bench/live/LiveBench.java).
#
# "scripts/bench.sh quality" measures rate against quality instead: the
# library's H.264 encoders and the ffmpeg command line's libx264 and SVT-AV1
# on three 720p sources at four bit rates each, PSNR-Y and SSIM against the
# source, BD-rate against libx264 veryfast; writes bench/quality/quality.tsv
# and draws bench/quality/quality.png (QUALITY_DIR elsewhere). QUALITY_SOURCES,
# QUALITY_ENCODERS (names, space-separated) and QUALITY_PICTURES (the first N
# pictures) shorten a run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
BUILD_DIR="$build" "$root/scripts/build.sh" -DRDD_BENCH=ON -DCMAKE_BUILD_TYPE=Release

data="$build/bench-data"
mkdir -p "$data"
install_gnuplot() {
  if ! command -v gnuplot >/dev/null; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends gnuplot-nox >/dev/null
  fi
}

if [ "${1:-}" = "live-latency" ] || [ "${1:-}" = "live-density" ]; then
  # The live main job in real time (bench/live/LiveBench.java): latency from
  # the sender to the playlist with 2 s segments and with 0.5 s parts, or how
  # many 720p30 three-rung streams run at once against the ffmpeg command
  # line. One at a time, on a machine doing nothing else.
  for row in "$@"; do
    case "$row" in
      live-latency) mode=latency ;;
      live-density) mode=density ;;
      *) echo "error: $row cannot run with the live rows" >&2; exit 2 ;;
    esac
    (cd "$build/work" && java -Djava.library.path="$build" \
      -Drudevud.openh264.path="$build/work/lib/amd64-Linux-gpp/jni/libopenh264-1.8.0-linux64.4.so" \
      -cp "$build/rudevud.jar:$build/rudevud-demo.jar" "$root/bench/live/LiveBench.java" "$build" "$data" "$mode" \
      2> >(grep -v '^\[OpenH264\]' >&2))
  done
  exit 0
fi

if [ "${1:-}" = "quality" ]; then
  # The sources: 8 s at 1280x720, 25 fps, each as raw 4:2:0 (.y4m, the
  # reference the encodes are measured against) and as lossless H.264 (x264
  # at qp 0, no B pictures: the same pictures, for the transcoder to decode).
  slide="color=c=0xf4f1ea:size=1280x720:rate=25,drawbox=x=80:y=60:w=1120:h=90:color=0x1f4e79:t=fill"
  for i in 0 1 2 3 4 5 6; do
    slide="$slide,drawbox=x=120:y=$((200 + i * 60)):w=18:h=18:color=0x1f4e79:t=fill"
    slide="$slide,drawbox=x=160:y=$((200 + i * 60)):w=$((700 - (i * 97) % 300)):h=14:color=0x404040:t=fill"
  done
  declare -A graph=(
    # Test pattern with strong temporal noise: detail no encoder can predict.
    [noise]="testsrc2=size=1280x720:rate=25,noise=alls=8:allf=t+u"
    # A Mandelbrot zoom (ten times in 8 s) over a moving test pattern, with grain.
    [fractal]="mandelbrot=size=1280x720:rate=25:maxiter=1000:start_scale=3:end_scale=0.3:end_pts=200,format=yuv420p[m];testsrc2=size=1280x720:rate=25,format=yuv420p[t];[m][t]blend=all_mode=normal:all_opacity=0.7,noise=alls=2:allf=t"
    # A still slide with a small moving picture in a corner: easy content.
    [slide]="$slide,format=yuv420p[s];testsrc2=size=320x180:rate=25,format=yuv420p[i];[s][i]overlay=x=920:y=500"
  )
  for name in noise fractal slide; do
    y4m="$data/quality_$name.y4m"
    if [ ! -s "$y4m" ] || [ ! -s "$data/quality_$name.h264" ]; then
      ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "${graph[$name]}" -frames:v 200 -pix_fmt yuv420p \
        -f yuv4mpegpipe "$y4m.part"
      ffmpeg -hide_banner -loglevel error -nostdin -y -i "$y4m.part" -c:v libx264 -preset ultrafast -qp 0 \
        -f h264 "$data/quality_$name.h264"
      a=$(ffmpeg -hide_banner -loglevel error -nostdin -i "$y4m.part" -f md5 -)
      b=$(ffmpeg -hide_banner -loglevel error -nostdin -i "$data/quality_$name.h264" -f md5 -)
      if [ "$a" != "$b" ]; then echo "error: quality_$name.h264 is not lossless" >&2; exit 1; fi
      mv "$y4m.part" "$y4m"
    fi
  done
  install_gnuplot
  quality="${QUALITY_DIR:-$root/bench/quality}"
  mkdir -p "$quality"
  (cd "$build/work" && java -Djava.library.path="$build" -cp "$build/rudevud.jar:$build/rudevud-bench.jar" \
    com.rudevud.bench.Bench --data "$data" --quality "$quality" \
    --quality-sources "${QUALITY_SOURCES:-}" --quality-encoders "${QUALITY_ENCODERS:-}" \
    --quality-pictures "${QUALITY_PICTURES:-0}" --out /dev/fd/3 3>&1 >/dev/null \
    2> >(grep -v '^\[OpenH264\]' >&2))
  sources=$(awk -F'\t' '!/^#/ && !seen[$1]++ { printf "%s ", $1 }' "$quality/quality.tsv")
  encoders=$(awk -F'\t' '!/^#/ && !seen[$2]++ { printf "%s ", $2 }' "$quality/quality.tsv")
  gnuplot -e "data='$quality/quality.tsv'; out='$quality/quality.png'; sources='$sources'; encoders='$encoders'" \
    "$root/bench/quality.gp"
  echo "wrote $quality/quality.png and $quality/quality.tsv"
  exit 0
fi

if [ ! -s "$data/input_1080p.h264" ]; then
  # 1920x1080 at 30 fps, 4 s of moving test pattern, High profile.
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30,hue=H=t" \
    -frames:v 120 -pix_fmt yuv420p -c:v libx264 -profile:v high -preset fast -b:v 6M \
    -f h264 "$data/input_1080p.h264"
fi

if [ ! -s "$data/input_1080p60.h264" ]; then
  # The same pattern at 60 fps, 4 s, for the 1080p60 ladder.
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=60,hue=H=t" \
    -frames:v 240 -pix_fmt yuv420p -c:v libx264 -profile:v high -preset fast -b:v 9M \
    -f h264 "$data/input_1080p60.h264"
fi

if [ ! -s "$data/input_1080p_sound.mp4" ]; then
  # The same pattern encoded the same way straight into MP4 (a raw stream
  # copied into MP4 would carry decoding-order time stamps as presentation
  # stamps), with 4 s of stereo tone in AAC-LC, for the main job and the
  # file rows.
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30,hue=H=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" -ac 2 \
    -frames:v 120 -pix_fmt yuv420p -c:v libx264 -profile:v high -preset fast -b:v 6M \
    -c:a aac -b:a 96k -shortest "$data/input_1080p_sound.mp4"
fi

if [ ! -s "$data/input_720p.h264" ]; then
  # The same pattern at 1280x720, for the decode - process - encode pipeline.
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30,hue=H=t" \
    -frames:v 120 -pix_fmt yuv420p -c:v libx264 -profile:v high -preset fast -b:v 3M \
    -f h264 "$data/input_720p.h264"
fi
if [ ! -s "$data/input_720p_1min.mp4" ]; then
  # One minute at 1280x720, 30 fps, with stereo sound, for the whole job on a
  # file against the ffmpeg command line's ladder.
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30,hue=H=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" -ac 2 \
    -t 60 -pix_fmt yuv420p -c:v libx264 -profile:v high -preset fast -b:v 3M \
    -c:a aac -b:a 128k "$data/input_720p_1min.mp4"
fi
ref="$build/rdd_bench_ref"
# Audio: 20 s of two moving tones with a little noise, as 16-bit stereo PCM at
# 44100 Hz (AAC encoding) and 48000 Hz (Opus encoding), and compressed from it
# (AAC-LC 64 kbit/s in MP4, MP3 128 kbit/s, Opus 64 kbit/s in Ogg), split into
# packet records for the decoders.
tones="aevalsrc=0.4*sin(2*PI*(220+40*sin(t))*t)+0.05*(random(0)-0.5)|0.4*sin(2*PI*330*t)+0.05*(random(1)-0.5):d=20"
for rate in 44100 48000; do
  if [ ! -s "$data/pcm_${rate}.s16" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$tones:s=$rate" -ac 2 -f s16le "$data/pcm_${rate}.s16"
  fi
done
if [ ! -s "$data/aac.units" ]; then
  ffmpeg -hide_banner -loglevel error -y -f s16le -ar 44100 -ac 2 -i "$data/pcm_44100.s16" \
    -c:a aac -b:a 64k "$data/audio.m4a"
  "$ref" split "$data/audio.m4a" "$data/aac.units"
fi
if [ ! -s "$data/mp3.units" ]; then
  ffmpeg -hide_banner -loglevel error -y -f s16le -ar 44100 -ac 2 -i "$data/pcm_44100.s16" \
    -c:a libmp3lame -b:a 128k "$data/audio.mp3"
  "$ref" split "$data/audio.mp3" "$data/mp3.units"
fi
if [ ! -s "$data/opus.units" ]; then
  ffmpeg -hide_banner -loglevel error -y -f s16le -ar 48000 -ac 2 -i "$data/pcm_48000.s16" \
    -c:a libopus -b:a 64k -frame_duration 20 "$data/audio.ogg"
  "$ref" split "$data/audio.ogg" "$data/opus.units"
fi

if [ "${1:-}" = "curves" ]; then
  # Sources of the size curve: the same pattern, 2 s at 30 fps, 16:9.
  for h in 360 540 720 1440 2160; do
    if [ ! -s "$data/input_${h}p.h264" ]; then
      w=$(( (h * 16 / 9 + 1) / 2 * 2 ))
      ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=${w}x${h}:rate=30,hue=H=t" \
        -frames:v 60 -pix_fmt yuv420p -c:v libx264 -profile:v high -preset fast -b:v $(( w * h * 3 )) \
        -f h264 "$data/input_${h}p.h264"
    fi
  done
  if [ ! -s "$data/input_1080p.h264" ]; then echo "error: no 1080p input" >&2; exit 1; fi
  # input_1080p.h264 (made above, 4 s) serves as the 1080p source.
  install_gnuplot
  curves="${CURVES_DIR:-$root/bench/curves}"
  mkdir -p "$curves"
  (cd "$build/work" && java -Djava.library.path="$build" -cp "$build/rudevud.jar:$build/rudevud-bench.jar" \
    com.rudevud.bench.Bench --ref "$ref" --data "$data" --curves "$curves" \
    --runs "${RUNS:-1}" --seconds "${SECONDS_PER_RUN:-2}" --out /dev/fd/3 3>&1 >/dev/null \
    2> >(grep -v '^\[OpenH264\]' >&2))
  gnuplot -e "data='$curves/curves.tsv'; out='$curves/curves.png'" "$root/bench/curves.gp"
  echo "wrote $curves/curves.png and $curves/curves.tsv"
  exit 0
fi

cd "$build/work"
# The natives print on stdout: the table goes to the original stdout through
# descriptor 3, the process's own stdout is dropped.
exec 3>&1
exec java -Djava.library.path="$build" -cp "$build/rudevud.jar:$build/rudevud-demo.jar:$build/rudevud-bench.jar" \
  com.rudevud.bench.Bench --ref "$ref" --data "$data" --modules "$build/modules" --media-jar "$build/rudevud-media.jar" \
  --runs "${RUNS:-5}" --seconds "${SECONDS_PER_RUN:-2}" --out /dev/fd/3 "$@" >/dev/null 2> >(grep -v '^\[OpenH264\]' >&2)
