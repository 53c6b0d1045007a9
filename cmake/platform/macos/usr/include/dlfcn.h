// SPDX-License-Identifier: Apache-2.0
/* The dynamic loader's interface in libSystem (Mac OS X 10.5 and later). */
#ifndef ZINDLE_MACOS_DLFCN_H
#define ZINDLE_MACOS_DLFCN_H

#ifdef __cplusplus
extern "C" {
#endif

#define RTLD_LAZY 0x1
#define RTLD_NOLOAD 0x10
#define RTLD_NODELETE 0x80

typedef struct dl_info {
    const char *dli_fname;
    void *dli_fbase;
    const char *dli_sname;
    void *dli_saddr;
} Dl_info;

int dladdr(const void *address, Dl_info *info);
void *dlopen(const char *path, int mode);

#ifdef __cplusplus
}
#endif

#endif
