# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# What a failed download says about itself, and how to supply its file by
# hand: shared by every download of the test command (Debian's archives
# through apt, PyPI through pip, Maven Central through curl or Maven).
#
#   download_cannot_heal OUTPUT   true, printing why, when the failure that
#                                 OUTPUT (the client's errors) describes
#                                 cannot heal by trying again: a certificate
#                                 that does not verify, an HTTP 4xx other
#                                 than 408 and 429, a file the index does
#                                 not have. A reset, a time-out, a 408, a
#                                 429 or a 5xx can heal: false.
#   download_help SOURCE FILE DIR how to get FILE from SOURCE (debian, pypi,
#                                 maven) another way: where it goes in the
#                                 cache (DIR), and the settings that point
#                                 the client at another index, proxy or
#                                 certificate.

download_cannot_heal() {
  local output=$1 code
  if grep -Eqi 'CERTIFICATE_VERIFY_FAILED|certificate verify failed|Certificate verification failed|SSL certificate problem|server certificate verification failed|PKIX path building failed|certificate is NOT trusted' <<<"$output"; then
    echo "the server's certificate does not verify"
    return 0
  fi
  code=$(grep -Eo 'HTTP error [0-9]{3}|\b[0-9]{3} Client Error|status code: [0-9]{3}|returned error: [0-9]{3}|\b[0-9]{3}  [A-Za-z]|HTTP/[0-9.]+ [0-9]{3}' <<<"$output" |
    grep -Eo '[0-9]{3}' | grep -E '^4' | grep -vE '^(408|429)$' | head -n 1)
  if [ -n "$code" ]; then
    echo "the server answered HTTP $code"
    return 0
  fi
  if grep -Eq 'No matching distribution found|Could not find a version that satisfies' <<<"$output"; then
    echo "the index does not have it"
    return 0
  fi
  return 1
}

download_help() {
  local source=$1 file=$2 dir=$3
  echo "  To supply it by hand, put $file into $dir (it is checked against its pinned SHA-256 before use)."
  case $source in
    debian)
      echo "  To fetch it another way: name another Debian mirror in /etc/apt/sources.list.d/ (FOREIGN_DEBIAN_URI for"
      echo "  other Debian releases), a proxy with Acquire::http::Proxy in /etc/apt/apt.conf.d/, a certificate"
      echo "  authority in /usr/local/share/ca-certificates/ (then update-ca-certificates); FOREIGN_OFFLINE=1 uses"
      echo "  the cached package lists and packages only."
      ;;
    pypi)
      echo "  To fetch it another way: PIP_INDEX_URL names another index, HTTPS_PROXY a proxy, PIP_CERT a"
      echo "  certificate authority's bundle (pip's own settings in pip.conf work too)."
      ;;
    maven)
      echo "  To fetch it another way: ZINDLE_MAVEN_CENTRAL names another Maven repository URL, HTTPS_PROXY a"
      echo "  proxy, CURL_CA_BUNDLE a certificate authority's bundle."
      ;;
  esac
}
