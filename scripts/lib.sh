# Shell functions that scripts/build and scripts/demo share (sourced, from the
# repository root).

# configure DIR [CMAKE ARGS...]: configures DIR for Ninja (RelWithDebInfo
# unless the arguments say otherwise); only its errors show.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# build DIR [TARGET...]: builds the targets (everything without any) on every
# core. On a terminal Ninja shows its one progress line, and only when there
# is something to build; elsewhere it prints only what fails.
build() {
  local dir=$1 target plan
  shift
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  if [[ -t 1 ]]; then
    # A dry run of build.ninja itself always finds work: the check of globbed
    # directories that CMake adds is never up to date, and a dry run stops
    # there. The manifest was configured just before, so the dry run reads it
    # through a manifest that includes it and that no rule remakes.
    plan=$(cmake --build "$dir" "${targets[@]}" -- -f /dev/stdin -n <<<'include build.ninja' 2>/dev/null) || plan=
    [[ $plan == 'ninja: no work to do.' ]] && return 0
    cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
  else
    cmake --build "$dir" -j"$(nproc)" "${targets[@]}" -- --quiet | { grep -v '^ninja: no work to do\.$' || true; }
  fi
}
