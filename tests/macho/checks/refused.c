/*
 * SPDX-License-Identifier: Apache-2.0
 * Dylibs the Mach-O loader must refuse, one feature each: REFUSE picks it
 * (loader-checks.sh builds each, with the message the refusal must carry).
 */
#if REFUSE == 1 /* a libSystem function outside the loader's table */
int puts(const char *text);
int say(void) { return puts("hello"); }
#elif REFUSE == 2 /* an initialiser */
static volatile int ready; /* volatile: the compiler cannot run the initialiser itself */
__attribute__((constructor)) static void start(void) { ready = 1; }
int is_ready(void) { return ready; }
#elif REFUSE == 3 /* a thread-local variable */
__thread int counter;
int next(void) { return ++counter; }
#elif REFUSE == 4 /* a weak import */
extern int maybe_there(void) __attribute__((weak_import));
int call(void) { return maybe_there ? maybe_there() : 0; }
#elif REFUSE == 5 /* a weak definition */
__attribute__((weak)) int shared(void) { return 1; }
#else /* nothing refused in the code: the build refuses (arm64, a run-path) */
int plain(void) { return 1; }
#endif
