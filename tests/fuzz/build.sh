#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 (ASan + UBSan) into OUT (default
# build-fuzz/) and, with --run SECONDS, runs the named targets (all when none
# is named) one after the other over their corpora, each for SECONDS.
#
#   tests/fuzz/build.sh [OUT] [--run SECONDS [TARGET...]]
#   tests/fuzz/build.sh [OUT] --link-only
#
# The build is a generated Ninja file, so a second call only recompiles what
# changed; JOBS (default 4) caps the parallel compilers, and ccache, when it
# is installed, serves objects compiled before. A corpus lives in
# OUT/corpus/TARGET, seeded from tests/fuzz/seeds/TARGET and the fixtures; a
# crashing input lands in OUT/artifacts/TARGET/, and the script then ends
# with status 1 once every named target has run.
#
# --link-only builds and links every target as the full build does, but
# compiles without optimisation, debug data or instrumentation, and runs
# none: the check that each target still links. It ends with status 77 (a
# skipped test) when clang-16 is not installed.
#
# Each library is an archive of the whole folders its CMake target is built
# from, so a source file added there is compiled and linked here too, and a
# target pulls in only the objects it needs, as with the CMake libraries.
#
# libstdc++ 12 hides <expected> from clang 16's older __cpp_concepts value, so
# the value the library checks for is given explicitly.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
fixtures="${KL_FIXTURES_DIR:-$root/../shared/fixtures}"
out="$root/build-fuzz"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then out="$1"; shift; fi
run_for=""
link_only=""
if [ "${1:-}" = "--run" ]; then run_for="${2:-30}"; shift 2 || shift $#; fi
if [ "${1:-}" = "--link-only" ]; then link_only=1; shift; fi
if ! command -v clang++-16 >/dev/null; then
  echo "clang++-16 is not installed: the fuzz targets are not built" >&2
  [ -n "$link_only" ] && exit 77
  exit 1
fi
mkdir -p "$out"
out="$(cd "$out" && pwd)"

common="-std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L -I$root"
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
# What the compiler adds to each object; a link-only build leaves out the
# optimiser, debug data and instrumentation, which cost most of the time,
# and links as the full build does.
instrument="-O1 -g -fno-omit-frame-pointer $san -fsanitize=fuzzer-no-link"
[ -n "$link_only" ] && instrument="-O0"
libs="$(pkg-config --libs fmt icu-uc libarchive zlib yaml-cpp) -lcrypto"
launcher=""
if command -v ccache >/dev/null; then launcher="ccache"; fi

# The .cpp files directly in the given folders, tests left out.
sources_in() {
  local dir
  for dir in "$@"; do
    find "$root/$dir" -maxdepth 1 -name '*.cpp' ! -name '*_test.cpp'
  done | LC_ALL=C sort
}

# Library sources by name; a target lists the names it links.
declare -A lib
lib[core]="$(sources_in kl-core)"
lib[io]="$(sources_in kl-io)"
lib[spec]="$(sources_in kl-spec)"
lib[vector]="$(sources_in kl-vector)"
lib[mib]="$(sources_in kl-mib)"
lib[merge3]="$(sources_in kl-commands/merge3)"
lib[grammar]="$(sources_in kl-commands/grammar kl-commands/grammar/registry)"
lib[engine]="$(sources_in kl-wasm/engine)"
lib[record]="$(sources_in kl-commands/record)"
lib[api]="$(sources_in kl-commands/api)"
lib[output]="$(sources_in kl-commands/output)"
lib[journey]="$(sources_in kl-journey)"
lib[wasm]="$(sources_in kl-wasm)"
lib[workcopy]="$(sources_in kl-commands/cmds/workcopy)"
lib[tools]="$(sources_in kl-commands/cmds/tools)"
# The executable's own files (its main, the compiled part of {fmt}) stay out.
lib[kelvactl]="$(sources_in kelvactl | grep -v -e '/kelvactl/main\.cpp$' -e '/kelvactl/fmt\.cpp$')"

# The QuickJS-ng module the checker builds in, checked as the main build does.
quickjs_wasm="$root/.deps/npm/quickjs-ng-wasmfile/dist/emscripten-module.wasm"
quickjs_sha256=b56fe5094b8751c47b8c32fb5ed4d75afe2dbb43412d3d983ac5d1156af456da
if [ ! -f "$quickjs_wasm" ] || [ "$(sha256sum "$quickjs_wasm" | cut -d' ' -f1)" != "$quickjs_sha256" ]; then
  echo "the QuickJS-ng module $quickjs_wasm is missing or different: run scripts/setup" >&2
  exit 1
fi

declare -A uses
uses[spec_fuzz]="spec core"
uses[mib_fuzz]="tools mib spec output api record io core"
uses[import_fuzz]="vector spec core"
uses[base_info_fuzz]="workcopy merge3 output api spec record io core"
uses[archive_fuzz]="workcopy merge3 output api spec record io core"
uses[api_answer_fuzz]="api output record io core"
uses[version_fuzz]="spec core"
uses[encode_fuzz]="api output record io core"
uses[default_time_fuzz]="wasm io core"
uses[plugin_answer_fuzz]="tools wasm engine api output record io core"
uses[config_fuzz]="kelvactl api output spec record io core"
uses[merge3_fuzz]="merge3 core"
uses[rebase_fuzz]="workcopy merge3 output api spec record io core"
uses[path_fuzz]="workcopy merge3 output api spec record io core"
uses[selector_fuzz]="core"
uses[duration_fuzz]="core"
uses[diagnostic_fuzz]="core"
uses[cli_fuzz]="grammar core"
uses[wasm_compile_fuzz]="engine core"
uses[wasm_deserialise_fuzz]="engine core"
uses[wasm_code_fuzz]="engine core"
uses[chrome_import_fuzz]="journey spec api output engine record io core"
uses[journey_tokenize_fuzz]="journey spec engine core"
uses[journey_check_fuzz]="journey spec engine core"
targets="spec_fuzz mib_fuzz import_fuzz base_info_fuzz archive_fuzz merge3_fuzz rebase_fuzz path_fuzz selector_fuzz duration_fuzz
  diagnostic_fuzz cli_fuzz wasm_compile_fuzz wasm_code_fuzz wasm_deserialise_fuzz version_fuzz api_answer_fuzz encode_fuzz config_fuzz default_time_fuzz
  journey_tokenize_fuzz journey_check_fuzz plugin_answer_fuzz chrome_import_fuzz"

obj_of() { local rel="${1#"$root"/}"; echo "obj/${rel//\//_}.o"; }

ninja_file="$out/build.ninja"
{
  echo "rule cxx"
  echo "  command = $launcher clang++-16 $common $instrument \$extra -MMD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = CXX \$in"
  echo "rule ar"
  echo "  command = rm -f \$out && ar qcs \$out \$in"
  echo "  description = AR \$out"
  # The archives as one group: their order does not matter.
  echo "rule link"
  echo "  command = clang++-16 $san \$extra \$objs -Wl,--start-group \$archives -Wl,--end-group -o \$out $libs"
  echo "  description = LINK \$out"
  # A file two libraries share is compiled once.
  for src in $(printf '%s\n' "${lib[@]}" | LC_ALL=C sort -u); do
    echo "build $(obj_of "$src"): cxx $src"
    if [ "$src" = "$root/kl-journey/quickjs_module.cpp" ]; then
      echo "  extra = -DKL_QUICKJS_WASM_FILE=\\\"$quickjs_wasm\\\""
    fi
  done
  for name in "${!lib[@]}"; do
    objs=""
    for src in ${lib[$name]}; do objs+=" $(obj_of "$src")"; done
    echo "build lib/lib$name.a: ar$objs"
  done
  for t in $targets; do
    archives=""
    for name in ${uses[$t]}; do archives+=" lib/lib$name.a"; done
    echo "build obj/$t.o: cxx $root/tests/fuzz/$t.cpp"
    echo "build $t: link obj/$t.o |$archives"
    echo "  objs = obj/$t.o"
    echo "  archives =$archives"
    echo "  extra = -fsanitize=fuzzer"
    echo "build all_$t: phony $t"
  done
  # Writes the module parts of serialised modules for the deserialiser's corpus.
  echo "build obj/make_cwasm_seeds.o: cxx $root/tests/fuzz/wasm_deserialise_fuzz.cpp"
  echo "  extra = -DKL_FUZZ_MAKE_SEEDS"
  echo "build make_cwasm_seeds: link obj/make_cwasm_seeds.o | lib/libengine.a lib/libcore.a"
  echo "  objs = obj/make_cwasm_seeds.o"
  echo "  archives = lib/libengine.a lib/libcore.a"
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
