# The two commands a newcomer needs: `make run` and `make test`.
.PHONY: run test test-only build build-test deps bench fuzz format clean sanitize-address sanitize-thread

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DVELMORAN_WERROR=ON
endif

# Everything the build, the program and the tests need from outside (Debian and npm packages) is installed
# here, with the network; the tests run without it and only check that it is there.
deps:
	@scripts/install-deps
	@scripts/install-node-packages web account

build: deps
	@scripts/configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORAN_TESTS=OFF -DVELMORAN_BENCH=OFF \
		$(CMAKE_FLAGS)
	@cmake --build build/release --target velmoran -j $(JOBS)

build-test: deps
	@scripts/configure build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORAN_AUTOMATION=ON $(CMAKE_FLAGS)
	@cmake --build build/test --target test_programs -j $(JOBS)

run: build
	@scripts/run build/release/src/velmoran

test: build-test
	@$(MAKE) --no-print-directory test-only

# The tests of a built tree, with no network at all: what reaches off this machine fails on every machine.
test-only:
	@scripts/offline-run scripts/test build/test

bench: build-test
	@cmake --build build/test -j $(JOBS)
	@for b in build/test/bench/*_bench; do echo "== $$b"; $$b; done
	@echo "== bench/web/page_sizes.mjs"; node bench/web/page_sizes.mjs build/test/web/dist
	@echo "== bench/web/first_render.mjs"; scripts/netns-run node bench/web/first_render.mjs build/test/web/dist
	@echo "== bench/web/whole_program.mjs"; scripts/netns-run node bench/web/whole_program.mjs build/test/src/velmoran
	@echo "== bench/web/deck_in_program.mjs"; scripts/netns-run node bench/web/deck_in_program.mjs build/test/src/velmoran
	@echo "== bench/web/relay_press.mjs"; scripts/netns-run node bench/web/relay_press.mjs build/test/web/dist
	@echo "== bench/web/at_rest.mjs"; scripts/netns-run node bench/web/at_rest.mjs build/test/src/velmoran \
		build/test/bench/floor_webview
	@echo "== bench/web/hour_of_use.mjs (a short run; the full hour: drop --minutes and --every)"; \
		scripts/netns-run node bench/web/hour_of_use.mjs build/test/src/velmoran --minutes 3 --every 1
	@echo "== bench/account/run"; bench/account/run

# The readers of outside bytes under libFuzzer (clang, ASan, UBSan), each for FUZZ_SECONDS (five minutes),
# one after the other; FUZZ_TARGET picks one or a few, e.g. `make fuzz FUZZ_TARGET=lnk_fuzz`. Each grows
# its corpus in build/fuzz/corpus/<target>, starting from the seeds in tests/fuzz/corpus/<target>; findings
# land in build/fuzz/findings/<target>. To refresh the seeds, merge into a fresh folder and keep it small:
#   build/fuzz/tests/fuzz/<target> -merge=1 <new dir> tests/fuzz/corpus/<target> build/fuzz/corpus/<target>
FUZZ_TARGETS := client_msg_fuzz lnk_fuzz desktop_entry_fuzz internet_shortcut_fuzz update_manifest_fuzz \
	minisign_fuzz http_target_fuzz
FUZZ_TARGET ?= $(FUZZ_TARGETS)
fuzz: deps
	@cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build/fuzz --target $(FUZZ_TARGET) -j $(JOBS)
	@set -e; for t in $(FUZZ_TARGET); do \
		echo "== $$t"; \
		mkdir -p build/fuzz/corpus/$$t build/fuzz/findings/$$t tests/fuzz/corpus/$$t; \
		dict=tests/fuzz/$${t%_fuzz}.dict; \
		build/fuzz/tests/fuzz/$$t build/fuzz/corpus/$$t tests/fuzz/corpus/$$t \
			$$( [ -f $$dict ] && echo -dict=$$dict ) -artifact_prefix=build/fuzz/findings/$$t/ \
			-max_total_time=$${FUZZ_SECONDS:-300}; \
	done

# The hub and its tests under AddressSanitizer with UBSan (build/asan) or ThreadSanitizer (build/tsan): the
# server's and phones' integration tests, the whole desktop program driven through its commands (Desktop*,
# ThreadSanitizer only), and many phones that die in the middle of a large frame before hello
# (bench/dead_peer.py). Not part of `make test`; each takes several minutes (sanitize-thread about six on
# a built tree). Unit test programs may be added, e.g. SANITIZE_UNIT="unit_server unit_transport".
SANITIZE_UNIT ?=
# Areas of src/ to instrument, separated by ';' (empty: everything), e.g. "util;server;transport;pairing".
# For AddressSanitizer only: ThreadSanitizer needs everything instrumented (see CMakeLists.txt).
SANITIZE_AREAS ?=
# The desktop tests run under ThreadSanitizer only: the desktop commands are where the hub's threads meet the
# toolkit's.
SANITIZE_FILTER ?= Server*:PhoneConnection*$(if $(filter thread,$(SANITIZE_KIND)),:Desktop*)
DEAD_PEER_ARGS ?= --sockets 300 --rounds 3
# halt_on_error: the first report fails the run; a report printed by a process that goes on is easy to miss.
export ASAN_OPTIONS ?= halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
# ThreadSanitizer's reports of every process, the hubs that the tests start among them, land in
# $(SANITIZE_DIR)/reports and fail the run: a hub's report would otherwise end in a log that its test reads
# in part or not at all.
SANITIZE_REPORTS = $(SANITIZE_DIR)/reports
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp:log_path=$(CURDIR)/$(SANITIZE_REPORTS)/tsan

sanitize-address: SANITIZE_KIND = address
sanitize-address: SANITIZE_DIR = build/asan
sanitize-thread: SANITIZE_KIND = thread
sanitize-thread: SANITIZE_DIR = build/tsan
sanitize-address sanitize-thread: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORAN_AUTOMATION=ON \
		-DVELMORAN_BENCH=OFF -DQV_SANITIZE=$(SANITIZE_KIND) -DQV_SANITIZE_AREAS="$(SANITIZE_AREAS)" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_DIR) --target velmoran integration_tests $(SANITIZE_UNIT) -j $(JOBS)
	@rm -rf $(SANITIZE_REPORTS) && mkdir -p $(SANITIZE_REPORTS)
	@for t in $(SANITIZE_UNIT); do echo "== $$t"; scripts/netns-run $(SANITIZE_DIR)/tests/$$t || \
		{ scripts/sanitizer-reports $(SANITIZE_REPORTS); exit 1; }; done
	@echo "== integration_tests --gtest_filter=$(SANITIZE_FILTER)"
	@scripts/netns-run $(SANITIZE_DIR)/tests/integration_tests --gtest_filter='$(SANITIZE_FILTER)' || \
		{ scripts/sanitizer-reports $(SANITIZE_REPORTS); exit 1; }
	@echo "== bench/dead_peer.py"
	@scripts/netns-run python3 bench/dead_peer.py --binary $(SANITIZE_DIR)/src/velmoran $(DEAD_PEER_ARGS) || \
		{ scripts/sanitizer-reports $(SANITIZE_REPORTS); exit 1; }
	@scripts/sanitizer-reports $(SANITIZE_REPORTS)

format:
	@find src tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
