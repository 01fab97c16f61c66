# Thin entry points; each target calls a script under scripts/.
BUILD ?= build
FUZZ_SECONDS ?= 600

.PHONY: deps build run test e2e bench fuzz package clean

deps:
	scripts/deps

build: deps
	scripts/build $(BUILD)

run: build
	scripts/run $(BUILD)

test: build
	scripts/test $(BUILD)

e2e: build
	ctest --test-dir $(BUILD) --output-on-failure -R '^e2e\.'

bench: build
	scripts/bench $(BUILD)

package: build
	scripts/package $(BUILD)

# Each fuzz target for FUZZ_SECONDS in turn (its own clang build folder, build-fuzz).
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

clean:
	rm -rf $(BUILD) build-asan build-fuzz
