#!/bin/sh
# mypy --strict on the built package and the example: PYTHON PACKAGE EXAMPLE.
# Exit 77 (skipped) where mypy is not installed.
python=$1; shift
"$python" -m mypy --version >/dev/null 2>&1 || { echo "mypy not installed (Debian: python3-mypy)"; exit 77; }
cache=$(mktemp -d) || exit 1
trap 'rm -rf "$cache"' EXIT
"$python" -m mypy --strict --cache-dir "$cache" "$@"
