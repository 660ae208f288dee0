/*
 * Writes the usage text to the stream the caller picks, in two parts: first the long-standing
 * text, piece by piece, then one block on the commands that came later. The command forms are
 * plain text, tied to parse_arguments by nothing but care, so a change to the arguments has to be
 * repeated here.
 */
#include "cli/usage.hpp"

#include <cstdio>

// Neighbouring literals without a comma between them form one piece, so "C:\\Program " followed by
// "Files\\Orvek" prints as one unbroken path. The line breaks of the source therefore don't show
// in the output; only the \n escapes do.
void print_usage(std::FILE* stream) {
    // Players and their scripts know this text byte for byte, so it stays as
    // it always was, "purple #FF00FF" included, although rebuild now fills
    // missing tiles grey (127).
    static const char* const pieces[] = {
        "\n",
        " Tools for Tiles... Orvek Tile Extractor/Rebuilder v0.2 Beta \n",
        " Developed for the Orvek Tile Toolkit =) by players for players.\n\n",
        "This tool will extract all tiles and extra margins from Orvek large terrain \n",
        "graphic files(aka tilesheets) into individual tiles as well as preserving \n",
        "areas outside the tileset.\n\n",
        "And in reverse, it will rebuild the tileset by order of tile filenames, any \n",
        "missing tiles will be filled in with purple #FF00FF. Oversized tilesheets \n",
        "will be preserved during extract, and added back during rebuild of tilesets.\n\n",
        "Usage: vemdra extract < input tilesheet filename> <output folder for tiles>\n\n",
        "(will default to Terrain96x48.bmp for tilesheet filename and current folder for output "
        "folder)\n",
        " e.g. C:\\> vemdra extract C:\\Program Files\\Orvek\\Graphics\\Terrain96x48.bmp "
        "C:\\Program "
        "Files\\Orvek\\Graphics\\Tiles\\\n",
        " e.g. C:\\> vemdra extract\n",
        "\nOR...\n\n",
        "Usage: vemdra rebuild <output tilesheet filename> <input folder of tiles>\n\n",
        "(input folder of tiles will default to the same folder as the tilesheet file name resides "
        "in)\n",
        " e.g. C:\\> vemdra rebuild C:\\Program Files\\Orvek\\Graphics\\Terrain96x48.bmp "
        "C:\\Program "
        "Files\\Orvek\\Graphics\\Tiles\\\n",
        " e.g. C:\\> vemdra rebuild .\\Terrain96x48.bmp\n",
    };
    // fputs adds no newline and gives % no meaning, so the pieces come out exactly as written.
    // With printf, a % added to the text later would be read as a format.
    for (const char* piece : pieces) std::fputs(piece, stream);
    // Added below the text as players know it: what came later.
    std::fputs(
        "\n"
        "vemdra index <tilesheet filename> <output picture>: a copy of the sheet with\n"
        "each tile's name over it (r03 c04 is tile_r03_c04.bmp); the picture defaults\n"
        "to the sheet's name with .index.bmp, beside it.\n"
        "vemdra --help shows this text, vemdra --version the version.\n"
        "\nMods: vemdra apply <tilesheet> <mod folder> [<more mod folders>]\n"
        "      vemdra changes <tilesheet> <folder of tiles> [<new mod folder>]\n"
        "      vemdra restore <tilesheet>\n"
        "(apply paints a mod's tiles on the game's own sheet, kept the first time as\n"
        " <name>.original.bmp; changes lists the tiles that differ from it and copies them\n"
        " into a new mod folder; restore puts the game's own sheet back)\n",
        stream);
}
