# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# What Surefire's XML reports say, a line per test, for a stage's summary:
#
#   surefire_failures DIR   "Class.method: Type: message" for each test that
#                           failed or erred (the message's first line, at
#                           most 300 characters; "(no message)" when empty)
#   surefire_skips DIR      "Class.method: reason" for each skipped test
#
# DIR is Surefire's reports folder (TEST-*.xml). The reports' XML escapes
# are undone; nothing but awk is needed.

surefire_report_lines() { # DIR ELEMENTS: the lines of tests with one of ELEMENTS (a regex)
  local xml
  for xml in "$1"/TEST-*.xml; do
    [ -f "$xml" ] || continue
    awk -v elements="$2" '
      function attr(line, name,   m) {
        if (match(line, " " name "=\"[^\"]*\"")) {
          m = substr(line, RSTART + length(name) + 3, RLENGTH - length(name) - 4)
          return m
        }
        return ""
      }
      function unescape(s) {
        sub(/&#10;.*/, "", s)
        gsub(/&#13;/, "", s)
        gsub(/&quot;/, "\"", s); gsub(/&apos;/, "'\''", s)
        gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&amp;/, "\\&", s)
        return s
      }
      /<testcase / { test = attr($0, "classname") "." attr($0, "name") }
      $0 ~ "<(" elements ")[ />]" {
        message = unescape(attr($0, "message"))
        type = elements == "skipped" ? "" : attr($0, "type")
        sub(/^Assumption failed: /, "", message)
        if (message == "") message = "(no message)"
        line = test ": " (type != "" ? type ": " : "") message
        print substr(line, 1, 300)
      }' "$xml"
  done
}

surefire_failures() {
  surefire_report_lines "$1" 'failure|error'
}

surefire_skips() {
  surefire_report_lines "$1" 'skipped' | sed 's/: (no message)$/: (no reason given)/'
}
