#!/usr/bin/env bash
# Runs every test suite in order and ends with one line "N passed, N failed".
# Exits non-zero when anything failed. Usage: scripts/test.sh [BUILD [JOBS]];
# TEST_STAGES names the stages to run (by default all but tsan, which builds
# the libraries a third time); TEST_STAGES="native tsan", say, runs those two.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-$(nproc)}
stages=" ${TEST_STAGES:-native asan js browser app} "
stage() { [[ $stages == *" $1 "* ]]; }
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

run_ctest() {  # $1: name, $2: build folder, $3: tests to leave out (a regex); counts its tests
    local name=$1 dir=$2 log=$logs/$1.log
    local leave=()
    [ -n "${3:-}" ] && leave=(-E "$3")
    ctest --test-dir "$dir" -j "$(nproc)" --timeout 300 --output-on-failure "${leave[@]}" >"$log" 2>&1
    local rc=$?
    local summary
    summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
    if [ -n "$summary" ]; then
        local total nfail
        total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
        nfail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
        passed=$((passed + total - nfail))
        failed=$((failed + nfail))
        echo "   $summary"
        grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|ILLEGAL|BUS)\)' "$log" | sed 's/^/   /'
    elif [ $rc -ne 0 ]; then
        echo "   ctest failed to run; see $log"
        failed=$((failed + 1))
    fi
}

# The native tests again in a build of their own under sanitizers (tests
# only: no window, no benchmarks). Every report is written to a file of its
# own, so that one from a child process or a passing test is seen too; any
# report fails the run and is printed.
# Nothing is left out there (a regex of test names to leave out).
sanitized_leave_out=''
run_sanitized() {  # $1: name, $2: sanitizers, rest: more cmake options
    local name=$1 sanitizers=$2
    shift 2
    local dir=$build/$name reports=$logs/$name-reports
    echo "== $name"
    local start=$SECONDS
    if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Sanitize -DZELK_SANITIZE="$sanitizers" \
            -DZELK_BENCH=OFF -DZELK_WERROR=OFF "$@" && cmake --build "$dir" -j "$jobs"; } \
            >"$logs/$name-build.log" 2>&1; then
        echo "   the $name build failed; see $logs/$name-build.log"
        grep -E 'error|Error|ERROR' "$logs/$name-build.log" | head -20 | sed 's/^/   | /'
        failed=$((failed + 1))
        return
    fi
    local built=$SECONDS
    rm -rf "$reports"
    mkdir -p "$reports"
    local before=$failed
    ASAN_OPTIONS="log_path=$PWD/$reports/asan:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1" \
    UBSAN_OPTIONS="log_path=$PWD/$reports/ubsan:print_stacktrace=1:halt_on_error=1" \
    TSAN_OPTIONS="log_path=$PWD/$reports/tsan:halt_on_error=1:second_deadlock_stack=1" \
        run_ctest "$name" "$dir" "$sanitized_leave_out"
    echo "   built in $((built - start)) s, ran in $((SECONDS - built)) s"
    local files=()
    mapfile -t files < <(find "$reports" -type f | sort)
    if ((${#files[@]})); then
        echo "   ${#files[@]} sanitizer report(s) in $reports:"
        local f
        for f in "${files[@]:0:5}"; do
            echo "   -- $f"
            head -80 "$f" | sed 's/^/   | /'
        done
        # A report from a test that still passed (a child process, say).
        [ "$failed" -eq "$before" ] && failed=$((failed + 1))
    fi
}

# 1. C++ (GoogleTest through CTest)
if stage native; then
    echo "== native"
    run_ctest native "$build"
fi

# 2. The same native tests and the fuzz targets' seeds under AddressSanitizer
# and UndefinedBehaviorSanitizer
stage asan && run_sanitized asan address,undefined

# 3. On request, the tests that run threads (locks, the store's races and
# stress run, the watcher, the state saver) under ThreadSanitizer
stage tsan && run_sanitized tsan thread "-DZELK_TEST_GROUPS=inbox_store_parts;inbox_store;inbox_library;inbox_drop;inbox_agents;inbox_items;state"

# 4. Page engines and models
stage js && run_node_suite js tests/js

# 5. Views in headless Chromium
stage browser && run_node_suite browser tests/browser

# 6. The real app under Xvfb
if stage app && { [ -x "$build/zelk" ] || [ -x "$build/zelk_app_test" ]; }; then
    export ZELK_BUILD_DIR=$build
    run_node_suite app tests/app xvfb-run -a -s "-screen 0 1600x1000x24"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
