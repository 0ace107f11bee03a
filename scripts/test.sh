#!/usr/bin/env bash
# Runs every test suite in order and ends with one line "N passed, N failed".
# Exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
passed=0
failed=0
logs=$build/test-logs
mkdir -p "$logs"

count_node() {  # $1: TAP output file
    local p f
    p=$(grep -E '^# pass [0-9]+' "$1" | tail -1 | awk '{print $3}')
    f=$(grep -E '^# fail [0-9]+' "$1" | tail -1 | awk '{print $3}')
    passed=$((passed + ${p:-0}))
    failed=$((failed + ${f:-0}))
}

run_node_suite() {  # $1: name, $2: folder, rest: command prefix
    local name=$1 dir=$2
    shift 2
    compgen -G "$dir/*.test.mjs" >/dev/null || return 0
    echo "== $name"
    local out=$logs/$name.tap
    # A suite that hangs is stopped rather than holding up the whole run.
    timeout -k 30 900 "$@" node --test --test-reporter=tap "$dir"/*.test.mjs >"$out" 2>&1
    local rc=$?
    # Failing tests at every depth, each with the first lines of its error.
    awk '/^ *not ok/ {print; fail = 1; next}
         /^ *ok / {fail = 0}
         fail && /^ *error: / {err = 3}
         err > 0 {print; err--; next}
         /^# (tests|pass|fail)/ {print}' "$out" | sed 's/^/   /'
    local before=$failed
    count_node "$out"
    if [ $rc -ne 0 ] && [ "$failed" -eq "$before" ]; then
        echo "   $name exited with $rc without a failing test; see $out"
        tail -20 "$out" | sed 's/^/   | /'
        failed=$((failed + 1))
    fi
}

# 1. C++ (GoogleTest through CTest)
echo "== native"
ctest --test-dir "$build" -j "$(nproc)" --timeout 300 --output-on-failure >"$logs/ctest.log" 2>&1
rc=$?
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/ctest.log" | tail -1)
if [ -n "$summary" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
    nfail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
    passed=$((passed + total - nfail))
    failed=$((failed + nfail))
    echo "   $summary"
    grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)' "$logs/ctest.log" | sed 's/^/   /'
elif [ $rc -ne 0 ]; then
    echo "   ctest failed to run; see $logs/ctest.log"
    failed=$((failed + 1))
fi

# 2. Page engines and models
run_node_suite js tests/js

# 3. Views in headless Chromium
run_node_suite browser tests/browser

# 4. The real app under Xvfb
if [ -x "$build/zelk" ] || [ -x "$build/zelk_app_test" ]; then
    export ZELK_BUILD_DIR=$build
    run_node_suite app tests/app xvfb-run -a -s "-screen 0 1600x1000x24"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
