#!/usr/bin/env bash
# Benchmarks of krdesk against their coreutils twins, timed in the same run on
# the same trees. Run by hand on a quiet machine, after
#     cmake --preset linux-release && cmake --build --preset linux-release
# Usage: bench/run.sh [build dir] [repetitions]
# Prints, per case: best wall time of each side, their ratio against the
# bound, and the peak resident set of krdesk (GNU time's %M).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "${1:-build/linux-release}")
reps=${2:-3}
KRDESK="$build/app/krdesk"
[ -x "$KRDESK" ] || { echo "no $KRDESK: build the linux-release preset first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/krbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" USERPROFILE="$work/home"
mkdir -p "$HOME"
misses=0

# best <label> <setup command or :> <command...>: runs setup (untimed) and the
# command `reps` times; sets BEST (seconds) and RSS (KiB, largest seen).
best() {
    local label=$1 setup=$2
    shift 2
    BEST="" RSS=0
    local i t m
    for ((i = 0; i < reps; i++)); do
        eval "$setup"
        /usr/bin/time -f '%e %M' -o "$work/time.out" "$@" >/dev/null 2>"$work/$label.err" </dev/null ||
            { echo "  $label failed:"; tail -5 "$work/$label.err"; }
        read -r t m < <(tail -n 1 "$work/time.out")
        if [ -z "$BEST" ] || awk "BEGIN{exit !($t < $BEST)}"; then BEST=$t; fi
        if [ "$m" -gt "$RSS" ]; then RSS=$m; fi
    done
}

# report <name> <ours> <theirs> <bound> <rss>
report() {
    local ratio verdict
    ratio=$(awk "BEGIN{printf \"%.2f\", ($2 > 0 ? $2 : 0.005) / ($3 > 0 ? $3 : 0.005)}")
    if awk "BEGIN{exit !($ratio <= $4)}"; then verdict=ok; else verdict=MISSED; misses=$((misses + 1)); fi
    printf '%-28s krdesk %7.3fs  twin %7.3fs  ratio %5s (bound %s) %-6s peak %6d KiB\n' \
        "$1" "$2" "$3" "$ratio" "$4" "$verdict" "$5"
}

echo "trees in $work, best of $reps"

# ---- -r: 100,000 directories, 50,000 completion records -------------------
tree="$work/redo"
python3 bench/trees.py dirs "$tree" 100000
fill_status() { python3 bench/trees.py records "$tree" 100000 2; }
best redo "fill_status" sh -c "cd '$tree' && exec '$KRDESK' -r"
ours=$BEST rss=$RSS
[ "$(find "$tree" -name kr.status | wc -l)" = 0 ] || echo "  -r left kr.status files behind"
best find "fill_status" sh -c "cd '$tree' && exec find . -name kr.status -print -delete"
report "-r (100k dirs, 50k records)" "$ours" "$BEST" 1.3 "$rss"
rm -rf "$tree"

# ---- -b: 10,000 geometry files ---------------------------------------------
mols="$work/mols"
mkdir -p "$work/tasks"
python3 bench/trees.py geometry "$mols" 10000
printf 'p\n' >"$work/answer"
best batch "rm -rf '$work/tasks/p'" sh -c "cd '$mols' && KELVRUN_TASK_PATH='$work/tasks' exec '$KRDESK' -b <'$work/answer'"
ours=$BEST rss=$RSS
[ "$(ls "$work/tasks/p" | wc -l)" = 10001 ] || echo "  -b made $(ls "$work/tasks/p" | wc -l) entries, not 10001"
best cpa "rm -rf '$work/copy'" cp -a "$work/tasks/p" "$work/copy"
report "-b (10k geometry files)" "$ours" "$BEST" 1.5 "$rss"
rm -rf "$mols" "$work/tasks" "$work/copy"

# ---- collect: 10,000 files from 10,000 molecules ---------------------------
proj="$work/proj"
python3 bench/trees.py project "$proj" 10000 proj opt
best collect "rm -rf '$proj/results'" sh -c "cd '$work' && exec '$KRDESK' proj/proj.projkr -n opt --collect '*.out'"
ours=$BEST rss=$RSS
[ "$(ls "$proj/results" | wc -l)" = 10000 ] || echo "  collect made $(ls "$proj/results" | wc -l) results, not 10000"
best cp "rm -rf '$work/plain'; mkdir '$work/plain'" sh -c "cd '$proj' && exec cp --parents m*/opt/r.out '$work/plain/'"
report "collect (10k molecules)" "$ours" "$BEST" 1.3 "$rss"
rm -rf "$proj" "$work/plain"

# ---- -l: 10,000 templates ----------------------------------------------------
tpl="$work/tpl"
python3 - "$tpl" <<'EOF'
import os, sys
root = sys.argv[1]
for c in range(100):
    os.makedirs(f"{root}/cat{c:02d}")
    for i in range(100):
        with open(f"{root}/cat{c:02d}/t{i:03d}.kr", "w") as f:
            f.write("define:\n  func: b3lyp\n")
            for b in ("opt", "freq", "sp"):
                f.write(f"${b}\n  %source\n    g16\n  %keywords\n    {b} [func]/[basis] [disp{i}]\n"
                        "  %process\n    formchk [taskname].chk\n    cp [inputname].log ../\n")
EOF
best list ":" env KELVRUN_TEMPLATE_PATH="$tpl" "$KRDESK" -l
ours=$BEST rss=$RSS
best cat ":" sh -c "cat '$tpl'/*/*.kr"
report "-l (10k templates)" "$ours" "$BEST" 2 "$rss"
rm -rf "$tpl"

# ---- a 10 MB template with an unclosed "[" -----------------------------------
mkdir -p "$tpl"
python3 - "$tpl/huge.kr" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    f.write("$opt\n  %keywords\n    [unclosed ")
    line = "x" * 99 + "\n"
    for _ in range(100 * 1024):
        f.write(line)
EOF
best huge ":" env KELVRUN_TEMPLATE_PATH="$tpl" "$KRDESK" -l
verdict=ok
awk "BEGIN{exit !($BEST < 0.1)}" || { verdict=MISSED; misses=$((misses + 1)); }
printf '%-28s krdesk %7.3fs  (bound 0.100s)                    %-6s peak %6d KiB\n' \
    "-l (10 MB, unclosed [)" "$BEST" "$verdict" "$RSS"
rm -rf "$tpl"

# ---- start-up: krdesk -h ------------------------------------------------------
loop() { local n; for ((n = 0; n < 500; n++)); do "$@" >/dev/null; done; }
export -f loop
best help ":" bash -c "loop '$KRDESK' -h"
ours=$BEST rss=$RSS
best true ":" bash -c "loop /bin/true"
report "krdesk -h (500 starts)" "$ours" "$BEST" 3 "$rss"

echo "bounds missed: $misses"
