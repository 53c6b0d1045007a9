/* A library importing puts, which the test program's C library lacks: its
 * SPDX-License-Identifier: Apache-2.0
 * loader must refuse it, naming the function (tests/armv6/run.sh). */
#include <stdio.h>

void greet(void) { puts("hello"); }
