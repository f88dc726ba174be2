#!/usr/bin/env bash
# Installs what building and testing the package needs and a fresh machine
# lacks: Rcpp, RcppArmadillo and testthat for R, doctest for the C++ tests.
# Debian's prebuilt packages when we may use apt, R's repository otherwise.
set -euo pipefail

missing=()
for pkg in Rcpp RcppArmadillo testthat; do
  Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" || missing+=("$pkg")
done
need_doctest=0
[ -f /usr/include/doctest/doctest.h ] || need_doctest=1

if [ ${#missing[@]} -eq 0 ] && [ $need_doctest -eq 0 ]; then exit 0; fi

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  debs=()
  for pkg in "${missing[@]}"; do debs+=("r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')"); done
  [ $need_doctest -eq 1 ] && debs+=(doctest-dev)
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
fi
