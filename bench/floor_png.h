/* What the PNG floor programs share: a PNG file read with one read and
 * decoded whole by the vendored Wuffs PNG decoder (third_party/wuffs), the
 * fastest PNG decoder we know of, into 24-bit blue-green-red rows, top row
 * first, padded to a bitmap's stride.
 *
 * Every buffer comes from floor.h's buffer(): build with -DHUGE_PAGES for
 * huge pages, as the benchmark does. The decoder needs a work buffer that
 * holds the filtered rows of the whole picture. One decoder and one set of
 * buffers serve every file of a run. */
#ifndef VEMDRA_BENCH_FLOOR_PNG_H
#define VEMDRA_BENCH_FLOOR_PNG_H

#include "floor.h"
#include "wuffs_png.h"

/* A buffer kept from one file to the next, grown when a file needs more. */
struct kept_buffer {
    unsigned char* bytes;
    size_t size;
};

static unsigned char* at_least(struct kept_buffer* b, size_t size) {
    if (size == 0) size = 1;
    if (b->size < size) {
        b->bytes = buffer_or_die(size); /* the old one is left: a floor may leak */
        b->size = size;
    }
    return b->bytes;
}

/* Decodes the PNG file at `path`: returns its rows (*width x *height, at
 * stride_of(*width), padding left as it was), or NULL when it can't. The
 * decoder, the file's buffer, the work buffer and the rows are reused for
 * the next file: the rows stay valid until then. */
static unsigned char* decode_png_file(const char* path, int32_t* width, int32_t* height) {
    static wuffs_png__decoder* decoder;
    static struct kept_buffer file, work, rows;
    size_t size = 0;
    const int fd = open_input(path, &size);
    if (fd < 0) return NULL;
    read_input(fd, path, at_least(&file, size), size);
    if (decoder == NULL) decoder = wuffs_png__decoder__alloc();
    if (decoder == NULL ||
        wuffs_png__decoder__initialize(decoder, sizeof__wuffs_png__decoder(), WUFFS_VERSION, 0)
                .repr != NULL)
        return NULL;
    wuffs_base__io_buffer source = wuffs_base__ptr_u8__reader(file.bytes, size, true);
    wuffs_base__image_config config;
    if (wuffs_png__decoder__decode_image_config(decoder, &config, &source).repr != NULL)
        return NULL;
    const uint32_t w = wuffs_base__pixel_config__width(&config.pixcfg);
    const uint32_t h = wuffs_base__pixel_config__height(&config.pixcfg);
    const size_t stride = stride_of((int32_t)w);
    const size_t work_size = (size_t)wuffs_png__decoder__workbuf_len(decoder).max_incl;
    at_least(&work, work_size);
    at_least(&rows, stride * h);
    wuffs_base__pixel_config format;
    wuffs_base__pixel_config__set(&format, WUFFS_BASE__PIXEL_FORMAT__BGR,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, w, h);
    wuffs_base__pixel_buffer pixels;
    if (wuffs_base__pixel_buffer__set_interleaved(
            &pixels, &format, wuffs_base__make_table_u8(rows.bytes, 3 * (size_t)w, h, stride),
            wuffs_base__empty_slice_u8())
            .repr != NULL)
        return NULL;
    if (wuffs_png__decoder__decode_frame(decoder, &pixels, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
                                         wuffs_base__make_slice_u8(work.bytes, work_size), NULL)
            .repr != NULL)
        return NULL;
    *width = (int32_t)w;
    *height = (int32_t)h;
    return rows.bytes;
}

#endif
