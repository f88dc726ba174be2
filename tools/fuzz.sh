#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of the plain C++ core.
#
#   tools/fuzz.sh [TARGET [SECONDS]]    default: every target, 60 seconds each
#   tools/fuzz.sh --regress [TARGET]    only replay the seed corpus and the
#                                        kept crash inputs, no fuzzing
#
# Target NAME is fuzz/fuzz-NAME.cpp, linked with a library of the core built
# once from the sources in tools/core-sources.txt; to add one, write the
# source, add its name to `known` and put a few seed inputs in
# fuzz/corpus/NAME/. Each run starts from fuzz/corpus/NAME and
# fuzz/regressions/NAME and grows a working corpus in build/fuzz/NAME/corpus.
# A crash leaves its input in build/fuzz/NAME/ (crash-*, leak-*, timeout-*):
# once fixed, copy it to fuzz/regressions/NAME/ so that every later run
# replays it first. libFuzzer's closing line ("Done N runs in S second(s)") gives
# the number of executions.
#
# Needs clang++ with the libFuzzer and sanitizer runtimes (Debian: clang-14
# and libclang-rt-14-dev), installed when missing if we run as root with
# apt-get; FUZZ_CXX=PATH picks another compiler. The targets need neither
# R's headers nor its library: they take their reference readings from
# tests/reference/, which also stands in for R's rounding.
set -euo pipefail
cd "$(dirname "$0")/.."

known=(genesets scoring significance)
mapfile -t core < tools/core-sources.txt

FLAGS=(-std=c++20 -g -O1 -ffp-contract=off -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Isrc -Itests/reference)
mkdir -p build/fuzz

findCompiler() {
  CXX=${FUZZ_CXX:-$(command -v clang++ || command -v clang++-14 || true)}
}

# Whether $CXX builds and links an empty fuzz target.
canFuzz() {
  [ -n "$CXX" ] || return 1
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    "$CXX" "${FLAGS[@]}" -x c++ - -o "build/fuzz/probe-$$" > "build/fuzz/probe-$$.log" 2>&1
}

findCompiler
if ! canFuzz; then
  if [ -z "${FUZZ_CXX:-}" ] && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
    echo "== installing clang-14 and libclang-rt-14-dev from Debian's packages"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      clang-14 libclang-rt-14-dev > /dev/null
    findCompiler
  fi
  if ! canFuzz; then
    [ -s "build/fuzz/probe-$$.log" ] && tail -n 5 "build/fuzz/probe-$$.log" >&2
    echo "cannot build a fuzz target with '${CXX:-clang++}': it needs clang++ and the libFuzzer" \
      "runtime (Debian, as root: apt-get install clang-14 libclang-rt-14-dev), or set" \
      "FUZZ_CXX to such a compiler" >&2
    exit 2
  fi
fi
rm -f "build/fuzz/probe-$$" "build/fuzz/probe-$$.log"

regressOnly=false
if [ "${1:-}" = "--regress" ]; then regressOnly=true; shift; fi
targets=${1:-${known[*]}}
seconds=${2:-60}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# The core's objects are instrumented as the targets are, but carry no
# fuzzer entry point; they are compiled side by side.
echo "== building the core"
rm -rf build/fuzz/core && mkdir -p build/fuzz/core
compiling=()
for source in "${core[@]}"; do
  "$CXX" "${FLAGS[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$source" \
    -o "build/fuzz/core/$(basename "$source" .cpp).o" &
  compiling+=($!)
done
for job in "${compiling[@]}"; do wait "$job" || { echo "the core does not build" >&2; exit 1; }; done
rm -f build/fuzz/libcore.a && ar rcs build/fuzz/libcore.a build/fuzz/core/*.o

for target in $targets; do
  [[ " ${known[*]} " == *" $target "* ]] || { echo "unknown target '$target'" >&2; exit 2; }
  work=build/fuzz/$target
  mkdir -p "$work/corpus" "$work/tmp" "fuzz/regressions/$target"
  echo "== building $target"
  "$CXX" "${FLAGS[@]}" "fuzz/fuzz-$target.cpp" build/fuzz/libcore.a -o "$work/fuzzer"

  echo "== $target: replaying seeds and kept crash inputs"
  mapfile -t replay < <(find "fuzz/corpus/$target" "fuzz/regressions/$target" -type f | sort)
  if [ "${#replay[@]}" -gt 0 ]; then
    TMPDIR=$work/tmp "$work/fuzzer" "${replay[@]}" > "$work/replay.log" 2>&1 ||
      { cat "$work/replay.log"; echo "== $target: a kept input fails" >&2; exit 1; }
    echo "   ${#replay[@]} inputs pass"
  fi
  $regressOnly && continue

  echo "== $target: fuzzing for $seconds s (log: $work/fuzz.log)"
  TMPDIR=$work/tmp "$work/fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/" -max_len=65536 \
    "$work/corpus" "fuzz/corpus/$target" "fuzz/regressions/$target" > "$work/fuzz.log" 2>&1 ||
    { tail -n 40 "$work/fuzz.log"; echo "== $target: crash, input in $work/" >&2; exit 1; }
  grep -E '^Done [0-9]+ runs|^stat::number_of_executed_units' "$work/fuzz.log" | tail -n 2
done
