# Thin wrapper: the real build lives in CMake (see CMakePresets.json).
SHELL := /bin/bash
PRESET ?= release
BIN := build/$(PRESET)/src/DuzuruzOzir
SAMPLE ?= um so the meeting is on friday new line please send the jira ticket to the team

.PHONY: deps build run test test-asan test-tsan bench fuzz package format clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET)

RECORDING ?= data/speech/he-was-not-an-ill-disposed-young-man.wav

# The dictation program in a desktop session; without a display, a demonstration of the pipeline.
run: build
	@if [ -n "$$DISPLAY" ]; then exec $(BIN); fi
	@echo "Transcribing $(RECORDING) on this computer:"
	@$(BIN) --transcribe "$(RECORDING)"
	@echo
	@echo "Formatting a sample dictation: \"$(SAMPLE)\""
	@$(BIN) --format "$(SAMPLE)"

# The whole suite on a release build, then the unit tests again under ASan+UBSan.
test: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@ctest --preset release
	@$(MAKE) --no-print-directory test-asan

test-asan:
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

# The unit tests and the threaded tests on real parts (capture, recogniser) under ThreadSanitizer; not part of
# `make test`, which it would double.
test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan
	@ctest --preset tsan

bench: build
	@build/$(PRESET)/bench/duzuruz_bench
	@bench/speech/evaluate $(BIN)
	@bench/shell/idle-cpu.sh $(BIN)
	@bench/shell/studio-frames.sh $(BIN)
	@bench/shell/idle-memory.sh $(BIN)
	@if [ -x build/$(PRESET)/bench/dictation_bench ]; then build/$(PRESET)/bench/dictation_bench; \
	else echo "dictation_bench is built with the tests only; skipped"; fi

# Every fuzz target for FUZZ_SECONDS (default 60) each on the fuzz preset's build; fails on a finding.
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@fuzz/run-fuzzers

# The Debian package of a release build, in build/$(PRESET)/ (see README, "Installing").
package: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) --target DuzuruzOzir duzuruz_packaging_files
	@cd build/$(PRESET) && cpack -G DEB

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf build
