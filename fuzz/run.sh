#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, address and undefined-
# behaviour sanitizers) and runs each for a given time.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS defaults to 60; TARGET is a name such as numtext or fuzz_numtext,
# all targets when none is given. The build goes to build-fuzz/ beside this
# folder (KESTRIX_FUZZ_BUILD_DIR sets another). Each target keeps its growing
# corpus in build-fuzz/corpus/<target>/ and starts from the seeds the project
# generates into build-fuzz/seeds/<target>/; an input that fails is saved
# under build-fuzz/findings/. The exit status is 1 when any target failed.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTRIX_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
[ $# -gt 0 ] && shift

case $seconds in
  '' | *[!0-9]*) echo "usage: fuzz/run.sh [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz/run.sh: clang++ is missing (apt-get install clang libclang-rt-dev)" >&2
  exit 2
fi
# A clang without libFuzzer fails only at the first link, deep in the build.
probe=$(mktemp -d)
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/err"; then
  cat "$probe/err" >&2
  echo "fuzz/run.sh: clang++ cannot link libFuzzer targets (apt-get install libclang-rt-dev)" >&2
  rm -rf "$probe"
  exit 2
fi
rm -rf "$probe"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRIX_FUZZ=ON -DKESTRIX_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz -j"$(nproc)"

bin=$build/bin
targets=
if [ $# -eq 0 ]; then
  for t in "$bin"/fuzz_*; do
    name=$(basename "$t")
    [ "$name" = fuzz_make_seeds ] || targets="$targets $name"
  done
else
  for t in "$@"; do
    case $t in fuzz_*) ;; *) t=fuzz_$t ;; esac
    if [ ! -x "$bin/$t" ]; then
      echo "fuzz/run.sh: no target $t" >&2
      exit 2
    fi
    targets="$targets $t"
  done
fi

rm -rf "$build/seeds"
"$bin/fuzz_make_seeds" "$build/seeds"
mkdir -p "$build/findings"

failed=0
summary=
for t in $targets; do
  corpus=$build/corpus/$t
  log=$build/findings/$t.log
  mkdir -p "$corpus" "$build/seeds/$t"
  echo "== $t: $seconds s"
  status=ok
  # Leaks are checked at the end of each input; a hang counts after 30 s.
  if ! "$bin/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t-" "$corpus" "$build/seeds/$t" >"$log" 2>&1; then
    status=FAILED
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  line=$(printf '%-20s %-7s %12s executions  cov %6s  ft %6s' "$t" "$status" "${runs:-?}" "${cov:-?}" "${ft:-?}")
  echo "$line"
  [ $status = ok ] || tail -n 40 "$log"
  summary="$summary
$line"
done

echo "== summary (logs in $build/findings/)$summary"
exit $failed
