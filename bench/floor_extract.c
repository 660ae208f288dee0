/* floor_extract SHEET FOLDER
 *
 * The raw file work of `vemdra extract SHEET FOLDER` (see floor.h): the sheet
 * read with one read, then Bottom.bmp, Right.bmp and the 180 tiles each
 * written with one open, one write and one close, in the bytes vemdra writes.
 * FOLDER is made when it does not exist (as vemdra makes it, the time counts).
 * It takes what the benchmark gives it: an uncompressed
 * 24-bit bottom-up sheet of at least 874 x 1461 whose rows have zero padding.
 *
 * Bottom.bmp holds the sheet's lowest stored rows at the sheet's own stride:
 * it is written straight out of the sheet buffer, its headers put over the
 * 54 bytes just before those rows. Right.bmp and the tiles are copied row by
 * row into one output buffer with their headers in front. */
#include "floor.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_extract SHEET FOLDER\n");
        return 2;
    }
    const char* folder = argv[2];
    size_t size = 0;
    const int fd = open_input(argv[1], &size);
    if (fd < 0 || size < HEADERS) {
        fprintf(stderr, "floor_extract: can't open %s\n", argv[1]);
        return 1;
    }
    unsigned char* sheet = buffer_or_die(size);
    read_input(fd, argv[1], sheet, size);

    const int32_t width = (int32_t)get32(sheet + 18), height = (int32_t)get32(sheet + 22);
    const size_t offset = get32(sheet + 10);
    if (width < GRID_W || height < GRID_H || offset < HEADERS ||
        offset + stride_of(width) * (size_t)height > size) {
        fprintf(stderr, "floor_extract: %s is not a sheet it takes\n", argv[1]);
        return 1;
    }
    if (mkdir(folder, 0777) != 0 && errno != EEXIST) {
        perror(folder);
        return 1;
    }
    const size_t stride = stride_of(width);
    unsigned char* rows = sheet + offset;
    const int32_t below = height - GRID_H; /* stored rows under the grid block */

    /* Right.bmp and the tiles go through one buffer big enough for either. */
    const int32_t right_w = width - GRID_W;
    const size_t right_stride = stride_of(right_w);
    size_t out_size = HEADERS + right_stride * GRID_H;
    if (out_size < TILE_FILE) out_size = TILE_FILE;
    unsigned char* out = buffer_or_die(out_size);

    if (below > 0) {
        unsigned char* file = rows - HEADERS;
        put_headers(file, width, below);
        write_output(in_folder(folder, "Bottom.bmp"), file, HEADERS + stride * (size_t)below);
    }
    if (right_w > 0) {
        put_headers(out, right_w, GRID_H);
        for (int32_t row = 0; row < GRID_H; ++row) {
            unsigned char* to = out + HEADERS + right_stride * (size_t)row;
            memcpy(to, rows + stride * (size_t)(below + row) + 3 * (size_t)GRID_W,
                   3 * (size_t)right_w);
            memset(to + 3 * (size_t)right_w, 0, right_stride - 3 * (size_t)right_w);
        }
        write_output(in_folder(folder, "Right.bmp"), out, HEADERS + right_stride * GRID_H);
    }

    /* Tile (r, c) spans x = 97c + 1 ... 97c + 96 and y = 73r + 1 ... 73r + 72
     * from the top left; its bottom row is stored row height - 73 - 73r. */
    put_headers(out, TILE_W, TILE_H);
    for (int r = ROWS - 1; r >= 0; --r) {
        const unsigned char* bottom_left =
            rows + stride * (size_t)(height - CELL_H - CELL_H * r) + 3 * (size_t)1;
        for (int c = 0; c < COLUMNS; ++c) {
            const unsigned char* from = bottom_left + 3 * (size_t)(CELL * c);
            for (int k = 0; k < TILE_H; ++k)
                memcpy(out + HEADERS + TILE_ROW_BYTES * k, from + stride * (size_t)k,
                       TILE_ROW_BYTES);
            char file[32];
            snprintf(file, sizeof file, "tile_r%02d_c%02d.bmp", r, c);
            write_output(in_folder(folder, file), out, TILE_FILE);
        }
    }
    return 0;
}
