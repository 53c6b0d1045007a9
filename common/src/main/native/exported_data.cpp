#include "exported_data.h"

#include "resolve_once.h"

#if defined(__ELF__)
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#if defined(__i386__) || defined(__mips__)
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif
#endif

namespace zindle {

namespace {

#if defined(__ELF__)

// Whether `address` lies in a loaded segment of the image described by
// `count` program headers, loaded `bias` bytes from its link-time addresses.
bool inSegments(const ElfW(Phdr) *phdr, size_t count, uintptr_t bias, uintptr_t address) {
    for (size_t index = 0; index < count; ++index) {
        if (phdr[index].p_type == PT_LOAD && address - (bias + phdr[index].p_vaddr) < phdr[index].p_memsz) {
            return true;
        }
    }
    return false;
}

#if defined(__i386__) || defined(__mips__)

// dl_iterate_phdr came with glibc 2.2.4, after the oldest glibc these
// targets load on: the main program's headers are found in the auxiliary
// vector the kernel handed the process, as the dynamic linker finds them.
// Without /proc no address is the main program's.
bool inMainProgram(uintptr_t address) {
    int fd;
    do {
        fd = open("/proc/self/auxv", O_RDONLY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const ElfW(Phdr) *phdr = nullptr;
    size_t count = 0;
    ElfW(auxv_t) entry;
    for (;;) {
        const ssize_t got = read(fd, &entry, sizeof entry);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof entry) || entry.a_type == AT_NULL) break;
        if (entry.a_type == AT_PHDR) phdr = reinterpret_cast<const ElfW(Phdr) *>(entry.a_un.a_val);
        if (entry.a_type == AT_PHNUM) count = entry.a_un.a_val;
    }
    close(fd);
    if (phdr == nullptr) return false;
    // A position-independent program says where its headers were linked
    // (PT_PHDR); one without that header was loaded where it was linked.
    uintptr_t bias = 0;
    for (size_t index = 0; index < count; ++index) {
        if (phdr[index].p_type == PT_PHDR) bias = reinterpret_cast<uintptr_t>(phdr) - phdr[index].p_vaddr;
    }
    return inSegments(phdr, count, bias, address);
}

#else

struct Probe {
    uintptr_t address;
    bool found;
};

// The main program is the first image visited; the walk stops after it.
int visitMainProgram(dl_phdr_info *info, size_t, void *data) {
    Probe *probe = static_cast<Probe *>(data);
    probe->found = inSegments(info->dlpi_phdr, info->dlpi_phnum, info->dlpi_addr, probe->address);
    return 1;
}

bool inMainProgram(uintptr_t address) {
    Probe probe = {address, false};
    dl_iterate_phdr(visitMainProgram, &probe);
    return probe.found;
}

#endif

#endif  // __ELF__

}  // namespace

jfieldID publishExported(jfieldID *own, jfieldID *bound, jfieldID value) {
#if defined(__ELF__)
    // Every caller publishes the same value in a word (the ID of one field),
    // so the copy may be written before the race for `own` is decided.
    if (bound != own && inMainProgram(reinterpret_cast<uintptr_t>(bound))) {
        __atomic_store_n(bound, value, __ATOMIC_RELEASE);
    }
#else
    (void)bound;
#endif
    return publishResolved(own, value);
}

}  // namespace zindle
