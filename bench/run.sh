#!/usr/bin/env bash
# Builds a Release tree and runs the benchmarks, printing for each the
# project's figure, the baseline's figure and their ratio.
#   bench/run.sh [NAME...]   NAME: idle nodes latency output log startup transfer telnet
#                            (all of them when none is named)
# BENCH_BUILD_DIR sets the build folder (default: build-bench/ here). The
# scratch trees go to its bench-scratch/ (BENCH_SCRATCH_DIR moves them)
# and are removed at the end. BENCH_WRAP runs every door under a tracer or
# profiler, e.g. BENCH_WRAP="/usr/bin/strace -c -o /tmp/door.txt"; the
# figures then include it. A whole run takes two to three minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}

for tool in sz rz; do
  command -v "$tool" >/dev/null || { echo "$0: $tool (lrzsz) is missing; ./setup.sh deps installs it" >&2; exit 1; }
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=OFF &&
       cmake --build "$build" -j"$(nproc)" --target kestrix-bench; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "$0: the build failed" >&2
  exit 1
fi

echo "nproc: $(nproc)   $(uname -srm)   load average: $(cut -d" " -f1-3 /proc/loadavg)"
"$build/bin/kestrix-bench" "$@"
