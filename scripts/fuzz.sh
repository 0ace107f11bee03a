#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a bounded
# time. Usage: scripts/fuzz.sh BUILD_DIR SECONDS JOBS
# With FUZZ_KEEP=PREFIX set, the inputs of a run that reach code no seed
# reaches are added to tests/fuzz/corpus/<name>/ as PREFIX-<hash> (a prefix
# of its own per person or branch keeps merges of the seeds apart).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${3:-4}
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZELK_FUZZ=ON -DZELK_TESTS=OFF -DZELK_BENCH=OFF -DZELK_WERROR=OFF \
    -DCMAKE_CXX_FLAGS="$sanitize" >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_all

status=0
for src in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    work=$build/corpus/$name
    mkdir -p "$work" "$build/crashes/$name"
    echo "== fuzz $name for ${seconds}s"
    if ! "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/crashes/$name/" -print_final_stats=1 \
        "$work" "tests/fuzz/corpus/$name" 2>"$build/fuzz-$name.log"; then
        echo "   fuzz_$name found a fault; see $build/fuzz-$name.log and $build/crashes/$name/"
        status=1
    fi
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$build/fuzz-$name.log" | sed 's/^/   /' || true
    if [ -n "${FUZZ_KEEP:-}" ]; then
        # Merged into a copy of the seeds, counting code reached (not how often):
        # what the merge adds to the copy is new.
        seeds=tests/fuzz/corpus/$name merged=$build/merged/$name
        rm -rf "$merged"
        mkdir -p "$merged"
        cp "$seeds"/* "$merged"/
        "$build/tests/fuzz/fuzz_$name" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 "$merged" "$work" \
            2>"$build/merge-$name.log" || { echo "   merging fuzz_$name's inputs failed; see $build/merge-$name.log"; status=1; }
        kept=0
        for f in "$merged"/*; do
            [ -e "$seeds/$(basename "$f")" ] && continue
            cp "$f" "$seeds/$FUZZ_KEEP-$(sha1sum "$f" | cut -c1-12)"
            kept=$((kept + 1))
        done
        echo "   kept $kept new inputs in $seeds"
    fi
done
exit $status
