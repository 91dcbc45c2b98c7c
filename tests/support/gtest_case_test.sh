#!/bin/sh
# The case runner reports what a case did, not what it printed: a case that
# says it skipped and then fails, fails; a clean skip is CTest's skip (77);
# as root, a skip for want of root fails; a pass passes; a clean exit without
# GoogleTest's summary fails.
#
# gtest_case_test.sh GTEST_CASE
set -eu
runner=${1:?usage: gtest_case_test.sh GTEST_CASE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# fake SUMMARY-LINE STATUS [SKIP REASON]: a program that prints like one case.
cat > "$work/fake" <<'CODE'
#!/bin/sh
[ -n "${3:-}" ] && echo "tests/x.cpp:1: Skipped: $3"
[ -n "$1" ] && echo "$1"
exit "$2"
CODE
chmod +x "$work/fake"

failures=0
expect() {
    want=$1
    shift
    set +e
    "$runner" "$work/fake" "$@" >/dev/null 2>&1
    got=$?
    set -e
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: $* gave $got, expected $want"
        failures=$((failures + 1))
    fi
}
expect 0 '[  PASSED  ] 1 test.' 0
expect 1 '[  FAILED  ] 1 test, listed below:' 1
expect 1 '[  SKIPPED ] 1 test, listed below:' 1 "no display"
expect 1 '[  SKIPPED ] 1 test, listed below:' 77 "no display"
expect 77 '[  SKIPPED ] 1 test, listed below:' 0 "no display"
expect 1 '' 0
if [ "$(id -u)" -eq 0 ]; then
    expect 1 '[  SKIPPED ] 1 test, listed below:' 0 "needs root to create network namespaces"
else
    expect 77 '[  SKIPPED ] 1 test, listed below:' 0 "needs root to create network namespaces"
fi
[ "$failures" -eq 0 ] || exit 1
echo "the case runner passes a pass, skips a clean skip and fails the rest"
