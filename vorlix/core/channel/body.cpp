/*
 * Reads a body to its end into one string, within a byte limit.
 */
#include "vorlix/channel/body.hpp"

namespace vorlix {

Result<std::string> read_whole(BodySource& body, size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    Result<size_t> got = body.read(buf, sizeof buf);
    if (!got) return got.error();
    if (*got == 0) return out;
    // Written as a subtraction: out never exceeds limit, so nothing overflows.
    if (*got > limit - out.size()) return make_error("the body is longer than " + std::to_string(limit) + " bytes");
    out.append(buf, *got);
  }
}

}  // namespace vorlix
