# The two commands of the README, and a few helpers.
#   make demo   build and install the Python module, run the quickstart
#   make test   install what is missing, build, run the C++ and Python tests,
#               build the documentation site

PYTHON ?= python3
VENV   := .venv
VPY    := $(VENV)/bin/python
BUILD  := build/main
JOBS   ?= 2

.PHONY: demo test deps venv install cpp-test py-test docs docs-check test-asan test-tsan bench \
  bench-distributed clean

# What the package managers and the build say goes to a log file, shown
# (its last lines) only when the step fails:
#   $(call logged,NAME,COMMAND) runs COMMAND with its output in $(LOGS)/NAME.log.
LOGS := build/logs
logged = mkdir -p $(LOGS); ( $(2) ) > $(LOGS)/$(1).log 2>&1 || { status=$$?; \
  echo "failed (exit status $$status); the end of $(LOGS)/$(1).log:"; \
  tail -n 60 $(LOGS)/$(1).log; exit $$status; }

demo: install
	$(VPY) examples/quickstart.py

# The C++ and the Python suites side by side, the output of each printed
# whole when it ends. The suites run in a second make, started once `deps`
# has installed GoogleTest, so that the build below sees it.
test: deps
	@$(MAKE) --no-print-directory install
	@$(MAKE) --no-print-directory -j2 --output-sync=target cpp-test py-test docs

# System packages through apt-get (one update, only when something is
# missing; the packages the suites use and what they depend on, nothing
# they merely recommend), Python ones through pip: GoogleTest, and for the
# distributed solver MPI with PETSc for Debian's python3 (32- and 64-bit
# indices; the python3-petsc4py meta package alone would be content with
# either). MPI is optional: when it cannot be installed the distributed
# tests say so and are skipped.
MPI_PACKAGES := openmpi-bin python3-numpy python3-mpi4py python3-petsc4py-real python3-petsc4py-64-real
APT_INSTALL := DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends

deps:
	@missing=""; mpi=""; \
	[ -f /usr/include/gtest/gtest.h ] || missing=" libgtest-dev"; \
	for p in $(MPI_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q " installed" || mpi="$$mpi $$p"; \
	done; \
	if [ -n "$$missing$$mpi" ]; then \
	  echo "apt-get: installing$$missing$$mpi (log: $(LOGS)/apt.log)"; \
	  $(call logged,apt,apt-get update -q || true); \
	fi; \
	if [ -n "$$missing" ]; then \
	  $(call logged,apt-gtest,$(APT_INSTALL) $$missing); \
	fi; \
	if [ -n "$$mpi" ]; then \
	  mkdir -p $(LOGS); $(APT_INSTALL) $$mpi >> $(LOGS)/apt.log 2>&1 || \
	    echo "Could not install$$mpi (see $(LOGS)/apt.log): the distributed tests will be skipped if mpirun is missing"; \
	fi

$(VPY):
	@echo "venv: $(VENV) with the test tools and build requirements (log: $(LOGS)/pip.log)"
	@$(call logged,pip,$(PYTHON) -m venv $(VENV) && $(VPY) -m pip install --upgrade pip)

# The test tools and the module's build requirements, installed into the
# venv once (and again when this list or pyproject.toml changes), so that
# later builds run without build isolation and download nothing. The stamp
# holds the list it was made for: editing the rest of this file installs
# nothing.
TOOL_LIST := pytest pytest-xdist "swig==4.0.2" cmake ninja matplotlib "scikit-build-core>=0.10" \
  "pymdptoolbox==4.0b3" "gymnasium>=1.0" "sphinx>=7" "furo>=2024.1"
TOOLS := $(VENV)/.tools-installed
ifneq ($(shell cat $(TOOLS) 2>/dev/null),$(TOOL_LIST))
.PHONY: $(TOOLS)
endif
$(TOOLS): pyproject.toml | $(VPY)
	@$(call logged,pip,$(VPY) -m pip install $(TOOL_LIST))
	@echo '$(TOOL_LIST)' > $@

venv: $(TOOLS)

# One build of the library, the Python modules and the C++ tests, in the
# persistent tree $(BUILD) (scikit-build-core's build-dir, rebuilt
# incrementally); the wheel is installed into the venv again only when a
# source changed. The venv's tools (the pinned swig, cmake, ninja) come
# first on PATH: the build runs without isolation and must not find the
# system's swig.
# The C++ tests are built with the module once GoogleTest is installed
# (`make test` installs it); before that (`make demo` on a fresh machine)
# the module is built alone. The stamp says which of the two was built.
CPP_TESTS := $(if $(wildcard /usr/include/gtest/gtest.h),ON,OFF)
SOURCES := CMakeLists.txt pyproject.toml \
  $(shell find src python tests/cpp -name '*.cpp' -o -name '*.h' -o -name '*.i' -o -name '*.py')
INSTALLED := $(VENV)/.module-installed-tests-$(CPP_TESTS)
$(INSTALLED): $(SOURCES) $(TOOLS)
	@echo "build: the library, the Python modules$(if $(filter ON,$(CPP_TESTS)), and the C++ tests) in $(BUILD) (log: $(LOGS)/build.log)"
	@$(call logged,build,PATH="$(abspath $(VENV))/bin:$$PATH" $(VPY) -m pip install -v \
	  --no-build-isolation -C build-dir=$(BUILD) -C cmake.define.ZELVANE_BUILD_TESTS=$(CPP_TESTS) .)
	@rm -f $(VENV)/.module-installed-tests-*
	@touch $@

install: $(INSTALLED)

# One line per failing test and a summary (all of it: make cpp-test
# GTEST=).
GTEST ?= --gtest_brief=1
cpp-test: install
	$(BUILD)/zelvane_tests $(GTEST)

# The Python suite on two workers, each test file on one of them (a file's
# module fixtures, such as the distributed tests' MPI jobs, run once), in
# the order of collection (conftest.py starts the long files first).
PYTEST_WORKERS ?= 2
py-test: install
	cd tests/python && ../../$(VPY) -m pytest -q -rs -n $(PYTEST_WORKERS) --dist loadfile --no-loadscope-reorder

# The package's files (every subpackage, py.typed and whatever joins them)
# over the sanitizer build's copy, which the build refreshes only when the
# native module is linked again: $(call copy_package,BUILD_DIR).
copy_package = tar -C python --exclude=__pycache__ --exclude='*.i' -cf - zelvane | tar -C $(1)/python -xf -

# The Python suite's sanitizer reports go to files in DIR (pytest holds a
# test's stderr, which an abort would lose, and child processes report
# there too): $(call with_reports,DIR,COMMAND) runs COMMAND, prints every
# report, and fails when there is one.
with_reports = rm -rf $(1); mkdir -p $(1); status=0; ( $(2) ) || status=$$?; \
  if [ -n "$$(ls $(1))" ]; then cat $(1)/*; echo "sanitizer reports: $(1)"; status=1; fi; exit $$status

# The C++ suite, then the Python suite against modules built with
# AddressSanitizer and UBSan, the interpreter started with both runtimes
# preloaded. Any report ends the run (abort, so that the random call
# sequences see it as a signal). Leak detection is off: the interpreter
# keeps memory until exit by design (interned objects, module state), which
# would drown the library's own reports.
ASAN_BUILD := build/asan
SANITIZERS := $(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libubsan.so)
test-asan: deps venv
	$(VENV)/bin/cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DZELVANE_BUILD_PYTHON=ON -DZELVANE_BUILD_TESTS=ON -DZELVANE_BUILD_BENCH=OFF \
	  -DZELVANE_SANITIZE=ON -DPython_EXECUTABLE=$(abspath $(VPY)) \
	  -DSWIG_EXECUTABLE=$(abspath $(VENV))/bin/swig
	$(VENV)/bin/cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(ASAN_BUILD)/zelvane_tests
	$(call copy_package,$(ASAN_BUILD))
	@$(call with_reports,$(ASAN_BUILD)/reports,cd tests/python && \
	  PYTHONPATH=$(abspath $(ASAN_BUILD))/python LD_PRELOAD="$(SANITIZERS)" \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1:log_path=$(abspath $(ASAN_BUILD))/reports/asan \
	  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$(abspath $(ASAN_BUILD))/reports/ubsan \
	  ../../$(VPY) -m pytest -q -p no:cacheprovider)

# The C++ suite, then the Python suite against modules built with
# ThreadSanitizer, the interpreter started with its runtime preloaded. Any
# report ends the run with an error. The worker pool (util/workerPool.h)
# is the only place where the library starts threads; NumPy's BLAS is
# kept to the calling thread, since its own threads are not instrumented.
# The interpreter, NumPy, SciPy and the C library are not instrumented
# either: what they read and write through the functions TSan intercepts
# (memcpy, free, ...) is not checked (ignore_noninstrumented_modules; their
# locks still order the library's accesses, and every access of the
# library's own code is checked), and the races TSan cannot rule out inside
# their code otherwise are listed, each with its reason, in tests/tsan.supp
# (none in the library's code). As under ASan, an allocation that cannot be
# served returns null, which the library turns into MemoryError.
TSAN_BUILD := build/tsan
TSAN_RUNTIME := $(shell gcc -print-file-name=libtsan.so)
TSAN_OPTS := halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:ignore_noninstrumented_modules=1:suppressions=$(abspath tests/tsan.supp)
TSAN_THREADS := OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
test-tsan: deps venv
	$(VENV)/bin/cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZELVANE_BUILD_PYTHON=ON -DZELVANE_BUILD_TESTS=ON -DZELVANE_BUILD_BENCH=OFF \
	  -DZELVANE_TSAN=ON -DPython_EXECUTABLE=$(abspath $(VPY)) \
	  -DSWIG_EXECUTABLE=$(abspath $(VENV))/bin/swig
	$(VENV)/bin/cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=$(TSAN_OPTS) $(TSAN_THREADS) $(TSAN_BUILD)/zelvane_tests
	$(call copy_package,$(TSAN_BUILD))
	@$(call with_reports,$(TSAN_BUILD)/reports,cd tests/python && \
	  PYTHONPATH=$(abspath $(TSAN_BUILD))/python LD_PRELOAD="$(TSAN_RUNTIME)" $(TSAN_THREADS) \
	  TSAN_OPTIONS=$(TSAN_OPTS):log_path=$(abspath $(TSAN_BUILD))/reports/tsan \
	  ../../$(VPY) -m pytest -q -p no:cacheprovider)

bench:
	$(MAKE) -C bench run

# Distributed solves with PETSc on 1 and 2 ranks against our solvers (not
# part of `make test`); ARGS goes to bench/distributed.py.
bench-distributed: deps install
	$(VPY) bench/distributed.py $(ARGS)

clean:
	rm -rf build $(VENV)

# The pictures that the README shows.
.PHONY: docs-images
docs-images: install
	$(VPY) examples/quickstart.py --plot docs/quickstart-policy.png > /dev/null

# The documentation site (Sphinx, furo theme) in docs/_build/html, every
# warning an error; its pages' examples run with the Python suite.
docs: install
	$(VENV)/bin/sphinx-build -W --keep-going -q -b html docs docs/_build/html
	@echo "docs/_build/html/index.html"

# The built site opened in headless Chromium (Debian's chromium and
# chromium-driver, installed here when missing, with selenium): fails on a
# page that does not load, a broken internal link or an image that does
# not render; screenshots of the front page and the tutorial go to
# docs/_build/screenshots.
docs-check: docs
	@command -v chromium > /dev/null && command -v chromedriver > /dev/null || { \
	  apt-get update -q || true; \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
	    chromium chromium-driver; }
	@$(VPY) -c "import selenium" 2> /dev/null || $(VPY) -m pip install -q "selenium>=4.10"
	$(VPY) docs/check.py docs/_build/html --screenshots docs/_build/screenshots
