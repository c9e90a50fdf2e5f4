#!/bin/sh
# Runs one end-to-end case: temo with the given arguments, from tests/data,
# compared with the expected stdout, stderr and exit status.
# usage: run_case.sh TEMO DATA_DIR NAME STATUS ARGS...   (REGENERATE=1 rewrites the expected files)
temo=$1 data=$2 name=$3 status=$4
shift 4
out=$(mktemp -d) || exit 2
trap 'rm -rf "$out"' EXIT
cd "$data" || exit 2
"$temo" "$@" >"$out/stdout" 2>"$out/stderr"
rc=$?
# Processor and wall-clock times vary from run to run: mask their digits.
sed -E '/cpu-time =|real-time spent/{s/ +[0-9][0-9.]*s/ #s/g;s/[0-9]+%/#%/;}' "$out/stderr" >"$out/stderr.masked"
expected=e2e/$name
if [ -n "$REGENERATE" ]; then
  cp "$out/stdout" "$expected.stdout"
  cp "$out/stderr.masked" "$expected.stderr"
fi
fail=0
if [ "$rc" != "$status" ]; then echo "exit status $rc, expected $status"; fail=1; fi
diff -u "$expected.stdout" "$out/stdout" || fail=1
diff -u "$expected.stderr" "$out/stderr.masked" || fail=1
exit $fail
