#!/usr/bin/env bash
# bench/corpus.sh [--pass header|full] [--host HOST [--user ADDRESS]] - rate the public SpamAssassin corpus
# (fetched by scripts/fetch-corpus into a cache outside the repository) and print
# the share of ham and of spam that ends in band orange or red.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tool=$top/build/bench/rate_messages
[ -x "$tool" ] || { echo "build first: make build" >&2; exit 2; }
corpus=$("$top/scripts/fetch-corpus" | tail -n 1)
for class in ham spam; do
  out=$(mktemp)
  "$tool" --jsonl "$@" "$corpus/$class" >"$out"
  total=$(grep -c '^{' "$out" || true)
  high=$(grep -cE '"risk_band":"(orange|red)"' "$out" || true)
  echo "$class: $high of $total at orange or red ($(awk -v h="$high" -v t="$total" 'BEGIN { printf "%.1f", t ? 100 * h / t : 0 }') %)"
  tail -n 1 "$out"
  rm -f "$out"
done
