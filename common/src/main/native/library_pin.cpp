// SPDX-License-Identifier: Apache-2.0
#include "library_pin.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <dlfcn.h>
#endif

namespace zindle {

#if defined(_WIN32)

void pinLibrary() {
    static int pinned;
    if (__atomic_exchange_n(&pinned, 1, __ATOMIC_ACQ_REL) != 0) return;
    HMODULE self;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinLibrary), &self);
}

#elif defined(__APPLE__)

// dyld has no link-time flag for it: the library opens itself once more
// with RTLD_NODELETE (Mac OS X 10.5 and later), found by its own address.
void pinLibrary() {
    static int pinned;
    if (__atomic_exchange_n(&pinned, 1, __ATOMIC_ACQ_REL) != 0) return;
    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&pinLibrary), &self) != 0 && self.dli_fname != nullptr) {
        dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

#else

void pinLibrary() {}

#endif

}  // namespace zindle
