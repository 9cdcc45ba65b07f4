#!/bin/sh
# Runs a command on the guest's console as a login shell with job control
# would: in a process group of its own, in the terminal's foreground. A line
# written to /tmp/fg while the command is stopped is the user's `fg`. How the
# command ended goes to /tmp/status, 128 and the number for a signal.
set -m
# The shell would end itself after a job ended by CTRL-C; it stays to tell.
trap : INT
"$@"
status=$?
while [ "$status" -eq 148 ]; do # stopped by SIGTSTP
  read -r line </tmp/fg
  fg >/dev/null
  status=$?
done
echo "$status" >/tmp/status
