#!/bin/bash
# The bash completion of fpctl against the fpctl of this build: command words, options, and
# the operation names it reads from fpctl --help. Usage: test_completion.sh COMPLETION FPCTL_DIR
set -u
source "$1"
PATH="$2:$PATH"
status=0
complete_line() {
    local line=$1
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _fpctl
    echo "${COMPREPLY[*]}"
}
while IFS='|' read -r line expected; do
    got=$(complete_line "$line")
    if [[ $got != "$expected" ]]; then
        echo "'$line': expected '$expected', got '$got'"
        status=1
    fi
done <<'CASES'
fpctl ses|session
fpctl --ti|--timeout
fpctl session getT|getTokenLen
fpctl --user 3 call |raw getSensorProps createSession
fpctl help enr|enroll enrollWithContext
fpctl session script |
CASES
exit $status
