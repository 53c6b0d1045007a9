# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# What the deployment tests share. scripts/test-deployments.sh prepares the
# run (the repository, the JDKs, the managed library's JAR) and exports it in
# ZINDLE_DEPLOY_*; each case (tests/deployments/CASE.sh) sources this file
# and gets:
#   deploy_repo        the file repository of the natives JARs, the loader's
#                      JAR and the managed library (korvane.zindle.test:
#                      zindle-managed), laid out by scripts/maven-repo.sh
#   deploy_version     their version
#   deploy_managed     the managed library's JAR (tests/jvm/fixtures)
#   deploy_loader      the loader's JAR; deploy_natives CLASSIFIER: a natives JAR
#   deploy_app         the sources of the application every case runs
#                      (tests/deployments/app: korvane.zindle.deploy.UseNatives)
#   deploy_majors      the JDKs of the run by major (8 11 17 25 and the newest)
#   deploy_work        a folder of the case's own, removed when it ends
#   deploy_logs        a folder of the case's own for its logs, kept
#                      (build/deployments/logs/CASE)
# and the functions below. A case prints "FAIL: ..." for each fault and
# exits 1 if there was one; a deployment that does not apply to a JDK is
# named with not_applicable, which the test command lists with its reason.

# shellcheck source=scripts/progress.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/progress.sh"
# shellcheck source=tests/jvm/jvm-complaints.sh
source "$(dirname "${BASH_SOURCE[0]}")/../jvm/jvm-complaints.sh"
# The natives' names: natives_module, loader_module.
# shellcheck source=packaging/maven/natives.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../packaging/maven/natives.sh"
# shellcheck source=scripts/central-maven.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/central-maven.sh"

deploy_case=$(basename "$0" .sh)
deploy_repo=$ZINDLE_DEPLOY_REPO
deploy_version=$ZINDLE_DEPLOY_VERSION
deploy_managed=$ZINDLE_DEPLOY_MANAGED
deploy_loader=$ZINDLE_DEPLOY_LOADER
deploy_app=$ZINDLE_DEPLOY_APP
read -r -a deploy_majors <<<"$ZINDLE_DEPLOY_MAJORS"
deploy_work=$(mktemp -d "${TMPDIR:-/tmp}/zindle-deploy-$deploy_case.XXXXXX")
trap 'rm -rf "$deploy_work"' EXIT
deploy_logs=$ZINDLE_DEPLOY_LOGS/$deploy_case
rm -rf "$deploy_logs"
mkdir -p "$deploy_logs"
deploy_failures=0

fail() {
  echo "FAIL: $deploy_case: $*"
  deploy_failures=$((deploy_failures + 1))
}

# not_applicable MAJOR REASON: the case does not run on that JDK, and why.
not_applicable() {
  echo "SKIPPED: $deploy_case: JDK $1: not applicable: $2"
}

# deploy_end: the case's verdict, as its exit status.
deploy_end() {
  if [ "$deploy_failures" -ne 0 ]; then
    echo "$deploy_case: $deploy_failures failed"
    exit 1
  fi
  echo "$deploy_case: passed"
}

# deploy_natives CLASSIFIER: the natives JAR of that platform.
deploy_natives() {
  echo "$deploy_repo/korvane/zindle/zindle-natives/$deploy_version/zindle-natives-$deploy_version-$1.jar"
}

# deploy_jdk MAJOR: the JDK's folder (java.home).
deploy_jdk() {
  local pair
  for pair in $ZINDLE_DEPLOY_JDKS; do
    [ "${pair%%=*}" != "$1" ] || { echo "${pair#*=}"; return; }
  done
  echo "no JDK $1 in this run ($ZINDLE_DEPLOY_JDKS)" >&2
  return 1
}

# deploy_java LOG JAVA ARGS...: runs a JVM as the deployment's user would,
# under -Xcheck:jni, with every signal at its default and a limit that only
# ends a hang; its output (both streams) in LOG. Returns its exit status.
deploy_java() {
  local log=$1 java=$2
  shift 2
  # shellcheck disable=SC2086 # the signal reset is a word list
  $jvm_signals timeout --kill-after=10 180 "$java" -Xcheck:jni -XX:+DisplayVMOutputToStderr "$@" >"$log" 2>&1
}

# deploy_complaints LOG JAVA [EXPECTED]: prints what the JVM complained of in
# LOG: every warning, crash or uncaught exception, less lines matching the
# extended regular expression EXPECTED, and less the one line JDK 8 prints for
# any library it loads under -Xcheck:jni. Nothing when it was clean.
deploy_complaints() {
  local own
  own=$(deploy_own_line "$2")
  grep -Ei "$jvm_complaints" "$1" | jvm_without_own "$own" | { if [ -n "${3:-}" ]; then grep -Ev "$3"; else cat; fi; } || true
}

# deploy_own_line JAVA: JDK 8's own line (jvm_own_complaint), once per JDK.
declare -A deploy_own_lines=()
deploy_own_line() {
  [ -n "${deploy_own_lines[$1]+set}" ] ||
    deploy_own_lines[$1]=$(jvm_own_complaint "$ZINDLE_DEPLOY_RUNNER" "$ZINDLE_DEPLOY_EMPTY_LIBRARY" "$1")
  printf '%s' "${deploy_own_lines[$1]}"
}

# deploy_expect_used NAME LOG JAVA STATUS [EXPECTED]: the run named NAME
# used the natives (status 0, the application's line) and the JVM was clean.
deploy_expect_used() {
  local complaints
  if [ "$4" -ne 0 ] || ! grep -q '^natives: used, loaded from ' "$2"; then
    fail "$1: exit $4: $(grep -v '^\s*at ' "$2" | head -n 8 | tr '\n' ' ')"
    return 1
  fi
  complaints=$(deploy_complaints "$2" "$3" "${5:-}")
  if [ -n "$complaints" ]; then
    fail "$1: JVM warnings: $(echo "$complaints" | head -n 5 | tr '\n' ' ')"
    return 1
  fi
  echo "$1: used the natives ($(grep -m1 '^natives: used' "$2"))"
}

# deploy_mvn LOG ARGS...: Maven (Debian's, on JDK 17) with the deployment
# settings (tests/deployments/settings.xml.in), through central_maven
# (scripts/central-maven.sh): what Debian lacks from Maven Central into
# $(foreign_cache_root)/maven-deployments, every checksum checked, offline
# once a build of the same POM and arguments passed there; the project's
# artifacts from deploy_repo, never from an earlier run's copy. ARGS name
# the POM (-f) and the goals.
deploy_mvn() {
  local log=$1 key status=0
  shift
  # What the build asks for: its arguments and every POM they name.
  key=$(for arg in "$@"; do
      echo "$arg"
      [ ! -f "$arg" ] || cat "$arg"
    done | sed "s|$deploy_work|WORK|g" | sha256sum | cut -c1-16)
  central_maven_dir=maven-deployments central_maven_zindle=file://$deploy_repo \
    central_maven_settings=$(dirname "${BASH_SOURCE[0]}")/settings.xml.in \
    central_maven "$deploy_case-$key" "$log" -Dzindle.version="$deploy_version" "$@" 2>"$log.why" || status=$?
  [ "$status" -eq 0 ] || fail "Maven (log: $log): $(tr '\n' ' ' <"$log.why")"
  return "$status"
}

# deploy_mvn_debian LOG ARGS...: Maven (Debian's, on JDK 17) offline, with
# Debian's packaged Maven repository for every plugin and library
# (packaging/maven/settings.xml.in) and a local repository of the case's
# own; the project's artifacts from deploy_repo (the POM names it as
# zindle.repository). For builds whose plugins Debian packages.
deploy_mvn_debian() {
  local log=$1 status=0
  shift
  sed -e "s|@LOCAL_REPOSITORY@|$deploy_work/m2|" -e "s/@REPOSITORY_ID@/zindle/" \
    "$(dirname "${BASH_SOURCE[0]}")/../../packaging/maven/settings.xml.in" >"$deploy_work/debian-settings.xml"
  JAVA_HOME=/usr/lib/jvm/java-17-openjdk-amd64 timeout --kill-after=10 600 mvn -B -Dstyle.color=never -o \
    -Daether.offline.protocols=file -s "$deploy_work/debian-settings.xml" -Dzindle.repository="file://$deploy_repo" \
    -Dzindle.version="$deploy_version" "$@" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] ||
    fail "Maven (log: $log): $(grep '^\[ERROR\]' "$log" | grep -v '^\[ERROR\] *$' | head -n 3 | tr '\n' ' ')"
  return "$status"
}
