/* A library with no code and no load hook: what a JVM prints when it loads
 * SPDX-License-Identifier: Apache-2.0
 * this is the JVM's own doing (run-suite.sh, jvm-complaints.sh). */
int zindle_empty_library;
