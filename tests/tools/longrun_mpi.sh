#!/usr/bin/env bash
# Runs a short long run in one process and on MPI ranks (1 and 3 for synthetic traffic, 3 for
# traffic from a record) and requires the pooled files to be identical.
# Usage: longrun_mpi.sh LONGRUN LONGRUN-MPI GENERATOR
set -euo pipefail
longrun="$1"
mpiProgram="$2"
generator="$3"
mpirunOptions=(--oversubscribe --bind-to none)
if [ "$(id -u)" -eq 0 ]; then
    mpirunOptions+=(--allow-run-as-root)
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$generator" --days 2 --seed 8 --output "$work/record.txt"
failures=0
for model in "--flow 200" "--from $work/record.txt"; do
    runs="alone mpi3"
    [ "$model" = "--flow 200" ] && runs="alone mpi1 mpi3"
    for run in $runs; do
        dir="$work/$run"
        rm -rf "$dir"
        mkdir -p "$dir"
        printf 'Long run\nTraffic file:\nignored.txt\nSpans:\n2\nLengths:\n20,32,\nEffects:\n3\n' >"$dir/VRin.txt"
        printf 'Days:\n1\nSeconds:\n0\nTime history:\n0\nAll events:\n0\nStep:\n0.05\n' >>"$dir/VRin.txt"
        printf 'Skip:\n1\nConstant speed:\n0\nSpeed:\n85\nWeight:\n35\n' >>"$dir/VRin.txt"
        # shellcheck disable=SC2086
        case "$run" in
            alone) (cd "$dir" && "$longrun" --years 3 --seed 2 $model --jobs 2 >console.txt) ;;
            mpi1) (cd "$dir" && mpirun "${mpirunOptions[@]}" -n 1 "$mpiProgram" --years 3 --seed 2 $model >console.txt) ;;
            mpi3) (cd "$dir" && mpirun "${mpirunOptions[@]}" -n 3 "$mpiProgram" --years 3 --seed 2 $model >console.txt) ;;
        esac
        if [ "$run" = mpi3 ] && ! grep -q "on 1 job and 2 other ranks" "$dir/console.txt"; then
            echo "FAIL: $model: the first of 3 ranks does not use the other two"
            failures=$((failures + 1))
        fi
        rm "$dir/console.txt" "$dir/LongRun.txt"
    done
    for run in $runs; do
        [ "$run" = alone ] && continue
        if ! diff -r "$work/alone" "$work/$run" >/dev/null; then
            echo "FAIL: $model: $run differs from the run in one process"
            failures=$((failures + 1))
        fi
    done
done
ls "$work/alone" | grep -q "Span_32_ABS_1.txt" || { echo "FAIL: no results"; failures=$((failures + 1)); }
if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "pooled files identical in one process and on 1 and 3 ranks"
