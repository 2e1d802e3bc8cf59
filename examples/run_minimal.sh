#!/bin/sh
# Runs the minimal service and client in a registry of their own: the client's operations and
# callbacks, then its death notice when the service is killed. Usage: run_minimal.sh SERVICE CLIENT
set -eu
service=$1
client=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/minimal-pair.XXXXXX")
export BINDER_HOST_REGISTRY="$work/registry"
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$service" >"$work/service.log" 2>&1 &
service_pid=$!
"$client" >"$work/client.out"
for line in "getSensorProps: Status(0, EX_NONE)" "callback: onChallengeGenerated" \
        "callback: onEnrollmentsEnumerated" "callback: onSessionClosed"; do
    grep -qF "$line" "$work/client.out" || { cat "$work/client.out"; echo "missing: $line"; exit 1; }
done

"$client" --until-death >"$work/death.out" &
client_pid=$!
while ! grep -q "waiting for the service to die" "$work/death.out"; do
    kill -0 "$client_pid" 2>/dev/null || { cat "$work/death.out"; exit 1; }
    sleep 0.05
done
kill -9 "$service_pid"
service_pid=""
wait "$client_pid"
grep -qF "death notice: the service died" "$work/death.out" || { cat "$work/death.out"; exit 1; }
cat "$work/client.out" "$work/death.out"
