#!/usr/bin/env bash
# Collect over many molecules against one plain `cp` of the same files, timed
# side by side in one run: each repetition times a fresh collect and then a
# fresh cp of the same files. With strace on PATH it also counts the system
# calls of one more collect, per molecule.
# Run by hand: bench/collect_bench.sh [krdesk binary] [molecules] [files per block] [repetitions]
set -euo pipefail

KRDESK=${1:-build/linux-release/app/krdesk}
N=${2:-10000}
FILES=${3:-1}
REPS=${4:-5}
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
        printf 'energy %d %d -76.4\n' "$i" "$f" > "$m/opt/r$f.out"
    done
done

now() { date +%s.%N; }
collect_times=() cp_times=()
for ((r = 0; r < REPS; r++)); do
    rm -rf "$proj/results" "$work/plain"
    sync
    start=$(now)
    (cd "$work" && "$KRDESK" proj/proj.projkr -n opt --collect '*.out' > "$work/collect.log")
    collect_times+=("$(echo "$(now) - $start" | bc)")
    mkdir -p "$work/plain"
    sync
    start=$(now)
    # Same files, same count; --parents keeps the names apart as collect's suffix does.
    (cd "$proj" && cp --parents m*/opt/*.out "$work/plain/")
    cp_times+=("$(echo "$(now) - $start" | bc)")
done
tail -n 1 "$work/collect.log"

# best and median of a list of seconds
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{printf "best %.3fs  median %.3fs", a[1], a[int((NR+1)/2)]}'; }
best() { printf '%s\n' "$@" | sort -n | head -n 1; }
echo "krdesk collect: $(stats "${collect_times[@]}")"
echo "cp --parents:   $(stats "${cp_times[@]}")"
echo "ratio of the best times collect/cp: $(echo "scale=2; $(best "${collect_times[@]}") / $(best "${cp_times[@]}")" | bc)"

if command -v strace > /dev/null; then
    rm -rf "$proj/results"
    (cd "$work" && strace -c -f -o "$work/calls" "$KRDESK" proj/proj.projkr -n opt --collect '*.out' > /dev/null)
    # the summary line: % time, seconds, usecs/call, calls, [errors,] "total"
    total=$(awk '$NF == "total" {print $4}' "$work/calls")
    echo "system calls of one collect: $total, $(echo "scale=1; $total / $N" | bc) per molecule"
fi
