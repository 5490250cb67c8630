#!/usr/bin/env bash
# The Maven side, offline: installs what is missing, builds the natives with
# CMake (into build/, or $BUILD_DIR), then `mvn install` of java/pom.xml
# (classes + natives in one jar, sources and javadoc jars, Surefire running
# $RDD_TESTS, default the loader, handle and misuse tests and the API's
# round trip and javadoc examples: CTest runs every test, with -Xcheck:jni
# too, before this) into a private local
# repository ($BUILD_DIR/m2), and finally builds the consumer project
# (java/consumer) against the installed coordinates and runs it on the
# bundled sample with only the two jars on the class path, no
# -Djava.library.path, from a directory without OpenH264 at its relative
# path and with a fresh extraction folder.
# Extra arguments go to the `mvn install` call.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" "$root/scripts/build.sh"

mvn_offline=(mvn -B -q -o -s "$root/java/maven/settings.xml" -Dmaven.repo.local="$build/m2"
  -Daether.offline.protocols=file)
"${mvn_offline[@]}" -f "$root/java/pom.xml" -Drdd.build="$build" \
  -Drdd.tests="${RDD_TESTS:-com/rudevud/media/*Test.java,com/rudevud/media/api/RoundTripTest.java,com/rudevud/media/api/JavadocExamplesTest.java}" install "$@"
jar="$build/m2/com/rudevud/rudevud-media/1.0.0/rudevud-media-1.0.0.jar"
echo "installed: $jar"
# The jar packs the stripped copies CMake made (the debug information stays
# in $build/lib*.so.debug), each with its record.
for lib in librudevud-dudivuz.so libsrtp-crypto.so; do
  for f in "$lib" "$lib.sha256"; do
    unzip -p "$jar" "META-INF/native/linux-x86_64/$f" | cmp -s - "$build/jar-natives/META-INF/native/linux-x86_64/$f" \
      || { echo "error: $jar does not pack $build/jar-natives/.../$f" >&2; exit 1; }
  done
  test -s "$build/$lib.debug"
done

consumer="$build/consumer"
rm -rf "$consumer"
cp -r "$root/java/consumer" "$consumer"
"${mvn_offline[@]}" -f "$consumer/pom.xml" package
run="$consumer/run"
mkdir -p "$run/cache"
(cd "$run" && XDG_CACHE_HOME="$run/cache" java -cp "$jar:$consumer/target/consumer-1.jar" \
  com.example.consumer.Main "$root/tests/fixtures/sample_720p_av.mp4" ladder)
# The ladder it wrote: every picture in the first rendition.
probed="$(ffprobe -v error -count_packets -show_entries stream=width,height,nb_read_packets -of csv=p=0 \
  "$run/ladder/rendition_1_640x360.m3u8")"
probed="${probed%%$'\n'*}"  # a playlist's program lists the stream again
[ "$probed" = "640,360,120" ] || { echo "consumer ladder: $probed" >&2; exit 1; }
