#!/bin/sh
# vhid_unmount.sh MOUNT: unmounts the folder vhid_mount.sh mounted and waits
# until its server has exited. Fails when the server had to be killed, when
# the folder stays mounted, or when the server's log shows a sanitizer report.
set -u
mount=$1
pidfile=$mount.pid
log=$mount.log
status=0

mounted() {
  awk -v m="$mount" 'BEGIN { gsub(/ /, "\\040", m) } $2 == m { found = 1 } END { exit !found }' \
    /proc/self/mounts
}

# Nobody reaps the server once the shell that started it is gone, so a zombie
# counts as exited; the name check keeps a reused pid from being taken for it.
server_running() {
  [ -n "$pid" ] || return 1
  state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ] &&
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = nptarvik6-vhid ]
}

# wait_for_exit TENTHS: true once the server has gone within that time.
wait_for_exit() {
  tries=0
  while server_running; do
    tries=$((tries + 1))
    [ "$tries" -gt "$1" ] && return 1
    sleep 0.1
  done
  return 0
}

pid=$(cat "$pidfile" 2>/dev/null || true)

if mounted; then
  if ! fusermount3 -u "$mount" 2>/dev/null && ! umount "$mount" 2>/dev/null; then
    # Something still holds a file open there.
    echo "vhid_unmount: $mount is busy; detaching it" >&2
    fusermount3 -u -z "$mount" 2>/dev/null || umount -l "$mount"
    status=1
  fi
fi

if ! wait_for_exit 100; then
  echo "vhid_unmount: server $pid still runs 10 s after the unmount; stopping it" >&2
  kill -TERM "$pid" 2>/dev/null
  if ! wait_for_exit 50; then
    kill -KILL "$pid" 2>/dev/null
    wait_for_exit 50
  fi
  status=1
fi

if mounted; then
  fusermount3 -u -z "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null
  echo "vhid_unmount: $mount was left mounted" >&2
  status=1
fi

if [ -f "$log" ] && grep -q "Sanitizer" "$log"; then
  cat "$log" >&2
  status=1
fi
rm -f "$pidfile"
exit "$status"
