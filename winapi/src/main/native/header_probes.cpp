// SPDX-License-Identifier: Apache-2.0
// Probes of korvane.zindle.winapi: each tells whether the Windows header its
// class wraps was available to this build. This build has none of them.
#include <jni.h>

#define ZINDLE_HEADER_PROBE(managedClass, encodedMethod)                                        \
    extern "C" JNIEXPORT jboolean JNICALL                                                      \
        Java_korvane_zindle_winapi_##managedClass##_##encodedMethod(JNIEnv *, jclass) {        \
        return JNI_FALSE;                                                                      \
    }

ZINDLE_HEADER_PROBE(Winnt, HAVE_1WINNT_1H)
ZINDLE_HEADER_PROBE(Winbase, HAVE_1WINBASE_1H)
ZINDLE_HEADER_PROBE(Winreg, HAVE_1WINREG_1H)
ZINDLE_HEADER_PROBE(Winerror, HAVE_1WINERR_1H)
ZINDLE_HEADER_PROBE(Synchapi, HAVE_1SYNCHAPI_1H)
ZINDLE_HEADER_PROBE(Fileapi, HAVE_1FILEAPI_1H)
ZINDLE_HEADER_PROBE(Ioapiset, HAVE_1IOAPISET_1H)
ZINDLE_HEADER_PROBE(ProcessEnv, HAVE_1PROCESSENV_1H)
