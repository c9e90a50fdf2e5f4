#!/bin/sh
# A full file system under the -o file or the dot plot: the run fails with
# status 1, both earlier files stay exactly as they were and no temporary
# file is left. Needs a small tmpfs, so root (skipped otherwise).
# usage: full_disk.sh TEMO DATA_DIR
temo=$1 data=$2
dir=$(mktemp -d) || exit 2
full=$dir/full
mkdir "$full" || exit 2
cleanup() { umount "$full" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=64k tmpfs "$full" 2>/dev/null; then
  echo "skipped: mounting a small tmpfs needs root"
  exit 77
fi
cd "$dir" || exit 2
fail=0
problem() { printf '%s: %s\n' "$case" "$*"; fail=1; }
printf 'earlier results\n' >"$full/old.txt"
printf 'earlier plot\n' >"$full/old.svg"
printf 'earlier results\n' >old.txt
printf 'earlier plot\n' >old.svg
# Nothing is left free on the tmpfs.
cat /dev/zero >"$full/filler" 2>/dev/null
check() {
  rc=$1 message=$2
  [ "$rc" = 1 ] || problem "exit status $rc, expected 1"
  grep -qx "$message" stderr || problem "no line '$message'"
  for f in old.txt "$full/old.txt"; do
    printf 'earlier results\n' | cmp -s - "$f" || problem "$f was changed"
  done
  for f in old.svg "$full/old.svg"; do
    printf 'earlier plot\n' | cmp -s - "$f" || problem "$f was changed"
  done
  left=$(ls -A . "$full" | grep '^\.temo-')
  [ -z "$left" ] || problem "temporary files left: $left"
}
q=$data/fasta/long_query.fa t=$data/fasta/long_text.fa
case=results_on_full_disk
"$temo" "$q" "$t" -o "$full/old.txt" --dotplot old.svg >stdout 2>stderr
check $? '\* Error : unable to write the results'
case=dotplot_on_full_disk
"$temo" "$q" "$t" -o old.txt --dotplot "$full/old.svg" >stdout 2>stderr
check $? "\* Error : unable to write the dot plot \"$full/old.svg\""
exit $fail
