#!/usr/bin/env bash
# Builds the project and runs the whole test suite.
#   scripts/test.sh                  plain build in build/
#   PC_SANITIZE=address scripts/test.sh   ASan+UBSan build in build-asan/
#   PC_SANITIZE=thread  scripts/test.sh   TSan build in build-tsan/
#   PC_BUILD_TYPE=Release scripts/test.sh  Release build in build-release/
#                                    (any CMake build type; lower case dir)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

san="${PC_SANITIZE:-}"
case "$san" in
  "") dir=build ;;
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "PC_SANITIZE must be empty, address or thread" >&2; exit 2 ;;
esac
type_args=()
if [ -n "${PC_BUILD_TYPE:-}" ]; then
  case "$PC_BUILD_TYPE" in
    Debug|Release|RelWithDebInfo|MinSizeRel) ;;
    *) echo "PC_BUILD_TYPE must be Debug, Release, RelWithDebInfo or MinSizeRel" >&2; exit 2 ;;
  esac
  if [ -z "$san" ]; then
    dir="build-$(echo "$PC_BUILD_TYPE" | tr '[:upper:]' '[:lower:]')"
  fi
  type_args=(-DCMAKE_BUILD_TYPE="$PC_BUILD_TYPE")
fi
jobs="${PC_JOBS:-$(nproc)}"

cmake -S . -B "$dir" -G Ninja -DPC_SANITIZE="$san" "${type_args[@]}" ${PC_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure ${PC_CTEST_ARGS:-}
