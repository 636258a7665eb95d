#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 (ASan + UBSan) into OUT (default
# build-fuzz/) and, with --run SECONDS, runs the named targets (all when none
# is named) one after the other over their corpora, each for SECONDS.
#
#   tests/fuzz/build.sh [OUT] [--run SECONDS [TARGET...]]
#
# The build is a generated Ninja file, so a second call only recompiles what
# changed; JOBS (default 4) caps the parallel compilers. A corpus lives in
# OUT/corpus/TARGET, seeded from tests/fuzz/seeds/TARGET and the fixtures; a
# crashing input lands in OUT/artifacts/TARGET/, and the script then ends
# with status 1 once every named target has run.
#
# libstdc++ 12 hides <expected> from clang 16's older __cpp_concepts value, so
# the value the library checks for is given explicitly.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
fixtures="${KL_FIXTURES_DIR:-$root/../shared/fixtures}"
out="$root/build-fuzz"
if [ $# -gt 0 ] && [ "$1" != "--run" ]; then out="$1"; shift; fi
run_for=""
if [ "${1:-}" = "--run" ]; then run_for="${2:-30}"; shift 2 || shift $#; fi
mkdir -p "$out"
out="$(cd "$out" && pwd)"

common="-std=c++2b -O1 -g -fno-omit-frame-pointer -Wno-macro-redefined -D__cpp_concepts=202002L -I$root"
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
libs="$(pkg-config --libs fmt icu-uc libarchive zlib yaml-cpp) -lcrypto"

# Library sources by name; a target lists the names it links.
declare -A lib
lib[core]="$(ls "$root"/kl-core/*.cpp)"
lib[spec]="$(ls "$root"/kl-spec/*.cpp)"
lib[vector]="$(ls "$root"/kl-vector/*.cpp)"
lib[mib]="$(ls "$root"/kl-mib/*.cpp) $root/kl-commands/cmds/tools/mib_view.cpp"
lib[merge3]="$(ls "$root"/kl-commands/merge3/*.cpp)"
lib[grammar]="$(ls "$root"/kl-commands/grammar/*.cpp "$root"/kl-commands/grammar/registry/*.cpp)"
lib[engine]="$(ls "$root"/kl-wasm/engine/*.cpp)"
w="$root/kl-commands/cmds/workcopy"
lib[workcopy]="$w/base_info.cpp $w/spec_tree.cpp $w/safe_fs.cpp $w/rebase.cpp $w/working_copy.cpp"
lib[api]="$(ls "$root"/kl-commands/api/*.cpp)"
lib[output]="$(ls "$root"/kl-commands/output/*.cpp)"
lib[config]="$root/kelvactl/config.cpp"
lib[host]="$root/kl-wasm/default_time.cpp"
lib[journey]="$(ls "$root"/kl-journey/*.cpp)"

# The QuickJS-ng module the checker builds in, checked as the main build does.
quickjs_wasm="$root/.deps/npm/quickjs-ng-wasmfile/dist/emscripten-module.wasm"
quickjs_sha256=b56fe5094b8751c47b8c32fb5ed4d75afe2dbb43412d3d983ac5d1156af456da
if [ ! -f "$quickjs_wasm" ] || [ "$(sha256sum "$quickjs_wasm" | cut -d' ' -f1)" != "$quickjs_sha256" ]; then
  echo "the QuickJS-ng module $quickjs_wasm is missing or different: run scripts/setup" >&2
  exit 1
fi
lib[plugin]="$(ls "$root"/kl-wasm/*.cpp | grep -v /default_time.cpp) $root/kl-commands/cmds/tools/plugin_report.cpp"

declare -A uses
uses[spec_fuzz]="spec core"
uses[mib_fuzz]="mib spec output api core"
uses[import_fuzz]="vector spec core"
uses[base_info_fuzz]="workcopy merge3 output api spec core"
uses[archive_fuzz]="workcopy merge3 output api spec core"
uses[api_answer_fuzz]="api output core"
uses[version_fuzz]="spec core"
uses[encode_fuzz]="api output core"
uses[default_time_fuzz]="host core"
uses[plugin_answer_fuzz]="plugin host engine api output core"
uses[config_fuzz]="config api output spec core"
uses[merge3_fuzz]="merge3 core"
uses[rebase_fuzz]="workcopy merge3 output api spec core"
uses[path_fuzz]="workcopy merge3 output api spec core"
uses[selector_fuzz]="core"
uses[duration_fuzz]="core"
uses[diagnostic_fuzz]="core"
uses[cli_fuzz]="grammar core"
uses[wasm_compile_fuzz]="engine core"
uses[wasm_deserialise_fuzz]="engine core"
uses[wasm_code_fuzz]="engine core"
uses[chrome_import_fuzz]="journey spec api output engine core"
uses[journey_tokenize_fuzz]="journey spec engine core"
uses[journey_check_fuzz]="journey spec engine core"
targets="spec_fuzz mib_fuzz import_fuzz base_info_fuzz archive_fuzz merge3_fuzz rebase_fuzz path_fuzz selector_fuzz duration_fuzz
  diagnostic_fuzz cli_fuzz wasm_compile_fuzz wasm_code_fuzz wasm_deserialise_fuzz version_fuzz api_answer_fuzz encode_fuzz config_fuzz default_time_fuzz
  journey_tokenize_fuzz journey_check_fuzz plugin_answer_fuzz chrome_import_fuzz"

obj_of() { local rel="${1#"$root"/}"; echo "obj/${rel//\//_}.o"; }

ninja_file="$out/build.ninja"
{
  echo "rule cxx"
  echo "  command = clang++-16 $common $san \$extra -MMD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = CXX \$in"
  echo "rule link"
  echo "  command = clang++-16 $san \$extra \$in -o \$out $libs"
  echo "  description = LINK \$out"
  for name in "${!lib[@]}"; do
    for src in ${lib[$name]}; do
      echo "build $(obj_of "$src"): cxx $src"
      if [ "$src" = "$root/kl-journey/quickjs_module.cpp" ]; then
        echo "  extra = -fsanitize=fuzzer-no-link -DKL_QUICKJS_WASM_FILE=\\\"$quickjs_wasm\\\""
      else
        echo "  extra = -fsanitize=fuzzer-no-link"
      fi
    done
  done
  for t in $targets; do
    objs=""
    for name in ${uses[$t]}; do
      for src in ${lib[$name]}; do objs+=" $(obj_of "$src")"; done
    done
    echo "build obj/$t.o: cxx $root/tests/fuzz/$t.cpp"
    echo "  extra = -fsanitize=fuzzer-no-link"
    echo "build $t: link obj/$t.o$objs"
    echo "  extra = -fsanitize=fuzzer"
    echo "build all_$t: phony $t"
  done
  # Writes the module parts of serialised modules for the deserialiser's corpus.
  engine_objs=""
  for src in ${lib[engine]} ${lib[core]}; do engine_objs+=" $(obj_of "$src")"; done
  echo "build obj/make_cwasm_seeds.o: cxx $root/tests/fuzz/wasm_deserialise_fuzz.cpp"
  echo "  extra = -fsanitize=fuzzer-no-link -DKL_FUZZ_MAKE_SEEDS"
  echo "build make_cwasm_seeds: link obj/make_cwasm_seeds.o$engine_objs"
} >"$ninja_file"
ninja -C "$out" -j "${JOBS:-4}" $targets make_cwasm_seeds

[ -n "$run_for" ] || exit 0
selected="${*:-$targets}"

# Copies the seeds of a target into its corpus (never overwriting).
seed() {
  local corpus="$out/corpus/$1"; shift
  mkdir -p "$corpus"
  for f in "$@"; do [ -f "$f" ] && cp -n "$f" "$corpus"/ 2>/dev/null; done
  return 0
}

# Modules of the WebAssembly test suite, converted once into OUT/wasm-suite.
wasm_suite() {
  local dir="$out/wasm-suite"
  if [ ! -f "$dir/.done" ]; then
    mkdir -p "$dir"
    for wast in "$fixtures"/wasm-spec-tests/*.wast; do
      (cd "$dir" && wast2json "$wast" -o "$(basename "$wast" .wast).json" >/dev/null 2>&1) || true
    done
    touch "$dir/.done"
  fi
  find "$dir" -name '*.wasm' -size -8k
}

failed=""
for t in $selected; do
  corpus="$out/corpus/$t"
  case "$t" in
    spec_fuzz) seed "$t" "$fixtures"/toml-test/valid/*.toml "$root"/tests/fuzz/seeds/*.toml ;;
    mib_fuzz) seed "$t" "$fixtures"/mibs/* ;;
    import_fuzz) seed "$t" "$fixtures"/telegraf/* "$fixtures"/vector/*.yaml "$fixtures"/vector/*/*/*.yaml ;;
    chrome_import_fuzz) seed "$t" "$fixtures"/chrome-recorder/* ;;
    wasm_compile_fuzz) seed "$t" $(wasm_suite) ;;
    journey_tokenize_fuzz) seed "$t" "$root"/tests/fuzz/seeds/journey_check_fuzz/* ;;
    wasm_deserialise_fuzz)
      mkdir -p "$corpus"
      "$out/make_cwasm_seeds" $(wasm_suite | head -400) "$corpus" ;;
  esac
  seed "$t" "$root"/tests/fuzz/seeds/"$t"/*
  mkdir -p "$out/artifacts/$t"
  extra=()
  if [ -f "$root/tests/fuzz/$t.dict" ]; then extra+=(-dict="$root/tests/fuzz/$t.dict"); fi
  # A target's own libFuzzer flags (one line), given last so they win.
  if [ -f "$root/tests/fuzz/$t.flags" ]; then read -ra own <"$root/tests/fuzz/$t.flags"; extra+=("${own[@]}"); fi
  # A target that finds a fault does not stop the others.
  "$out/$t" -max_total_time="$run_for" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/$t/" "${extra[@]}" "$corpus" || failed+=" $t"
done
if [ -n "$failed" ]; then
  echo "faults found by:$failed (inputs in $out/artifacts/)" >&2
  exit 1
fi
