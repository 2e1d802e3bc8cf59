#!/bin/sh
# Runs fingerprint-conformance against the demo service in a registry of their own, and checks
# that the service is still there after it. Usage: conformance_demo.sh SERVICE CONFORMANCE
set -u
service=$1
conformance=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/conformance-demo.XXXXXX")
export BINDER_HOST_REGISTRY="$work/registry"
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$service" >"$work/service.log" 2>&1 &
service_pid=$!
"$conformance" --gtest_list_tests >"$work/list.out" || { cat "$work/list.out"; exit 1; }
grep -q "ServiceSurvivesMalformedTransactionsOnEveryCode" "$work/list.out" || {
    cat "$work/list.out"; echo "the list lacks a case"; exit 1; }
"$conformance"
status=$?
if ! kill -0 "$service_pid" 2>/dev/null; then
    cat "$work/service.log"
    echo "the demo service did not outlive the suite"
    exit 1
fi
exit $status
