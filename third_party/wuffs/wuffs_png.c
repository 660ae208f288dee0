/* The one translation unit that holds the code of the Wuffs modules in
   wuffs_png.h (compiled as C, without the project's warning flags). */
#define WUFFS_IMPLEMENTATION
#include "wuffs_png.h"
