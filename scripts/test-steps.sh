# Steps and checks of the scripts that test the package in a fresh root; sourced by them after
# they set name (the prefix of every line) and, if they like, step_width (of the step names).
# failures counts the checks that failed.

started=$(date +%s.%N)
step_started=$started
failures=0
: "${step_width:=44}"

minus() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a - b }'
}
# The time since the last step, under the name of the step that ends now.
step() {
    local now
    now=$(date +%s.%N)
    printf "%s: %-${step_width}s %6.1f s\n" "$name" "$1" "$(minus "$now" "$step_started")" >&2
    step_started=$now
}
check() {
    local what="$1"
    shift
    if "$@"; then
        echo "$name: ok: $what" >&2
    else
        echo "$name: FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}
# Whether the first value is the expected second; says what it is when not.
same() {
    [ "$1" = "$2" ] || { echo "$name: '$1', expected '$2'" >&2; return 1; }
}
