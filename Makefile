# Entry points for a newcomer: `make demo`, `make test`, `make bench`.
# `make deps` installs the Debian packages the build needs (run as root).
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja

.PHONY: all deps build demo test test-plain test-asan bench clean

all: build

deps:
	@if [ -n "$$(command -v apt-get)" ] && [ "$$(id -u)" = 0 ]; then \
	  missing=""; \
	  for p in cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev \
	           libssl-dev zlib1g-dev nlohmann-json3-dev python3 openssl; do \
	    dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; \
	  done; \
	  if [ -n "$$missing" ]; then \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  fi; \
	fi

build: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS)

# Serves the bundled sample depot tree on loopback, runs a few hundred
# browses against it and prints what the server served.
demo: build
	python3 tests/server/demo.py build/trawlbot -n 300

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQ9_SANITIZE=ON >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The tests that start threads (parallel transfer, RPC and TLS peers,
# standard-stream peers, locks, interrupts, per-thread tunables) once more
# under ThreadSanitizer; any report fails the run.
TSAN_TESTS = client_threadedtransfer_test rpc_rpc_test net_netssltransport_test net_netsslpeers_test \
             net_netstdio_test files_lockfile_test support_interrupthandler_test \
             support_configurables_test
TSAN_REGEX = ^($(shell echo $(TSAN_TESTS) | tr ' ' '|'))$$

.PHONY: test-tsan
test-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ9_TSAN=ON >/dev/null
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_REGEX)'

test: test-plain test-asan test-tsan

bench: deps
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQ9_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-asan build-bench
