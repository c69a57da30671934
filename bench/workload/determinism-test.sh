#!/usr/bin/env bash
# The workload must be the same bytes for the same seed, and differ for another seed or --next.
set -euo pipefail
gen=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/tavra-workload-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT

"$gen" "$dir/a" 4M > /dev/null
"$gen" "$dir/b" 4M --seed 1 > /dev/null
diff -r "$dir/a" "$dir/b"
"$gen" "$dir/c" 4M --seed 2 > /dev/null
if diff -rq "$dir/a" "$dir/c" > /dev/null; then echo "seed 2 gave the same bytes" >&2; exit 1; fi
"$gen" "$dir/n" 4M --next > /dev/null
changed=$(diff -rq "$dir/a" "$dir/n" | wc -l || true)
total=$(find "$dir/a" -type f | wc -l)
# Some files differ, most stay as they were.
[ "$changed" -gt 0 ] && [ "$changed" -lt $((total / 4)) ]
# A folder that is not empty is refused.
if "$gen" "$dir/a" 4M 2> /dev/null; then echo "wrote into a full folder" >&2; exit 1; fi
