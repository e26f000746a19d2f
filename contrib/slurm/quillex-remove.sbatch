#!/bin/bash
# The removal pass of a quillex-slurm run: the bad files of every shard whose
# check is complete go to "quillex -D" (or -m), which tests each again before
# it removes it. Argument: the run's directory.
exec bash "$1/quillex-cluster" --remove-all "$1"
