#!/usr/bin/env bash
# Runs the testthat suite against two builds of the package, each installed
# into its own library under build/sanitize/ (the user's library is left
# alone):
#
#   asan      built with gcc -fsanitize=address,undefined, R run with the
#             AddressSanitizer runtime preloaded; leaks are reported too
#   valgrind  a plain -g -O1 build, R run under valgrind memcheck
#             (R -d valgrind), with a full leak check at exit
#
#   tools/sanitize.sh [asan|valgrind|all]   default: all
#
# SANITIZE_FILTER=REGEX limits the run to the test files whose names match
# (testthat's filter), e.g. SANITIZE_FILTER='hostile|host-errors'.
#
# Reading the output: R itself, Rcpp's runtime and the shell tools that the
# tests start also make reports (R frees little at exit, for one), so every
# report is split out of the logs and kept only when one of its lines points
# into this package: the shared library Korvanthelmic.so or one of the
# sources under src/. The summary at the end gives, per tool, the total
# number of reports and those kept, and prints the kept ones in full; zero
# kept reports and a passing suite is a clean run. The raw logs stay in
# build/sanitize/asan/ and build/sanitize/valgrind/. The status is non-zero
# when a report is kept or the suite fails.
#
# Needs gcc with libasan and libubsan, and valgrind (Debian: gcc, valgrind).
# Under valgrind the suite takes several times as long as without it.
set -uo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."

mode=${1:-all}
case "$mode" in asan|valgrind|all) ;; *) echo "usage: $0 [asan|valgrind|all]" >&2; exit 2 ;; esac

R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
work=$PWD/build/sanitize
mkdir -p "$work"
# A report points into the package when one of its lines names the library
# or one of its sources (by the full path under .../Korvanthelmic/src/, or by
# file name and line as valgrind may print a frame).
sources=$(cd src && ls *.cpp *.h | sed 's/\.[ch]p*$//' | sort -u | paste -sd'|' -)
ours="Korvanthelmic|($sources)\\.(cpp|h):[0-9]"

runner=$work/run-suite.R
cat > "$runner" <<'EOF'
# The testthat suite against the library first in .libPaths(); ends with
# "N passed, N failed".
filter <- Sys.getenv("SANITIZE_FILTER")
results <- as.data.frame(testthat::test_dir(
  "tests/testthat", package = "Korvanthelmic", load_package = "installed",
  filter = if (nzchar(filter)) filter else NULL,
  stop_on_failure = FALSE, stop_on_warning = FALSE))
broken <- results$failed > 0 | results$error
cat(sprintf("%d passed, %d failed\n", sum(!broken & !results$skipped), sum(broken)))
quit(status = if (any(broken)) 1L else 0L)
EOF

echo "== building the source package"
rm -rf "$work/pkg" && mkdir -p "$work/pkg"
(cd "$work/pkg" && "$R" CMD build --no-manual --no-build-vignettes "$OLDPWD" > build.log 2>&1) ||
  { cat "$work/pkg/build.log"; exit 1; }
tarball=$(ls "$work"/pkg/Korvanthelmic_*.tar.gz)

# install NAME MAKEVARS-TEXT: installs the tarball into build/sanitize/lib-NAME
# with the given compiler flags.
install() {
  local lib=$work/lib-$1
  rm -rf "$lib" && mkdir -p "$lib"
  printf '%s\n' "$2" > "$work/Makevars-$1"
  echo "== installing the $1 build into $lib"
  R_MAKEVARS_USER=$work/Makevars-$1 "$R" CMD INSTALL --no-test-load --preclean -l "$lib" \
    "$tarball" > "$work/install-$1.log" 2>&1 || { tail -n 40 "$work/install-$1.log"; exit 1; }
}

# keep LOG...: prints every report of the logs that points into the package,
# then a line "REPORTS total KEPT kept". A report starts at a sanitizer's
# error, runtime-error or leak line or at a valgrind error or leak record,
# and ends at a blank line (valgrind's "==PID== ").
keep() {
  awk -v ours="$ours" '
    function flush() {
      if (inReport) { total++; if (hit) { kept++; printf "%s\n", buf } }
      buf = ""; hit = 0; inReport = 0
    }
    /ERROR: (Address|Leak)Sanitizer|runtime error:|(Direct|Indirect) leak of [0-9]+ byte/ ||
    /^==[0-9]+== (Invalid|Conditional jump|Use of uninitialised|Syscall param|Mismatched|Source and destination|Argument|Process terminating|[0-9,]+ bytes in [0-9,]+ blocks are (definitely|possibly) lost)/ {
      flush(); inReport = 1
    }
    /^$|^==[0-9]+== $/ { flush(); next }
    inReport { buf = buf $0 "\n"; if ($0 ~ ours) hit = 1 }
    END { flush(); printf "REPORTS %d KEPT %d\n", total, kept }
  ' "$@" 2> /dev/null
}

status=0
summary=()

if [ "$mode" = asan ] || [ "$mode" = all ]; then
  flags='-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined'
  install asan "CXX20FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined"
  out=$work/asan
  rm -rf "$out" && mkdir -p "$out"
  libasan=$(gcc -print-file-name=libasan.so)
  echo "== running the suite with $libasan preloaded (logs: $out)"
  # Leaks are collected at every process exit, R's and the tools' the tests
  # start, but must not change their exit status.
  LD_PRELOAD=$libasan SANITIZED_RUN=asan R_LIBS="$work/lib-asan${R_LIBS:+:$R_LIBS}" \
    ASAN_OPTIONS="detect_leaks=1:log_path=$out/asan:allocator_may_return_null=1:detect_odr_violation=0" \
    LSAN_OPTIONS="exitcode=0" \
    UBSAN_OPTIONS="print_stacktrace=1:log_path=$out/ubsan" \
    "$RSCRIPT" "$runner" > "$out/suite.log" 2>&1
  suite=$?
  tail -n 1 "$out/suite.log"
  kept=$(keep /dev/null "$out"/asan.* "$out"/ubsan.*)  # /dev/null: never an empty list
  printf '%s\n' "$kept" | sed '$d' > "$out/kept-reports.txt"
  counts=$(printf '%s\n' "$kept" | tail -n 1)
  summary+=("asan+ubsan: suite '$(tail -n 1 "$out/suite.log")', $counts (kept in $out/kept-reports.txt)")
  [ "$suite" -eq 0 ] || status=1
  [ -s "$out/kept-reports.txt" ] && status=1
fi

if [ "$mode" = valgrind ] || [ "$mode" = all ]; then
  install valgrind "CXX20FLAGS = -g -O1"
  out=$work/valgrind
  rm -rf "$out" && mkdir -p "$out"
  echo "== running the suite under valgrind memcheck (logs: $out)"
  SANITIZED_RUN=valgrind R_LIBS="$work/lib-valgrind${R_LIBS:+:$R_LIBS}" \
    "$R" -d valgrind --debugger-args="--tool=memcheck --leak-check=full --error-limit=no --fullpath-after= --log-file=$out/valgrind.%p.log" \
    --vanilla --no-echo -f "$runner" > "$out/suite.log" 2>&1
  suite=$?
  tail -n 1 "$out/suite.log"
  kept=$(keep /dev/null "$out"/valgrind.*.log)
  printf '%s\n' "$kept" | sed '$d' > "$out/kept-reports.txt"
  counts=$(printf '%s\n' "$kept" | tail -n 1)
  errors=$(grep -h 'ERROR SUMMARY' "$out"/valgrind.*.log | sed 's/^==[0-9]*== //' | sort | uniq -c | tr -s ' ')
  summary+=("valgrind: suite '$(tail -n 1 "$out/suite.log")', $counts; R's own: $errors (kept in $out/kept-reports.txt)")
  [ "$suite" -eq 0 ] || status=1
  [ -s "$out/kept-reports.txt" ] && status=1
fi

echo "== summary (REPORTS: all reports in the logs, KEPT: those pointing into the package)"
printf '%s\n' "${summary[@]}"
for f in "$work"/asan/kept-reports.txt "$work"/valgrind/kept-reports.txt; do
  [ -s "$f" ] && { echo "== reports in the package's code ($f)"; cat "$f"; }
done
exit "$status"
