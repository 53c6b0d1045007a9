# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Foreign sysroots from Debian packages, without touching this machine's
# package system: a private apt configuration per architecture (its own
# package lists and an empty dpkg status), packages downloaded and unpacked
# with dpkg -x. The machine's apt sources and keys are used as they are
# (FOREIGN_APT_SOURCES names a sources file to use instead).
#
# Another Debian release: with FOREIGN_SUITE set (bullseye, trixie), a
# sources list of its own names the machine's Debian archive (the first
# .../debian URI of its sources; FOREIGN_DEBIAN_URI replaces it) with that
# suite, component main, checked with Debian's archive keyring
# (FOREIGN_DEBIAN_OPTIONS replaces "signed-by=..."); the machine's other
# sources are not read.
#
# The lists and the packages are kept in a cache outside the clone, shared
# by every clone and run on the machine, one per architecture and suite:
#   ${ZINDLE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zindle}/debian/ARCH
#   (the machine's own suites), .../debian/ARCH-SUITE (FOREIGN_SUITE)
# Each preparation updates the lists (apt fetches only what changed), takes
# the exact versions they name, downloads only the packages missing from the
# cache, and checks every package against the SHA256 in the signed index
# before it is unpacked. A run holds the architecture's cache (a flock) from
# its update to its unpack; another one waits, at most FOREIGN_CACHE_WAIT
# seconds (default 1800).
#
# Any failure returns non-zero with a line saying what could not be fetched,
# where its files go in the cache and how to point apt elsewhere; nothing is
# unpacked from a partial set. An update or a download that can heal (a
# reset, a time-out, HTTP 408, 429, 5xx) is tried FOREIGN_FETCH_TRIES times
# (default 3), FOREIGN_FETCH_PAUSE seconds apart (default 10), and only so
# (apt's own retries are off); one that cannot (a certificate that does not
# verify, another 4xx: scripts/download-errors.sh) fails at once; a
# connection silent for 60 s fails. With FOREIGN_OFFLINE=1 the lists are not updated: the cached
# lists and packages are used, and a package missing from the cache fails.
# Source it.

# shellcheck source=scripts/progress.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/progress.sh"
# shellcheck source=scripts/download-errors.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/download-errors.sh"

declare -A foreign_updated=()

# foreign_fail MESSAGE...: says what failed, returns 1.
foreign_fail() {
  echo "foreign packages: failed: $*" >&2
  return 1
}

# foreign_cache_root: where the cache lives (without a writable home, in
# /var/tmp, kept across reboots).
foreign_cache_root() {
  local home=${HOME:-}
  [ -n "$home" ] || home=$(getent passwd "$(id -u)" | cut -d: -f6)
  if [ -n "${ZINDLE_CACHE:-}" ]; then
    echo "$ZINDLE_CACHE"
  elif [ -n "${XDG_CACHE_HOME:-}" ]; then
    echo "$XDG_CACHE_HOME/zindle"
  elif [ -n "$home" ] && [ "$home" != / ] && [ -w "$home" ]; then
    echo "$home/.cache/zindle"
  else
    echo "/var/tmp/zindle-cache-$(id -u)"
  fi
}

# foreign_debian_uri: the machine's Debian archive, from its sources (one
# line or deb822 form), or FOREIGN_DEBIAN_URI.
foreign_debian_uri() {
  local uri
  if [ -n "${FOREIGN_DEBIAN_URI:-}" ]; then
    echo "$FOREIGN_DEBIAN_URI"
    return 0
  fi
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -v '^ *#' | grep -oE '(https?|file|copy)://[^] ]*/debian/?( |$)' | head -n 1 | tr -d ' ')
  [ -n "$uri" ] || foreign_fail "no Debian archive (a .../debian URI) in this machine's apt sources: set FOREIGN_DEBIAN_URI" || return 1
  echo "${uri%/}"
}

# foreign_open ARCH: sets foreign_cache to ARCH's cache (for FOREIGN_SUITE
# when set) and foreign_conf to its apt configuration (written), and takes
# the cache's lock on foreign_lock (close it with foreign_close).
foreign_open() {
  local arch=$1 root uri
  root=$(foreign_cache_root)
  foreign_cache=$root/debian/$arch${FOREIGN_SUITE:+-$FOREIGN_SUITE}
  foreign_conf=$foreign_cache/apt.conf
  mkdir -p "$foreign_cache/lists/partial" "$foreign_cache/archives/partial" "$foreign_cache/state" \
    "$foreign_cache/sources.d" || foreign_fail "$arch: cannot make the cache $foreign_cache" || return 1
  exec {foreign_lock}>"$foreign_cache/lock"
  if ! flock -n "$foreign_lock"; then
    echo "$arch: waiting for another run's use of $foreign_cache"
    flock -w "${FOREIGN_CACHE_WAIT:-1800}" "$foreign_lock" || {
      foreign_close
      foreign_fail "$arch: the cache $foreign_cache still in use by another run after ${FOREIGN_CACHE_WAIT:-1800} s"
      return 1
    }
  fi
  [ -f "$foreign_cache/status" ] || : >"$foreign_cache/status"
  cat >"$foreign_conf" <<EOF
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
APT::Install-Recommends "false";
APT::Get::Assume-Yes "true";
APT::Sandbox::User "root";
Dir::State "$foreign_cache/state";
Dir::State::Lists "$foreign_cache/lists";
Dir::State::status "$foreign_cache/status";
Dir::Cache "$foreign_cache";
Dir::Cache::archives "$foreign_cache/archives";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Acquire::Retries "0";
Acquire::http::Timeout "60";
Acquire::https::Timeout "60";
EOF
  if [ -n "${FOREIGN_SUITE:-}" ]; then
    uri=$(foreign_debian_uri) || { foreign_close; return 1; }
    echo "deb [${FOREIGN_DEBIAN_OPTIONS:-signed-by=/usr/share/keyrings/debian-archive-keyring.gpg}] $uri $FOREIGN_SUITE main" \
      >"$foreign_cache/sources.list"
    printf 'Dir::Etc::sourcelist "%s";\nDir::Etc::sourceparts "%s";\n' \
      "$foreign_cache/sources.list" "$foreign_cache/sources.d" >>"$foreign_conf"
  elif [ -n "${FOREIGN_APT_SOURCES:-}" ]; then
    printf 'Dir::Etc::sourcelist "%s";\nDir::Etc::sourceparts "%s";\n' \
      "$FOREIGN_APT_SOURCES" "$foreign_cache/sources.d" >>"$foreign_conf"
  fi
}

foreign_close() {
  exec {foreign_lock}>&-
}

# foreign_try WHAT FILES DIR COMMAND...: runs COMMAND, FOREIGN_FETCH_TRIES
# times at most while its failure can heal; after the last failure prints
# WHAT, the command's errors, and how to supply FILES (into DIR) by hand.
foreign_try() {
  local what=$1 files=$2 dir=$3 try=1 tries=${FOREIGN_FETCH_TRIES:-3} out why
  shift 3
  while ! out=$("$@" 2>&1); do
    if why=$(download_cannot_heal "$out") || [ "$try" -ge "$tries" ]; then
      printf '%s\n' "$out" | grep -E '^(E|W|Err):' | sed 's/^/  /' | tail -n 20 >&2
      [ -n "$why" ] && why="$why: not tried again" || why="tried $tries times"
      foreign_fail "$what ($why)"
      download_help debian "$files" "$dir" >&2
      return 1
    fi
    echo "$what: failed, try $((try + 1)) of $tries in ${FOREIGN_FETCH_PAUSE:-10} s"
    sleep "${FOREIGN_FETCH_PAUSE:-10}"
    try=$((try + 1))
  done
}

# foreign_update ARCH: ARCH's lists updated (once per run), old packages
# no longer in them removed from the cache. A run of scripts/test.sh names
# itself in ZINDLE_TEST_RUN: its stages then update each cache once between
# them, not once each.
foreign_update() {
  local arch=$1
  [ -z "${foreign_updated[$foreign_cache]:-}" ] || return 0
  if [ -n "${ZINDLE_TEST_RUN:-}" ] && [ "${FOREIGN_OFFLINE:-0}" != 1 ] &&
     [ "$(cat "$foreign_cache/updated-in-run" 2>/dev/null)" = "$ZINDLE_TEST_RUN" ]; then
    foreign_updated[$foreign_cache]=1
    return 0
  fi
  if [ "${FOREIGN_OFFLINE:-0}" = 1 ]; then
    compgen -G "$foreign_cache/lists/*_Packages*" >/dev/null ||
      foreign_fail "$arch: FOREIGN_OFFLINE=1 and no package lists in $foreign_cache/lists" || return 1
    echo "$arch: offline, the package lists of $(date -r "$foreign_cache/lists" '+%F %R')"
  else
    # Without --error-on=any a list that cannot be fetched is only a warning.
    foreign_try "$arch: the package lists could not be fetched" "the package lists" "$foreign_cache/lists" \
      env APT_CONFIG="$foreign_conf" apt-get update -q --error-on=any || return 1
    APT_CONFIG=$foreign_conf apt-get autoclean -qq >/dev/null 2>&1 ||
      echo "$arch: warning: apt-get autoclean failed in $foreign_cache (old packages kept)"
  fi
  foreign_updated[$foreign_cache]=1
  [ -z "${ZINDLE_TEST_RUN:-}" ] || echo "$ZINDLE_TEST_RUN" >"$foreign_cache/updated-in-run"
}

# foreign_resolve ARCH MODE NAME...: prints "PACKAGE VERSION ARCH SIZE SHA256"
# for each package: with MODE "with", the names and everything they depend
# on; with "alone" only the names, a name ending in "+" standing for what
# that package depends on (a metapackage's current version).
foreign_resolve() {
  local arch=$1 mode=$2 out names=() pins=() name line
  shift 2
  if [ "$mode" = with ]; then
    out=$(APT_CONFIG=$foreign_conf apt-get install -s -q "$@" 2>&1) ||
      { printf '%s\n' "$out" | grep '^E:' | sed 's/^/  /' >&2
        foreign_fail "$arch: cannot resolve $* and their dependencies"; return 1; }
    mapfile -t pins < <(printf '%s\n' "$out" | sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1=\2/p')
  else
    for name in "$@"; do
      case $name in
        *+)
          out=$(APT_CONFIG=$foreign_conf apt-cache depends "${name%+}" 2>&1 | sed -n 's/^ *Depends: //p')
          [ -n "$out" ] || foreign_fail "$arch: cannot find package ${name%+} or what it depends on" || return 1
          mapfile -t -O ${#names[@]} names <<<"$out" ;;
        *) names+=("$name") ;;
      esac
    done
    for name in "${names[@]}"; do
      line=$(APT_CONFIG=$foreign_conf apt-cache policy "$name" 2>/dev/null | sed -n 's/^ *Candidate: //p')
      case $line in
        '' | '(none)') foreign_fail "$arch: cannot find package $name"; return 1 ;;
      esac
      pins+=("$name=$line")
    done
  fi
  [ ${#pins[@]} -gt 0 ] || foreign_fail "$arch: no packages for $*" || return 1
  out=$(APT_CONFIG=$foreign_conf apt-cache show "${pins[@]}" 2>&1) ||
    { foreign_fail "$arch: no index entry for ${pins[*]}: $out"; return 1; }
  printf '%s\n' "$out" | awk '
    /^Package: / { p = $2 } /^Version: / { v = $2 } /^Architecture: / { a = $2 }
    /^Size: / { s = $2 } /^SHA256: / { h = $2 }
    /^$/ { if (p != "" && !seen[p]++) print p, v, a, s, h; p = "" }
    END { if (p != "" && !seen[p]++) print p, v, a, s, h }'
}

# foreign_deb PACKAGE VERSION ARCH: the file apt names the package's .deb.
foreign_deb() {
  echo "$foreign_cache/archives/$1_${2//:/%3a}_$3.deb"
}

# foreign_verified PACKAGE VERSION ARCH SIZE SHA256: the cached .deb is the
# one the index describes.
foreign_verified() {
  local deb
  deb=$(foreign_deb "$1" "$2" "$3")
  [ -f "$deb" ] && [ "$(stat -c %s "$deb")" = "$4" ] &&
    [ "$(sha256sum <"$deb" | cut -d' ' -f1)" = "$5" ]
}

# foreign_download PACKAGE=VERSION...: into the cache, each checked; a
# .deb that does not match the index is removed.
foreign_download() {
  local p v a s h bad=()
  (cd "$foreign_cache/archives" && APT_CONFIG=$foreign_conf apt-get download -q "$@") || return 1
  while read -r p v a s h; do
    case " $* " in *" $p=$v "*) ;; *) continue ;; esac
    foreign_verified "$p" "$v" "$a" "$s" "$h" || { bad+=("$p=$v"); rm -f "$(foreign_deb "$p" "$v" "$a")"; }
  done <<<"$foreign_table"
  [ ${#bad[@]} -eq 0 ] || { echo "E: not as the index describes it (size, SHA256): ${bad[*]}"; return 1; }
}

# foreign_fetch ARCH DIR MODE NAME...: the packages (see foreign_resolve)
# unpacked in DIR, whose .request then lists them with their versions. An
# unchanged DIR is kept.
foreign_fetch() {
  local arch=$1 dir=$2 mode=$3 missing=() request cached=0 size=0 p v a s h versions=""
  shift 3
  foreign_update "$arch" || return 1
  foreign_table=$(foreign_resolve "$arch" "$mode" "$@") || return 1
  ! grep -qvE '^[^ ]+ [^ ]+ [^ ]+ [0-9]+ [0-9a-f]{64}$' <<<"$foreign_table" ||
    foreign_fail "$arch: index entries without a size or SHA256: $(tr '\n' ';' <<<"$foreign_table")" || return 1
  while read -r p v a s h; do
    if foreign_verified "$p" "$v" "$a" "$s" "$h"; then
      cached=$((cached + 1))
    else
      rm -f "$(foreign_deb "$p" "$v" "$a")"
      missing+=("$p=$v")
      size=$((size + s))
    fi
  done <<<"$foreign_table"
  if [ ${#missing[@]} -gt 0 ]; then
    [ "${FOREIGN_OFFLINE:-0}" != 1 ] ||
      foreign_fail "$arch: offline, and not in the cache: ${missing[*]}" || return 1
    progress "Debian${FOREIGN_SUITE:+ $FOREIGN_SUITE} $arch: downloading ${#missing[@]} packages, $(progress_mb "$size") (for $dir)"
    local began=$SECONDS
    foreign_try "$arch: could not download ${missing[*]}" "their .deb files (apt's names)" "$foreign_cache/archives" \
      foreign_download "${missing[@]}" || return 1
    progress "Debian${FOREIGN_SUITE:+ $FOREIGN_SUITE} $arch: downloaded ${#missing[@]} packages in $((SECONDS - began)) s"
  fi
  # The versions of the packages asked for (a "+" name's dependencies).
  while read -r p v _; do
    case " $* " in *" $p "*) versions+=", $p $v" ;; *) [ "$mode" = with ] || versions+=", $p $v" ;; esac
  done <<<"$foreign_table"
  echo "$arch: ${versions#, }; $(wc -l <<<"$foreign_table") packages: ${#missing[@]} downloaded ($((size / 1048576)) MB), $cached from the cache"
  request=$(printf '%s %s: %s\n' "$arch" "$mode" "$*"; cut -d' ' -f1-3 <<<"$foreign_table" | sort)
  if [ -f "$dir/.request" ] && [ "$(cat "$dir/.request")" = "$request" ]; then
    echo "$arch: $dir unchanged"
    return 0
  fi
  foreign_unpack "$dir" "$request"
}

# foreign_unpack DIR REQUEST: unpacks the packages of foreign_table into a
# new DIR, makes its absolute symbolic links relative (so that they lead
# into DIR both from this machine and when DIR is a guest's root file
# system), and records REQUEST, last.
foreign_unpack() {
  local dir=$1 request=$2 p v a link target
  rm -rf "$dir" && mkdir -p "$dir" || foreign_fail "cannot make $dir" || return 1
  while read -r p v a _; do
    dpkg -x "$(foreign_deb "$p" "$v" "$a")" "$dir" || foreign_fail "cannot unpack $p $v into $dir" || return 1
  done <<<"$foreign_table"
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    case $target in
      /*) ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$dir$target")" "$link" ;;
    esac
  done < <(find "$dir" -type l -print0)
  # Releases with a merged /usr (Debian 13) ship everything under usr/; the
  # links that base-files would make lead the dynamic loader's own path
  # (/lib/ld-linux-...) there.
  for link in bin sbin lib lib32 lib64 libx32; do
    [ ! -d "$dir/usr/$link" ] || [ -e "$dir/$link" ] || [ -L "$dir/$link" ] || ln -s "usr/$link" "$dir/$link"
  done
  printf '%s\n' "$request" >"$dir/.request" || foreign_fail "cannot write $dir/.request" || return 1
  echo "unpacked $(wc -l <<<"$foreign_table") packages, $(du -sm "$dir" | cut -f1) MB: $dir"
}

# foreign_sysroot ARCH DIR PACKAGE...: the packages and everything they
# depend on, for ARCH, unpacked in DIR.
foreign_sysroot() {
  local status=0
  foreign_open "$1" || return 1
  foreign_fetch "$1" "$2" with "${@:3}" || status=1
  foreign_close
  return $status
}

# foreign_packages ARCH DIR PACKAGE...: only the packages named, for ARCH,
# unpacked in DIR. A name ending in "+" stands for what that package
# depends on (a metapackage's current version).
foreign_packages() {
  local status=0
  foreign_open "$1" || return 1
  foreign_fetch "$1" "$2" alone "${@:3}" || status=1
  foreign_close
  return $status
}
