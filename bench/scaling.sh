#!/usr/bin/env bash
# How the cost of each mode grows with the size of its input. Every case runs
# at the sizes n, 2n, 4n and 8n (median of the repetitions) and gets the
# exponent log2(t(8n) / t(n)) / 3: 1 is linear, 2 quadratic. Run by hand on a
# quiet machine, after
#     cmake --preset linux-release && cmake --build --preset linux-release
# Usage: bench/scaling.sh [build dir] [repetitions] [case ...]
# UCLEAR_DIRS sets the number of task directories of the case uclear (64).
# Cases: uclear category ifirst mvariants imark redo batch update exec collect
#        list variable krx (all when none is named).
# Prints one Markdown table row per case, then the cases above the bound.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(readlink -f "${1:-build/linux-release}")
reps=${2:-3}
shift $(($# < 2 ? $# : 2))
KRDESK="$build/app/krdesk"
KRX="$build/launcher/krx"
BOUND=1.15
[ -x "$KRDESK" ] && [ -x "$KRX" ] || { echo "no $KRDESK or $KRX: build the linux-release preset first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/krscale.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" USERPROFILE="$work/home"
mkdir -p "$HOME" "$work/noop"
# An engine that does nothing: the -u case of many blocks times krdesk alone.
printf '#!/bin/sh\nexit 0\n' >"$work/noop/kelvrun"
chmod +x "$work/noop/kelvrun"
over=()

# timed <setup> <stdin file> <directory> <command...>: T = median wall time in
# seconds of $reps runs; setup (eval'd, untimed) runs before each.
timed() {
    local setup=$1 input=$2 dir=$3
    shift 3
    local i s e ts=()
    for ((i = 0; i < reps; i++)); do
        eval "$setup"
        s=$(date +%s%N)
        (cd "$dir" && exec "$@") <"$input" >/dev/null 2>"$work/err" ||
            { echo "  failed ($?): $*" >&2; tail -3 "$work/err" >&2; }
        e=$(date +%s%N)
        ts+=($(((e - s) / 1000)))
    done
    T=$(printf '%s\n' "${ts[@]}" | sort -n | sed -n "$(((reps + 1) / 2))p")
    T=$(awk "BEGIN{printf \"%.3f\", $T / 1e6}")
}

size() {
    awk "BEGIN{n=$1; if (n >= 1e6) printf \"%gM\", n/1e6; else if (n >= 1000 && n % 100 == 0) printf \"%gk\", n/1000; else printf \"%d\", n}"
}

# scale <case> <label> <n>: builds the input of size n, 2n, 4n, 8n with
# gen_<case>, times it and prints the table row.
scale() {
    local name=$1 label=$2 n=$3 k cells="" t1="" t8=""
    for k in 1 2 4 8; do
        rm -rf "$work/case"
        mkdir -p "$work/case"
        SETUP=: INPUT=/dev/null DIR="$work/case" CMD=()
        "gen_$name" $((n * k))
        # Let the new tree reach the disk before the clock runs.
        sync
        timed "$SETUP" "$INPUT" "$DIR" "${CMD[@]}"
        "check_$name" $((n * k)) || echo "  $name at $((n * k)): wrong result" >&2
        [ -n "$cells" ] && cells+=", "
        cells+="$(size $((n * k))): $T s"
        [ -z "$t1" ] && t1=$T
        t8=$T
    done
    local ex
    ex=$(awk "BEGIN{printf \"%.2f\", log(($t8 > 0 ? $t8 : 0.001) / ($t1 > 0 ? $t1 : 0.001)) / log(2) / 3}")
    printf '| %s | %s | %s |\n' "$label" "$cells" "$ex"
    awk "BEGIN{exit !($ex > $BOUND)}" && over+=("$name ($ex)")
    rm -rf "$work/case"
    return 0
}

tree() { python3 "$repo/bench/trees.py" "$@"; }

# ---- the five that were quadratic ------------------------------------------

# -u operation 1: B blocks, all chosen, in 64 task directories whose
# kr.status lists all B.
gen_uclear() {
    tree blocks "$work/case" "$1" ${UCLEAR_DIRS:-64}
    SETUP="tree full_records '$work/case' $1 ${UCLEAR_DIRS:-64}" INPUT="$work/case/answers"
    CMD=(env PATH="$work/noop:$PATH" "$KRDESK" -u)
}
check_uclear() { ! ls "$work"/case/m*/kr.status >/dev/null 2>&1; }

# -c: one template per category.
gen_category() {
    tree library "$work/case/tpl" "$1" 1
    CMD=(env KELVRUN_TEMPLATE_PATH=tpl "$KRDESK" -c)
}
check_category() { :; }

# selector: -i over the library in tpl, the keys of the file keys on standard input.
selector() {
    INPUT="$work/case/keys"
    CMD=(env KELVRUN_TEMPLATE_PATH=tpl "$KRDESK" -i)
}

# -i: from the start to the first screen, then q.
gen_ifirst() {
    tree library "$work/case/tpl" "$1" 1
    printf 'q' >"$work/case/keys"
    selector
}
check_ifirst() { :; }

# -m of m templates with 250 blocks each; same-named blocks never merge.
gen_mvariants() {
    tree variants "$work/case/tpl" "$1"
    local t names=()
    for ((t = 0; t < $1; t++)); do names+=("t$t"); done
    SETUP="rm -f '$work/case/out.kr'"
    CMD=(env KELVRUN_TEMPLATE_PATH=tpl "$KRDESK" -m "${names[@]}" -o out.kr)
}
check_mvariants() { [ "$(grep -c '^\$' "$work/case/out.kr")" = $((250 * $1)) ]; }

# -i: marking every one of n templates (space, down; n times), then q. Each
# screen lists every marked name, so the bytes written grow as n^2: they go to
# /dev/null, and what is timed is krdesk's own work.
gen_imark() {
    tree library "$work/case/tpl" "$1" 100
    tree keys "$work/case/keys" "$1"
    selector
}
check_imark() { :; }

# ---- modes that were linear already ------------------------------------------

# -r: n directories, each with a kr.status.
gen_redo() {
    tree dirs "$work/case" "$1"
    SETUP="tree records '$work/case' $1"
    CMD=("$KRDESK" -r)
}
check_redo() { [ -z "$(find "$work/case" -name kr.status -print -quit)" ]; }

# -b: n geometry files.
gen_batch() {
    tree geometry "$work/case/mols" "$1"
    printf 'p\n' >"$work/case/answer"
    mkdir -p "$work/case/tasks"
    SETUP="rm -rf '$work/case/tasks/p'" INPUT="$work/case/answer" DIR="$work/case/mols"
    CMD=(env KELVRUN_TASK_PATH="$work/case/tasks" "$KRDESK" -b)
}
check_batch() { [ "$(ls "$work/case/tasks/p" | wc -l)" = $(($1 + 1)) ]; }

# -u operation 1 with comd: n molecules, both blocks, the stand-in engine.
gen_update() {
    tree project "$work/case" "$1" p opt freq
    printf '1 2\n1\ny\n' >"$work/case/answers"
    SETUP="fill_update $1" INPUT="$work/case/answers"
    CMD=(env PATH="$repo/tests/fakes:$PATH" "$KRDESK" -u)
}
fill_update() {
    rm -rf "$work"/case/m*/freq "$work"/case/m*/opt/comd
    local i
    for ((i = 0; i < $1; i++)); do printf 'opt\nfreq\n' >"$work/case/m$i/kr.status"; done
}
check_update() { [ "$(ls "$work"/case/m*/freq/comd | wc -l)" = "$1" ]; }

# --exec: one command in the opt directory of n molecules.
gen_exec() {
    tree project "$work/case" "$1" p opt freq
    CMD=("$KRDESK" p.projkr -n opt --exec true)
}
check_exec() { :; }

# --collect: one file from each of n molecules.
gen_collect() {
    tree project "$work/case" "$1" p opt freq
    SETUP="rm -rf '$work/case/results'"
    CMD=("$KRDESK" p.projkr -n opt --collect '*.out')
}
check_collect() { [ "$(ls "$work/case/results" | wc -l)" = "$1" ]; }

# -l: n templates, 100 per category.
gen_list() {
    tree library "$work/case/tpl" "$1" 100
    CMD=(env KELVRUN_TEMPLATE_PATH=tpl "$KRDESK" -l)
}
check_list() { :; }

# -v: a task file with n variables and a variable template giving them all.
gen_variable() {
    tree variables "$work/case" "$1"
    SETUP="cp '$work/case/task.orig' '$work/case/task.kr'"
    CMD=(env KELVRUN_TEMPLATE_PATH=tpl "$KRDESK" -v task.kr vars)
}
check_variable() { grep -q "^  v$(($1 - 1)): value$(($1 - 1))\$" "$work/case/task.kr"; }

# krx: a template with n undefined placeholders, the n values on standard input.
gen_krx() {
    tree launcher "$work/case" "$1"
    SETUP="rm -f '$work'/case/mol.kr*" INPUT="$work/case/values"
    CMD=("$KRX" t.krx --no-run)
}
check_krx() { [ "$(grep -c '^  v[0-9]*: x[0-9]*$' "$work/case/mol.kr")" = "$1" ]; }

# Each case: its name, the smallest size n, and its row label.
cases='
uclear    12500  `-u` operation 1, B blocks all chosen, 64 `kr.status` listing all B
category  12500  `-c`, one template per category
ifirst    12500  `-i` to the first screen, one template per category
mvariants 256    `-m` of m templates, 250 blocks each, none merge
imark     12500  `-i`, marking all of n templates
redo      12500  `-r`, directories with a `kr.status`
batch     2500   `-b`, geometry files
update    25     `-u` operation 1 with `comd`, molecules x 2 blocks
exec      500    `--exec true`, molecules
collect   2500   `--collect`, molecules
list      25000  `-l`, templates
variable  200000 `-v`, variables
krx       50000  `krx --no-run`, variables typed in
'
declare -A base label
order=()
while read -r c n text; do
    [ -n "$c" ] || continue
    base[$c]=$n label[$c]=$text
    order+=("$c")
done <<<"$cases"
label[uclear]=${label[uclear]/64/${UCLEAR_DIRS:-64}}
[ $# -gt 0 ] && order=("$@")

echo "median of $reps runs; exponent = log2(t(8n)/t(n))/3, bound $BOUND"
echo
echo "| case | sizes -> time | exponent |"
echo "|---|---|---|"
for c in "${order[@]}"; do
    [ -n "${base[$c]:-}" ] || { echo "unknown case $c" >&2; exit 2; }
    scale "$c" "${label[$c]}" "${base[$c]}"
done
echo
if [ ${#over[@]} -eq 0 ]; then
    echo "every exponent is at most $BOUND"
else
    echo "above $BOUND: ${over[*]}"
    exit 1
fi
