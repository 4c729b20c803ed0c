#!/usr/bin/env bash
# Runs a test in a network namespace of its own when the machine allows it,
# so that the server's fixed port 7000 is private to that run; otherwise runs
# it directly (CTest's port7000 lock still keeps such tests from overlapping).
#   isolated.sh COMMAND [ARGUMENT...]
. "$(dirname "$0")/../scripts/shell-lib.sh"
private_network_prefix
exec "${private_network[@]}" "$@"
