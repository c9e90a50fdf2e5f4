#!/bin/bash
# Golden-output check: builds a reference temo from REF (any commit) in a
# temporary git worktree and compares its output with a new binary's on the
# end-to-end fixtures, on generated inputs (related and unrelated 1 Mbp pairs,
# a self-comparison, a multi-chunk first file, a multi-chunk second file) and
# on the real genome pairs when they are present. Standard output must be
# identical byte for byte; standard error too, once processor and wall-clock
# times are masked (and the count of text windows scanned twice, written
# only where a text chunk was cut over threads, is left out). (-O with both strands is run one strand at a time: its
# two workers share the raised threshold and race for it.)
# usage: bench/golden.sh REF [NEW_TEMO (default build/temo)] [--quick]
#   --quick  leaves out the real genome pairs
#   TEMO_GENOMES  folder of the real pairs (default /tmp/temo-genomes)
#   JOBS          parallel runs (default: number of cores)
#   NEW_OPTS      options put in front of the new binary's arguments only (e.g. "-P 4")
set -eu
ref=${1:?usage: bench/golden.sh REF [NEW_TEMO] [--quick]}
shift
new=build/temo
quick=
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    *) new=$a ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
new=$(cd "$(dirname "$new")" && pwd)/$(basename "$new")
[ -x "$new" ] || { echo "no binary $new" >&2; exit 2; }
genomes=${TEMO_GENOMES:-/tmp/temo-genomes}
jobs=${JOBS:-$(nproc)}
export NEW_OPTS=${NEW_OPTS:-}

work=$(mktemp -d)
cleanup() {
  git -C "$root" worktree remove --force "$work/ref-src" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "building the reference from $ref"
git -C "$root" worktree add --detach -q "$work/ref-src" "$ref"
cmake -S "$work/ref-src" -B "$work/ref-build" -DTEMO_TESTS=OFF >/dev/null
cmake --build "$work/ref-build" -j"$jobs" >/dev/null
export REF_TEMO=$work/ref-build/temo NEW_TEMO=$new

mkdir -p "$work/in"
python3 - "$work/in" <<'PY'
import random, sys
out = sys.argv[1]
r = random.Random(4242)
def rnd(k): return "".join(r.choice("ACGT") for _ in range(k))
def mutate(s, sub=0.25, indel=0.02):
    res = []
    for c in s:
        x = r.random()
        if x < indel: continue
        if x < 2 * indel: res.append(r.choice("ACGT"))
        res.append(r.choice("ACGT".replace(c, "")) if r.random() < sub else c)
    return "".join(res)
def rc(s): return s[::-1].translate(str.maketrans("ACGTacgt", "TGCAtgca"))
def lower_runs(s):
    # soft-masked stretches, as repeat maskers write them
    s = list(s)
    for _ in range(len(s) // 20000):
        a = r.randrange(len(s)); b = min(len(s), a + r.randrange(50, 800))
        s[a:b] = [c.lower() for c in s[a:b]]
    return "".join(s)
def write(name, chunks):
    with open(f"{out}/{name}", "w") as f:
        for cname, seq in chunks:
            f.write(f">{cname}\n")
            for i in range(0, len(seq), 70): f.write(seq[i:i + 70] + "\n")
n = 1000000
a = rnd(n)
b = mutate(a)
# rearrange the related copy: an inversion and a moved block
b = b[:200000] + rc(b[200000:260000]) + b[260000:600000] + b[700000:] + b[600000:700000]
write("rel1.fa", [("rel1", lower_runs(a))])
write("rel2.fa", [("rel2", lower_runs(b))])
write("unrel1.fa", [("unrel1", rnd(n))])
write("unrel2.fa", [("unrel2", rnd(n))])
# one file compared with itself: repeats, inverted repeats, tandem copies
base = list(rnd(300000))
for _ in range(40):
    L = r.randrange(200, 3000); s = r.randrange(0, 300000 - L); d = r.randrange(0, 300000 - L)
    piece = "".join(base[s:s + L])
    piece = mutate(piece, r.choice([0.02, 0.1, 0.2]), 0.01)
    if r.random() < 0.4: piece = rc(piece)
    base[d:d + len(piece)] = list(piece)[:300000 - d]
self_seq = "".join(base)
write("self.fa", [("self_a", self_seq[:120000]), ("self_b", self_seq[120000:125000]),
                  ("self_c", self_seq[125000:])])
# many first-file chunks against one text: fragments, mutated, some reversed, some random
q = []
for i in range(60):
    L = r.randrange(300, 20000)
    if i % 7 == 3:
        q.append((f"q{i}", rnd(L))); continue
    s = r.randrange(0, n - L)
    piece = mutate(a[s:s + L], r.choice([0.05, 0.15, 0.25]), 0.02)
    if i % 3 == 1: piece = rc(piece)
    q.append((f"q{i} frag {s}", piece))
write("multiq.fa", q)
# one query against many text chunks
t = []
pos = 0
i = 0
while pos < n:
    L = r.randrange(2000, 60000)
    piece = b[pos:pos + L]
    t.append((f"t{i}", rc(piece) if i % 4 == 2 else piece))
    pos += L; i += 1
write("multit.fa", t)
write("query300k.fa", [("query300k", a[100000:400000])])
# one file of many short related pieces, overlapping each other, as a draft of small contigs
pieces = []
for i in range(1500):
    L = r.randrange(20, 121); s = r.randrange(0, n - L)
    pieces.append((f"p{i}", rc(a[s:s + L]) if i % 5 == 2 else a[s:s + L]))
write("pieces.fa", pieces)
PY

# Case list: name<TAB>directory<TAB>arguments
cases=$work/cases
: >"$cases"
# The fixture cases run beside links to tests/data, not in the source tree:
# a file a run writes there by a slip (an option taken for a file name) is
# reported below instead of left in the repository.
mkdir -p "$work/data"
for entry in "$root"/tests/data/*; do ln -s "$entry" "$work/data/"; done
data_entries=$(ls -A "$work/data")
while read -r name status args; do
  case $name in ''|'#'*) continue ;; esac
  printf 'e2e.%s\t%s\t%s\n' "$name" "$work/data" "$args" >>"$cases"
done <"$root/tests/e2e/cases.txt"

four='###-#@-##@##,###--#-#--#-###,##-#-#@##-###,#@##--#-##-##'
variants=("-d 1" "-d 2" "-d 5" "-d 2 -c 1" "-d 2 -l" "-d 2 -r 0" "-d 2 -r 1"
          "-d 2 -O 7 -r 0" "-d 2 -O 7 -r 1" "-d 2 -w 0" "-d 2 -p $four")
pairs=("rel1.fa rel2.fa" "unrel1.fa unrel2.fa" "self.fa" "multiq.fa rel2.fa" "query300k.fa multit.fa" "pieces.fa")
for p in "${pairs[@]}"; do
  for v in "${variants[@]}"; do
    tag=$(echo "gen.$p.$v" | tr -c 'A-Za-z0-9.\n-' '_')
    printf '%s\t%s\t%s %s\n' "$tag" "$work/in" "$p" "$v" >>"$cases"
  done
done
if [ -z "$quick" ]; then
  for p in "hp_ELS37.fa hp_G27.fa" "ec_K12.fa ec_DH1.fa"; do
    set -- $p
    [ -f "$genomes/$1" ] && [ -f "$genomes/$2" ] || { echo "real pair $p not found in $genomes: left out"; continue; }
    for v in "-d 2" "-d 5" "-d 1 -r 0" "-d 2 -c 1 -r 1"; do
      tag=$(echo "real.$p.$v" | tr -c 'A-Za-z0-9.\n-' '_')
      printf '%s\t%s\t%s %s\n' "$tag" "$genomes" "$p" "$v" >>"$cases"
    done
  done
fi

mkdir -p "$work/out"
export OUT=$work/out
run_one() {
  IFS=$'\t' read -r tag dir args <<<"$1"
  for side in ref new; do
    if [ $side = ref ]; then bin=$REF_TEMO; extra=; else bin=$NEW_TEMO; extra=$NEW_OPTS; fi
    # arguments hold no quotes: split on blanks, with no globbing of '*' or '#'.
    # NEW_OPTS go in front: a case ending with an option that takes a value
    # (-o) would take them as its value.
    set -f
    # shellcheck disable=SC2086
    (cd "$dir" && "$bin" $extra $args) >"$OUT/$tag.$side.out" 2>"$OUT/$tag.$side.err"
    rc=$?
    set +f
    echo $rc >>"$OUT/$tag.$side.err"
    # Times vary; the usage text's -P line shows the count in force, which
    # NEW_OPTS may set; the windows scanned twice where a text chunk was cut
    # depend on the thread count.
    sed -E -i -e '/cpu-time =|real-time spent/{s/ +[0-9][0-9.]*s/ #s/g;s/[0-9]+%/#%/;}' \
      -e 's/^(      -P <int> .*\(default )[0-9]+\)$/\1#)/' -e '/^  # text rescanned   =/d' "$OUT/$tag.$side.err"
  done
  if cmp -s "$OUT/$tag.ref.out" "$OUT/$tag.new.out" && cmp -s "$OUT/$tag.ref.err" "$OUT/$tag.new.err"; then
    echo "same $tag"
  else
    echo "DIFFERENT $tag"
  fi
}
export -f run_one
n=$(wc -l <"$cases")
echo "comparing $n cases on $jobs parallel runs"
tr '\n' '\0' <"$cases" | xargs -0 -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} >"$work/results"
sort "$work/results" >"$work/sorted"
if [ "$(ls -A "$work/data")" != "$data_entries" ]; then
  echo "files left beside the fixtures by the runs:"
  ls -A "$work/data" | grep -vxF "$data_entries"
  exit 1
fi
bad=$(grep -c '^DIFFERENT' "$work/sorted" || true)
if [ "$bad" -ne 0 ]; then
  grep '^DIFFERENT' "$work/sorted"
  first=$(grep -m1 '^DIFFERENT' "$work/sorted" | cut -d' ' -f2)
  echo "--- first difference ($first):"
  diff "$OUT/$first.ref.out" "$OUT/$first.new.out" | head -20 || true
  diff "$OUT/$first.ref.err" "$OUT/$first.new.err" | head -20 || true
  echo "golden check: $bad of $n cases differ"
  exit 1
fi
echo "golden check: all $n cases identical"
