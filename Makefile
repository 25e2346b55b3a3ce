# The two commands a newcomer needs: `make run` and `make test`.
.PHONY: run test build build-test deps bench fuzz format clean

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DVELMORAN_WERROR=ON
endif

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORAN_TESTS=OFF \
		-DVELMORAN_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/release --target velmoran -j $(JOBS)

build-test: deps
	@cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORAN_AUTOMATION=ON \
		$(CMAKE_FLAGS) >/dev/null
	@cmake --build build/test -j $(JOBS)

run: build
	@scripts/run build/release/src/velmoran

test: build-test
	@scripts/test build/test

bench: build-test
	@for b in build/test/bench/*_bench; do echo "== $$b"; $$b; done
	@echo "== bench/web/page_sizes.mjs"; node bench/web/page_sizes.mjs build/test/web/dist
	@echo "== bench/web/first_render.mjs"; scripts/netns-run node bench/web/first_render.mjs build/test/web/dist
	@echo "== bench/web/whole_program.mjs"; scripts/netns-run node bench/web/whole_program.mjs build/test/src/velmoran

# The phone-frame reader under libFuzzer (clang, ASan, UBSan) for five minutes; the corpus is kept.
fuzz: deps
	@cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build/fuzz --target client_msg_fuzz -j $(JOBS)
	@mkdir -p build/fuzz/corpus
	build/fuzz/tests/fuzz/client_msg_fuzz build/fuzz/corpus -dict=tests/fuzz/client_msg.dict \
		-max_total_time=$${FUZZ_SECONDS:-300}

format:
	@find src tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
