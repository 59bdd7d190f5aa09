// The page's PNG optimiser built natively from the same sources (the reference for its
// WebAssembly build in bench/codecs): optimises FILE at the page's settings (level 2, no
// interlacing, colours under transparent pixels kept), writes the result to OUT and reports the
// time of the optimiser call alone on the error stream ("optimise: 1.234 s").
//
//   native_optimise FILE OUT
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "optimiser.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: native_optimise FILE OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rivello::ByteBuffer out;
  const auto start = std::chrono::steady_clock::now();
  const auto result = rivello::png::optimise_png(bytes.data(), bytes.size(), {}, out);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (result == rivello::png::OptimiseResult::failed) {
    std::fprintf(stderr, "native_optimise: %s: cannot optimise\n", argv[1]);
    return 1;
  }
  std::ofstream dest(argv[2], std::ios::binary);
  if (result == rivello::png::OptimiseResult::written) {
    dest.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  } else {
    dest.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::fprintf(stderr, "optimise: %.3f s\n", seconds.count());
  return dest ? 0 : 1;
}
