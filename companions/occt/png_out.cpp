/*
 * Turns an 8-bit RGB image into PNG bytes in memory. encode_png checks the image and sets up
 * libpng's write structures; libpng then hands each piece of its output to append_bytes, which
 * adds it to the caller's vector.
 */
#include "png_out.hpp"

#include <png.h>

#include <csetjmp>

namespace tarnmesh {

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void no_flush(png_structp) {}

}  // namespace

bool encode_png(const Image& image, std::vector<std::uint8_t>& out, std::string& error) {
  out.clear();
  // The row loop reads width * 3 bytes per row with no check of its own, so the buffer must have
  // exactly the size the dimensions promise: 230400 bytes for 320 by 240.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    error = "image has no pixels";
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    error = "png_create_write_struct failed";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    error = "png_create_info_struct failed";
    return false;
  }
  // libpng reports errors by longjmp; nothing with a destructor lives in this
  // frame between here and the end of the write.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    // Drops whatever append_bytes had already collected, so a failure leaves no truncated PNG with
    // the caller.
    out.clear();
    error = "libpng failed while encoding";
    return false;
  }
  png_set_write_fn(png, &out, append_bytes, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const auto stride = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(image.rgb.data() + stride * y));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace tarnmesh
