#!/usr/bin/env bash
# Installs what building and testing the package needs and a fresh machine
# lacks: Rcpp, RcppArmadillo and testthat for R, doctest for the C++ tests.
# With --check, also what building the vignette and checking the tarball
# need: knitr, rmarkdown and pandoc, LaTeX for the PDF manual, qpdf and tidy.
# Debian's prebuilt packages when we may use apt, R's repository otherwise.
set -euo pipefail

rpkgs=(Rcpp RcppArmadillo testthat)
tools=()
if [ "${1:-}" = "--check" ]; then
  rpkgs=(knitr rmarkdown)
  command -v pandoc >/dev/null || tools+=(pandoc)
  command -v pdflatex >/dev/null ||
    tools+=(texlive-latex-base texlive-latex-recommended texlive-fonts-recommended)
  # The PDF manual is set in Inconsolata, which comes with the extra fonts.
  kpsewhich inconsolata.sty >/dev/null 2>&1 || tools+=(texlive-fonts-extra)
  command -v qpdf >/dev/null || tools+=(qpdf)
  command -v tidy >/dev/null || tools+=(tidy)
fi

missing=()
for pkg in "${rpkgs[@]}"; do
  Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" || missing+=("$pkg")
done
need_doctest=0
[ "${1:-}" = "--check" ] || [ -f /usr/include/doctest/doctest.h ] || need_doctest=1

if [ ${#missing[@]} -eq 0 ] && [ $need_doctest -eq 0 ] && [ ${#tools[@]} -eq 0 ]; then exit 0; fi

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  debs=()
  for pkg in "${missing[@]}"; do debs+=("r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')"); done
  [ $need_doctest -eq 1 ] && debs+=(doctest-dev)
  debs+=("${tools[@]}")
  echo "Installing ${debs[*]} from Debian's packages"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
else
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing ${missing[*]} from R's configured repository"
    list=$(printf "'%s'," "${missing[@]}")
    Rscript -e "lib <- Sys.getenv('R_LIBS_USER'); dir.create(lib, recursive = TRUE, showWarnings = FALSE); .libPaths(c(lib, .libPaths())); install.packages(c(${list%,}), lib = lib)"
  fi
  if [ $need_doctest -eq 1 ]; then
    echo "The C++ tests need doctest (Debian: apt-get install doctest-dev)." >&2
    exit 1
  fi
  if [ ${#tools[@]} -gt 0 ]; then
    echo "Checking the package needs ${tools[*]} (Debian package names)." >&2
    exit 1
  fi
fi
