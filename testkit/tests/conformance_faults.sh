#!/bin/sh
# fingerprint-conformance against a service process with planted faults: each run fails, says
# what failed, and ends; the same service without a fault passes.
# Usage: conformance_faults.sh CONTRACT_SERVICE CONFORMANCE
set -u
service=$1
conformance=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/conformance-faults.XXXXXX")
export BINDER_HOST_REGISTRY="$work/registry"
name=vendor.velka.hardware.biometrics.fingerprint.IFingerprint/contract
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
failed=0

# run FAULT EXPECTED_STATUS TEXT [conformance arguments]: TEXT must be in the output.
run() {
    fault=$1 expected=$2 text=$3
    shift 3
    "$service" --fault "$fault" "$name" 2>"$work/service-$fault.log" &
    pid=$!
    pids="$pids $pid"
    "$conformance" --service "$name" "$@" >"$work/$fault.out" 2>&1
    status=$?
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ "$status" -ne "$expected" ] || ! grep -qF -- "$text" "$work/$fault.out"; then
        cat "$work/$fault.out"
        echo "fault $fault: exit status $status (expected $expected), wanted: $text"
        failed=1
    fi
}

run none 0 "[  PASSED  ] 28 tests."
run hang 1 "ISession::getTokenLen did not return within 300 ms" --timeout 300 \
    --gtest_filter='*Vendor*'
run crash-when-client-dies 1 "after a client that dies during " \
    --gtest_filter='*ClientThatDies*'
run falsely-unsupported 1 "getFpOldData answered EX_UNSUPPORTED_OPERATION but is not listed" \
    --gtest_filter='*Vendor*:*Unsupported*'
run none 1 "getTokenLen is listed as unsupported but answered" --unsupported getTokenLen
run none 2 "'enrol' is no operation of ISession" --unsupported enrol
# No service at all: every case fails at once, without waiting for it again.
"$conformance" --service nothing/here --wait 200 --gtest_filter='*Version*:*Hash*' >"$work/missing.out" 2>&1
if [ $? -ne 1 ] || ! grep -qF "no service nothing/here" "$work/missing.out"; then
    cat "$work/missing.out"
    echo "a missing service was not reported"
    failed=1
fi
exit $failed
