# The front door. Every target is idempotent and installs what it needs first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
PRESET ?= dev

.PHONY: all deps web build test bench fuzz run format clean help

all: build

help:
	@echo "make deps    install the Debian and npm packages the project needs"
	@echo "make build   build the web client and every C++ target (preset $(PRESET))"
	@echo "make test    build, then run every test suite; ends with 'N passed, N failed'"
	@echo "make run     start the reference server and the shell pointed at it"
	@echo "make bench   run the benchmarks"
	@echo "make fuzz    run the fuzzers for a bounded time (FUZZ_SECONDS, default 60 each)"
	@echo "make format  reformat the C++ sources with clang-format"

deps:
	@bash scripts/deps.sh

web: deps
	@if [ -f web/package.json ]; then cd web && npm run --silent build; fi

build: deps web
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@bash scripts/test.sh

bench: build
	@bash scripts/bench.sh

fuzz: deps web
	@bash scripts/fuzz.sh

run: build
	@bash scripts/run.sh

format:
	@git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -r clang-format-14 -i

clean:
	rm -rf build web/dist
