// SPDX-License-Identifier: Apache-2.0
#include "exported_data.h"

#include "resolve_once.h"

#if defined(__ELF__)
#include <elf.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#if defined(__i386__) || defined(__mips__)
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif
#endif

namespace zindle {

namespace {

#if defined(__ELF__)

// The relocation by which a program takes a copy of a library's variable.
#if defined(__x86_64__)
constexpr unsigned copyRelocation = R_X86_64_COPY;
#elif defined(__i386__)
constexpr unsigned copyRelocation = R_386_COPY;
#elif defined(__aarch64__)
constexpr unsigned copyRelocation = R_AARCH64_COPY;
#elif defined(__arm__)
constexpr unsigned copyRelocation = R_ARM_COPY;
#elif defined(__s390x__)
constexpr unsigned copyRelocation = R_390_COPY;
#elif defined(__powerpc64__)
constexpr unsigned copyRelocation = R_PPC64_COPY;
#elif defined(__riscv)
constexpr unsigned copyRelocation = R_RISCV_COPY;
#elif defined(__mips__)
constexpr unsigned copyRelocation = R_MIPS_COPY;
#else
#error "the copy relocation of this architecture is not named here"
#endif

// The main program's program headers, and how far from its link-time
// addresses it was loaded.
struct Image {
    const ElfW(Phdr) *phdr;
    size_t count;
    uintptr_t bias;
};

#if defined(__i386__) || defined(__mips__)

// dl_iterate_phdr came with glibc 2.2.4, after the oldest glibc these
// targets load on: the main program's headers are found in the auxiliary
// vector the kernel handed the process, as the dynamic linker finds them.
// Without /proc the main program is not found.
bool findMainProgram(Image &image) {
    int fd;
    do {
        fd = open("/proc/self/auxv", O_RDONLY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    image = Image{nullptr, 0, 0};
    ElfW(auxv_t) entry;
    for (;;) {
        const ssize_t got = read(fd, &entry, sizeof entry);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof entry) || entry.a_type == AT_NULL) break;
        if (entry.a_type == AT_PHDR) image.phdr = reinterpret_cast<const ElfW(Phdr) *>(entry.a_un.a_val);
        if (entry.a_type == AT_PHNUM) image.count = entry.a_un.a_val;
    }
    close(fd);
    if (image.phdr == nullptr) return false;
    // A position-independent program says where its headers were linked
    // (PT_PHDR); one without that header was loaded where it was linked.
    for (size_t index = 0; index < image.count; ++index) {
        if (image.phdr[index].p_type == PT_PHDR) {
            image.bias = reinterpret_cast<uintptr_t>(image.phdr) - image.phdr[index].p_vaddr;
        }
    }
    return true;
}

#else

// The main program is the first image visited; the walk stops after it.
int visitMainProgram(dl_phdr_info *info, size_t, void *data) {
    *static_cast<Image *>(data) = Image{info->dlpi_phdr, info->dlpi_phnum, info->dlpi_addr};
    return 1;
}

bool findMainProgram(Image &image) {
    image = Image{nullptr, 0, 0};
    dl_iterate_phdr(visitMainProgram, &image);
    return image.phdr != nullptr;
}

#endif

// What a dynamic relocation says: where, what, and of which symbol.
struct Relocation {
    uintptr_t offset;
    unsigned type;
    size_t symbol;
};

// Only the fields that REL and RELA entries share are read.
Relocation decode(const ElfW(Rel) &entry) {
#if defined(__mips__) && _MIPS_SIM == _ABI64
    // 64-bit MIPS splits the info word into the symbol's index, a special
    // symbol and three types, the first of them last.
    struct {
        Elf32_Word symbol;
        unsigned char special, type3, type2, type1;
    } info;
    static_assert(sizeof info == sizeof entry.r_info, "64-bit MIPS relocation info");
    memcpy(&info, &entry.r_info, sizeof info);
    return {static_cast<uintptr_t>(entry.r_offset),
            static_cast<unsigned>(info.type1 | info.type2 << 8 | info.type3 << 16), info.symbol};
#elif __SIZEOF_POINTER__ == 8
    return {static_cast<uintptr_t>(entry.r_offset), static_cast<unsigned>(ELF64_R_TYPE(entry.r_info)),
            static_cast<size_t>(ELF64_R_SYM(entry.r_info))};
#else
    return {entry.r_offset, ELF32_R_TYPE(entry.r_info), ELF32_R_SYM(entry.r_info)};
#endif
}

// An address a dynamic entry of the image gives. glibc rewrites them loaded
// on most targets; musl, and glibc on MIPS and RISC-V, leave them as linked.
// A link-time address lies below the bias (an image linked at zero is loaded
// above its own size), a loaded one at or above it.
uintptr_t dynamicAddress(const Image &image, uintptr_t value) {
    return value < image.bias ? image.bias + value : value;
}

// Whether the word at `address` is the image's copy of a library's variable
// `name` of a field ID's size: a copy relocation for that symbol, of that
// size, puts it there. Anything else there is the image's own.
bool holdsCopy(const Image &image, uintptr_t address, const char *name) {
    const ElfW(Dyn) *dynamic = nullptr;
    for (size_t index = 0; index < image.count; ++index) {
        if (image.phdr[index].p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(image.bias + image.phdr[index].p_vaddr);
        }
    }
    if (dynamic == nullptr) return false;
    uintptr_t symbols = 0;
    uintptr_t strings = 0;
    size_t stringsSize = 0;
    size_t symbolSize = sizeof(ElfW(Sym));
    struct Table {
        uintptr_t start;
        size_t size;
        size_t entrySize;
    } tables[] = {{0, 0, sizeof(ElfW(Rel))}, {0, 0, sizeof(ElfW(Rela))}};
    for (const ElfW(Dyn) *entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_SYMTAB: symbols = dynamicAddress(image, entry->d_un.d_ptr); break;
            case DT_STRTAB: strings = dynamicAddress(image, entry->d_un.d_ptr); break;
            case DT_STRSZ: stringsSize = entry->d_un.d_val; break;
            case DT_SYMENT: symbolSize = entry->d_un.d_val; break;
            case DT_REL: tables[0].start = dynamicAddress(image, entry->d_un.d_ptr); break;
            case DT_RELSZ: tables[0].size = entry->d_un.d_val; break;
            case DT_RELENT: tables[0].entrySize = entry->d_un.d_val; break;
            case DT_RELA: tables[1].start = dynamicAddress(image, entry->d_un.d_ptr); break;
            case DT_RELASZ: tables[1].size = entry->d_un.d_val; break;
            case DT_RELAENT: tables[1].entrySize = entry->d_un.d_val; break;
            default: break;
        }
    }
    if (symbols == 0 || strings == 0) return false;
    for (const Table &table : tables) {
        if (table.start == 0 || table.entrySize < sizeof(ElfW(Rel))) continue;
        for (size_t at = 0; table.size - at >= table.entrySize; at += table.entrySize) {
            const Relocation relocation = decode(*reinterpret_cast<const ElfW(Rel) *>(table.start + at));
            if (relocation.type != copyRelocation || image.bias + relocation.offset != address) continue;
            const auto *symbol = reinterpret_cast<const ElfW(Sym) *>(symbols + relocation.symbol * symbolSize);
            return symbol->st_size == sizeof(jfieldID) && symbol->st_name < stringsSize &&
                   strcmp(reinterpret_cast<const char *>(strings + symbol->st_name), name) == 0;
        }
    }
    return false;
}

bool isProgramsCopy(jfieldID *word, const char *name) {
    Image image;
    return findMainProgram(image) && holdsCopy(image, reinterpret_cast<uintptr_t>(word), name);
}

#endif  // __ELF__

}  // namespace

jfieldID publishExported(jfieldID *own, jfieldID *bound, const char *name, jfieldID value) {
#if defined(__ELF__)
    // Every caller publishes the same value in a word (the ID of one field),
    // so the copy may be written before the race for `own` is decided.
    if (bound != own && isProgramsCopy(bound, name)) {
        __atomic_store_n(bound, value, __ATOMIC_RELEASE);
    }
#else
    (void)bound;
    (void)name;
#endif
    return publishResolved(own, value);
}

}  // namespace zindle
