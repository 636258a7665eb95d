#!/usr/bin/env bash
# Builds the WebAssembly engine's libFuzzer target with clang-16 (ASan +
# UBSan) into $1 (default build-fuzz/), then, with --run SECONDS, runs it over
# a corpus seeded with the core test suite's binary modules (converted into
# the corpus directory with wast2json).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$root/build-fuzz}"
run_for=""
if [ "${2:-}" = "--run" ]; then run_for="${3:-60}"; fi
mkdir -p "$out"
# libstdc++ 12 hides <expected> from clang 16's older __cpp_concepts value.
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Wno-macro-redefined -D__cpp_concepts=202002L -I"$root")
clang++-16 "${flags[@]}" "$root/tests/fuzz/wasm_fuzz.cpp" "$root"/kl-wasm/engine/*.cpp "$root/kl-core/error.cpp" \
  $(pkg-config --libs fmt libcrypto) -o "$out/wasm_fuzz"
if [ -n "$run_for" ]; then
  corpus="$out/wasm_corpus"
  mkdir -p "$corpus"
  if [ -z "$(ls -A "$corpus")" ]; then
    tmp="$(mktemp -d)"
    for w in "$root"/../shared/fixtures/wasm-spec-tests/*.wast; do
      wast2json "$w" -o "$tmp/$(basename "$w" .wast).json" >/dev/null 2>&1 || true
    done
    find "$tmp" -name '*.wasm' -size -64k -exec cp {} "$corpus"/ \;
    rm -rf "$tmp"
  fi
  "$out/wasm_fuzz" -max_total_time="$run_for" -max_len=65536 -rss_limit_mb=4096 "$corpus"
fi
