#!/bin/sh
# Times temo on the two real genome pairs that bench/get_genomes.sh writes
# (H. pylori ELS37 vs G27, E. coli K-12 vs DH1), forward strand only
# (-r 0 -d 2) and both strands (-d 2). For each run prints the processor
# time of every stage from the run report (summed over the strands), the
# user time, the wall time and the peak resident memory of the process, and
# the cover: the share of the first genome inside some alignment.
# usage: bench/real_pairs.sh [TEMO (default build/temo)] [extra temo options...]
#   TEMO_GENOMES  folder of the pairs (default /tmp/temo-genomes)
set -eu
temo=${1:-build/temo}
[ $# -ge 1 ] && shift
extra="$*"
genomes=${TEMO_GENOMES:-/tmp/temo-genomes}
[ -x "$temo" ] || { echo "no binary $temo" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
for f in hp_ELS37 hp_G27 ec_K12 ec_DH1; do
  [ -f "$genomes/$f.fa" ] || { echo "no $genomes/$f.fa: run bench/get_genomes.sh first" >&2; exit 2; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%-16s %-10s %9s %9s %9s %9s %9s %9s %10s %8s\n' pair strands pre-proc. chain. align. post-pro. user wall 'peak KiB' cover
for pair in "hp_ELS37 hp_G27" "ec_K12 ec_DH1"; do
  set -- $pair
  for strands in forward both; do
    if [ "$strands" = forward ]; then opts="-r 0 -d 2 $extra"; else opts="-d 2 $extra"; fi
    # shellcheck disable=SC2086
    /usr/bin/time -f "%U %e %M" -o "$dir/time" "$temo" "$genomes/$1.fa" "$genomes/$2.fa" $opts >"$dir/out" \
      2>"$dir/err" || { tail -5 "$dir/err"; exit 1; }
    stages=$(awk '/cpu-time/ { for (i = 1; i < NF; i++) if ($i == "total:") { sub(/s$/, "", $(i + 1)); t[$1] += $(i + 1) } }
                  END { printf "%9.2f %9.2f %9.2f %9.2f", t["pre-proc."], t["chain."] + t["ch./hit."], t["align."], t["post-pro."] }' "$dir/err")
    read -r user wall rss <"$dir/time"
    # union of the first file's intervals (1-based, inclusive) over its length
    cover=$(sort -k1,1 -k7,7n "$dir/out" | awk -v size="$(grep -v '^>' "$genomes/$1.fa" | tr -d '\n\r' | wc -c)" '
      !/^#/ { if ($1 != id) { id = $1; end = 0 }
              if ($8 > end) { covered += $8 - ($7 > end ? $7 - 1 : end); end = $8 } }
      END { printf "%.5f", covered / size }')
    printf '%-16s %-10s %s %9s %9s %10s %8s\n' "${1#*_}/${2#*_}" "$strands" "$stages" "$user" "$wall" "$rss" "$cover"
  done
done
