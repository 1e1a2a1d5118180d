#!/usr/bin/env bash
# Collect over many molecules against one plain `cp` of the same files.
# Run by hand: bench/collect_bench.sh [krdesk binary] [molecules] [files per block]
set -euo pipefail

KRDESK=${1:-build/linux-release/app/krdesk}
N=${2:-10000}
FILES=${3:-2}
KRDESK=$(readlink -f "$KRDESK")

work=$(mktemp -d "${TMPDIR:-/tmp}/krbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
proj="$work/proj"
mkdir -p "$proj"
printf '$opt\n  %%source\n    x\n' > "$proj/proj.projkr"

echo "building $N molecules with $FILES file(s) each in $proj ..."
for ((i = 0; i < N; i++)); do
    m="$proj/m$i"
    mkdir -p "$m/opt"
    ln -s ../proj.projkr "$m/m$i.kr"
    for ((f = 0; f < FILES; f++)); do
        printf 'data %d %d\n' "$i" "$f" > "$m/opt/r$f.out"
    done
done

echo "krdesk collect:"
start=$(date +%s.%N)
(cd "$work" && "$KRDESK" proj/proj.projkr -n opt --collect '*.out' > "$work/collect.log")
end=$(date +%s.%N)
collect=$(echo "$end - $start" | bc)
tail -n 1 "$work/collect.log"
echo "  ${collect}s"

echo "cp of the same files:"
mkdir -p "$work/plain"
start=$(date +%s.%N)
# Same files, same count; --parents keeps the names apart as collect's suffix does.
(cd "$proj" && cp --parents m*/opt/*.out "$work/plain/")
end=$(date +%s.%N)
plain=$(echo "$end - $start" | bc)
echo "  ${plain}s"

echo "ratio collect/cp: $(echo "scale=2; $collect / $plain" | bc)"
