/*
 * Checks that bitmap files are written, read back, refused and compared byte for byte, working on
 * real files in temporary folders. The parameterized suites take a table row, build or damage an
 * in-memory file image, store it and then call the reader, writer or comparer on it. Failure tests
 * start from a known folder and check the status, the reported line and what is left on disk.
 * Standard error is captured around such calls, and each capture must be ended before the next
 * begins. The disk-full test runs its write in a child process so that the size limit never
 * touches the test process.
 */
#include "bitmap/bitmap_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "sheet/report.hpp"
#include "test_support.hpp"

namespace {

// Reads a little-endian value, lowest byte first. The top byte is widened to unsigned before its
// shift, because a byte of 0x80 or more moved up 24 bits would not fit a signed int. Nothing
// checks the range, so at + 3 must lie inside the buffer.
std::uint32_t u32_at(const bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint32_t u16_at(const bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// A row takes three bytes per pixel, rounded up to a multiple of four: 5 pixels give 15 bytes and
// a stride of 16, 26 give 78 and 80. Width 4 gives 12, which is already a multiple and must gain
// nothing.
TEST(RowStrideTest, PadsRowsToFourBytes) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {96, 288}, {874, 2624}, {5, 16}, {1, 4}, {4, 12}, {26, 80}, {1000, 3000}};
    for (const auto& [width, stride] : cases) EXPECT_EQ(row_stride(width), stride) << width;
}

// Signed, so that the same struct can also carry the negative sizes the writer has to refuse.
struct size_case {
    std::int32_t width, height;
};

class WriteBitmapTest : public testing::TestWithParam<size_case> {};

// Every header field at its offset, and the caller's rows, padding included.
TEST_P(WriteBitmapTest, WritesExactHeaderAndRows) {
    const auto [width, height] = GetParam();
    temp_folder work;
    const bytes rows = test_pixels(width, height, 7);
    ASSERT_TRUE(write_bitmap((work / "out.bmp").string(), width, height, rows.data()).written());
    const bytes file = read_file_bytes(work / "out.bmp");
    // Counts the padding too: 5 x 3 gives 16 * 3 = 48 bytes, so the whole file is 102.
    const std::uint32_t image_size = static_cast<std::uint32_t>(row_stride(width)) * height;
    // Must be an ASSERT: the checks below index up to byte 53 and compare every row byte, which
    // would run past the end of a shorter file.
    ASSERT_EQ(file.size(), 54 + image_size);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32_at(file, 2), 54 + image_size);
    EXPECT_EQ(u32_at(file, 6), 0u);  // both reserved fields
    EXPECT_EQ(u32_at(file, 10), 54u);
    EXPECT_EQ(u32_at(file, 14), 40u);
    EXPECT_EQ(u32_at(file, 18), static_cast<std::uint32_t>(width));
    EXPECT_EQ(u32_at(file, 22), static_cast<std::uint32_t>(height));
    EXPECT_EQ(u16_at(file, 26), 1u);
    EXPECT_EQ(u16_at(file, 28), 24u);
    EXPECT_EQ(u32_at(file, 30), 0u);
    EXPECT_EQ(u32_at(file, 34), image_size);
    // The four remaining 32-bit fields, at offsets 38, 42, 46 and 50, are all written as 0.
    for (std::size_t at = 38; at < 54; at += 4) EXPECT_EQ(u32_at(file, at), 0u) << "offset " << at;
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), file.begin() + 54));
}

// Reading back what was written gives the same picture, padding included.
TEST_P(WriteBitmapTest, ReadsBackWhatItWrote) {
    const auto [width, height] = GetParam();
    temp_folder work;
    const bytes rows = test_pixels(width, height, 3);
    ASSERT_TRUE(write_bitmap((work / "out.bmp").string(), width, height, rows.data()).written());
    pixel_image image;
    ASSERT_TRUE(read_picture((work / "out.bmp").string(), image).ok());
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.stride, row_stride(width));
    // One memcmp over the whole picture works only because the stride was found equal to the
    // packed one and both buffers keep their rows in the same order.
    EXPECT_EQ(0, std::memcmp(image.pixels(), rows.data(), rows.size()));
}

// The widths pad their rows by 0, 2, 1, 1 and 2 bytes in turn. The lambda builds names such as
// 96x72, since a test name may not hold spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Sizes, WriteBitmapTest,
                         testing::Values(size_case{96, 72}, size_case{874, 1461}, size_case{5, 3},
                                         size_case{1, 1}, size_case{26, 1461}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// Files whose pixel rows do not start at byte 54: a larger info header, or a
// gap (a palette) between the headers and the rows.
struct layout_case {
    const char* name;
    // Counted from byte 14, so the headers end at 14 + info_size: 54 for 40, 122 for 108.
    std::uint32_t info_size;
    // Must be at least 14 + info_size, or the rows would be copied over the header. It is larger
    // only in the gap case, where bytes 54 to 89 belong to neither.
    std::uint32_t pixel_offset;
};

class ReadLayoutTest : public testing::TestWithParam<layout_case> {};

TEST_P(ReadLayoutTest, ReadsRowsFromThePixelOffset) {
    const layout_case& c = GetParam();
    const std::int32_t width = 5, height = 3;
    const bytes rows = test_pixels(width, height, 11);
    // The filler is not 0, so a gap left between headers and rows holds 0xEE. A reader that took
    // its rows from byte 54 would return those bytes and fail the comparison.
    bytes file(c.pixel_offset + rows.size(), 0xEE);
    const auto header = encode_header(width, height);
    std::copy(header.begin(), header.end(), file.begin());
    // For a 40-byte info header this range is empty, 54 to 54. For 108 it clears bytes 54 to 121.
    std::fill(file.begin() + 54, file.begin() + 14 + c.info_size, 0);  // the longer header's fields
    // These three fields are set after the standard header is copied in, because that copy would
    // overwrite them. The file size then counts the longer header or the gap: 90 + 48 = 138 bytes
    // in the gap case.
    put_u32(file, 2, static_cast<std::uint32_t>(file.size()));
    put_u32(file, 10, c.pixel_offset);
    put_u32(file, 14, c.info_size);
    std::copy(rows.begin(), rows.end(), file.begin() + c.pixel_offset);
    temp_folder work;
    write_file_bytes(work / "in.bmp", file);
    const decoded got = read_test_bitmap(work / "in.bmp");
    EXPECT_EQ(got.width, width);
    EXPECT_EQ(got.height, height);
    // Compares row by row and only the 15 pixel bytes of each, so the sixteenth, padding byte may
    // differ.
    for (std::int32_t y = 0; y < height; ++y) {
        EXPECT_EQ(0, std::memcmp(pixel_at(got.rows.data(), row_stride(width), height, 0, y),
                                 pixel_at(rows.data(), row_stride(width), height, 0, y), 3 * width))
            << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadLayoutTest,
                         testing::Values(layout_case{"info40", 40, 54},
                                         layout_case{"info108", 108, 122},
                                         layout_case{"info124", 124, 138},
                                         layout_case{"gap_after_headers", 40, 90}),
                         [](const auto& info) { return std::string(info.param.name); });

// One valid 5 x 3 file with one defect each; every one is rejected with one
// line that names the file.
struct reject_case {
    const char* name;
    // Changes the complete 102-byte file in place, and may also shorten it.
    std::function<void(bytes&)> spoil;
};

// Several rows sit right at a limit: 53 bytes is one short of the headers, and pixels_cut drops
// one byte of 102. With 0x7FFFFFFF both ways a row takes 6,442,450,944 bytes and the picture about
// 1.38e19, more than a signed 64-bit count holds. 60000 x 60000 needs 10,800,000,000 bytes, which
// fits 64 bits but not 32.
const reject_case reject_cases[] = {
    {"empty", [](bytes& f) { f.clear(); }},
    {"ten_bytes", [](bytes& f) { f.resize(10); }},
    {"headers_cut", [](bytes& f) { f.resize(53); }},
    {"bad_signature", [](bytes& f) { f[0] = 'X'; }},
    {"width_zero", [](bytes& f) { put_u32(f, 18, 0); }},
    {"width_negative", [](bytes& f) { put_u32(f, 18, static_cast<std::uint32_t>(-5)); }},
    {"height_zero", [](bytes& f) { put_u32(f, 22, 0); }},
    {"pixels_cut", [](bytes& f) { f.pop_back(); }},
    {"huge_size", [](bytes& f) { put_u32(f, 18, 60000), put_u32(f, 22, 60000); }},
    {"byte_count_overflows",
     [](bytes& f) { put_u32(f, 18, 0x7FFFFFFF), put_u32(f, 22, 0x7FFFFFFF); }},
    {"odd_bits_per_pixel", [](bytes& f) { f[28] = 7; }},
    {"jpeg_compression", [](bytes& f) { put_u32(f, 30, 4); }},
    {"unknown_compression", [](bytes& f) { put_u32(f, 30, 77); }},
    {"pixel_offset_past_end", [](bytes& f) { put_u32(f, 10, 5000); }},
    {"info_header_past_end", [](bytes& f) { put_u32(f, 14, 5000); }},
};

class RejectTest : public testing::TestWithParam<reject_case> {};

TEST_P(RejectTest, RejectsWithOneLineNamingTheFile) {
    bytes file = bitmap_file(5, 3, test_pixels(5, 3));
    GetParam().spoil(file);
    temp_folder work;
    const std::string path = (work / "bad.bmp").string();
    write_file_bytes(path, file);
    pixel_image image;
    testing::internal::CaptureStderr();
    const read_result result = read_picture(path, image);
    // Fetching the text also ends the capture, so it has to happen before another one starts.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the commands print, not the reader
    EXPECT_EQ(result.status, read_status::refused);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_EQ(result.reason.find('\n'), std::string::npos) << result.reason;
}

INSTANTIATE_TEST_SUITE_P(Defects, RejectTest, testing::ValuesIn(reject_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What can't be opened is told apart from what isn't there, silently: the
// callers decide what each means.
TEST(ReadBitmapTest, TellsMissingFromUnopenableSilently) {
    temp_folder work;
    write_test_bitmap(work / "file.bmp", 5, 3);
    // The three absent rows differ in where the path breaks off: at the last name, at a folder
    // before it, or at a plain file used as if it were a folder.
    const std::pair<fs::path, read_status> cases[] = {
        {work / "none.bmp", read_status::absent},
        {work / "none" / "x.bmp", read_status::absent},
        {work / "file.bmp" / "x.bmp", read_status::absent},       // a file on the way
        {work.path, read_status::unopenable},                     // a folder
        {work / std::string(300, 'n'), read_status::unopenable},  // a name too long
    };
    for (const auto& [path, status] : cases) {
        pixel_image image;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_picture(path.string(), image).status, status) << path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
    }
}

// Runs `write` in a child process whose files may not grow past `limit`
// bytes; returns its exit status (0: write_bitmap returned true).
int write_in_child(std::uint64_t limit, const std::function<bool()>& write) {
    const pid_t child = ::fork();
    // The limit is set only in the child because a lowered hard limit can't be raised again by an
    // ordinary process. Ignoring SIGXFSZ makes a write past the limit fail with an error instead
    // of killing the child. Leaving through _exit skips the exit handlers and the flushing of
    // buffers copied from the parent, which would otherwise print their text twice.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(write() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives 128 plus its number, 139 for signal 11, so a crash can't be
    // mistaken for the 0 or 1 that the callback yields.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Writes a bitmap and prints the line the commands print for it.
write_result write_and_report(const std::string& path, std::int32_t width, std::int32_t height,
                              const std::uint8_t* pixels) {
    // Handing the result back lets one call serve both checks: the status here and the printed
    // line in the captured output.
    write_result result = write_bitmap(path, width, height, pixels);
    report_write(path, result);
    return result;
}

TEST(WriteBitmapFailureTest, FullDiskLeavesTheOldFileAndNoTemporary) {
    temp_folder work;
    const std::string path = (work / "sheet.bmp").string();
    // The old file is 20,790 bytes, well under the child's limit of 100,000, while the new one
    // would need 3,833,718. The write therefore has to fail partway through.
    write_test_bitmap(path, 96, 72, 1);
    const bytes before = read_file_bytes(path);
    const bytes bigger = test_pixels(874, 1461, 2);
    testing::internal::CaptureStderr();
    // The callback is true for any outcome except no_room, so the expected ending is exit status
    // 1. The child inherits the redirected standard error, which is how its line reaches the
    // capture in this process.
    const int status = write_in_child(100000, [&] {
        return write_and_report(path, 874, 1461, bigger.data()).status != file_write::no_room;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << "the write should end as out of room";
    // rfind with position 0 matches only at the very start, so this tests the prefix and leaves
    // the reason after it open.
    EXPECT_EQ(err.rfind("Error: Can't write " + path + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(read_file_bytes(path), before);
    // The listing must hold exactly this name, so a temporary left beside it would fail the test.
    EXPECT_EQ(file_names(work.path), std::vector<std::string>{"sheet.bmp"});
}

TEST(WriteBitmapFailureTest, MissingFolderSaysCantOpen) {
    temp_folder work;
    const std::string path = (work / "missing" / "x.bmp").string();
    const bytes rows = test_pixels(5, 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_and_report(path, 5, 3, rows.data()).status, file_write::cannot_create);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Can't open " + path + " for writing: its folder does not exist.\n");
    // The missing folder must not have been created along the way either.
    EXPECT_TRUE(file_names(work.path).empty());
}

TEST(WriteBitmapFailureTest, FolderInTheWaySaysCantOpenAndStays) {
    temp_folder work;
    fs::create_directory(work / "sheet.bmp");
    const std::string path = (work / "sheet.bmp").string();
    const bytes rows = test_pixels(5, 3);
    testing::internal::CaptureStderr();
    // Same status as for a missing folder; only the text of the message tells the two apart.
    EXPECT_EQ(write_and_report(path, 5, 3, rows.data()).status, file_write::cannot_create);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Can't open " + path + " for writing: it is a folder.\n");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(file_names(work.path), std::vector<std::string>{"sheet.bmp"});
}

// A size no bitmap holds is refused before anything is written: no pixels at
// all, or more pixel bytes than its 32-bit size fields count (with the
// headers). The pixels are never read, so one pixel stands in for them all.
TEST(WriteBitmapFailureTest, RefusesSizesNoBitmapHolds) {
    // Width 4 has a stride of 12, and 12 * 178956967 + 54 = 2,147,483,658, past the signed 32-bit
    // maximum of 2,147,483,647. One row less gives 2,147,483,646 and would fit, so this is the
    // lowest height over the limit for that width.
    const size_case cases[] = {
        {0, 72},
        {96, 0},
        {-96, 72},
        {96, -72},
        // 2,147,483,604 pixel bytes: 11 more than fit beside the headers
        {4, 178956967},
        {60000, 60000},
    };
    temp_folder work;
    const std::string path = (work / "sheet.bmp").string();
    write_test_bitmap(path, 5, 3, 1);
    const bytes before = read_file_bytes(path);
    const std::uint8_t pixel[3] = {1, 2, 3};
    for (const auto& [width, height] : cases) {
        const std::string size = std::to_string(width) + " x " + std::to_string(height);
        testing::internal::CaptureStderr();
        EXPECT_EQ(write_and_report(path, width, height, pixel).status, file_write::failed) << size;
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            "Error: Can't write " + path + ": a " + size + " picture does not fit a bitmap.\n");
        // Checked after every size, so a refusal that damaged the old file is reported against the
        // size that caused it.
        EXPECT_EQ(read_file_bytes(path), before) << size;
        EXPECT_EQ(file_names(work.path), std::vector<std::string>{"sheet.bmp"}) << size;
    }
}

// A new file gets what creating a file normally gives (0666 less the umask);
// a replaced file keeps its own permissions.
TEST(WriteBitmapTest, KeepsOrdinaryPermissions) {
    temp_folder work;
    const bytes rows = test_pixels(5, 3);
    // The mask belongs to the whole process, so it is fixed here to make the result independent of
    // the environment and put back below. 0666 less 022 gives 0644; the old file's 0640 differs
    // from that, which shows whether its own permissions survived.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(write_bitmap((work / "new.bmp").string(), 5, 3, rows.data()).written());
    write_test_bitmap(work / "old.bmp", 5, 3);
    fs::permissions(work / "old.bmp", fs::perms(0640));
    ASSERT_TRUE(write_bitmap((work / "old.bmp").string(), 5, 3, rows.data()).written());
    ::umask(old_mask);
    EXPECT_EQ(fs::status(work / "new.bmp").permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(work / "old.bmp").permissions(), fs::perms(0640));
}

// ---- Whether a file holds what would be written ----

struct holds_case {
    const char* name;
    std::int32_t width, height;
    // When false, the rows are passed packed with a stride argument of 0.
    bool strided;  // the rows are part of a wider picture (their gap not 0)
    // How the file differs from what would be written, or nothing.
    std::function<void(bytes&)> change;
    bool holds;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// holds_case. Without it the parameter would be printed as raw bytes.
void PrintTo(const holds_case& c, std::ostream* out) { *out << c.name; }

class HoldsBitmapTest : public testing::TestWithParam<holds_case> {};

TEST_P(HoldsBitmapTest, TellsAFileThatHoldsTheBytesFromOneThatDoesNot) {
    const holds_case& c = GetParam();
    bytes rows = test_pixels(c.width, c.height, 9);
    // For width 5 this is 16 against 15 pixel bytes, so the loop below clears bytes 15, 31 and 47
    // of a strided case. At width 1500 both are 4500 and nothing is cleared.
    const auto packed = static_cast<std::size_t>(row_stride(c.width));
    // Rows that are part of a wider picture are written with 0 bytes as
    // their padding; packed rows with their padding as it stands.
    for (std::size_t at = row_bytes(c.width); c.strided && at < rows.size(); ++at)
        if (at % packed >= row_bytes(c.width)) rows[at] = 0;
    bytes file = bitmap_file(c.width, c.height, rows);
    // Only the file is altered; the rows compared with it stay as they were. For 5 x 3, byte 54 +
    // 15 = 69 is the first row's padding, and a_row_shorter leaves 86 of 102 bytes. The 1500 x
    // 1000 file has 4,500,054 bytes, so offset 4 << 20 = 4,194,304 falls inside it. An empty
    // function means no change.
    if (c.change) c.change(file);
    // The same pixels, rows 40 bytes further apart, with other bytes between.
    const std::size_t stride = c.strided ? packed + 40 : 0;
    // For 5 x 3 the stride is 56 and the buffer 168 bytes, with rows at 0, 56 and 112. The gaps
    // hold 0xA5 while the file's padding is 0, so a comparison that took padding from the caller's
    // memory would fail. Packed cases leave this buffer empty.
    bytes wide(c.strided ? stride * static_cast<std::size_t>(c.height) : 0, 0xA5);
    for (std::size_t row = 0; c.strided && row < static_cast<std::size_t>(c.height); ++row)
        std::memcpy(wide.data() + row * stride, rows.data() + row * packed, row_bytes(c.width));
    temp_folder work;
    write_file_bytes(work / "file.bmp", file);
    readable_file opened;
    std::string reason;
    // Opening has to succeed first, so that a false answer below can only come from the comparison
    // itself.
    ASSERT_EQ(open_for_reading((work / "file.bmp").string(), opened, reason), file_open::ok);
    EXPECT_EQ(
        holds_bitmap(opened, c.width, c.height, c.strided ? wide.data() : rows.data(), stride),
        c.holds);
}

// 1500 x 1000 is 4.5 MB: read in two bands.
const holds_case holds_cases[] = {
    {"packed", 5, 3, false, {}, true},
    {"strided", 5, 3, true, {}, true},
    {"two_bands", 1500, 1000, false, {}, true},
    {"two_bands_strided", 1500, 1000, true, {}, true},
    {"header_byte", 5, 3, false, [](bytes& f) { f[6] = 1; }, false},
    {"first_pixel_byte", 5, 3, true, [](bytes& f) { f[54] ^= 1; }, false},
    {"last_byte", 5, 3, false, [](bytes& f) { f.back() ^= 1; }, false},
    {"padding_byte", 5, 3, true, [](bytes& f) { f[54 + 15] = 7; }, false},
    {"byte_at_the_band_edge", 1500, 1000, true, [](bytes& f) { f[std::size_t{4} << 20] ^= 1; },
     false},
    {"byte_in_the_second_band", 1500, 1000, false, [](bytes& f) { f[f.size() - 5000] ^= 1; },
     false},
    {"a_byte_longer", 5, 3, false, [](bytes& f) { f.push_back(0); }, false},
    {"a_row_shorter", 5, 3, false, [](bytes& f) { f.resize(f.size() - 16); }, false},
};

INSTANTIATE_TEST_SUITE_P(Files, HoldsBitmapTest, testing::ValuesIn(holds_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
