/*
 * SPDX-License-Identifier: Apache-2.0
 * Machine-dependent part of jni.h for Windows builds with GCC or Clang.
 *
 * The JDK installed on the build machine carries the part for its own
 * platform only. This one gives Windows' JNI conventions: exports and
 * imports go through the DLL tables, 32-bit x86 calls JNI functions with
 * __stdcall (x86-64 has a single calling convention), and the primitive
 * types have the widths JNI fixes, whatever the width of long (LLP64 here).
 */
#ifndef ZINDLE_WINDOWS_JNI_MD_H
#define ZINDLE_WINDOWS_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)

#if defined(_M_IX86) || defined(__i386__)
#  define JNICALL __stdcall
#else
#  define JNICALL
#endif

typedef int jint;          /* signed 32 bits */
typedef long long jlong;   /* signed 64 bits */
typedef signed char jbyte; /* signed 8 bits */

#endif
