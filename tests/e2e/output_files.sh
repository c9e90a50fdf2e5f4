#!/bin/sh
# The -o file and the input files under failing and succeeding runs: an
# earlier results file is never lost, nothing is left behind by a failure,
# only the last -o is written and an -o naming an input is refused.
# usage: output_files.sh TEMO DATA_DIR
temo=$1 data=$2
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 2
cp "$data/fasta/equal.fa" in.fa
cp "$data/fasta/two.fa" other.fa
cp "$data/fasta/ac.fa" ac.fa
cp "$data/fasta/gt.fa" gt.fa
cp "$data/fasta/related_query.fa" query.fa
cp "$data/fasta/related_text.fa" text.fa
fail=0
problem() { printf '%s: %s\n' "$case" "$*"; fail=1; }

# Runs temo in a scratch directory holding the inputs and old.txt; checks the
# the exit status and, unless it is "-", the first line of standard error that
# is neither a warning nor progress dots.
run() {
  case=$1 status=$2 first_error=$3
  shift 3
  printf 'earlier results\n' >old.txt
  "$temo" "$@" >stdout 2>stderr
  rc=$?
  [ "$rc" = "$status" ] || problem "exit status $rc, expected $status"
  line=$(grep -v -e '^\* Warning' -e '^\.*$' stderr | head -n 1)
  [ "$first_error" = - ] || [ "$line" = "$first_error" ] || problem "first error line '$line', expected '$first_error'"
}
# The scratch directory holds exactly these files (besides stdout and stderr).
files_are() {
  found=$(ls -A | grep -v -e '^stdout$' -e '^stderr$' | tr '\n' ' ')
  [ "$found" = "$* " ] || problem "files '$found', expected '$* '"
}
kept() { printf 'earlier results\n' | cmp -s - "$1" || problem "$1 was changed"; }
inputs_intact() {
  cmp -s in.fa "$data/fasta/equal.fa" || problem "in.fa was changed"
  cmp -s other.fa "$data/fasta/two.fa" || problem "other.fa was changed"
}

# Failures after -o: the earlier file stays whole, no temporary file remains.
run option_error 1 "** ERROR:" -o old.txt in.fa -X 101
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
run option_error_first 1 "** ERROR:" -X 101 -o old.txt in.fa
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
run missing_input 1 "** ERROR:" -o old.txt missing.fa
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
run missing_chunk 1 "** ERROR:" -o old.txt other.fa -S 3
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
run statistics_error 1 '* Error : "Lambda value cannot be computed\n" " Most common reason is a strong AT/GC sequence bias ...\n" " Please fix it with the -L option, or change the scoring system with the -C parameter\n" " Example : -C 5,-4\n" ' \
  -o old.txt ac.fa gt.fa
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
run new_file_failed_run 1 "** ERROR:" -o new.txt in.fa -X 101
files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
run help_after_output 0 "*  usage:" -o new.txt -h
files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
# The dot plot's file beside its target goes with a failed run as well.
run dotplot_option_error 1 "** ERROR:" --dotplot plot.svg -o old.txt in.fa -X 101
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
run dotplot_statistics_error 1 - -o old.txt --dotplot plot.svg ac.fa gt.fa
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa

# A run that succeeds replaces the file with exactly its results, keeping
# the file's permissions; with two -o only the last one is written.
chmod 640 old.txt
"$temo" in.fa -d 2 -S 1 >expected 2>/dev/null
run replaced 0 - -o old.txt in.fa -d 2 -S 1
cmp -s expected old.txt || problem "old.txt does not hold the results"
[ -s stdout ] && problem "results also on standard output"
[ "$(stat -c %a old.txt)" = 640 ] || problem "old.txt lost its permissions"
rm -f expected
run two_outputs 0 - -o old.txt -o second.txt in.fa -d 2 -S 1
kept old.txt
"$temo" in.fa -d 2 -S 1 2>/dev/null | cmp -s - second.txt || problem "second.txt does not hold the results"
rm -f second.txt
files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa

# A symbolic link is followed to the file it names, relative to the link's
# directory, even before that file exists: a failed run creates nothing
# there, one that succeeds writes that file and keeps the link.
mkdir sub
ln -s ../new.txt sub/results
ln -s ../new.svg sub/plot
run dangling_link_failed_run 1 "** ERROR:" -o sub/results --dotplot sub/plot in.fa -X 101
files_are ac.fa gt.fa in.fa old.txt other.fa query.fa sub text.fa
[ "$(ls -A sub | tr '\n' ' ')" = "plot results " ] || problem "sub holds '$(ls -A sub | tr '\n' ' ')'"
run dangling_link 0 - -o sub/results --dotplot sub/plot in.fa -d 2 -S 1
"$temo" in.fa -d 2 -S 1 2>/dev/null | cmp -s - new.txt || problem "new.txt does not hold the results"
tail -n 1 new.svg | grep -qx '</svg>' || problem "new.svg does not hold the dot plot"
[ -L sub/results ] && [ -L sub/plot ] || problem "a link was replaced"
rm -r sub new.txt new.svg
files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa

# An -o naming an input, under any name, is refused before anything is touched.
ln in.fa hard.fa
ln -s in.fa soft.fa
for target in in.fa ./in.fa hard.fa soft.fa "$dir/in.fa"; do
  run "output_is_input $target" 1 "* Error : output file \"$target\" is the input file \"in.fa\", it is left untouched" \
    in.fa -o "$target"
  inputs_intact
done
run output_is_second_input 1 '* Error : output file "other.fa" is the input file "other.fa", it is left untouched' \
  -o other.fa in.fa other.fa
inputs_intact
rm -f hard.fa soft.fa
files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
# The dot plot never replaces the -o file, even one still to be created.
run dotplot_is_output 1 "** ERROR:" -o new.txt --dotplot ./new.txt in.fa
grep -q '^  Can'"'"'t create file "./new.txt": it is the -o file$' stderr || problem "no -o file refusal"
run dotplot_is_old_output 1 "** ERROR:" --dotplot old.txt -o old.txt in.fa
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa

# Targets that cannot be written are refused while the options are read.
run output_empty_name 1 "** ERROR:" -o "" in.fa
files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
mkdir sub
run output_directory 1 "** ERROR:" -o sub in.fa
grep -q '^  Can'"'"'t create file "sub"$' stderr || problem "no Can't create file line"
chmod 444 old.txt
if [ "$(id -u)" != 0 ]; then
  run output_read_only 1 "** ERROR:" -o old.txt in.fa
  kept old.txt
fi
rmdir sub
chmod 644 old.txt

# The dot plot never takes standard output's file while the results go there;
# a device is written directly, as -o writes it.
run dotplot_is_stdout 1 "** ERROR:" in.fa -d 2 --dotplot stdout
grep -q '^  Can'"'"'t create file "stdout": it is standard output, where the results go$' stderr ||
  problem "no standard output refusal"
run dotplot_device 0 - in.fa -d 2 -S 1 -o old.txt --dotplot /dev/null
"$temo" in.fa -d 2 -S 1 2>/dev/null | cmp -s - old.txt || problem "old.txt does not hold the results"
files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa

# Nothing is replaced unless both files are complete: a dot plot that cannot
# be written leaves the -o file as it was, and results that cannot be written
# leave the dot plot's.
run dotplot_full 1 '* Error : unable to write the dot plot "/dev/full"' -o old.txt --dotplot /dev/full in.fa -d 2
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
cp old.txt plot.svg
run results_full 1 '* Error : unable to write the results' -o /dev/full --dotplot plot.svg in.fa -d 2
kept plot.svg; rm plot.svg; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
# A file size limit: the temporary file stops growing, by the signal (status
# 128 + SIGXFSZ) or, when the signal is ignored, by a write error (status 1).
case=file_size_signal
printf 'earlier results\n' >old.txt
(ulimit -f 8; exec "$temo" query.fa text.fa -d 1 -o old.txt 2>/dev/null)
rc=$?
[ "$rc" -gt 128 ] || problem "exit status $rc, expected a signal's"
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
case=file_size_ignored
(trap '' XFSZ; ulimit -f 8; exec "$temo" query.fa text.fa -d 1 -o old.txt 2>stderr)
rc=$?
[ "$rc" = 1 ] || problem "exit status $rc, expected 1"
grep -qx '\* Error : unable to write the results' stderr || problem "no write error line"
kept old.txt; files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa

# A pipe, a FIFO or a device named twice would be read once and then waited
# for: it is refused before anything is read. A regular file stays allowed.
mkfifo fifo
cat in.fa >fifo &
writer=$!
# (a time limit: a second open of the FIFO would wait for ever)
case=fifo_twice
timeout 20 "$temo" fifo fifo -d 2 >stdout 2>stderr
rc=$?
[ "$rc" = 1 ] || problem "exit status $rc, expected 1"
grep -q '^  Can'"'"'t read file "fifo" twice : a pipe, a FIFO or a device is read only once$' stderr ||
  problem "no stream refusal"
kill $writer 2>/dev/null
wait $writer 2>/dev/null
rm fifo
case=stdin_twice
cat in.fa | timeout 20 "$temo" /dev/stdin /dev/stdin -d 2 >stdout 2>stderr
rc=$?
[ "$rc" = 1 ] || problem "exit status $rc, expected 1"
grep -q 'Can'"'"'t read file "/dev/stdin" twice' stderr || problem "no stream refusal"
files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa

# Standard output that cannot be written is a failure as well.
case=stdout_full
"$temo" in.fa -d 2 >/dev/full 2>stderr
rc=$?
[ "$rc" = 1 ] || problem "exit status $rc, expected 1"
grep -qx '\* Error : unable to write the results' stderr || problem "no write error line"

# An interrupted run leaves no temporary file, neither the results' nor the
# dot plot's: old.txt stays or holds the results. (tests/e2e/kill_loop.py
# kills runs at random moments with each signal.)
case=interrupted
# A random 3 Mbp chunk, long enough to be interrupted; written by awk, which
# every system has (a missing generator would leave it empty, and the runs
# below would end before their signals, unnoticed).
awk 'BEGIN { srand(1); print ">big"; for (i = 0; i < 3000000; i++) printf "%s", substr("ACGT", int(rand() * 4) + 1, 1); print "" }' >big.fa
# A release build searches it in about a second: the signal comes well
# before. A run that still ended first (a stalled test shell on a loaded
# machine) says nothing about interruption: it is tried again.
for attempt in 1 2 3; do
  printf 'earlier results\n' >old.txt
  "$temo" big.fa -o old.txt --dotplot plot.svg -d 2 2>/dev/null &
  pid=$!
  sleep 0.3
  kill -TERM $pid
  wait $pid
  rc=$?
  [ "$rc" = 0 ] || break
  rm -f plot.svg
done
[ "$rc" != 0 ] || problem "the run ended before its signal in every attempt"
head -c 500005 big.fa >mid.fa
rm big.fa
files_are ac.fa gt.fa in.fa mid.fa old.txt other.fa query.fa text.fa
# A closed pipe on standard error ends the run (the signal's status), and
# removes the temporary file.
case=closed_pipe
"$temo" mid.fa -o old.txt -d 2 2>&1 | head -c 20 >/dev/null
files_are ac.fa gt.fa in.fa mid.fa old.txt other.fa query.fa text.fa
# A signal ignored when the run starts stays ignored (nohup): the run ends
# normally with its results.
case=ignored_hangup
printf 'earlier results\n' >old.txt
(trap '' HUP; exec "$temo" mid.fa -o old.txt -d 0 -r 0 2>/dev/null) &
pid=$!
sleep 0.05
kill -HUP $pid
wait $pid
rc=$?
[ "$rc" = 0 ] || problem "exit status $rc, expected 0"
grep -q '^\*(' old.txt || problem "old.txt does not hold the results"
rm -f mid.fa
files_are ac.fa gt.fa in.fa old.txt other.fa query.fa text.fa
exit $fail
