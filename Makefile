# Thin entry points; each target calls a script under scripts/.
BUILD ?= build

.PHONY: deps build run test e2e bench clean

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

clean:
	rm -rf $(BUILD) build-asan
