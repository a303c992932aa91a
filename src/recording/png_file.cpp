/*
 * Turns packed RGB rows into a PNG, with libpng's failures brought back as text in a result.
 * write_png checks the picture and owns the file handle, while encode drives libpng on it and
 * answers false with a message in PngError. A fatal libpng error goes through on_png_error, which
 * stores the text and jumps back into encode, so the libpng call that failed does not return.
 */
#include "recording/png_file.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <png.h>

namespace quillmoor::recording {
namespace {

struct PngError {
  std::string text;
};

void on_png_error(png_structp png, png_const_charp message) {
  static_cast<PngError*>(png_get_error_ptr(png))->text = message ? message : "libpng error";
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// Everything libpng touches between setjmp and longjmp lives here, with no destructors.
bool encode(std::FILE* file, const RgbImage& image, PngError& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  if (!png) {
    error.text = "png_create_write_struct failed";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // A second return from setjmp means a libpng call below failed and the handler has stored its
  // message. The fallback text in this branch is for a null info.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (error.text.empty()) error.text = "png_create_info_struct failed";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t row = std::size_t(image.width) * 3;
  for (std::uint32_t y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * row));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<void> write_png(const std::filesystem::path& path, const RgbImage& image) {
  // Keeps the row pointers in encode inside the buffer: a 2x2 picture needs 12 bytes, and bytes
  // beyond that are ignored.
  if (image.width == 0 || image.height == 0 || image.pixels.size() < std::size_t(image.width) * image.height * 3)
    return err("invalid image");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return err(std::strerror(errno));
  PngError error;
  bool ok = encode(file, image, error);
  // fclose writes out what is still buffered, so a full disk may show only here. An earlier libpng
  // error keeps its own text.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error.text = std::strerror(errno);
  }
  if (!ok) return err(std::move(error.text));
  return {};
}

}  // namespace quillmoor::recording
