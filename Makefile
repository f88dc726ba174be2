# make demo  - install what is missing and the package, run the example analysis
# make test  - install what is missing and the package, run the R and C++ tests
# make check - build the tarball with its vignette and R CMD check --as-cran it
# make bench - time both analyses: synthetic shape, real data when present, scaling

R       ?= R
RSCRIPT ?= Rscript
CXX     ?= g++
PKG     := Korvanthelmic
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := $(PKG)_$(VERSION).tar.gz
RLIB    := $(shell $(R) RHOME)/lib

CORE      := src/genesets.cpp src/sampler.cpp src/scoring.cpp src/significance.cpp
CPP_TESTS := $(wildcard tests/cpp/*.cpp)
CPP_RUNNER := tests/cpp/run-tests

.PHONY: deps deps-check install demo test test-r test-cpp check bench clean

SOURCES := DESCRIPTION NAMESPACE NEWS.md $(wildcard R/*.R src/*.cpp src/*.h src/Makevars \
  man/*.Rd demo/* inst/extdata/* vignettes/*.Rmd tests/testthat/*.R)

deps:
	@bash tools/install-deps.sh

deps-check:
	@bash tools/install-deps.sh --check

# The tarball to install skips the vignette, which needs knitr, rmarkdown and
# pandoc; `make check` builds its own tarball with the vignette in _check/.
$(TARBALL): $(SOURCES)
	$(R) CMD build --no-build-vignettes --no-manual .

install: deps $(TARBALL)
	$(R) CMD INSTALL --no-test-load $(TARBALL)

demo: install
	$(RSCRIPT) -e 'demo("th1-enrichment", package = "$(PKG)", ask = FALSE, echo = FALSE)'

$(CPP_RUNNER): $(CPP_TESTS) $(CORE) $(wildcard src/*.h tests/cpp/*.h)
	$(CXX) -std=c++20 -O2 -Wall -Wextra -Isrc $(shell $(R) CMD config --cppflags) \
	  $(CPP_TESTS) $(CORE) -o $@ $(shell $(R) CMD config --ldflags) -Wl,-rpath,$(RLIB)

test-cpp: deps $(CPP_RUNNER)
	$(CPP_RUNNER)

test-r: install
	$(RSCRIPT) tools/run-tests.R

test: install $(CPP_RUNNER)
	@$(RSCRIPT) tools/run-tests.R --cpp $(CPP_RUNNER)

check: deps deps-check
	rm -rf _check && mkdir _check
	cd _check && $(R) CMD build .. && \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false $(R) CMD check --as-cran $(TARBALL)

bench: install
	$(RSCRIPT) bench/bench.R

clean:
	rm -rf $(TARBALL) $(PKG).Rcheck _check $(CPP_RUNNER) src/*.o src/*.so
