#!/bin/bash
# One shard of a quillex-slurm run, as one task of its job array: the task's
# index is the shard's number. Argument: the run's directory. The attempt's
# report, screen output and status file go there.
exec bash "$1/quillex-cluster" --task "$1" "$SLURM_ARRAY_TASK_ID" check
