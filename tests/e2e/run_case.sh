#!/bin/bash
# Runs one end-to-end case: temo with the given arguments, on tests/data,
# compared with the expected stdout, stderr and exit status.
# usage: run_case.sh TEMO DATA_DIR NAME STATUS ARGS...   (REGENERATE=1 rewrites the expected files)
#
# TEMO_INPUT=gzip, members, fifo or procsub hands every input file to temo in
# another form under its own name, so the expected files stay the same: one
# gzip member; three members cut at arbitrary bytes and an empty one, as
# block-compressed files end; a FIFO; a bash process substitution, reached
# through a link /dev/fd/N. An input named twice cannot be a single stream.
#
# TEMO_THREADS=N puts -P N in front of the arguments. The expected files stay
# the same, but for the -P line of the usage text, which shows the count in
# force: there it reads N.
temo=$1 data=$2 name=$3 status=$4
shift 4
[ -n "$TEMO_THREADS" ] && set -- -P "$TEMO_THREADS" "$@"
out=$(mktemp -d) || exit 2
writers=
trap 'for p in $writers; do kill $p 2>/dev/null; done; rm -rf "$out"' EXIT
cd "$data" || exit 2
form=${TEMO_INPUT:-plain}
# temo runs in a scratch directory, not in the source tree: a file it writes
# by a slip (an option taken for a file name, as "-o -P 4") stays there and
# fails the case below.
mkdir "$out/data" || exit 2
if [ "$form" = plain ]; then
  for entry in "$data"/*; do ln -s "$entry" "$out/data/" || exit 2; done
else
  for arg in "$@"; do
    [ -f "$arg" ] || continue
    copy=$out/data/$arg
    [ -e "$copy" ] && { echo "input $arg named twice"; exit 2; }
    mkdir -p "$(dirname "$copy")"
    case $form in
      gzip) gzip -nc <"$arg" >"$copy" ;;
      members)
        size=$(wc -c <"$arg")
        a=$((size / 3)) b=$((2 * size / 3))
        { head -c "$a" "$arg" | gzip -nc
          tail -c +"$((a + 1))" "$arg" | head -c "$((b - a))" | gzip -nc
          tail -c +"$((b + 1))" "$arg" | gzip -nc
          gzip -nc </dev/null; } >"$copy" ;;
      fifo)
        mkfifo "$copy" || exit 2
        cat "$arg" >"$copy" &
        writers="$writers $!" ;;
      procsub)
        exec {fd}< <(cat "$arg")
        ln -s "/dev/fd/$fd" "$copy" ;;
      *) echo "unknown TEMO_INPUT $form"; exit 2 ;;
    esac
  done
fi
cd "$out/data" || exit 2
before=$(find . | sort)
"$temo" "$@" >"$out/stdout" 2>"$out/stderr"
rc=$?
after=$(find . | sort)
# Processor and wall-clock times vary from run to run: mask their digits.
# The windows scanned twice depend on the thread count: drop their line.
sed -E '/cpu-time =|real-time spent/{s/ +[0-9][0-9.]*s/ #s/g;s/[0-9]+%/#%/;};/^  # text rescanned   =/d' "$out/stderr" \
  >"$out/stderr.masked"
expected=$data/e2e/$name
if [ -n "$REGENERATE" ] && [ "$form" = plain ] && [ -z "$TEMO_THREADS" ]; then
  cp "$out/stdout" "$expected.stdout"
  cp "$out/stderr.masked" "$expected.stderr"
fi
expected_stderr=$expected.stderr
if [ -n "$TEMO_THREADS" ]; then
  expected_stderr=$out/expected.stderr
  sed -E "s/^(      -P <int> .*\(default )[0-9]+\)\$/\1$TEMO_THREADS)/" "$expected.stderr" >"$expected_stderr"
fi
fail=0
if [ "$rc" != "$status" ]; then echo "exit status $rc, expected $status"; fail=1; fi
diff -u "$expected.stdout" "$out/stdout" || fail=1
diff -u "$expected_stderr" "$out/stderr.masked" || fail=1
if [ "$before" != "$after" ]; then
  echo "files left in the working directory:"
  printf '%s\n' "$after" | grep -vxF "$before"
  fail=1
fi
exit $fail
