#!/usr/bin/env bash
# Set-up and the two everyday commands.
#   ./setup.sh run              build, make the sample BBS and call Kestrix on it locally
#   ./setup.sh test [--sanitize] build and run every test (--sanitize: address and
#                               undefined-behaviour sanitizers, in build-sanitize/)
#   ./setup.sh deps             only install the packages that are missing
set -euo pipefail
cd "$(dirname "$0")"

packages=(g++ cmake make libgtest-dev libgmock-dev googletest lrzsz socat telnet tmux groff-base man-db)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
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

cmd=${1:-test}
case "$cmd" in
  deps)
    install_missing
    ;;
  test)
    install_missing
    if [ "${2:-}" = "--sanitize" ]; then
      build build-sanitize -- -DKESTRIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
    else
      build build
      ctest --test-dir build --output-on-failure -j"$(nproc)"
    fi
    ;;
  run)
    install_missing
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
    echo "usage: $0 run | test [--sanitize] | deps" >&2
    exit 2
    ;;
esac
