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
