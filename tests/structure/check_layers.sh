#!/bin/sh
# The layers at link level: no object file outside src/run/ refers to a
# symbol defined in src/run/ (the stages never call up into the run
# sequence or the scheduler: what they need from it comes as a hook or a
# record), and base/ refers to no other folder. An object's folder is the
# one after the last "/src/" of its path.
# usage: check_layers.sh NM OBJECT...
# Exit status: 0 clean, 1 a reference across a layer (each one listed),
# 2 bad use, 77 nm missing (a failure when CI=true).
nm=${1:?usage: check_layers.sh NM OBJECT...}
shift
[ $# -gt 0 ] || { echo "usage: check_layers.sh NM OBJECT..." >&2; exit 2; }
if ! command -v "$nm" >/dev/null 2>&1; then
  echo "skipped: nm not found (Debian package binutils)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
table=$(mktemp)
trap 'rm -f "$table" "$table.out"' EXIT
# One line per symbol: D folder object symbol (defined, strong: an inline
# function or a template is defined weak wherever it is used), U ...
# (referenced). nm -A starts each line with the object's path and ": ".
for o in "$@"; do
  [ -f "$o" ] || { echo "no object file $o" >&2; exit 2; }
done
by_folder() {
  awk -v kind="$1" '{
    o = substr($1, 1, length($1) - 1)
    if (o !~ /\/src\/[^\/]+\//) next # src/main.cpp belongs to no folder
    d = o; sub(/.*\/src\//, "", d); sub(/\/.*/, "", d)
    if (kind == "U" || $3 ~ /^[TDBRG]$/) print kind, d, o, $2
  }'
}
{
  "$nm" -P -A --defined-only "$@" | by_folder D
  "$nm" -P -A -u "$@" | by_folder U
} >"$table"
awk '
  $1 == "D" && $2 == "run" { run[$4] = $3 }
  $1 == "D" { home[$4] = $2 }
  $1 == "U" { use[NR] = $0 }
  END {
    bad = 0
    for (k in use) {
      split(use[k], u, " ")
      if (u[2] != "run" && (u[4] in run)) {
        print u[3] ": refers to " u[4] ", defined in run/ (" run[u[4]] ")"
        bad = 1
      } else if (u[2] == "base" && (u[4] in home) && home[u[4]] != "base") {
        print u[3] ": refers to " u[4] ", defined in " home[u[4]] "/"
        bad = 1
      }
    }
    exit bad
  }' "$table" >"$table.out"
status=$?
if command -v c++filt >/dev/null 2>&1; then c++filt <"$table.out"; else cat "$table.out"; fi
rm -f "$table.out"
exit $status
