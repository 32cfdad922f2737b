#!/usr/bin/env bash
# Formats every C++ file of the repository with .clang-format, in place.
# "format.sh --check" changes nothing and fails when a file would change.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh format
mode=(-i)
[ "${1:-}" = --check ] && mode=(--dry-run --Werror)
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --style=file "${mode[@]}"
