/* floor_png_decode FOLDER
 *
 * The decode floor of `vemdra rebuild SHEET FOLDER` for a folder of PNG
 * files: every .png file of FOLDER (the 180 tiles, Right.png, Bottom.png)
 * read with one read and decoded whole by Wuffs (see floor_png.h), and
 * nothing else: no sheet is put together or written. */
#include <dirent.h>

#include "floor_png.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_png_decode FOLDER\n");
        return 2;
    }
    DIR* folder = opendir(argv[1]);
    if (folder == NULL) {
        perror(argv[1]);
        return 1;
    }
    int decoded = 0;
    for (struct dirent* entry; (entry = readdir(folder)) != NULL;) {
        const size_t n = strlen(entry->d_name);
        if (n < 4 || strcmp(entry->d_name + n - 4, ".png") != 0) continue;
        int32_t width = 0, height = 0;
        if (decode_png_file(in_folder(argv[1], entry->d_name), &width, &height) == NULL) {
            fprintf(stderr, "floor_png_decode: can't decode %s\n", entry->d_name);
            return 1;
        }
        ++decoded;
    }
    closedir(folder);
    return decoded > 0 ? 0 : 1;
}
