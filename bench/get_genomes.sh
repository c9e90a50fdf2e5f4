#!/usr/bin/env bash
# Writes two real bacterial genome pairs as plain FASTA (one short header per
# sequence) into FOLDER (default /tmp/temo-genomes), from the Debian package
# ragout-examples, fetched with apt-get download. Nothing is written inside
# the repository; a second run finds the files and does nothing.
#   hp_ELS37.fa, hp_G27.fa   Helicobacter pylori ELS37 and G27, 1.7 Mbp each
#   ec_K12.fa, ec_DH1.fa     Escherichia coli K-12 MG1655 and DH1, 4.6 Mbp each
# usage: bench/get_genomes.sh [FOLDER]
set -euo pipefail
out=${1:-/tmp/temo-genomes}
mkdir -p "$out/deb"
if [ ! -f "$out/ec_DH1.fa" ]; then
  deb=$(ls "$out"/deb/ragout-examples_*.deb 2>/dev/null | head -n1 || true)
  if [ -z "$deb" ]; then
    (cd "$out/deb" && apt-get download ragout-examples >/dev/null 2>&1) ||
      { apt-get update >/dev/null && (cd "$out/deb" && apt-get download ragout-examples); }
    deb=$(ls "$out"/deb/ragout-examples_*.deb | head -n1)
  fi
  dpkg-deb -x "$deb" "$out/deb/x"
  ex="$out/deb/x/usr/share/doc/ragout/examples"
  # The first sequence takes the file's name, further ones name_2, name_3, ...
  while read -r name src; do
    zcat "$ex/$src" | awk -v n="$name" '/^>/{k++; print (k==1) ? ">" n : ">" n "_" k; next} {print}' > "$out/$name.fa"
  done <<'LIST'
hp_ELS37 H.Pylori/references/ELS37.fasta.gz
hp_G27 H.Pylori/references/G27.fasta.gz
ec_K12 E.Coli/references/MG1655-K12.fasta.gz
ec_DH1 E.Coli/references/DH1.fasta.gz
LIST
fi
ls -l "$out"/*.fa
