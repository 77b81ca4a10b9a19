#!/bin/sh
# vhid_mount.sh SERVER MOUNT: starts the nptarvik6-vhid SERVER on a fresh folder
# MOUNT and returns once its files are there. The server runs on after this
# script ends; its pid goes to MOUNT.pid and its output to MOUNT.log, which
# vhid_unmount.sh uses to stop it and to judge how it ended.
set -eu
server=$1
mount=$2
pidfile=$mount.pid
log=$mount.log

# A run that was interrupted may have left a server or a mount behind.
sh "$(dirname "$0")/vhid_unmount.sh" "$mount" >/dev/null 2>&1 || true
if awk -v m="$mount" 'BEGIN { gsub(/ /, "\\040", m) } $2 == m { found = 1 } END { exit !found }' \
    /proc/self/mounts; then
  echo "vhid_mount: $mount is still mounted" >&2
  exit 1
fi
rm -rf "$mount"
mkdir -p "$mount"

# Its output goes to the log, never to ours: CTest would wait for the server
# to close our pipes before it ends this test.
"$server" "$mount" </dev/null >"$log" 2>&1 &
pid=$!
echo "$pid" >"$pidfile"

tries=0
while [ ! -e "$mount/setup" ]; do
  state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
  if [ -z "$state" ] || [ "$state" = Z ]; then
    echo "vhid_mount: the server ended before its files were ready:" >&2
    cat "$log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ]; then
    echo "vhid_mount: no files in $mount after 20 s" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "vhid_mount: server $pid serves $mount"
