# Entry points for people and CI. The build itself is CMake's; this file only
# strings the steps together.
#
#   make run     install what is missing, build (Release), start the program
#   make test    the same plus the test servers, then every test
#   make build   install what is missing and build
#   make bench   build the benchmarks and run them against the test servers
#   make package build the Debian package BUILD_DIR/morvane_VERSION_amd64.deb
#   make clean   remove the build folder
#
# Variables: BUILD_DIR (build), BUILD_TYPE (Release), JOBS (the machine's
# cores, from nproc; JOBS=2 on a machine shared with other work), and
# CMAKE_ARGS for extra options, e.g. CMAKE_ARGS=-DMORVANE_ASAN=ON.

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
# Steps depend on each other's side effects (packages, servers): one at a
# time, in the order written, whatever -j the caller passed.
.NOTPARALLEL:
.DEFAULT_GOAL := build

BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: run test build bench package clean deps servers configure frontend

deps:
	bash scripts/install-deps.sh

servers: deps
	bash scripts/test-servers.sh

# The interface's files, built before the programs that carry them.
frontend: deps
	bash frontend/scripts/build.sh

configure: deps frontend
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DMORVANE_TESTS=ON $(CMAKE_ARGS)

build: configure
	@echo "Building with $(JOBS) jobs (make JOBS=2 ... to use fewer)"
	cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/morvane ]; then \
	  exec $(BUILD_DIR)/morvane; \
	else \
	  echo "There is no program to run yet ($(BUILD_DIR)/morvane is not built). Built so far:"; \
	  find $(BUILD_DIR) -maxdepth 2 -type f \( -perm -u+x -o -name '*.a' \) \
	    ! -path '*/CMakeFiles/*' | sort; \
	fi

test: servers build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)

# The benchmarks build in the same folder, so the libraries are not compiled
# twice; their targets live in the bench folder of the build tree. Then they
# run against the test servers (bench/run_query_bench.sh; BENCH_RUNS=5), the
# same through SSH beside ssh -L and ssh -J (bench/run_ssh_bench.sh), the
# value path beside an earlier commit's (bench/run_values_bench.sh), the
# statement splitter over the sample scripts, the connections 20 query tabs
# hold (on private servers), .sql files run as "Run SQL
# File..." runs them against the kinds' own clients (bench/run_file_bench.sh;
# BENCH_RUNS=3), the desktop program against a minimal web-view window under
# Xvfb (bench/run_desktop_bench.sh; BENCH_RUNS=7), the explorer with 10,000
# tables in Chromium (bench/run_explorer_bench.sh), the editor and the
# results grid in Chromium (frontend/scripts/grid-bench.mjs), the structure
# editor on a table of 500 columns (frontend/scripts/structure-bench.mjs),
# the table data view's paging and saving (frontend/scripts/table-data-bench.mjs)
# and the saved queries and history panels (frontend/scripts/panels-bench.mjs).
bench: servers frontend
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DMORVANE_TESTS=ON \
	  -DMORVANE_BENCH=ON $(CMAKE_ARGS)
	$(MAKE) -C $(BUILD_DIR)/bench -j$(JOBS)
	QUERY_BENCH=$(BUILD_DIR)/bench/query_bench bash bench/run_query_bench.sh
	SSH_BENCH=$(BUILD_DIR)/bench/ssh_bench bash bench/run_ssh_bench.sh
	VALUES_BENCH=$(BUILD_DIR)/bench/values_bench bash bench/run_values_bench.sh
	$(BUILD_DIR)/bench/splitter_bench
	$(BUILD_DIR)/bench/session_connections_bench
	FILE_BENCH=$(BUILD_DIR)/bench/script_file_bench bash bench/run_file_bench.sh
	cmake --build $(BUILD_DIR) --target morvane -j$(JOBS)
	MORVANE=$(BUILD_DIR)/morvane BENCH_DIR=$(BUILD_DIR)/bench bash bench/run_desktop_bench.sh
	cmake --build $(BUILD_DIR) --target morvane-web -j$(JOBS)
	MORVANE_WEB=$(BUILD_DIR)/morvane-web bash bench/run_explorer_bench.sh
	MORVANE_WEB=$(BUILD_DIR)/morvane-web node frontend/scripts/grid-bench.mjs
	MORVANE_WEB=$(BUILD_DIR)/morvane-web node frontend/scripts/structure-bench.mjs
	MORVANE_WEB=$(BUILD_DIR)/morvane-web node frontend/scripts/table-data-bench.mjs
	MORVANE_WEB=$(BUILD_DIR)/morvane-web node frontend/scripts/panels-bench.mjs

# The desktop program and the package's own files, then CPack's DEB
# generator (dependencies read from the binary by dpkg-shlibdeps).
package: configure
	cmake --build $(BUILD_DIR) --target morvane morvane-package-files -j$(JOBS)
	cd $(BUILD_DIR) && cpack -G DEB
	@ls -l $(BUILD_DIR)/morvane_*_amd64.deb

clean:
	rm -rf $(BUILD_DIR)
