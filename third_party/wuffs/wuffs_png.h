/* The declarations of the parts of Wuffs that vemdra uses: its PNG decoder
   and what that needs (the base, the zlib and deflate decoders, the Adler-32
   and CRC-32 checksums). wuffs_png.c compiles their code once; everything
   else includes this file for the declarations only. */
#ifndef VEMDRA_WUFFS_PNG_H
#define VEMDRA_WUFFS_PNG_H

#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__ADLER32
#define WUFFS_CONFIG__MODULE__CRC32
#define WUFFS_CONFIG__MODULE__DEFLATE
#define WUFFS_CONFIG__MODULE__ZLIB
#define WUFFS_CONFIG__MODULE__PNG
#include "wuffs-v0.3.c"

#endif
