// SPDX-License-Identifier: Apache-2.0
// Keeps the common library loaded for the rest of the process once it holds
// global references. Otherwise a module whose load fails (the JVM unloads it
// when its load hook leaves an exception pending) would take the library
// with it, and every reference in the cache would be orphaned, pinning the
// classes (and class loaders) it refers to; the next load would make them
// all again.
#ifndef ZINDLE_LIBRARY_PIN_H
#define ZINDLE_LIBRARY_PIN_H

namespace zindle {

// Cheap after the first call. On ELF targets the library is linked to stay
// (-z nodelete) and this does nothing.
void pinLibrary();

}  // namespace zindle

#endif
