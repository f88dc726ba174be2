#!/usr/bin/env bash
# Installs what one step of the Makefile needs and the machine lacks, saying
# what before it does; nothing when all is there.
#
#   tools/install-deps.sh GROUP...
#
#   build     Rcpp, RcppArmadillo and jsonlite, to compile and install the package
#   vignette  knitr, rmarkdown and pandoc, to build the vignette
#   contrasts future, future.apply and progressr, which several contrasts in one
#             call run on
#   test      testthat, waldo and withr for the R tests, doctest for the C++ ones,
#             the packages of the group contrasts, which the tests use, and
#             chromium and chromium-driver with curl and processx for the
#             report's browser tests (skipped, with a note, where they are
#             missing and cannot be installed)
#   check     what R CMD check --as-cran wants besides: tidy (to validate the
#             help pages as HTML) and qpdf (to check the size of PDFs)
#
# As root with apt, everything comes from Debian's packages (r-cran-*);
# otherwise the R packages are installed from R's configured repository into
# the user's library, and the tools are named for the user to install.
set -euo pipefail

rpkgs=()
tools=()  # Debian package names
browser=()  # Debian package names of the browser the report's tests drive
for group in "$@"; do
  case "$group" in
    build) rpkgs+=(Rcpp RcppArmadillo jsonlite) ;;
    vignette)
      rpkgs+=(knitr rmarkdown)
      command -v pandoc >/dev/null || tools+=(pandoc) ;;
    contrasts) rpkgs+=(future future.apply progressr) ;;
    test)
      rpkgs+=(testthat waldo withr curl processx future future.apply progressr)
      [ -f /usr/include/doctest/doctest.h ] || tools+=(doctest-dev)
      command -v chromium >/dev/null || browser+=(chromium)
      command -v chromedriver >/dev/null || browser+=(chromium-driver) ;;
    check)
      command -v tidy >/dev/null || tools+=(tidy)
      command -v qpdf >/dev/null || tools+=(qpdf) ;;
    *) echo "install-deps.sh: unknown group '$group' (build, vignette, contrasts, test, check)" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${rpkgs[@]}"; do
  Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ] && [ ${#tools[@]} -eq 0 ] && [ ${#browser[@]} -eq 0 ]; then exit 0; fi

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  debs=()
  for pkg in "${missing[@]}"; do debs+=("r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')"); done
  debs+=("${tools[@]}" "${browser[@]}")
  echo "Installing ${debs[*]} from Debian's packages"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
  exit 0
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]} from R's configured repository into your R library"
  list=$(printf "'%s'," "${missing[@]}")
  Rscript -e "lib <- Sys.getenv('R_LIBS_USER'); dir.create(lib, recursive = TRUE, showWarnings = FALSE); .libPaths(c(lib, .libPaths())); install.packages(c(${list%,}), lib = lib)"
fi
if [ ${#browser[@]} -gt 0 ]; then
  echo "The report's browser tests will be skipped: they need ${browser[*]} (Debian: apt-get install ${browser[*]})." >&2
fi
if [ ${#tools[@]} -gt 0 ]; then
  echo "This step also needs ${tools[*]} (Debian: apt-get install ${tools[*]})." >&2
  exit 1
fi
