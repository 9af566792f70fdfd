# The two commands of the README, and a few helpers.
#   make demo   build and install the Python module, run the quickstart
#   make test   install what is missing, build, run the C++ and Python tests

PYTHON ?= python3
VENV   := .venv
VPY    := $(VENV)/bin/python
BUILD  := build/cpp
JOBS   ?= 2

.PHONY: demo test deps venv install cpp-test py-test test-asan bench bench-distributed clean

demo: install
	$(VPY) examples/quickstart.py

test: deps install cpp-test py-test

# System packages through apt-get (one update, only when something is
# missing), Python ones through pip: GoogleTest, and for the distributed
# solver MPI with PETSc for Debian's python3 (32- and 64-bit indices).
MPI_PACKAGES := openmpi-bin python3-numpy python3-mpi4py python3-petsc4py python3-petsc4py-64-real

deps:
	@missing=""; \
	[ -f /usr/include/gtest/gtest.h ] || missing=" libgtest-dev"; \
	for p in $(MPI_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q " installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing$$missing"; \
	  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi

$(VPY):
	$(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q --upgrade pip

venv: $(VPY)
	$(VPY) -m pip install -q pytest "swig==4.0.2" cmake ninja matplotlib

install: venv
	$(VPY) -m pip install -q .

cpp-test: venv
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DZELVANE_BUILD_PYTHON=OFF -DZELVANE_BUILD_TESTS=ON -DZELVANE_BUILD_BENCH=OFF
	$(VENV)/bin/cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/zelvane_tests

py-test: install
	cd tests/python && ../../$(VPY) -m pytest -q

# The C++ suite under AddressSanitizer and UBSan.
test-asan: deps venv
	$(VENV)/bin/cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DZELVANE_BUILD_PYTHON=OFF -DZELVANE_BUILD_TESTS=ON -DZELVANE_BUILD_BENCH=OFF \
	  -DZELVANE_SANITIZE=ON
	$(VENV)/bin/cmake --build build/asan -j $(JOBS)
	build/asan/zelvane_tests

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
