#!/bin/sh
# scripts/install-bridge in a throw-away HOME: the host and its three
# manifests land where Chromium, Chrome and Firefox look, the installed host
# answers our extension, and --uninstall leaves nothing behind.
set -eu
source_dir=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

HOME=$home "$source_dir/scripts/install-bridge" --virtual >/dev/null
host=$home/.local/lib/nptarvik6/nptarvik6-bridge-virtual
[ -x "$host" ] || fail "no host at $host"
for manifest in "$home/.config/chromium/NativeMessagingHosts/nptarvik6_bridge.json" \
                "$home/.config/google-chrome/NativeMessagingHosts/nptarvik6_bridge.json" \
                "$home/.mozilla/native-messaging-hosts/nptarvik6_bridge.json"; do
  /usr/bin/python3 - "$manifest" "$host" <<'PY' || fail "bad manifest $manifest"
import json, sys
manifest = json.load(open(sys.argv[1]))
assert manifest["name"] == "nptarvik6_bridge" and manifest["type"] == "stdio", manifest
assert manifest["path"] == sys.argv[2], manifest
callers = manifest.get("allowed_origins") or manifest.get("allowed_extensions")
assert callers in (["chrome-extension://onpnkfaahhkfllcgoehfklgdacneglkc/"],
                   ["nptarvik6-bridge@nptarvik6.invalid"]), manifest
PY
done
/usr/bin/python3 "$source_dir/tests/bridge/host_process_test.py" "$host" >/dev/null ||
  fail "the installed host does not serve the extension"

HOME=$home "$source_dir/scripts/install-bridge" --uninstall >/dev/null
left=$(find "$home" -name 'nptarvik6*')
[ -z "$left" ] || fail "left behind: $left"
echo "passed: install-bridge"
