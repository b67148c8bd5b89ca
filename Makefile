# The front door. Every target is idempotent and installs what it needs first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
PRESET ?= dev
export JOBS

.PHONY: all deps web build test bench fuzz run package package-check format clean help

all: build

help:
	@echo "make deps           install the Debian and npm packages the project needs (and a Node for"
	@echo "                    the web build when the system's is too old)"
	@echo "make build          build the web client (when its inputs changed) and every C++ target"
	@echo "                    (preset PRESET=$(PRESET))"
	@echo "make test           build, then run every test suite; ends with 'N passed, N failed, N skipped'"
	@echo "make run            start the reference server and the shell pointed at it"
	@echo "make package        build the Debian package from the release preset (build/release/packages/)"
	@echo "make package-check  install the package into a clean Debian 12 root and start it (root)"
	@echo "make bench          run the benchmarks"
	@echo "make fuzz           run the fuzzers for a bounded time (FUZZ_SECONDS, default 60 each)"
	@echo "make format         reformat the C++ sources with clang-format"
	@echo "make clean          remove the build trees and web/dist (keeps .tools/ and .cache/)"

deps:
	@bash scripts/deps.sh

web: deps
	@bash scripts/web_build.sh

build: deps web
	@bash scripts/build.sh $(PRESET)

test: build
	@bash scripts/test.sh

bench: build
	@bash scripts/bench.sh

fuzz: deps web
	@bash scripts/fuzz.sh

run: deps web
	@bash scripts/build.sh $(PRESET) --programs
	@ORLENDIS_BUILD_DIR=build/$(PRESET) bash scripts/run.sh

package: deps web
	@bash scripts/package.sh

package-check: package build
	@bash scripts/package-check.sh

format:
	@source scripts/toolchain.sh && orl_require format git "$$ORL_CLANG_FORMAT" && \
	  git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 -r "$$ORL_CLANG_FORMAT" -i

clean:
	rm -rf build web/dist
