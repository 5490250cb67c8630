# Draws the transcoder's cost curves (scripts/bench.sh curves) from curves.tsv:
# gnuplot -e "data='curves.tsv'; out='curves.png'" curves.gp
set terminal pngcairo size 1200,480 font ",10" noenhanced
set output out
set datafile separator "\t"
set multiplot layout 1,2
set grid
set key top right
set ylabel "input pictures/s (wall time)"
set yrange [0:*]

set title "1920x1080 source, 1 to 6 renditions"
set xlabel "renditions"
set xtics 1
plot data using (strcol(1) eq "renditions" ? $2 : NaN):3 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "library, 1 thread", \
     data using (strcol(1) eq "renditions" ? $2 : NaN):4 with linespoints lw 2 pt 7 lc rgb "#d62728" title "library, 2 threads", \
     data using (strcol(1) eq "renditions" ? $2 : NaN):5 with linespoints lw 1 dt 2 pt 6 lc rgb "#1f77b4" title "reference, 1 thread", \
     data using (strcol(1) eq "renditions" ? $2 : NaN):6 with linespoints lw 1 dt 2 pt 6 lc rgb "#d62728" title "reference, 2 threads"

set title "720p + 480p + 360p ladder, source 360p to 2160p"
set xlabel "source height"
set logscale y
set yrange [*:*]
set xtics ("360" 360, "540" 540, "720" 720, "1080" 1080, "1440" 1440, "2160" 2160)
set logscale x
set xrange [300:2600]
plot data using (strcol(1) eq "source" ? $2 : NaN):3 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "library, 1 thread", \
     data using (strcol(1) eq "source" ? $2 : NaN):4 with linespoints lw 2 pt 7 lc rgb "#d62728" title "library, 2 threads", \
     data using (strcol(1) eq "source" ? $2 : NaN):5 with linespoints lw 1 dt 2 pt 6 lc rgb "#1f77b4" title "reference, 1 thread", \
     data using (strcol(1) eq "source" ? $2 : NaN):6 with linespoints lw 1 dt 2 pt 6 lc rgb "#d62728" title "reference, 2 threads"
unset multiplot
