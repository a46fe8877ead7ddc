#!/usr/bin/env bash
# The tool does its work and is then killed by SIGKILL instead of exiting.
source "$(dirname "$0")/lib.sh"
run_real "$@"
kill -KILL $$
