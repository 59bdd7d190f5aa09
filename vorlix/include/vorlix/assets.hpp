#pragma once
// The embedded asset set: a table of brotli streams keyed by path, built into the program.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorlix/http.hpp"

namespace vorlix {

// What the framework needs of an asset set: lookup, listing and the digests of one key.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The plain bytes of the entry, or nothing when the key is absent or its stream won't decode.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  virtual std::vector<std::string_view> keys() const = 0;
  virtual std::vector<std::string> digests(std::string_view key) const = 0;
};

// Answers one request of the application scheme from the asset set.
HttpResponse serve_asset(const AssetProvider& assets, std::string_view uri);

}  // namespace vorlix
