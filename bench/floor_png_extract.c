/* floor_png_extract SHEET FOLDER
 *
 * The floor of `vemdra extract SHEET FOLDER` for a sheet saved as PNG: the
 * sheet read with one read and decoded whole by Wuffs (see floor_png.h),
 * then Bottom.bmp, Right.bmp and the 180 tiles each written with one open,
 * one write and one close, in the bytes vemdra writes (as floor_extract.c
 * does from a bitmap). The decoded rows are top row first, so every file's
 * rows are copied, bottom row first, into one output buffer with its
 * headers in front. FOLDER is made when it does not exist. */
#include "floor_png.h"

/* Copies `count` rows of `bytes` bytes, the lowest first, from the decoded
 * rows whose lowest is `lowest`, into `to` at `to_stride`, zero padded. */
static void copy_rows(unsigned char* to, size_t to_stride, const unsigned char* lowest,
                      size_t stride, int32_t count, size_t bytes) {
    for (int32_t k = 0; k < count; ++k) {
        memcpy(to + to_stride * (size_t)k, lowest - stride * (size_t)k, bytes);
        memset(to + to_stride * (size_t)k + bytes, 0, to_stride - bytes);
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_png_extract SHEET FOLDER\n");
        return 2;
    }
    const char* folder = argv[2];
    int32_t width = 0, height = 0;
    const unsigned char* rows = decode_png_file(argv[1], &width, &height);
    if (rows == NULL || width < GRID_W || height < GRID_H) {
        fprintf(stderr, "floor_png_extract: %s is not a sheet it takes\n", argv[1]);
        return 1;
    }
    if (mkdir(folder, 0777) != 0 && errno != EEXIST) {
        perror(folder);
        return 1;
    }
    const size_t stride = stride_of(width);
    const int32_t below = height - GRID_H;
    const int32_t right_w = width - GRID_W;
    const size_t right_stride = stride_of(right_w);
    size_t out_size = HEADERS + stride * (size_t)below;
    if (out_size < HEADERS + right_stride * GRID_H) out_size = HEADERS + right_stride * GRID_H;
    if (out_size < TILE_FILE) out_size = TILE_FILE;
    unsigned char* out = buffer_or_die(out_size);

    if (below > 0) {
        put_headers(out, width, below);
        copy_rows(out + HEADERS, stride, rows + stride * (size_t)(height - 1), stride, below,
                  3 * (size_t)width);
        write_output(in_folder(folder, "Bottom.bmp"), out, HEADERS + stride * (size_t)below);
    }
    if (right_w > 0) {
        put_headers(out, right_w, GRID_H);
        copy_rows(out + HEADERS, right_stride,
                  rows + stride * (size_t)(GRID_H - 1) + 3 * (size_t)GRID_W, stride, GRID_H,
                  3 * (size_t)right_w);
        write_output(in_folder(folder, "Right.bmp"), out, HEADERS + right_stride * GRID_H);
    }
    /* Tile (r, c) spans x = 97c + 1 ... 97c + 96 and y = 73r + 1 ... 73r + 72
     * from the top left. */
    put_headers(out, TILE_W, TILE_H);
    for (int r = ROWS - 1; r >= 0; --r) {
        for (int c = 0; c < COLUMNS; ++c) {
            copy_rows(out + HEADERS, TILE_ROW_BYTES,
                      rows + stride * (size_t)(CELL_H * r + TILE_H) + 3 * (size_t)(CELL * c + 1),
                      stride, TILE_H, TILE_ROW_BYTES);
            char file[32];
            snprintf(file, sizeof file, "tile_r%02d_c%02d.bmp", r, c);
            write_output(in_folder(folder, file), out, TILE_FILE);
        }
    }
    return 0;
}
