// SPDX-License-Identifier: Apache-2.0
#include "elf_loader.h"

#include <stdint.h>

#include "freestanding.h"

enum { page = 4096, file_limit = 4 << 20 };
enum { prot_read = 1, prot_write = 2, prot_exec = 4, map_private = 0x02, map_anonymous = 0x20 };

static int refuse(const char *path, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    mini_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    put_format("FAIL: load %s: %s\n", path, text);
    return -1;
}

/* The whole file, in memory of its own. */
static unsigned char *read_file(const char *path, size_t *size) {
    long fd = sys_open(path, 0);
    if (fd < 0) {
        refuse(path, "cannot open it (errno %ld)", -fd);
        return NULL;
    }
    unsigned char *data = sys_mmap(NULL, file_limit, prot_read | prot_write, map_private | map_anonymous);
    if ((uintptr_t)data > (uintptr_t)-page) {
        refuse(path, "no memory to read it into");
        return NULL;
    }
    size_t length = 0;
    long got;
    while ((got = sys_read((int)fd, data + length, file_limit - length)) > 0) length += (size_t)got;
    sys_close((int)fd);
    if (got < 0 || length == file_limit) {
        refuse(path, got < 0 ? "cannot read it" : "larger than %d bytes", file_limit);
        return NULL;
    }
    *size = length;
    return data;
}

static int check_header(const char *path, const Elf32_Ehdr *header, size_t size) {
    if (size < sizeof *header || header->e_ident[EI_MAG0] != ELFMAG0 || header->e_ident[EI_MAG1] != ELFMAG1 ||
        header->e_ident[EI_MAG2] != ELFMAG2 || header->e_ident[EI_MAG3] != ELFMAG3)
        return refuse(path, "not an ELF file");
    if (header->e_ident[EI_CLASS] != ELFCLASS32 || header->e_ident[EI_DATA] != ELFDATA2LSB ||
        header->e_machine != EM_ARM || header->e_type != ET_DYN)
        return refuse(path, "not a 32-bit little-endian ARM shared object");
    if ((header->e_flags & EF_ARM_EABIMASK) != EF_ARM_EABI_VER5 || !(header->e_flags & EF_ARM_ABI_FLOAT_HARD))
        return refuse(path, "not of the EABI 5 hard-float ABI (e_flags %#x)", header->e_flags);
    if (header->e_phentsize != sizeof(Elf32_Phdr) || header->e_phoff + header->e_phnum * sizeof(Elf32_Phdr) > size)
        return refuse(path, "its program headers are not in the file");
    return 0;
}

/* Symbols in the table: from DT_HASH's chain count, or past the last chain
 * of DT_GNU_HASH. */
static unsigned count_symbols(const uint32_t *hash, const uint32_t *gnu_hash) {
    if (hash != NULL) return hash[1];
    if (gnu_hash == NULL) return 0;
    uint32_t buckets = gnu_hash[0], offset = gnu_hash[1], bloom_words = gnu_hash[2];
    const uint32_t *bucket = gnu_hash + 4 + bloom_words;
    const uint32_t *chain = bucket + buckets;
    uint32_t last = 0;
    for (uint32_t i = 0; i < buckets; i++)
        if (bucket[i] > last) last = bucket[i];
    if (last < offset) return offset;
    while ((chain[last - offset] & 1) == 0) last++;
    return last + 1;
}

void *library_symbol(const struct loaded_library *library, const char *name) {
    for (unsigned i = 1; i < library->symbol_count; i++) {
        const Elf32_Sym *symbol = &library->symbols[i];
        int binding = ELF32_ST_BIND(symbol->st_info);
        if (symbol->st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
            text_equal(library->strings + symbol->st_name, name))
            return library->base + symbol->st_value;
    }
    return NULL;
}

struct link {
    const struct loaded_library *self;
    const struct loaded_library *loaded;
    int count;
};

/* A symbol's address: the library's own definition, then those of the
 * libraries loaded before it, then the program's C library; an undefined
 * weak one is 0. Returns -1 when nothing defines it. */
static int resolve(const struct link *link, unsigned index, uint32_t *address) {
    const struct loaded_library *self = link->self;
    if (index == 0 || index >= self->symbol_count)
        return refuse(self->path, "a relocation names symbol %u of %u", index, self->symbol_count);
    const Elf32_Sym *symbol = &self->symbols[index];
    const char *name = self->strings + symbol->st_name;
    void *found = symbol->st_shndx != SHN_UNDEF ? self->base + symbol->st_value : NULL;
    for (int i = 0; found == NULL && i < link->count; i++) found = library_symbol(&link->loaded[i], name);
    if (found == NULL) found = c_import(name);
    if (found == NULL && ELF32_ST_BIND(symbol->st_info) != STB_WEAK)
        return refuse(self->path, "it imports %s, which neither the loaded libraries nor this program's C library define",
                      name);
    *address = (uint32_t)(uintptr_t)found;
    return 0;
}

static int relocate(const struct link *link, const Elf32_Rel *relocations, size_t size) {
    const struct loaded_library *self = link->self;
    for (size_t i = 0; i < size / sizeof *relocations; i++) {
        const Elf32_Rel *relocation = &relocations[i];
        uint32_t *where = (uint32_t *)(self->base + relocation->r_offset);
        uint32_t address = 0;
        switch (ELF32_R_TYPE(relocation->r_info)) {
        case R_ARM_NONE:
            break;
        case R_ARM_RELATIVE:
            *where += (uint32_t)(uintptr_t)self->base;
            break;
        case R_ARM_ABS32:
            if (resolve(link, ELF32_R_SYM(relocation->r_info), &address) != 0) return -1;
            *where += address;
            break;
        case R_ARM_GLOB_DAT:
        case R_ARM_JUMP_SLOT:
            if (resolve(link, ELF32_R_SYM(relocation->r_info), &address) != 0) return -1;
            *where = address;
            break;
        default:
            return refuse(self->path, "relocation type %u at %#x: only R_ARM_RELATIVE, R_ARM_ABS32, R_ARM_GLOB_DAT "
                          "and R_ARM_JUMP_SLOT are applied here", ELF32_R_TYPE(relocation->r_info),
                          relocation->r_offset);
        }
    }
    return 0;
}

/* The dynamic section's entries this loader reads. */
struct dynamic {
    uint32_t strings, symbols, hash, gnu_hash, rel, rel_size, jmprel, jmprel_size, plt_rel, soname;
    uint32_t init, init_array, init_array_size;
    int text_relocations, rela;
};

static void read_dynamic(const Elf32_Dyn *entry, struct dynamic *d) {
    memset(d, 0, sizeof *d);
    d->plt_rel = DT_REL;
    for (; entry->d_tag != DT_NULL; entry++) {
        uint32_t value = entry->d_un.d_val;
        switch (entry->d_tag) {
        case DT_STRTAB: d->strings = value; break;
        case DT_SYMTAB: d->symbols = value; break;
        case DT_HASH: d->hash = value; break;
        case DT_GNU_HASH: d->gnu_hash = value; break;
        case DT_REL: d->rel = value; break;
        case DT_RELSZ: d->rel_size = value; break;
        case DT_JMPREL: d->jmprel = value; break;
        case DT_PLTRELSZ: d->jmprel_size = value; break;
        case DT_PLTREL: d->plt_rel = value; break;
        case DT_SONAME: d->soname = value; break;
        case DT_INIT: d->init = value; break;
        case DT_INIT_ARRAY: d->init_array = value; break;
        case DT_INIT_ARRAYSZ: d->init_array_size = value; break;
        case DT_TEXTREL: d->text_relocations = 1; break;
        case DT_RELA: d->rela = 1; break;
        default: break;
        }
    }
}

static int check_needed(const char *path, const Elf32_Dyn *entry, const char *strings,
                        const struct loaded_library *loaded, int count) {
    for (; entry->d_tag != DT_NULL; entry++) {
        if (entry->d_tag != DT_NEEDED) continue;
        const char *needed = strings + entry->d_un.d_val;
        int found = text_equal(needed, "libc.so.6");
        for (int i = 0; !found && i < count; i++) found = text_equal(needed, loaded[i].soname);
        if (!found) return refuse(path, "it needs %s, which is not loaded", needed);
    }
    return 0;
}

static int protection_of(uint32_t flags) {
    return (flags & PF_R ? prot_read : 0) | (flags & PF_W ? prot_write : 0) | (flags & PF_X ? prot_exec : 0);
}

int load_library(const char *path, struct loaded_library *library, const struct loaded_library *loaded,
                 int count) {
    size_t size;
    unsigned char *file = read_file(path, &size);
    if (file == NULL) return -1;
    const Elf32_Ehdr *header = (const Elf32_Ehdr *)file;
    if (check_header(path, header, size) != 0) return -1;
    const Elf32_Phdr *segments = (const Elf32_Phdr *)(file + header->e_phoff);

    uint32_t span = 0;
    const Elf32_Phdr *dynamic_segment = NULL;
    for (int i = 0; i < header->e_phnum; i++) {
        const Elf32_Phdr *s = &segments[i];
        if (s->p_type == PT_LOAD && s->p_vaddr + s->p_memsz > span) span = s->p_vaddr + s->p_memsz;
        if (s->p_type == PT_LOAD && s->p_offset + s->p_filesz > size)
            return refuse(path, "a segment reaches past the end of the file");
        if (s->p_type == PT_DYNAMIC) dynamic_segment = s;
        if (s->p_type == PT_TLS) return refuse(path, "it has thread-local storage, which this loader does not set up");
    }
    if (dynamic_segment == NULL) return refuse(path, "no dynamic section");
    span = (span + page - 1) & ~(uint32_t)(page - 1);
    unsigned char *base = sys_mmap(NULL, span, prot_read | prot_write, map_private | map_anonymous);
    if ((uintptr_t)base > (uintptr_t)-page) return refuse(path, "no memory for its %u bytes", span);
    for (int i = 0; i < header->e_phnum; i++)
        if (segments[i].p_type == PT_LOAD)
            memcpy(base + segments[i].p_vaddr, file + segments[i].p_offset, segments[i].p_filesz);

    const Elf32_Dyn *dynamic = (const Elf32_Dyn *)(base + dynamic_segment->p_vaddr);
    struct dynamic d;
    read_dynamic(dynamic, &d);
    if (d.strings == 0 || d.symbols == 0) return refuse(path, "no dynamic symbol or string table");
    if (d.text_relocations) return refuse(path, "it relocates its code (DT_TEXTREL)");
    if (d.rela || d.plt_rel != DT_REL) return refuse(path, "RELA relocations, which 32-bit ARM does not use");
    library->path = path;
    library->base = base;
    library->strings = (const char *)(base + d.strings);
    library->symbols = (const Elf32_Sym *)(base + d.symbols);
    library->symbol_count = count_symbols(d.hash ? (const uint32_t *)(base + d.hash) : NULL,
                                          d.gnu_hash ? (const uint32_t *)(base + d.gnu_hash) : NULL);
    library->soname = d.soname ? library->strings + d.soname : "";
    if (check_needed(path, dynamic, library->strings, loaded, count) != 0) return -1;

    const struct link link = {library, loaded, count};
    if ((d.rel && relocate(&link, (const Elf32_Rel *)(base + d.rel), d.rel_size) != 0) ||
        (d.jmprel && relocate(&link, (const Elf32_Rel *)(base + d.jmprel), d.jmprel_size) != 0))
        return -1;
    /* Each segment's own protection, then its read-only part after relocation
     * (whole pages of it: the rest shares a page with writable data). */
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < header->e_phnum; i++) {
            const Elf32_Phdr *s = &segments[i];
            if (s->p_type != (pass == 0 ? PT_LOAD : PT_GNU_RELRO)) continue;
            uint32_t start = s->p_vaddr & ~(uint32_t)(page - 1), end = s->p_vaddr + s->p_memsz;
            if (pass == 1) end &= ~(uint32_t)(page - 1);
            if (end > start && sys_mprotect(base + start, end - start, pass == 0 ? protection_of(s->p_flags) : prot_read) != 0)
                return refuse(path, "mprotect of its segment at %#x failed", start);
        }
    }

    /* As the system's loader does: DT_INIT, then DT_INIT_ARRAY in order. */
    if (d.init) ((void (*)(void))(base + d.init))();
    const uint32_t *init_array = (const uint32_t *)(base + d.init_array);
    for (uint32_t i = 0; d.init_array && i < d.init_array_size / 4; i++)
        if (init_array[i] != 0 && init_array[i] != 0xffffffffu) ((void (*)(void))(uintptr_t)init_array[i])();
    return 0;
}
