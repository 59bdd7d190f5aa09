#pragma once
// The embedded asset set: a table of brotli streams keyed by path, built into the program.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorlix/channel/http.hpp"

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

// One entry of a packed table: the key ("/" + path inside the page build, "/" between folders)
// and one complete brotli stream of the file's bytes.
struct AssetEntry {
  std::string_view key;
  std::string_view stream;
};

// A packed table as the asset packer writes it: the entries in their perfect-hash slots, the
// seed of the hash and one displacement per bucket. A slot with an empty key is unused.
struct AssetTableData {
  uint64_t seed = 0;
  std::span<const uint32_t> displacements;
  std::span<const AssetEntry> slots;
};

// The asset set over a packed table (which must outlive it, normally static data). Immutable;
// every lookup decodes its stream afresh.
class AssetTable final : public AssetProvider {
 public:
  explicit AssetTable(const AssetTableData& data) : data_(data) {}

  std::optional<std::string> get(std::string_view key) const override;
  // Every key, in byte order.
  std::vector<std::string_view> keys() const override;
  // The per-page digest lists feed a content-security policy; none is configured, so the map
  // is empty and every key answers an empty list.
  std::vector<std::string> digests(std::string_view key) const override;

  // The stored entry of exactly this key: one hash, one comparison.
  const AssetEntry* find(std::string_view key) const;

 private:
  AssetTableData data_;
};

// Decodes one complete brotli stream; nothing when it is corrupt, truncated or followed by
// stray bytes.
std::optional<std::string> decode_asset_stream(std::string_view stream);

// The asset key of a path: "/" + its components joined by "/". "/" and "\" both separate;
// empty and "." components vanish, ".." stays.
std::string form_asset_key(std::string_view path);

// The content type of served bytes: their leading signature first (except for a path ending
// in ".svg"), then the path's extension, "text/html" when nothing else fits.
std::string asset_content_type(std::string_view path, std::string_view bytes);

// The type recognised from the leading signature, or nothing.
std::optional<std::string> sniff_content_type(std::string_view bytes);

}  // namespace vorlix
