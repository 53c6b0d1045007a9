# shellcheck shell=dash
# Runs inside the test guest's root file system (busybox sh): the real-JVM
# suite, with the arguments the host wrote into /zindle/suite-args.
set -eu
mkdir -p /zindle/bin
/bin/busybox --install -s /zindle/bin
PATH=/zindle/bin:/usr/bin:/bin
export PATH
# shellcheck disable=SC2046 # one argument a word
set -- $(cat /zindle/suite-args)
started=$(date +%s)
status=0
sh /zindle/jvm/run-suite.sh "$@" || status=$?
echo "zindle-guest: suite took $(($(date +%s) - started)) s"
exit "$status"
