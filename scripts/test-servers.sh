#!/usr/bin/env bash
# Runs a command with the test account in place. Each test starts its own
# servers on loopback with private configurations (see tests/e2e); this only
# makes sure the shared account they log in as exists.
set -eu
user=morvatest
if [ "$(id -u)" -eq 0 ] && ! id "$user" >/dev/null 2>&1; then
  useradd -m -s /bin/bash "$user"
  echo "$user:morva-test-pw" | chpasswd
fi
exec "$@"
