# Set-up and everyday commands. `make test` and `make demo` do everything on a
# fresh Debian 12 machine: install, build, start the local servers, run, stop.
# The servers' state folder is $VELMORA_SERVICES_DIR, or when that is unset or
# empty the checkout's own (`scripts/services dir` prints it).
ifeq ($(CI),true)
PRESET ?= ci
else
PRESET ?= dev
endif
BUILD := build/$(PRESET)
JOBS ?= $(shell nproc)
# Configured once per preset; after that the build re-runs CMake itself when a
# CMakeLists.txt changes, and `cmake --preset` runs again only when the presets do.
CONFIGURED := $(BUILD)/.configured

.PHONY: all bootstrap configure build test demo bench fuzz services-start services-stop format clean FORCE

all: build

bootstrap:
	@scripts/bootstrap

$(CONFIGURED): CMakePresets.json $(if $(wildcard $(BUILD)/build.ninja),,FORCE) | bootstrap
	@cmake --preset $(PRESET) >/dev/null
	@touch $@

configure: $(CONFIGURED)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# In CI the codec fuzzer runs first, so the test summary stays the last word.
test: build
ifeq ($(CI),true)
	@$(MAKE) --no-print-directory fuzz
endif
	@scripts/run-with-services ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The codec fuzzer (clang, libFuzzer, ASan) for a bounded time.
fuzz: bootstrap
	@fuzz/run

demo: build
	@scripts/run-with-services scripts/demo $(BUILD)

bench:
	@$(MAKE) --no-print-directory build PRESET=bench
	@scripts/run-with-services scripts/bench build/bench

services-start:
	@scripts/services start

services-stop:
	@scripts/services stop

format:
	@git ls-files '*.cpp' '*.hpp' '*.cc' '*.h' | xargs clang-format -i

clean:
	rm -rf build
