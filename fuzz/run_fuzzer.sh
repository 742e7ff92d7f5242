#!/usr/bin/env bash
# run_fuzzer.sh BINARY WORK_DIR SECONDS [SEED_DIR...]
# Copies the seeds into a fresh working corpus and fuzzes for SECONDS.
set -euo pipefail
bin="$1"; work="$2"; seconds="$3"; shift 3
rm -rf "$work"; mkdir -p "$work/corpus" "$work/artifacts"
for seeds in "$@"; do
  if [ -d "$seeds" ]; then cp -r "$seeds/." "$work/corpus/" 2>/dev/null || true; fi
done
# A seed folder copied read-only must stay writable for libFuzzer.
chmod -R u+w "$work"
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus"
