/*
 * Finds a response header by name, ignoring case; first match or null.
 */
#include "vorlix/channel/http.hpp"

#include <strings.h>

namespace vorlix {

const std::string* HttpResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return &v;
  return nullptr;
}

}  // namespace vorlix
