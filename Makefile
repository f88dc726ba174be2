# make demo    - install what is missing and the package with its vignette, run the example analysis
# make test    - install what is missing and the package, run the R and C++ tests
# make check   - build the tarball with its vignette and R CMD check --as-cran it (no PDF manual)
# make install - install what is missing and the package with its vignette, and put the
#                korvanthelmic command on the PATH (BINDIR=... to choose where)
# make bench   - time both analyses: synthetic shape, real data, scaling
#
# Packages go to the first library of R's search path (set R_LIBS to choose one).

R       ?= R
RSCRIPT ?= Rscript
CXX     ?= g++
PKG     := Korvanthelmic
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := $(PKG)_$(VERSION).tar.gz
# Built apart from a tarball built by hand, the one with the vignette and the
# one without: the tests need no vignette, so neither knitr nor pandoc.
FULL_TARBALL := _build/full/$(TARBALL)
TEST_TARBALL := _build/lean/$(TARBALL)
# The tests run against a build of their own, so that the one `make demo` or
# `make install` put in R's library keeps its vignette.
TEST_LIB := $(CURDIR)/_build/test-lib
DEPS    := bash tools/install-deps.sh

# The core's sources, listed once for the C++ tests, the fuzzers and the bench
# harness; the package itself builds every source in src/.
CORE      := $(shell cat tools/core-sources.txt)
CPP_TESTS := $(wildcard tests/cpp/*.cpp)
CPP_RUNNER := tests/cpp/run-tests
# The same tests on the portable core alone (see src/processor.h): the scalar
# builds that a processor other than x86 runs.
PORTABLE_RUNNER := tests/cpp/run-tests-portable
CPP_FLAGS := -std=c++20 -O2 -ffp-contract=off -Wall -Wextra -Wno-maybe-uninitialized -Werror=switch -Isrc -Itests/reference

.PHONY: install demo test test-r test-cpp deps-test install-without-vignette check bench clean

SOURCES := DESCRIPTION NAMESPACE NEWS.md $(wildcard R/*.R src/*.cpp src/*.h src/Makevars \
  man/*.Rd demo/* inst/extdata/* inst/bin/* vignettes/*.Rmd tests/testthat/*.R)

$(FULL_TARBALL): $(SOURCES)
	@$(DEPS) build vignette
	mkdir -p $(@D) && cd $(@D) && $(R) CMD build --no-manual ../..

$(TEST_TARBALL): $(SOURCES)
	@$(DEPS) build
	mkdir -p $(@D) && cd $(@D) && $(R) CMD build --no-build-vignettes --no-manual ../..

# The command is a wrapper in BINDIR that runs the installed script with
# this R: /usr/local/bin when it is writable, else ~/.local/bin.
BINDIR ?= $(shell if [ -w /usr/local/bin ]; then echo /usr/local/bin; else echo $(HOME)/.local/bin; fi)

install: $(FULL_TARBALL)
	$(R) CMD INSTALL --no-test-load $(FULL_TARBALL)
	@bash tools/install-command.sh "$(RSCRIPT)" "$(BINDIR)"

demo: install
	$(RSCRIPT) -e 'demo("th1-enrichment", package = "$(PKG)", ask = FALSE, echo = FALSE)'

install-without-vignette: $(TEST_TARBALL)
	mkdir -p $(TEST_LIB)
	$(R) CMD INSTALL --no-test-load -l $(TEST_LIB) $(TEST_TARBALL)

deps-test:
	@$(DEPS) build test

# The C++ tests need neither R's headers nor its library.
$(CPP_RUNNER): $(CPP_TESTS) $(CORE) $(wildcard src/*.h tests/reference/*.h)
	@$(DEPS) test
	$(CXX) $(CPP_FLAGS) $(CPP_TESTS) $(CORE) -o $@

$(PORTABLE_RUNNER): $(CPP_TESTS) $(CORE) $(wildcard src/*.h tests/reference/*.h)
	@$(DEPS) test
	$(CXX) $(CPP_FLAGS) -DKORVANTHELMIC_PORTABLE $(CPP_TESTS) $(CORE) -o $@

test-cpp: $(CPP_RUNNER) $(PORTABLE_RUNNER)
	$(CPP_RUNNER)
	$(PORTABLE_RUNNER)

test-r: deps-test install-without-vignette
	R_LIBS=$(TEST_LIB) $(RSCRIPT) tools/run-tests.R

test: deps-test install-without-vignette $(CPP_RUNNER) $(PORTABLE_RUNNER)
	@R_LIBS=$(TEST_LIB) $(RSCRIPT) tools/run-tests.R --cpp $(CPP_RUNNER) --cpp $(PORTABLE_RUNNER)

# The PDF manual would need LaTeX and its fonts, over a gigabyte; the help
# pages are checked as HTML instead.
check: $(FULL_TARBALL)
	@$(DEPS) build vignette test check
	@echo "Checking $(TARBALL) without its PDF manual, which would need LaTeX (see DEVELOPMENT.md)"
	rm -rf _check && mkdir _check
	cd _check && _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  $(R) CMD check --as-cran --no-manual ../$(FULL_TARBALL)

bench: install-without-vignette
	$(RSCRIPT) bench/bench.R lib=$(TEST_LIB)

clean:
	rm -rf _build $(PKG).Rcheck _check $(CPP_RUNNER) $(PORTABLE_RUNNER) src/*.o src/*.so
