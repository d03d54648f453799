#!/usr/bin/env bash
# Runs the fast program and the step-by-step reference program on generated traffic and
# requires every output file and the console transcript (but for the duration) to be identical;
# so must runs with several jobs and, given the distributed program, runs on 1 and 3 MPI ranks.
# Usage: identity.sh FAST REFERENCE GENERATOR [MPI-PROGRAM]
set -euo pipefail
fast="$1"
reference="$2"
generator="$3"
mpiProgram="${4:-}"
runs="fast jobs4 jobs0"
mpirunOptions=(--oversubscribe --bind-to none)
if [ -n "$mpiProgram" ]; then
    runs="$runs mpi1 mpi3"
    if [ "$(id -u)" -eq 0 ]; then
        mpirunOptions+=(--allow-run-as-root)
    fi
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# settings NAME SPANCOUNT SPANS EFFECTS DAYS SECONDS HISTORY ALL STEP SKIP CONSTANT SPEED
settings() {
    printf '%s\nTraffic file:\ntraffic.txt\nSpans:\n%s\nLengths:\n%s\nEffects:\n%s\n' "$1" "$2" "$3" "$4"
    printf 'Days:\n%s\nSeconds:\n%s\nTime history:\n%s\nAll events:\n%s\nStep:\n%s\n' "$5" "$6" "$7" "$8" "$9"
    printf 'Skip:\n%s\nConstant speed:\n%s\nSpeed:\n%s\nWeight:\n35\n' "${10}" "${11}" "${12}"
}

failures=0
# Arguments of every program run of the next check, and files beside its VRin.txt (in
# DIR/extra/), such as a bridge file and its tables.
programArgs=()
check() {
    local name="$1"
    shift
    local dir="$work/$name"
    mkdir -p "$dir/fast" "$dir/reference" "$dir/jobs4" "$dir/jobs0" "$dir/mpi1" "$dir/mpi3"
    "$generator" "$@" --output "$dir/fast/traffic.txt"
    for run in reference jobs4 jobs0 mpi1 mpi3; do
        cp "$dir/fast/traffic.txt" "$dir/VRin.txt" "$dir/$run/"
    done
    cp "$dir/VRin.txt" "$dir/fast/"
    if [ -d "$dir/extra" ]; then
        for run in fast reference jobs4 jobs0 mpi1 mpi3; do
            cp -r "$dir/extra/." "$dir/$run/"
        done
    fi
    local status=0
    (cd "$dir/fast" && "$fast" ${programArgs[@]+"${programArgs[@]}"} >console.txt 2>stderr.txt) ||
        status=$?
    local referenceStatus=0
    (cd "$dir/reference" &&
        "$reference" ${programArgs[@]+"${programArgs[@]}"} >console.txt 2>stderr.txt) ||
        referenceStatus=$?
    # Spans analysed at the same time must change nothing either.
    (cd "$dir/jobs4" &&
        "$fast" --jobs 4 ${programArgs[@]+"${programArgs[@]}"} >console.txt 2>stderr.txt) || true
    (cd "$dir/jobs0" &&
        "$fast" --jobs 0 ${programArgs[@]+"${programArgs[@]}"} >console.txt 2>stderr.txt) || true
    if [ -n "$mpiProgram" ]; then
        for ranks in 1 3; do
            local mpiStatus=0
            (cd "$dir/mpi$ranks" &&
                mpirun "${mpirunOptions[@]}" -n "$ranks" "$mpiProgram" \
                    ${programArgs[@]+"${programArgs[@]}"} >console.txt 2>stderr.txt) ||
                mpiStatus=$?
            if [ "$mpiStatus" != "$referenceStatus" ]; then
                echo "$name: exit status $mpiStatus on $ranks ranks, reference $referenceStatus"
                failures=$((failures + 1))
            fi
        done
    fi
    if [ "$status" != "$referenceStatus" ]; then
        echo "$name: exit status $status, reference $referenceStatus"
        failures=$((failures + 1))
    fi
    sed -i 's/^Duration of analysis: .*$/Duration of analysis: X/' \
        "$dir"/*/console.txt
    local files
    files="$(cd "$dir/reference" && ls)"
    local count=0
    for run in $runs; do
        if [ "$files" != "$(cd "$dir/$run" && ls)" ]; then
            echo "$name: different sets of files in $run"
            failures=$((failures + 1))
        fi
        for file in $files; do
            if [ -d "$dir/reference/$file" ]; then
                continue  # the inputs' tables
            fi
            count=$((count + 1))
            if ! cmp -s "$dir/$run/$file" "$dir/reference/$file"; then
                echo "$name: $file of $run differs"
                cmp "$dir/$run/$file" "$dir/reference/$file" | head -1 || true
                failures=$((failures + 1))
            fi
        done
    done
    echo "$name: $count files compared"
}

settings "one effect, time history" 2 "20,45," 1 0 600 1 1 0.05 1 1 85 >"$work/VRin.txt"
mkdir -p "$work/one" && mv "$work/VRin.txt" "$work/one/"
check one --trucks 1500 --days 0.1 --seed 11

mkdir -p "$work/seven"
settings "seven effects, every step" 3 "15.75,32,45," 7 0 3600 1 1 0.02 0 0 85 >"$work/seven/VRin.txt"
check seven --trucks 900 --days 0.05 --seed 12 --start-day 3

mkdir -p "$work/sixteen"
settings "sixteen effects, one direction" 4 "15.75,18,32,25," 16 1 0 1 1 0.05 1 1 90 \
    >"$work/sixteen/VRin.txt"
check sixteen --trucks 1500 --days 0.1 --seed 13 --directions 1

mkdir -p "$work/dense"
settings "dense, no history" 4 "20,32,45,12.5," 7 0 1800 0 1 0.01 1 1 85 >"$work/dense/VRin.txt"
check dense --trucks 6000 --days 0.5 --seed 14 --start-day 260

# One span: with several jobs its load effects are computed by worker threads.
mkdir -p "$work/single"
settings "one span, worker threads" 1 "32," 7 0 900 0 1 0.01 1 1 85 >"$work/single/VRin.txt"
check single --trucks 5000 --days 0.4 --seed 15

# Slow trucks: a set of trucks stays on the span for longer than a batch holds steps, so the
# maxima of an event come from several batches.
mkdir -p "$work/slow"
settings "slow trucks, long events" 1 "20," 7 0 600 0 1 0.01 1 1 3 >"$work/slow/VRin.txt"
check slow --trucks 40 --days 0.02 --seed 16

# Slow trucks on the spans of the fixed-span lines: their peaks come from bounds of blocks of
# steps and the exact sums in the blocks the bounds leave.
mkdir -p "$work/slowfixed"
settings "slow trucks, fixed-span lines" 3 "15.75,18,32," 16 0 1800 0 1 0.01 1 1 30 \
    >"$work/slowfixed/VRin.txt"
check slowfixed --trucks 300 --days 0.05 --seed 21

# A jam: close followers 0.5 to 2.5 s behind the truck before in either lane, free trucks of a
# lane down to 0.05 s apart, so that trucks of one lane overlap and events hold many trucks.
mkdir -p "$work/jam"
settings "dense jam, two directions" 2 "20,45," 7 0 1800 0 1 0.01 1 1 85 >"$work/jam/VRin.txt"
check jam --flow 4000 --days 0.5 --jam --seed 19

# One-way traffic on two lanes at the recorded speeds: the overtaking trucks of lane 2 drive
# faster than those of lane 1 and pass them on the spans.
mkdir -p "$work/recorded"
settings "recorded speeds, one direction" 3 "15.75,18,32," 16 0 3600 0 1 0.01 1 0 85 \
    >"$work/recorded/VRin.txt"
check recorded --trucks 2000 --days 0.5 --seed 20 --directions 1

# Bridges of a bridge file after the spans: two lanes with factors, a line per lane, a surface
# and a built-in line.
mkdir -p "$work/bridges/extra/tables"
settings "spans and bridges" 2 "20,32," 3 0 1800 1 1 0.02 1 1 85 >"$work/bridges/VRin.txt"
printf 'x,ordinate\n0,0\n10,2.5\n20,4\n32,0\n' >"$work/bridges/extra/tables/moment.csv"
printf 'x,ordinate\n0,1\n32,0\n' >"$work/bridges/extra/tables/reaction.csv"
printf 'x,0,3.5,7\n0,0,0,0\n16,8,4,1\n32,0,0,0\n' >"$work/bridges/extra/tables/deck.csv"
cat >"$work/bridges/extra/bridges.toml" <<'TOML'
[[bridge]]
name = "deck-32"
length = 32.0
[[bridge.lane]]
direction = 1
factor = 1.0
position = 1.75
[[bridge.lane]]
direction = 2
factor = 0.8
position = 5.25
[[bridge.effect]]
name = "Girder moment"
lines = ["tables/moment.csv", "tables/reaction.csv"]
[[bridge.effect]]
name = "Deck moment"
surface = "tables/deck.csv"
[[bridge.effect]]
name = "Support moment"
type = 2
TOML
programArgs=(--bridges bridges.toml)
check bridges --trucks 1500 --days 0.1 --seed 17
programArgs=()
for file in Bridge_deck-32_ABS_1.txt Bridge_deck-32_All_3.txt; do
    if [ ! -s "$work/bridges/reference/$file" ]; then
        echo "bridges: no $file"
        failures=$((failures + 1))
    fi
done

# The fatigue count of the spans and the bridges: the segments' counts joined in order, on
# threads and on other ranks, give the count of the whole history.
mkdir -p "$work/fatigue/extra"
settings "fatigue, spans and bridges" 2 "20,32," 3 0 1800 0 1 0.02 1 1 85 >"$work/fatigue/VRin.txt"
cp -r "$work/bridges/extra/." "$work/fatigue/extra/"
programArgs=(--bridges bridges.toml --fatigue --sn-slopes 4,8)
check fatigue --trucks 3000 --days 0.2 --seed 18
programArgs=()
for file in Span_20_Fatigue_1.txt Span_32_Fatigue_3.txt Bridge_deck-32_Fatigue_3.txt; do
    if [ ! -s "$work/fatigue/reference/$file" ]; then
        echo "fatigue: no $file"
        failures=$((failures + 1))
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures differences"
    exit 1
fi
echo "outputs are identical: $runs and reference"
