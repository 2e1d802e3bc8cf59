#!/bin/bash
# The shell completion fpctl prints (fpctl complete bash|zsh|fish), run as the shells run it,
# against the fpctl of this build: every command, every operation after call, session and help,
# options, and file names where a file goes. zsh and fish are checked where installed.
# Usage: test_completion.sh FPCTL_DIR
set -u
PATH="$1:$PATH"
work=$(mktemp -d "${TMPDIR:-/tmp}/fpctl-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "test_completion: $*"
    status=1
}

fpctl complete bash >"$work/fpctl.bash" || fail "fpctl complete bash"
source "$work/fpctl.bash"
complete_line() {
    local line=$1
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _fpctl
    echo "${COMPREPLY[*]}"
}
expect() {
    local got
    got=$(complete_line "$1")
    [[ $got == "$2" ]] || fail "'$1': expected '$2', got '$got'"
}
while IFS='|' read -r line expected; do
    expect "$line" "$expected"
done <<'CASES'
fpctl ses|session
fpctl --ti|--timeout
fpctl session getT|getTokenLen
fpctl session getAuthenticatorI|getAuthenticatorId
fpctl --user 3 call |raw getSensorProps createSession
fpctl help enr|enroll enrollWithContext
fpctl help expect-s|expect-status
fpctl help onSessionC|onSessionClosed
fpctl session --timeout 5 getTokenL|getTokenLen
fpctl dump |
CASES

# Every operation, after its command and after help, completes from its first three letters
# and from its whole name to a set that holds it as it is: no comma or other residue sticks.
holds() {
    [[ " $(complete_line "$1") " == *" $2 "* ]] || fail "'$1' lacks $2"
}
for target in call session; do
    for op in $(fpctl complete line "$target" '' | grep -vx -e raw -e script); do
        [[ $op =~ ^[a-zA-Z]+$ ]] || fail "'$target': odd candidate '$op'"
        for line in "fpctl $target ${op:0:3}" "fpctl $target $op" "fpctl help ${op:0:3}"; do
            holds "$line" "$op"
        done
    done
done
touch "$work/steps.fpctl"
expect "fpctl session script $work/ste" "$work/steps.fpctl"
expect "fpctl trace $work/ste" "$work/steps.fpctl"

if command -v zsh >/dev/null; then
    fpctl complete zsh >"$work/_fpctl" && zsh -n "$work/_fpctl" || fail "zsh: the script does not parse"
fi
if command -v fish >/dev/null; then
    fpctl complete fish >"$work/fpctl.fish" && fish -n "$work/fpctl.fish" ||
        fail "fish: the script does not parse"
fi
exit $status
