#pragma once

#include <cstdio>

// Prints the usage text to `stream`: the standard error stream, but for
// --help, which asks for it.
void print_usage(std::FILE* stream = stderr);
