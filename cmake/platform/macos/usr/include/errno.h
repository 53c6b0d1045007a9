/*
 * SPDX-License-Identifier: Apache-2.0
 * errno on macOS: each thread's error number is reached through a function
 * of libSystem. The numbers below are the ones the code names.
 */
#ifndef ZINDLE_MACOS_ERRNO_H
#define ZINDLE_MACOS_ERRNO_H

#ifdef __cplusplus
extern "C" {
#endif

int *__error(void);

#ifdef __cplusplus
}
#endif

#define errno (*__error())

#define ENOMEM 12 /* cannot allocate memory */

#endif
