#include "cli/PngFile.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileDescriptor.h"

namespace cli {

namespace {

struct Output {
    int fd;
    int error = 0;  // the first failed write's errno
};

void WriteData(png_structp png, png_bytep data, png_size_t size) {
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    if (!platform::WriteAll(output->fd, reinterpret_cast<const char*>(data), size)) {
        output->error = errno;
        png_error(png, "write");
    }
}

void Flush(png_structp) {}

// libpng's own handlers print to standard error; the caller says what went
// wrong in its own words.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Ignore(png_structp, png_const_charp) {}

// libpng reports its errors by a long jump back to the setjmp below; the
// write structures are released there. Only plain data lives between the
// two, so nothing is skipped that needs destroying.
bool WriteRows(Output* output, const std::uint8_t* bgr, int width, int height, std::size_t stride) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &Fail, &Ignore);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, output, &WriteData, &Flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, bgr + static_cast<std::size_t>(y) * stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(int fd, const std::uint8_t* bgr, int width, int height, std::size_t stride) {
    Output output{fd};
    if (WriteRows(&output, bgr, width, height, stride)) return true;
    errno = output.error != 0 ? output.error : ENOMEM;
    return false;
}

}  // namespace cli
