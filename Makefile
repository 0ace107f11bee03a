# The two ways in: `make run` and `make test`. Both install what is missing.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release -DZELK_WERROR=ON
# The build's own make runs below this one: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: run test deps build clean install uninstall

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

test: build
	@bash scripts/test.sh $(BUILD)

# Installs for this user (PREFIX, default ~/.local/opt/zelkwork) with a
# desktop entry and icon under ~/.local/share; the updater replaces this
# install in place.
install: build
	@bash scripts/install.sh $(BUILD)

uninstall:
	@bash scripts/uninstall.sh

clean:
	rm -rf $(BUILD)
