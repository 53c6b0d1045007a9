#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs, in one go, the Debian packages that every stage of
# scripts/test.sh needs (the table in scripts/lib.sh), so that the stages,
# which run side by side, never wait for each other's package lock. Each
# stage still installs what it finds missing when run alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source packaging/maven/natives.sh

packages=()
# shellcheck disable=SC2206 # a word per package
for stage in "${!stage_packages[@]}"; do packages+=(${stage_packages[$stage]}); done
# shellcheck disable=SC2206
for preset in "${!natives_toolchain[@]}"; do packages+=(${natives_toolchain[$preset]}); done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
ensure_packages "${packages[@]}"
echo "packages: the ${#packages[@]} that the stages need are installed"
