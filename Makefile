# Thin entry points; each target calls a script under scripts/.
BUILD ?= build

.PHONY: deps build run test bench clean

deps:
	scripts/deps

build: deps
	scripts/build $(BUILD)

run: build
	scripts/run $(BUILD)

test: build
	scripts/test $(BUILD)

bench: build
	scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD) build-asan
