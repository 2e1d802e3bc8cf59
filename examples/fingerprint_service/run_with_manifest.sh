#!/bin/sh
# Runs the demo service with the device manifest check on: its declared instance registers and
# is found, an undeclared one is refused naming the missing entry.
# Usage: run_with_manifest.sh SERVICE FPCTL MANIFEST
set -eu
service=$1
fpctl=$2
export BINDER_HOST_VINTF_MANIFEST=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/demo-manifest.XXXXXX")
export BINDER_HOST_REGISTRY="$work/registry"
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$service" >"$work/service.log" 2>&1 &
service_pid=$!
"$fpctl" wait >"$work/wait.out" 2>&1 || { cat "$work/service.log" "$work/wait.out"; exit 1; }
grep -qF "serving vendor.velka.hardware.biometrics.fingerprint.IFingerprint/default" \
    "$work/service.log" || { cat "$work/service.log"; exit 1; }

if "$service" --instance undeclared >"$work/refused.log" 2>&1; then
    echo "an undeclared instance registered"; exit 1
fi
grep -qF "<fqname>IFingerprint/undeclared</fqname>" "$work/refused.log" ||
    { cat "$work/refused.log"; exit 1; }
cat "$work/refused.log"
