#!/bin/bash
# The totals of a quillex-slurm run, written whole to totals.json in the run's
# directory once every task has ended, however it ended. Arguments: the run's
# directory, 1 when a bad file makes the status 2 (-x), else 0. The job ends
# with the status that quillex-cluster would.
status=0
bash "$1/quillex-cluster" --merge "$1" '[]' "$2" >"$1/totals.json.tmp" || status=$?
mv -f -- "$1/totals.json.tmp" "$1/totals.json"
exit "$status"
