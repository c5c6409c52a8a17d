#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build"
demo="$root/build/safestr/safestr-demo"
if [ -x "$demo" ]; then exec "$demo"; fi
echo "run: nothing to run yet"
