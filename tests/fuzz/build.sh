#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 (ASan + UBSan) into $1 (default
# build-fuzz/), then, with --run SECONDS, runs each over its seed corpus.
# libstdc++ 12 hides <expected> from clang 16's older __cpp_concepts value, so
# the value the library checks for is given explicitly.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$root/build-fuzz}"
run_for=""
if [ "${2:-}" = "--run" ]; then run_for="${3:-30}"; fi
mkdir -p "$out"
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Wno-macro-redefined -D__cpp_concepts=202002L -I"$root")
core=(diagnostic duration error json_util kinds names quote selector utf8)
sources=()
for c in "${core[@]}"; do sources+=("$root/kl-core/$c.cpp"); done
for s in "$root"/kl-spec/*.cpp; do sources+=("$s"); done
clang++-16 "${flags[@]}" "$root/tests/fuzz/spec_fuzz.cpp" "${sources[@]}" \
  $(pkg-config --libs fmt icu-uc) -o "$out/spec_fuzz"
if [ -n "$run_for" ]; then
  corpus="$out/spec_corpus"
  mkdir -p "$corpus"
  cp -n "$root"/../shared/fixtures/toml-test/valid/*.toml "$corpus"/ 2>/dev/null || true
  cp -n "$root"/tests/fuzz/seeds/*.toml "$corpus"/ 2>/dev/null || true
  "$out/spec_fuzz" -max_total_time="$run_for" -max_len=65536 "$corpus"
fi
