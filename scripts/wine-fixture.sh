#!/usr/bin/env bash
# start|stop BINARY_DIR: the shared environment of the Wine tests.
# start: an Xvfb display of our own, a private win32 prefix, and a persistent
# wineserver so that each test starts fast. stop: ends both.
set -u
cmd=$1
bin=$2
export WINEPREFIX="$bin/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

stop() {
  wineserver -k 2>/dev/null || true
  if [ -f "$bin/xvfb.pid" ]; then
    kill "$(cat "$bin/xvfb.pid")" 2>/dev/null || true
    rm -f "$bin/xvfb.pid"
  fi
  rm -f "$bin/wine-display"
}

case $cmd in
start)
  stop
  # First free display number from 90 up.
  n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -nolisten tcp -screen 0 1280x1024x24 >"$bin/xvfb.log" 2>&1 &
  echo $! >"$bin/xvfb.pid"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  echo ":$n" >"$bin/wine-display"
  export DISPLAY=":$n"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >"$bin/wineboot.log" 2>&1
    wineserver -w
  fi
  # Serial ports: COM1 is kept off the machine's own /dev/ttyS0 (its link
  # never exists); COM11 to COM14 lead to links in $bin/serial that the serial
  # tests point at pseudo-terminals of their own. The mapping is read when the
  # server starts.
  mkdir -p "$bin/serial"
  if ! grep -q "serial/com14" "$WINEPREFIX/system.reg" 2>/dev/null; then
    for n in 1 11 12 13 14; do
      wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$bin/serial/com$n" /f \
        >/dev/null 2>&1 </dev/null
    done
    wineserver -w
  fi
  # Keep one server alive for the whole run; it exits when killed by stop.
  setsid wineserver -p >/dev/null 2>&1 </dev/null &
  sleep 0.2
  # Start Wine's own services now, detached from any caller's pipes: they
  # would otherwise inherit the first test's output and keep CTest waiting.
  wineboot >/dev/null 2>&1 </dev/null
  ;;
stop)
  stop
  ;;
esac
exit 0
