#!/usr/bin/env bash
# Set-up, the two everyday commands and the checks CI runs.
#   ./setup.sh run               build, make the sample BBS and call Kestrix on it locally
#   ./setup.sh test [--sanitize] [--werror]
#                                build and run every test (--sanitize: address and
#                                undefined-behaviour sanitizers, in build-sanitize/;
#                                --werror: a compiler warning fails the build)
#   ./setup.sh lint              the clang-tidy checks of .clang-tidy over every source
#                                and test, from build/compile_commands.json
#   ./setup.sh fuzz [SECONDS]    every fuzz target for SECONDS each (default 20), by fuzz/run.sh
#   ./setup.sh package           the Debian package of the programs, in build/
#   ./setup.sh deps              only install the packages that are missing, for all of these
set -euo pipefail
cd "$(dirname "$0")"

packages=(g++ cmake make libgtest-dev libgmock-dev googletest lrzsz socat telnet tmux groff-base man-db
          dpkg-dev lintian systemd)
lint_packages=(clang-tidy)
# clang with libFuzzer and the sanitizers' run-time.
fuzz_packages=(clang libclang-rt-dev)

usage() {
  echo "usage: $0 run | test [--sanitize] [--werror] | lint | fuzz [SECONDS] | package | deps" >&2
  exit 2
}

# install_missing PACKAGE...
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
  fi
}

# build DIR [TARGET...] [-- CMAKE-OPTIONS...]
build() {
  local dir=$1
  shift
  local targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    targets+=(--target "$1")
    shift
  done
  [ "${1:-}" = "--" ] && shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
}

[ $# -gt 0 ] || usage
cmd=$1
shift
case "$cmd" in
  deps)
    install_missing "${packages[@]}" "${lint_packages[@]}" "${fuzz_packages[@]}"
    ;;
  test)
    install_missing "${packages[@]}"
    sanitize=false
    werror=OFF
    for arg in "$@"; do
      case "$arg" in
        --sanitize) sanitize=true ;;
        --werror) werror=ON ;;
        *) usage ;;
      esac
    done
    dir=build
    if $sanitize; then
      dir=build-sanitize
      build "$dir" -- -DKESTRIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DKESTRIX_WERROR=$werror
      export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
    else
      build "$dir" -- -DKESTRIX_WERROR=$werror
    fi
    status=0
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" || status=$?
    # The soak of a board with eight callers says what it did.
    grep -h '^soak: ' "$dir/Testing/Temporary/LastTest.log" || true
    exit "$status"
    ;;
  lint)
    [ $# -eq 0 ] || usage
    install_missing "${packages[@]}" "${lint_packages[@]}"
    # Configuring is enough: clang-tidy reads the sources as the build would
    # compile them, and every header is in the tree but platform/version.h,
    # which configuring writes.
    cmake -S . -B build >/dev/null
    # Without its colours and its count of the warnings in system headers,
    # none of which it shows; any finding fails the run.
    run-clang-tidy -p build -quiet -j"$(nproc)" -header-filter="^$PWD/" 2>&1 |
      sed -e 's/\x1b\[[0-9;]*m//g' -e '/^[0-9]* warnings\{0,1\} generated\.$/d'
    ;;
  fuzz)
    [ $# -le 1 ] || usage
    install_missing "${packages[@]}" "${fuzz_packages[@]}"
    fuzz/run.sh "${1:-20}"
    ;;
  package)
    [ $# -eq 0 ] || usage
    install_missing "${packages[@]}"
    build build
    (cd build && cpack -G DEB)
    ;;
  run)
    [ $# -eq 0 ] || usage
    install_missing "${packages[@]}"
    build build kestrix tolvex bimodem kestrix-sample
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-sample.XXXXXX")
    build/bin/kestrix-sample "$scratch/bbs"
    echo "Starting Kestrix as a local sysop session (the sample BBS stands for drive C:)."
    cd "$scratch/bbs"
    status=0
    DOS_DRIVE_C="$scratch/bbs" SBBS='C:\SBBS' FOSSIL_PORT0=local \
      BIMODEM_UPLOAD_DIR='C:\FILES\UPLOADS' \
      BIMODEM_LOCAL_DOWNLOAD_DIR='C:\DOWNLOAD' BIMODEM_LOCAL_UPLOAD_DIR='C:\UPLOAD' \
      "$OLDPWD/build/bin/kestrix" || status=$?
    echo
    echo "Kestrix ended with status $status. The sample BBS stays in $scratch/bbs:"
    echo "  downloads in DOWNLOAD/, the upload in FILES/UPLOADS/, the system log in SBBS/SYSTEM.LOG."
    exit "$status"
    ;;
  *)
    usage
    ;;
esac
