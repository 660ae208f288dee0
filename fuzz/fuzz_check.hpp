// What a fuzz target does when an input breaks one of its expectations.
#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the run (libFuzzer saves the input as a crasher; the replay fails)
// unless `holds`; `what` says what should have been true.
inline void fuzz_check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
