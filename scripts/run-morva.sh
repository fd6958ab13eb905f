#!/usr/bin/env bash
# Starts morva.exe under Wine with the given command line. Uses the caller's
# display, or an Xvfb of its own when there is none.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$top/build/win32
export MORVA_BINARY_DIR=$bin
export WINEPREFIX="$bin/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${DISPLAY:-}" ]; then
  n=80
  while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xpid=$!
  trap 'kill $xpid 2>/dev/null' EXIT
  export DISPLAY=":$n"
  sleep 0.5
  echo "run: no display given, using Xvfb on $DISPLAY"
fi
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
wine "$bin/morva.exe" "$@"
rc=$?
echo "morva.exe exited with code $rc"
exit $rc
