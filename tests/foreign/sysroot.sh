# shellcheck shell=bash
# Foreign sysroots from Debian packages, without touching this machine's
# package system: a private apt configuration per architecture (its own
# state, cache and an empty dpkg status) under build/foreign/ARCH/apt,
# packages downloaded into it and unpacked with dpkg -x. The machine's apt
# sources and keys are used as they are. Source it.

declare -A foreign_updated=()

# foreign_apt ARCH: prints the path of ARCH's apt configuration, writing it
# and updating its package lists once per run.
foreign_apt() {
  local arch=$1 dir
  dir=$(pwd)/build/foreign/$arch/apt
  mkdir -p "$dir/state/lists/partial" "$dir/cache/archives/partial" "$dir/lone"
  [ -f "$dir/status" ] || : >"$dir/status"
  cat >"$dir/apt.conf" <<EOF
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
APT::Install-Recommends "false";
APT::Get::Assume-Yes "true";
APT::Sandbox::User "root";
Dir::State "$dir/state";
Dir::State::status "$dir/status";
Dir::Cache "$dir/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
EOF
  if [ -z "${foreign_updated[$arch]:-}" ]; then
    APT_CONFIG=$dir/apt.conf apt-get update -qq >&2
    foreign_updated[$arch]=1
  fi
  echo "$dir/apt.conf"
}

# foreign_cached DIR REQUEST: DIR was unpacked for exactly REQUEST.
foreign_cached() {
  [ -f "$1/.request" ] && [ "$(cat "$1/.request")" = "$2" ]
}

# foreign_unpack DIR REQUEST DEB...: unpacks the packages into a new DIR,
# makes its absolute symbolic links relative (so that they lead into DIR
# both from this machine and when DIR is a guest's root file system), and
# records REQUEST.
foreign_unpack() {
  local dir=$1 request=$2 deb link target
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"
  for deb in "$@"; do dpkg -x "$deb" "$dir"; done
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    case $target in
      /*) ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$dir$target")" "$link" ;;
    esac
  done < <(find "$dir" -type l -print0)
  printf '%s\n' "$request" >"$dir/.request"
  echo "unpacked $# packages, $(du -sm "$dir" | cut -f1) MB: $dir"
}

# foreign_sysroot ARCH DIR PACKAGE...: the packages and everything they
# depend on, for ARCH, unpacked in DIR (once: kept while the request stays).
foreign_sysroot() {
  local arch=$1 dir=$2 apt debs
  shift 2
  foreign_cached "$dir" "$arch with dependencies: $*" && return 0
  apt=$(foreign_apt "$arch")
  debs=$(dirname "$apt")/cache/archives
  echo "downloading for $arch: $* and their dependencies"
  rm -f "$debs"/*.deb
  APT_CONFIG=$apt apt-get install --download-only -qq "$@" >/dev/null
  foreign_unpack "$dir" "$arch with dependencies: $*" "$debs"/*.deb
}

# foreign_packages ARCH DIR PACKAGE...: only the packages named, for ARCH,
# unpacked in DIR (once). A name ending in "+" stands for what that
# package depends on (a metapackage's current version).
foreign_packages() {
  local arch=$1 dir=$2 apt lone names=() name
  shift 2
  foreign_cached "$dir" "$arch alone: $*" && return 0
  apt=$(foreign_apt "$arch")
  lone=$(dirname "$apt")/lone
  for name in "$@"; do
    case $name in
      *+) mapfile -t -O ${#names[@]} names < <(APT_CONFIG=$apt apt-cache depends "${name%+}" |
            sed -n 's/^ *Depends: //p') ;;
      *) names+=("$name") ;;
    esac
  done
  echo "downloading for $arch: ${names[*]}"
  rm -f "$lone"/*.deb
  (cd "$lone" && APT_CONFIG=$apt apt-get download -qq "${names[@]}")
  foreign_unpack "$dir" "$arch alone: $*" "$lone"/*.deb
}
