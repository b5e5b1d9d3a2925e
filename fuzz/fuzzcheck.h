#ifndef QUILLRUN_FUZZ_FUZZCHECK_H
#define QUILLRUN_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

// A failed invariant must stop the run with a message that names it, so that
// libFuzzer saves the input as a crash.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

#endif // QUILLRUN_FUZZ_FUZZCHECK_H
