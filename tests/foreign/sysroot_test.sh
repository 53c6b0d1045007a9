#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The foreign sysroots' fetching (sysroot.sh) against a small archive made
# here, reached through apt's copy: method, over HTTP from a server of the
# test's own on 127.0.0.1, and an unreachable one (127.0.0.1, a closed
# port): no other network is used. Each case says what the
# caller is promised when foreign_sysroot / foreign_packages returns: a
# failure is non-zero with a line naming what could not be fetched, and
# leaves no marker; a success has every package unpacked and its version in
# the marker; a cached package is used only if it matches the index.
# Exit 77: no apt-get, dpkg-deb or flock here.
set -uo pipefail
for tool in apt-get dpkg-deb flock sha256sum python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each case updates the lists itself, also when the test command's run that
# started this test has named itself (an update once per run).
unset ZINDLE_TEST_RUN
export ZINDLE_CACHE=$work/cache FOREIGN_FETCH_TRIES=2 FOREIGN_FETCH_PAUSE=0 FOREIGN_APT_SOURCES=$work/sources.list
# shellcheck source=tests/foreign/sysroot.sh
source "$here/sysroot.sh"
arch=s390x
repo=$work/repo
failures=0
out=$work/out

# publish NAME VERSION [DEPENDS]: a package with one file, usr/share/NAME
# holding its version, added to the archive's index.
publish() {
  local name=$1 version=$2 depends=${3:-} pkg=$work/pkg deb
  rm -rf "$pkg"
  mkdir -p "$pkg/DEBIAN" "$pkg/usr/share" "$repo"
  echo "$version" >"$pkg/usr/share/$name"
  printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: test <t@example.org>\nDescription: t\n%s' \
    "$name" "$version" "$arch" "${depends:+Depends: $depends
}" >"$pkg/DEBIAN/control"
  deb=${name}_${version}_$arch.deb
  dpkg-deb -Zgzip --build "$pkg" "$repo/$deb" >/dev/null
  index
}

# index: the archive's Packages and Release, from its .debs (a .deb whose
# name starts with "gone-" is listed as the plain name, its file missing).
index() {
  local deb listed
  : >"$repo/Packages"
  for deb in "$repo"/*.deb; do
    listed=$(basename "$deb")
    listed=${listed#gone-}
    { dpkg-deb -f "$deb"
      printf 'Filename: ./%s\nSize: %s\nSHA256: %s\n\n' "$listed" "$(stat -c %s "$deb")" \
        "$(sha256sum <"$deb" | cut -d' ' -f1)"; } >>"$repo/Packages"
  done
  printf 'Date: %s\nSHA256:\n %s %s Packages\n' "$(LC_ALL=C date -u -R)" \
    "$(sha256sum <"$repo/Packages" | cut -d' ' -f1)" "$(stat -c %s "$repo/Packages")" >"$repo/Release"
}

# check NAME CONDITION...: CONDITION (a command) holds, or the case fails.
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
  else
    echo "FAIL $name: not: $*"
    echo "     output: $(tr '\n' '|' <"$out")"
    failures=$((failures + 1))
  fi
}

# run FUNCTION DIR NAME...: FUNCTION (foreign_sysroot or foreign_packages)
# for the test architecture, its output in $out, its status in $rc.
run() {
  foreign_updated=()
  "$1" "$arch" "$2" "${@:3}" >"$out" 2>&1
  rc=$?
}
said() { grep -qF -- "$1" "$out"; }
failed_with() { [ "$rc" -ne 0 ] && said "foreign packages: failed: $1"; }
no_marker() { [ ! -e "$1/.request" ]; }
holds() { [ "$(cat "$1/usr/share/$2" 2>/dev/null)" = "$3" ]; }
marked() { grep -qx "$2 $3 $arch" "$1/.request"; }

publish zt-lib 1.0
publish zt-app 1.0 "zt-lib (>= 1.0)"

# Failures before anything is downloaded.
echo "deb [trusted=yes] http://127.0.0.1:1/ ./" >"$FOREIGN_APT_SOURCES"
run foreign_sysroot "$work/r0" zt-app
check "unreachable archive: the lists' update fails" failed_with "$arch: the package lists could not be fetched (tried 2 times)"
check "unreachable archive: no marker" no_marker "$work/r0"
echo "deb [trusted=yes] copy:$repo ./" >"$FOREIGN_APT_SOURCES"
for request in "foreign_sysroot zt-app zt-nothing" "foreign_packages zt-nothing" "foreign_packages zt-nothing+"; do
  # shellcheck disable=SC2086
  run ${request%% *} "$work/r0" ${request#* }
  check "a package the archive does not have: ${request}" failed_with "$arch: cannot"
  check "a package the archive does not have: no marker" no_marker "$work/r0"
done

# A first preparation downloads, a second one reuses the cache and the tree.
run foreign_sysroot "$work/r1" zt-app
check "first preparation succeeds" [ "$rc" -eq 0 ]
check "first preparation: both packages downloaded" said "$arch: zt-app 1.0; 2 packages: 2 downloaded"
check "first preparation: dependency unpacked" holds "$work/r1" zt-lib 1.0
check "first preparation: marker has the versions" marked "$work/r1" zt-lib 1.0
run foreign_sysroot "$work/r1" zt-app
check "second preparation: nothing downloaded" said "2 packages: 0 downloaded (0 MB), 2 from the cache"
check "second preparation: tree kept" said "$work/r1 unchanged"
run foreign_packages "$work/r2" zt-app+
check "a metapackage's dependencies alone, from the cache" said "$arch: zt-lib 1.0; 1 packages: 0 downloaded"
check "a metapackage's dependencies alone: unpacked" holds "$work/r2" zt-lib 1.0
check "a metapackage's dependencies alone: not the package" [ ! -e "$work/r2/usr/share/zt-app" ]

# A new version in the archive is noticed: downloaded and unpacked.
publish zt-lib 1.1
run foreign_sysroot "$work/r1" zt-app
check "an update: only the new version downloaded" said "2 packages: 1 downloaded"
check "an update: unpacked" holds "$work/r1" zt-lib 1.1
check "an update: in the marker" marked "$work/r1" zt-lib 1.1

# A cached package that differs from the index is fetched again.
deb=$ZINDLE_CACHE/debian/$arch/archives/zt-lib_1.1_$arch.deb
size=$(stat -c %s "$deb")
head -c "$size" /dev/zero >"$deb"
run foreign_sysroot "$work/r3" zt-app
check "a damaged cached package: fetched again" said "2 packages: 1 downloaded"
check "a damaged cached package: the good one unpacked" holds "$work/r3" zt-lib 1.1

# A package the index lists that cannot be downloaded, or that arrives
# altered: nothing unpacked from the rest, no marker.
publish zt-lib 1.2
mv "$repo/zt-lib_1.2_$arch.deb" "$repo/gone-zt-lib_1.2_$arch.deb"
index
mv "$repo/gone-zt-lib_1.2_$arch.deb" "$work/kept.deb"
run foreign_sysroot "$work/r4" zt-app
check "a package missing from the archive: fails" failed_with "$arch: could not download zt-lib=1.2 (tried 2 times)"
check "a package missing from the archive: nothing unpacked" [ ! -e "$work/r4" ]
head -c "$(stat -c %s "$work/kept.deb")" /dev/zero >"$repo/zt-lib_1.2_$arch.deb"
run foreign_sysroot "$work/r4" zt-app
check "a package altered in the archive: fails" failed_with "$arch: could not download zt-lib=1.2"
check "a package altered in the archive: nothing unpacked" [ ! -e "$work/r4" ]
mv "$work/kept.deb" "$repo/zt-lib_1.2_$arch.deb"

# Served over HTTP: a 404 cannot heal and fails at once, a 503 is tried
# again; each failure says where the files go and how to point apt elsewhere.
# The server (127.0.0.1 only) serves the archive under /ok/ and answers 503
# under /busy/; it counts the requests it gets.
cat >"$work/serve.py" <<'PY'
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(sys.argv[2], "a") as log:
            log.write(self.path + "\n")
        if self.path.startswith("/busy/"):
            self.send_error(503)
        elif self.path.startswith("/ok/"):
            self.path = self.path[3:]
            super().do_GET()
        else:
            self.send_error(404)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/serve.py" "$repo" "$work/requests" >"$work/port" 2>/dev/null &
server=$!
for ((i = 0; i < 50; i++)); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
requests() { grep -c "$1" "$work/requests" 2>/dev/null || true; }
echo "deb [trusted=yes] http://127.0.0.1:$port/ok/ ./" >"$FOREIGN_APT_SOURCES"
mv "$repo/zt-lib_1.2_$arch.deb" "$work/kept.deb"
rm -f "$ZINDLE_CACHE/debian/$arch/archives/zt-lib_1.2_"*
: >"$work/requests"
run foreign_sysroot "$work/h1" zt-app
check "HTTP 404 for a package: fails at once" \
  failed_with "$arch: could not download zt-lib=1.2 (the server answered HTTP 404: not tried again)"
check "HTTP 404 for a package: one request for it" [ "$(requests "zt-lib_1.2")" = 1 ]
check "HTTP 404 for a package: says where the file goes" said "put their .deb files (apt's names) into $ZINDLE_CACHE/debian/$arch/archives"
check "HTTP 404 for a package: says how to point apt elsewhere" said "Acquire::http::Proxy"
mv "$work/kept.deb" "$repo/zt-lib_1.2_$arch.deb"
echo "deb [trusted=yes] http://127.0.0.1:$port/busy/ ./" >"$FOREIGN_APT_SOURCES"
: >"$work/requests"
run foreign_sysroot "$work/h2" zt-app
check "HTTP 503 for the lists: tried again" failed_with "$arch: the package lists could not be fetched (tried 2 times)"
check "HTTP 503 for the lists: two updates" [ "$(requests 'Release')" -ge 2 ]
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
echo "deb [trusted=yes] copy:$repo ./" >"$FOREIGN_APT_SOURCES"

# Offline: the cached lists and packages only.
run foreign_sysroot "$work/r5" zt-app
check "archive mended: succeeds" [ "$rc" -eq 0 ]
mv "$repo" "$repo.away"
FOREIGN_OFFLINE=1 run foreign_sysroot "$work/r6" zt-app
check "offline with a warm cache: succeeds" [ "$rc" -eq 0 ]
check "offline with a warm cache: unpacked" holds "$work/r6" zt-lib 1.2
rm -f "$ZINDLE_CACHE/debian/$arch/archives/zt-app_"*
FOREIGN_OFFLINE=1 run foreign_sysroot "$work/r7" zt-app
check "offline, a package not cached: fails" failed_with "$arch: offline, and not in the cache: zt-app=1.0"
check "offline, a package not cached: no marker" no_marker "$work/r7"

# Two runs at once share the cache: both complete.
mv "$repo.away" "$repo"
rm -rf "$ZINDLE_CACHE"
pids=()
for i in 1 2; do
  (out=$work/c$i.out; run foreign_sysroot "$work/c$i" zt-app; exit "$rc") &
  pids+=($!)
done
rc=0
for i in 0 1; do wait "${pids[$i]}" || rc=1; done
cat "$work/c1.out" "$work/c2.out" >"$out"
check "two runs at once: both succeed" [ "$rc" -eq 0 ]
check "two runs at once: both complete" marked "$work/c1" zt-lib 1.2
check "two runs at once: both complete" marked "$work/c2" zt-lib 1.2

# Another suite: a sources list of its own (the archive with that suite),
# a cache of its own, the suite's versions; the machine's suites untouched.
suite_repo=$work/suite
mkdir -p "$suite_repo/dists/testsuite/main/binary-$arch" "$suite_repo/pool" "$work/spkg/DEBIAN" "$work/spkg/usr/share"
echo 3.0 >"$work/spkg/usr/share/zt-lib"
printf 'Package: zt-lib\nVersion: 3.0\nArchitecture: %s\nMaintainer: test <t@example.org>\nDescription: t\n' "$arch" \
  >"$work/spkg/DEBIAN/control"
deb=$suite_repo/pool/zt-lib_3.0_$arch.deb
dpkg-deb -Zgzip --build "$work/spkg" "$deb" >/dev/null
packages=$suite_repo/dists/testsuite/main/binary-$arch/Packages
{ dpkg-deb -f "$deb"
  printf 'Filename: pool/%s\nSize: %s\nSHA256: %s\n\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
    "$(sha256sum <"$deb" | cut -d' ' -f1)"; } >"$packages"
printf 'Suite: testsuite\nCodename: testsuite\nDate: %s\nArchitectures: %s\nComponents: main\nSHA256:\n %s %s main/binary-%s/Packages\n' \
  "$(LC_ALL=C date -u -R)" "$arch" "$(sha256sum <"$packages" | cut -d' ' -f1)" "$(stat -c %s "$packages")" "$arch" \
  >"$suite_repo/dists/testsuite/Release"
FOREIGN_SUITE=testsuite FOREIGN_DEBIAN_URI=copy:$suite_repo FOREIGN_DEBIAN_OPTIONS=trusted=yes \
  run foreign_packages "$work/s1" zt-lib
check "another suite: succeeds" [ "$rc" -eq 0 ]
check "another suite: the suite's version unpacked" holds "$work/s1" zt-lib 3.0
check "another suite: its sources list names the suite" \
  grep -qx "deb \[trusted=yes\] copy:$suite_repo testsuite main" "$ZINDLE_CACHE/debian/$arch-testsuite/sources.list"
run foreign_packages "$work/s2" zt-lib
check "the machine's suites after another: their own version" holds "$work/s2" zt-lib 1.2

[ "$failures" -eq 0 ] && echo "sysroot tests: all passed" || echo "sysroot tests: $failures failed"
[ "$failures" -eq 0 ]
