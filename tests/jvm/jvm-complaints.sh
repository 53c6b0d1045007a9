# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=sh
# What a JVM prints when something is wrong, for `grep -Ei`: JNI's checks
# ("WARNING in native method", "FATAL ERROR in native method", "WARNING: JNI
# local refs"), the VM's own warnings ("... VM warning: ..."), the launcher's
# ("WARNING: A restricted method ..."), the signal checks of -Xcheck:jni
# ("Warning: SIGHUP handler expected:..."), crashes and uncaught exceptions.
# The letter case differs from one message and one JDK to the next, so the
# match ignores it. Sourced by the scripts that judge a JVM's output, in this
# checkout and inside the foreign JVMs' system images.
jvm_complaints='warning:|warning in native method|fatal error in native method|a fatal error has been detected|exception in thread|handler expected:|handler modified'

# The signals a JVM is started with: every one at its default disposition.
# A JVM that finds one ignored (SIGHUP under nohup, SIGINT and SIGQUIT in a
# background job of a script) installs no handler of its own for it, and
# under -Xcheck:jni JDK 11 then warns on every check ("Warning: SIGHUP handler
# expected:libjvm.so+... found:0x...0001", and its signal tables). Words to
# put before the java command; empty where env cannot reset them (a guest's
# small root without GNU env 8.31 or later).
if env --default-signal true >/dev/null 2>&1; then
  jvm_signals='env --default-signal'
else
  jvm_signals=''
fi

# JDK 8's own System.load prints this line under -Xcheck:jni for every
# library, one with no code and no load hook too (its ClassLoader natives
# leave a call unchecked); JDK 11 and later do not.
jvm_jdk8_load_warning='WARNING in native method: JNI call made without checking exceptions when required to from CallStaticObjectMethod'

# jvm_is_8 JAVA...: the java command (its last word, the launcher) is a
# JDK 8's, told by its rt.jar (JDK 9 and later have none), with no JVM start.
jvm_is_8() {
  for own_java do :; done
  own_bin=$(dirname "$own_java")
  [ -f "$own_bin/../lib/rt.jar" ] || [ -f "$own_bin/../jre/lib/rt.jar" ]
}

# jvm_own_complaint RUNNER_CLASSES EMPTY_LIBRARY JAVA...: prints the
# complaint that a JDK 8 prints when it loads EMPTY_LIBRARY (a library with
# no code and no load hook, by RUNNER_CLASSES' LoadLibraries) under
# -Xcheck:jni, when that is exactly jvm_jdk8_load_warning, the only line a
# check may then take for the JVM's own; nothing on any other JDK, or when
# the JDK 8 prints anything else or fails.
jvm_own_complaint() {
  own_classes=$1 own_library=$2
  shift 2
  jvm_is_8 "$@" || return 0
  # shellcheck disable=SC2086 # the signal reset is a word list
  own_out=$($jvm_signals "$@" -Xcheck:jni -XX:+DisplayVMOutputToStderr -cp "$own_classes" \
    korvane.zindle.testrunner.LoadLibraries "$own_library" 2>&1) || return 0
  own_lines=$(printf '%s\n' "$own_out" | grep -Ei "$jvm_complaints" | sort -u)
  [ "$own_lines" != "$jvm_jdk8_load_warning" ] || printf '%s\n' "$own_lines"
}

# jvm_without_own LINE: the standard input less each line that is exactly
# LINE (none taken when LINE is empty).
jvm_without_own() {
  if [ -n "$1" ]; then grep -Fvx -e "$1" || true; else cat; fi
}
