#!/bin/sh
# check-alerts.sh RULES TESTS: promtool's checker over the alert rules, then the rule tests
# (which name the rules file relative to their own folder). Exit 77 (skipped) without promtool.
set -e
if ! command -v promtool >/dev/null 2>&1; then
    echo "promtool not found (Debian package prometheus): alert rules not checked"
    exit 77
fi
promtool check rules "$1"
cd "$(dirname "$2")"
promtool test rules "$(basename "$2")"
