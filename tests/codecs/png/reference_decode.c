/* Reference decoder for the PNG tests, through libpng's high-level read call (a different road
 * from the modules' own code).
 *   reference_decode FILE        "WIDTH HEIGHT\n", then 8-bit RGBA (16-bit samples by their high
 *                                byte, tRNS as alpha)
 *   reference_decode --16 FILE   the same header, then RGBA with 16-bit big-endian samples (8-bit
 *                                samples widened as v * 257), for exact comparisons
 * FILE "-" reads standard input. Exits 1 when the file does not decode. */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  int wide = argc == 3 && strcmp(argv[1], "--16") == 0;
  if (argc != 2 + wide) return 2;
  const char* name = argv[1 + wide];
  FILE* f = strcmp(name, "-") == 0 ? stdin : fopen(name, "rb");
  if (!f) return 1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, f);
  int transforms = PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_GRAY_TO_RGB;
  transforms |= wide ? PNG_TRANSFORM_EXPAND_16 : PNG_TRANSFORM_STRIP_16;
  png_read_png(png, info, transforms, NULL);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  int channels = png_get_channels(png, info);
  int sample = wide ? 2 : 1;
  png_bytepp rows = png_get_rows(png, info);
  unsigned char* out = malloc((size_t)w * 4 * sample);
  printf("%u %u\n", (unsigned)w, (unsigned)h);
  for (png_uint_32 y = 0; y < h; ++y) {
    for (png_uint_32 x = 0; x < w; ++x) {
      const unsigned char* p = rows[y] + (size_t)x * channels * sample;
      unsigned char* o = out + (size_t)x * 4 * sample;
      memcpy(o, p, 3 * sample);
      if (channels == 4) {
        memcpy(o + 3 * sample, p + 3 * sample, sample);
      } else {
        memset(o + 3 * sample, 255, sample);
      }
    }
    fwrite(out, 4 * sample, w, stdout);
  }
  return 0;
}
