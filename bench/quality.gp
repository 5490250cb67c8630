# Draws the rate-distortion curves of scripts/bench.sh quality from
# quality.tsv: one panel per source, PSNR-Y against the actual bit rate, one
# curve per encoder.
# gnuplot -e "data='quality.tsv'; out='quality.png'; sources='noise fractal slide'; encoders='...'" quality.gp
set terminal pngcairo size 1500,520 font ",10" noenhanced
set output out
set datafile separator "\t"
n = words(sources)
set multiplot layout 1,n
set grid
set key bottom right
set logscale x
set autoscale xfix
set offsets graph 0.05, graph 0.05, graph 0.05, graph 0.05
set xtics ("150" 150, "250" 250, "400" 400, "600" 600, "1000" 1000, "1500" 1500, "2500" 2500, "4000" 4000)
set xlabel "kbit/s (actual)"
set ylabel "PSNR-Y (dB)"
# Each encoder its own point shape, the open ones larger: curves that coincide
# (one encoder reached two ways) both stay visible.
points = "6 7 4 5 8 9 10 11 12 13"
colors = "#1f77b4 #d62728 #2ca02c #9467bd #ff7f0e #8c564b #e377c2 #7f7f7f #17becf #bcbd22"
do for [s = 1:n] {
  src = word(sources, s)
  set title src
  plot for [e = 1:words(encoders)] data \
      using (strcol(1) eq src && strcol(2) eq word(encoders, e) ? $4 : NaN):5 \
      with linespoints lw (word(encoders, e) eq "x264-veryfast" ? 3 : 1.5) pt (word(points, (e - 1) % 10 + 1) + 0) ps ((word(points, (e - 1) % 10 + 1) + 0) % 2 == 0 ? 1.7 : 1) \
      lc rgb word(colors, (e - 1) % 10 + 1) title word(encoders, e)
}
unset multiplot
