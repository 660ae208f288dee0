/* floor_rebuild SHEET FOLDER
 *
 * The raw file work of `vemdra rebuild SHEET FOLDER` (see floor.h): Right.bmp,
 * Bottom.bmp and each of the 180 tiles read with one open, one read and one
 * close, the sheet put together in one buffer and written with one open, one
 * write and one close, in the bytes vemdra writes. It takes what the
 * benchmark gives it: the folder that vemdra extract writes, whose Bottom.bmp
 * (when there is one) is exactly as wide as the sheet.
 *
 * Bottom.bmp's rows are the sheet's lowest stored rows at the sheet's own
 * stride, so the file is read straight into the start of the sheet buffer;
 * its headers land where the sheet's go and are written over. Every byte that
 * no file covers (the grid block's background, row padding) is grey, 127. */
#include "floor.h"

enum { GREY = 127 };

static void refuse(const char* what) {
    fprintf(stderr, "floor_rebuild: %s\n", what);
    exit(1);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_rebuild SHEET FOLDER\n");
        return 2;
    }
    const char* folder = argv[2];

    /* Right.bmp: its width makes the sheet wider. */
    size_t right_size = 0;
    unsigned char* right = NULL;
    int32_t right_w = 0, right_h = 0;
    int fd = open_input(in_folder(folder, "Right.bmp"), &right_size);
    if (fd >= 0) {
        if (right_size < HEADERS) refuse("Right.bmp is cut short");
        right = buffer_or_die(right_size);
        read_input(fd, name, right, right_size);
        right_w = (int32_t)get32(right + 18);
        right_h = (int32_t)get32(right + 22);
        if (right_h > GRID_H) right_h = GRID_H;
    }
    const int32_t width = GRID_W + right_w;
    const size_t stride = stride_of(width);

    /* Bottom.bmp: as wide as the sheet, so its row count follows from its size. */
    size_t bottom_size = 0;
    int32_t below = 0;
    fd = open_input(in_folder(folder, "Bottom.bmp"), &bottom_size);
    if (fd >= 0) {
        if (bottom_size < HEADERS || (bottom_size - HEADERS) % stride != 0)
            refuse("Bottom.bmp is not as wide as the sheet");
        below = (int32_t)((bottom_size - HEADERS) / stride);
    }
    const int32_t height = below + GRID_H;
    const size_t sheet_size = HEADERS + stride * (size_t)height;
    unsigned char* sheet = buffer_or_die(sheet_size);
    unsigned char* rows = sheet + HEADERS;
    const size_t row_bytes = 3 * (size_t)width;
    if (fd >= 0) {
        read_input(fd, name, sheet, bottom_size);
        if ((int32_t)get32(sheet + 18) != width || get32(sheet + 10) != HEADERS)
            refuse("Bottom.bmp is not as wide as the sheet");
        for (int32_t row = 0; row < below; ++row)
            memset(rows + stride * (size_t)row + row_bytes, GREY, stride - row_bytes);
    }

    /* The grid block's rows: grey but for Right.bmp's pixels. */
    const size_t right_stride = stride_of(right_w);
    const size_t right_offset = right ? get32(right + 10) : 0;
    for (int32_t row = 0; row < GRID_H; ++row) {
        unsigned char* at = rows + stride * (size_t)(below + row);
        if (row < right_h) {
            memset(at, GREY, 3 * (size_t)GRID_W);
            memcpy(at + 3 * (size_t)GRID_W, right + right_offset + right_stride * (size_t)row,
                   3 * (size_t)right_w);
            memset(at + row_bytes, GREY, stride - row_bytes);
        } else {
            memset(at, GREY, stride);
        }
    }

    /* Tile (r, c) goes to x = 97c + 1, its bottom row to stored row
     * height - 73 - 73r; a missing tile leaves its cell grey. */
    static unsigned char tile[TILE_FILE];
    for (int r = ROWS - 1; r >= 0; --r) {
        for (int c = 0; c < COLUMNS; ++c) {
            char file[32];
            size_t tile_size = 0;
            snprintf(file, sizeof file, "tile_r%02d_c%02d.bmp", r, c);
            fd = open_input(in_folder(folder, file), &tile_size);
            if (fd < 0) continue;
            if (tile_size != TILE_FILE) refuse("a tile is not a 96 x 72 file as extract writes it");
            read_input(fd, name, tile, TILE_FILE);
            unsigned char* to =
                rows + stride * (size_t)(height - CELL_H - CELL_H * r) + 3 * (size_t)(CELL * c + 1);
            for (int k = 0; k < TILE_H; ++k)
                memcpy(to + stride * (size_t)k, tile + HEADERS + TILE_ROW_BYTES * k,
                       TILE_ROW_BYTES);
        }
    }

    put_headers(sheet, width, height);
    write_output(argv[1], sheet, sheet_size);
    return 0;
}
