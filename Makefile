# The two ways in: `make run` and `make test`. Both install what is missing.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release -DZELK_WERROR=ON
# The build's own make runs below this one: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: run test deps build clean install uninstall fuzz

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

# Runs every suite (scripts/test.sh). The native tests and the fuzz targets'
# seeds run again from a build of their own with the address and
# undefined-behaviour sanitizers ($(BUILD)/asan); TEST_STAGES can add the
# threaded tests under the thread sanitizer ($(BUILD)/tsan).
test: build
	@bash scripts/test.sh $(BUILD) $(JOBS)

# Builds each fuzz target (tests/fuzz/*_fuzz.cpp) with clang, libFuzzer and
# the address and undefined-behaviour sanitizers in $(FUZZ_BUILD), then runs
# each for FUZZ_SECONDS on a working copy of its seed corpus. New inputs stay
# in $(FUZZ_BUILD)/corpus; a crash leaves its input in $(FUZZ_BUILD)/crashes
# and fails. With FUZZ_KEEP=PREFIX the inputs that reached code the seeds do
# not are added to the seeds as PREFIX-<hash>.
FUZZ_BUILD ?= $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/deps.sh fuzz
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

# Installs for this user (PREFIX, default ~/.local/opt/zelkwork) with a
# desktop entry and icon under ~/.local/share; the updater replaces this
# install in place.
install: build
	@bash scripts/install.sh $(BUILD)

uninstall:
	@bash scripts/uninstall.sh

clean:
	rm -rf $(BUILD)
