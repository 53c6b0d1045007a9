// SPDX-License-Identifier: Apache-2.0
// Data the library exports, and how its own code reaches it.
//
// On ELF the dynamic linker binds a library's references to its own exported
// names like anybody's: through the global scope, then the lookup scope of
// the module whose load brought the library in. A module loaded first that
// defines a global of the same name would receive the library's writes, and
// every later module would read the library's storage, never written. So the
// library reads and writes its exported data under a local alias of its own
// storage, which the static linker binds. PE and Mach-O's two-level
// namespace bind a library's references to its own definitions already:
// there the own name is the exported one itself.
//
// An executable whose code reads exported data directly (one built without
// position-independent code; on x86-64 a PIE as well) gets a copy of it by a
// copy relocation when it starts, and the dynamic linker then binds every
// module's references to that copy, the library's own included: the library
// writes the copy too (publishExported). An executable that defines a global
// of the same name itself binds the references to that one just as well,
// but holds no copy: its variable, of whatever size, is never written.
#ifndef ZINDLE_EXPORTED_DATA_H
#define ZINDLE_EXPORTED_DATA_H

#include <jni.h>

// Declares `own`, in the namespace where it stands, as the library's own name
// for the variable `exported` defined above it in the same file.
#if defined(__ELF__)
#define ZINDLE_OWN_NAME(type, own, exported) extern type own __attribute__((alias(#exported)))
#else
#define ZINDLE_OWN_NAME(type, own, exported) type &own = exported
#endif

namespace zindle {

// Publishes `value` in `own` (loadResolved, publishResolved), the storage of
// the exported variable `name`, which the dynamic linker bound to `bound`.
// When `bound` is another word and the main program holds it as its copy of
// the variable (a copy relocation for `name`, of a field ID's size), which
// every module reads, it is written first, so that a caller who finds `own`
// set knows the copy set as well. Any other word is another module's own
// variable of the same name (the program's too): it is never written.
// Returns what `own` holds now.
jfieldID publishExported(jfieldID *own, jfieldID *bound, const char *name, jfieldID value);

}  // namespace zindle

#endif
