/*
 * SPDX-License-Identifier: Apache-2.0
 * The arm64 bridge of the Mach-O loader (macho_bridge_arm64.c): where
 * Apple's arm64 calling convention meets Linux's (AAPCS64). x86-64 needs
 * none: macOS and Linux share the System V convention there.
 */
#ifndef MACHO_BRIDGE_H
#define MACHO_BRIDGE_H

#include <jni.h>
#include <stddef.h>

/* Reads ZINDLE_MACHO_UNBRIDGED and fills the proxy tables; once, before anything below. */
void bridge_start(void);

/* The proxy of the JVM's JavaVM that the dylibs' load hooks get. */
JavaVM *bridge_vm(JavaVM *real);

/*
 * What to register for the dylib's native `function` of method name and
 * signature: a trampoline that hands it this thread's proxy env; NULL, with
 * the reason in message, when Apple's convention would pass it an argument
 * the bridge cannot convert.
 */
void *bridge_native(void *function, const char *name, const char *signature, char *message, size_t size);

/* glibc's vsnprintf for a caller that passes Apple's va_list. */
int bridge_vsnprintf(char *buffer, size_t size, const char *format, const void *apple_args);

#endif
