#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A web application in a servlet container: an embedded Tomcat 11
# (tests/deployments/tomcat: its launcher and the application's servlet,
# built once with Maven on JDK 17) deploys an exploded web application whose
# servlet loads the natives with NativeLoader.load() in the application's
# class loader and calls them (UseNatives), asked over a connector on
# 127.0.0.1. One JVM per JDK with the natives in each application's
# WEB-INF/lib: the first application uses them, a second one beside it is
# refused, the first goes on, and the first undeployed and deployed again
# (a new class loader) is refused, before and after System.gc(); each
# refusal an UnsatisfiedLinkError that names another class loader and says
# to put the libraries in the container's shared folder. One JVM per JDK
# with the natives on the launcher's class path (Tomcat's shared class
# loader, lib/): two applications use them, and a redeployed one too.
# Tomcat 11 needs Java 17: not applicable on 8 and 11.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)

# The natives of this machine's platform (the stage runs on Linux x86-64).
natives=$(deploy_natives linux-x86_64)
build=$deploy_work/build
cp -r "$here/tomcat" "$build"
cp -r "$deploy_app/korvane" "$build/src/main/java/"
progress "tomcat: building the launcher and the servlet"
deploy_mvn "$deploy_logs/maven.log" -f "$build/pom.xml" process-classes || deploy_end

# The launcher's class path: its classes and Tomcat's JARs, never the
# application's classes.
launcher=$deploy_work/launcher
mkdir -p "$launcher/korvane/zindle/deploy"
cp -r "$build/target/classes/korvane/zindle/deploy/tomcat" "$launcher/korvane/zindle/deploy/"
launcher_path=$launcher$(printf ':%s' "$build"/target/lib/*.jar)
# The application: web.xml and its classes, with the natives in
# WEB-INF/lib (own) or without them (shared).
for kind in own shared; do
  webapp=$deploy_work/webapp-$kind
  mkdir -p "$webapp/WEB-INF/classes/korvane/zindle/deploy"
  cp "$here/tomcat/webapp/WEB-INF/web.xml" "$webapp/WEB-INF/"
  cp -r "$build/target/classes/korvane/zindle/deploy/web" "$build"/target/classes/korvane/zindle/deploy/UseNatives*.class \
    "$webapp/WEB-INF/classes/korvane/zindle/deploy/"
done
mkdir -p "$deploy_work/webapp-own/WEB-INF/lib"
cp "$deploy_managed" "$deploy_loader" "$natives" "$deploy_work/webapp-own/WEB-INF/lib/"
shared_path=$launcher_path:$deploy_managed:$deploy_loader:$natives

# tomcat_run NAME JAVA MODE CLASS_PATH: the launcher in MODE; its status.
tomcat_run() {
  local name=$1 java=$2 mode=$3 path=$4 status=0
  mkdir -p "$deploy_work/$name/webapps"
  # The options Tomcat's catalina.sh gives on Java 9 and later (its leak
  # detection on undeploy), and native access for the class path.
  deploy_java "$deploy_logs/$name.log" "$java" --enable-native-access=ALL-UNNAMED \
    --add-opens=java.base/java.lang=ALL-UNNAMED --add-opens=java.base/java.io=ALL-UNNAMED \
    --add-opens=java.base/java.util=ALL-UNNAMED --add-opens=java.base/java.util.concurrent=ALL-UNNAMED \
    --add-opens=java.rmi/sun.rmi.transport=ALL-UNNAMED \
    "-Dkorvane.zindle.natives.extractTo=$deploy_work/natives" -cp "$path" korvane.zindle.deploy.tomcat.Launcher \
    "$mode" "$deploy_work/$name" "$deploy_logs/$name-tomcat.log" "$deploy_work/webapp-$mode" || status=$?
  return "$status"
}

# tomcat_line LOG STEP: what the application answered at that step.
tomcat_line() {
  sed -n "s/^$2: //p" "$1" | head -n 1
}

# tomcat_used NAME LOG STEP: the step used the natives.
tomcat_used() {
  local line
  line=$(tomcat_line "$2" "$3")
  case $line in
    "natives: used, loaded from "*) echo "$1: $3: used the natives" ;;
    *) fail "$1: $3: did not use the natives: ${line:-no answer} (log: $2)" ;;
  esac
}

# tomcat_refused NAME LOG STEP: the step's load was refused as another
# class loader's, with the advice of the shared folder.
tomcat_refused() {
  local line
  line=$(tomcat_line "$2" "$3")
  case $line in
    "refused: "*) ;;
    *) fail "$1: $3: not refused: ${line:-no answer} (log: $2)"; return ;;
  esac
  if ! grep -Eqi 'another class ?loader' <<<"$line"; then
    fail "$1: $3: refused, but not as another class loader's: $line (log: $2)"
  elif ! grep -Fq "put the managed library, the loader and the natives JAR in the container's shared class-loader folder (Tomcat's lib/)" <<<"$line"; then
    fail "$1: $3: refused without the advice of the shared folder: ...${line: -240}"
  elif grep -Fq 'already loaded in another classloader' <<<"$line"; then
    echo "$1: $3: refused as another class loader's, with the advice of the shared folder (the JVM's refusal of the same file, told by the loader)"
  else
    echo "$1: $3: refused as another class loader's, with the advice of the shared folder (the common library's check)"
  fi
}

# tomcat_clean NAME LOG JAVA STATUS: exit 0, no JVM warning and no error
# in Tomcat's own log (LOG's -tomcat.log); its warnings are listed.
tomcat_clean() {
  local complaints tomcat_log=${2%.log}-tomcat.log
  [ "$4" -eq 0 ] || fail "$1: exit $4: $(grep -v '^\s*at ' "$2" | tail -n 5 | tr '\n' ' ') (log: $2)"
  complaints=$(deploy_complaints "$2" "$3")
  [ -z "$complaints" ] || fail "$1: JVM warnings: $(echo "$complaints" | head -n 5 | tr '\n' ' ')"
  ! grep -q '^SEVERE' "$tomcat_log" || fail "$1: Tomcat's errors: $(grep -m3 '^SEVERE' "$tomcat_log" | tr '\n' ' ') (log: $tomcat_log)"
  grep '^WARNING' "$tomcat_log" | sort | uniq -c | sed "s/^ */$1: Tomcat's warning (times): /" || true
}

for major in "${deploy_majors[@]}"; do
  if [ "$major" -lt 17 ]; then
    not_applicable "$major" "Tomcat 11 needs Java 17"
    continue
  fi
  java=$(deploy_jdk "$major")/bin/java
  progress "tomcat: JDK $major"

  name=own-$major
  status=0
  tomcat_run "$name" "$java" own "$launcher_path" || status=$?
  log=$deploy_logs/$name.log
  tomcat_clean "$name" "$log" "$java" "$status"
  tomcat_used "$name" "$log" first
  tomcat_refused "$name" "$log" "second at once"
  tomcat_used "$name" "$log" "first after the second"
  tomcat_refused "$name" "$log" redeployed
  tomcat_refused "$name" "$log" "redeployed after gc"
  grep -m1 '^gc: ' "$log" | sed "s/^/$name: /" || fail "$name: no line of what System.gc() did (log: $log)"

  name=shared-$major
  status=0
  tomcat_run "$name" "$java" shared "$shared_path" || status=$?
  log=$deploy_logs/$name.log
  tomcat_clean "$name" "$log" "$java" "$status"
  for step in first "second at once" redeployed; do
    tomcat_used "$name" "$log" "$step"
  done
  folders=$(sed -n 's/^[a-z ]*: natives: used, loaded from //p' "$log" | sort -u | wc -l)
  [ "$folders" -le 1 ] || fail "$name: the applications used natives from $folders folders (log: $log)"
done
deploy_end
