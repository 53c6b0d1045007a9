/*
 * SPDX-License-Identifier: Apache-2.0
 * Natives of korvane.zindle.test.MachOLoaderChecks, built as a macOS dylib
 * against the project's libSystem declarations: what the dylib reads back
 * of the loader's libSystem must be Apple's values.
 */
#include <dlfcn.h>
#include <errno.h>
#include <jni.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

extern long __stack_chk_guard[];

/* Where the allocation goes, so that the compiler keeps it. */
void *volatile kept;

static int format(char *out, size_t size, const char *pattern, ...) {
    va_list args;
    va_start(args, pattern);
    const int written = vsnprintf(out, size, pattern, args);
    va_end(args);
    return written;
}

/* errno after a formatter that meets a wide character no encoding has: Apple's EILSEQ is 92. */
JNIEXPORT jint JNICALL Java_korvane_zindle_test_MachOLoaderChecks_errnoOfUnencodableText(JNIEnv *env, jclass cls) {
    (void)env, (void)cls;
    const wchar_t text[] = {(wchar_t)0xD800, 0};
    char out[16];
    errno = 0;
    return format(out, sizeof out, "%ls", text) < 0 ? errno : -1;
}

/* errno after an allocation that cannot succeed: ENOMEM, 12 on both. */
JNIEXPORT jint JNICALL Java_korvane_zindle_test_MachOLoaderChecks_errnoOfImpossibleAllocation(JNIEnv *env,
                                                                                             jclass cls) {
    (void)env, (void)cls;
    errno = 0;
    kept = calloc(SIZE_MAX / 2, 4);
    const int number = kept == NULL ? errno : -1;
    free(kept);
    return number;
}

/* Apple's dlopen modes: the dylib opens itself by its own path; a file never loaded stays unloaded. */
JNIEXPORT jboolean JNICALL Java_korvane_zindle_test_MachOLoaderChecks_opensItselfOnly(JNIEnv *env, jclass cls) {
    (void)env, (void)cls;
    Dl_info self;
    if (dladdr((const void *)&Java_korvane_zindle_test_MachOLoaderChecks_opensItselfOnly, &self) == 0) return 0;
    void *pinned = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    void *absent = dlopen("/nonexistent/libabsent.dylib", RTLD_LAZY | RTLD_NOLOAD);
    return pinned != NULL && absent == NULL && self.dli_fbase != NULL;
}

JNIEXPORT jlong JNICALL Java_korvane_zindle_test_MachOLoaderChecks_stackGuard(JNIEnv *env, jclass cls) {
    (void)env, (void)cls;
    return __stack_chk_guard[0];
}
