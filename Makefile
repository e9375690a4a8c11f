# Entry points for a newcomer: `make demo`, `make test`, `make bench`.
# `make deps` installs the Debian packages the build needs (run as root).
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja

.PHONY: all deps fuzz-deps format-deps configure build demo test test-plain test-embed check-plain test-asan bench fuzz format format-check check-layers check-door clean

all: build

BUILD_PACKAGES = cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev \
                 libssl-dev zlib1g-dev nlohmann-json3-dev python3 openssl
FUZZ_PACKAGES = clang libclang-rt-14-dev
FORMAT_PACKAGES = clang-format

# Installs whichever of the named Debian packages are missing.
define install_missing
	@if [ -n "$$(command -v apt-get)" ] && [ "$$(id -u)" = 0 ]; then \
	  missing=""; \
	  for p in $(1); do \
	    dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; \
	  done; \
	  if [ -n "$$missing" ]; then \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  fi; \
	fi
endef

deps:
	$(call install_missing,$(BUILD_PACKAGES))

fuzz-deps: deps
	$(call install_missing,$(FUZZ_PACKAGES))

format-deps:
	$(call install_missing,$(FORMAT_PACKAGES))

configure: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ9_TESTS=ON >/dev/null

build: configure
	cmake --build build -j $(JOBS)

# Serves the bundled sample depot tree on loopback, runs a few hundred
# browses against it and prints what the server served. Builds only the
# tool and what it links, in the same tree configured without the tests,
# which need GoogleTest (`make test` turns them on again).
demo: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ9_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS) --target q9tool
	python3 tests/server/demo.py build/trawlbot -n 300

# The plain build's tests run as a developer starts them: each binary
# directly, from another directory, with an empty HOME and none of ctest's
# environment (ctest runs them in the sanitizer pass). `make check-plain`
# runs them through ctest instead.
test-plain: build
	tests/run_direct.sh build $(JOBS)

# A small outside project takes the library in the three ways the README
# shows (find_package after an install, the plain link line,
# add_subdirectory), builds and runs.
test-embed: build
	tests/embed/run.sh build $(JOBS)

check-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQ9_SANITIZE=ON >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The tests that start threads (parallel transfer, RPC and TLS peers,
# standard-stream peers, locks, interrupts, per-thread tunables, links and
# moves on several connections, a walk raced by a move) once
# more under ThreadSanitizer; any report fails the run.
TSAN_TESTS = client_threadedtransfer_test rpc_rpc_test net_netssltransport_test net_netsslpeers_test \
             net_netstdio_test files_lockfile_test support_interrupthandler_test \
             support_configurables_test client_clientservicelinks_test client_clientmergelinks_test \
             client_clientignorefiles_test
TSAN_REGEX = ^($(shell echo $(TSAN_TESTS) | tr ' ' '|'))$$

.PHONY: test-tsan
test-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ9_TSAN=ON >/dev/null
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_REGEX)'

test: test-plain test-embed test-asan test-tsan

bench: deps
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQ9_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b; done

# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 20
fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ9_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzz_all
	fuzz/run.sh build-fuzz/fuzz $(FUZZ_SECONDS) 2

# The style of .clang-format over every C++ source. Generated tables turn
# it off and stay as their scripts wrote them.
FORMAT_SOURCES = $(shell find support charset files door net session text rpc client tool tests bench fuzz \
                   -path fuzz/corpus -prune -o \( -name '*.h' -o -name '*.cc' \) -print | sort)
format: format-deps
	@clang-format -i $(FORMAT_SOURCES)

format-check: format-deps
	@clang-format --dry-run --Werror $(FORMAT_SOURCES) && echo "format: $(words $(FORMAT_SOURCES)) files as .clang-format says"

# Each folder includes only the folders below it (HACKING.md, "Layers");
# prints every include that reaches above.
check-layers:
	$(call install_missing,python3)
	@.ci/check-layers

# The services and merges get their file objects from the Client's door
# (HACKING.md, "Files the server names"): the library's objects are built
# (nothing to do after `make build`) and every call of a service that
# makes, names or re-points a file object outside the door, acts on a path
# there itself or through the library's functions, or leaves the project
# for a library call not on the check's allow-list, is printed.
check-door: configure
	$(call install_missing,python3)
	cmake --build build -j $(JOBS) --target q9client
	@.ci/check-door build

clean:
	rm -rf build build-asan build-bench build-fuzz build-tsan
