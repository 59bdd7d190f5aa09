/*
 * Checks that the piecewise argument reader gives the same answers as the reference reader of the
 * whole text. difference parses the whole body with both readers. It then feeds the same body
 * through a fresh CutBody twice: once plainly, and once with the "data" member streamed into a
 * KeepingSink. Every resulting record goes through compare against the reference. CutBody ends
 * each piece at the next cut, can fail from a given position on, and notes any read made after it
 * answered the end.
 */
#include "pieces.hpp"

#include <algorithm>
#include <cstring>

#include "reference_args.hpp"

namespace channel_test {

// Example: text of 10 bytes, cuts {3,7}, large n. The reads return 3, 4 and 3 bytes, then 0, which
// marks the end. A further read returns 0 again and sets read_after_end_.
vorlix::Result<size_t> CutBody::read(char* buf, size_t n) {
  if (ended_) {
    read_after_end_ = true;
    return size_t{0};
  }
  // Once the failure is answered, ended_ is set, so any later read counts as a read after the end.
  if (fail_at_ && at_ >= *fail_at_) {
    ended_ = true;
    return vorlix::make_error(kFailure);
  }
  while (next_cut_ < cuts_.size() && cuts_[next_cut_] <= at_) ++next_cut_;
  size_t end = next_cut_ < cuts_.size() ? std::min(cuts_[next_cut_], text_.size()) : text_.size();
  // Here at_ is below fail_at_, so the piece stops exactly at fail_at_ and the next read fails
  // there.
  if (fail_at_) end = std::min(end, std::max(*fail_at_, at_ + 1));
  end = std::min({end, at_ + n, text_.size()});
  const size_t got = end - at_;
  std::memcpy(buf, text_.data() + at_, got);
  at_ = end;
  // A call with n of zero also yields zero bytes and so ends the body.
  if (got == 0) ended_ = true;
  return got;
}

// Example: piece 3, size 10 gives {3, 6, 9}; the final piece runs to the end of the text.
std::vector<size_t> every(size_t piece, size_t size) {
  std::vector<size_t> cuts;
  for (size_t at = piece; at < size; at += piece) cuts.push_back(at);
  return cuts;
}

namespace {

// Gives one text for a byte result, the refusal message or the JSON array, so the two readers'
// results compare as strings.
std::string describe(const vorlix::Result<std::vector<uint8_t>>& r) {
  if (!r) return "refused: " + r.error().message;
  return "bytes: " + nlohmann::json(r.value()).dump();
}

// Error handler "replace" keeps dump from throwing on keys that are not valid UTF-8.
std::string key_text(const std::string& key) {
  return nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The record `got` against the reference; `sink` holds the streamed "data" when there is one.
std::string compare(const vorlix::Result<reference::Args>& reference_parse, vorlix::Result<vorlix::Args>& got,
                    const KeepingSink* sink) {
  // If either side refused, only the refusal texts are compared; both refusing with equal texts
  // counts as agreement.
  if (!reference_parse || !got) {
    const std::string want = reference_parse ? "a record" : "refused: " + vorlix::describe(reference_parse.error());
    const std::string have = got ? "a record" : "refused: " + vorlix::describe(got.error());
    return want == have ? "" : "wanted " + want + ", got " + have;
  }
  reference::Args want = reference_parse.value();
  vorlix::Args& have = got.value();
  if (want.raw() != have.raw() || want.is_object() != have.is_object()) return "raw or record differs";
  std::vector<std::string> keys = want.keys();
  // "data" and "absent" are always checked, so a member only the reader has, or one neither has,
  // still goes through has().
  for (const char* more : {"data", "absent"})
    if (std::find(keys.begin(), keys.end(), more) == keys.end()) keys.push_back(more);
  for (const std::string& k : keys) {
    if (want.has(k) != have.has(k)) return "has(" + key_text(k) + ") differs";
    const nlohmann::json* w = want.find(k);
    const nlohmann::json* h = have.find(k);
    // A streamed array is not in the record; every other member is.
    const bool streamed_array = sink && k == "data" && w && w->is_array();
    // When streamed, the reference's "data" array must be missing from the record. Otherwise
    // presence and value must match.
    if (streamed_array ? h != nullptr : (!w != !h || (w && *w != *h))) return "member " + key_text(k) + " differs";
  }
  // A second pass, after every member is compared: the reference's bytes() moves byte members out
  // of the record, which would change what find() gives.
  for (const std::string& k : keys) {
    const auto w = want.bytes("write_file", k);
    if (sink && k == "data") {
      const auto h = have.streamed_bytes("write_file", k);
      if (!w != !h) return "streamed " + key_text(k) + ": wanted " + describe(w) + ", got a count";
      if (!w && w.error().message != h.error().message)
        return "streamed " + key_text(k) + ": wanted " + describe(w) + ", got " + h.error().message;
      // The streamed count and the bytes the sink holds must both equal the reference bytes.
      if (w && (h.value() != w.value().size() || sink->bytes != w.value()))
        return "streamed " + key_text(k) + ": wanted " + describe(w) + ", the sink has " +
               nlohmann::json(sink->bytes).dump();
    } else if (const auto h = have.bytes("write_file", k); describe(w) != describe(h)) {
      return "bytes of " + key_text(k) + ": wanted " + describe(w) + ", got " + describe(h);
    }
  }
  return "";
}

}  // namespace

std::string difference(std::string_view body, const std::vector<size_t>& cuts, bool raw) {
  vorlix::InvokeRequest whole;
  whole.body = std::string(body);
  whole.raw = raw;
  const auto want = reference::Args::parse(whole);

  auto got = vorlix::Args::parse(whole);
  // The whole text, read through req.body, comes first; a difference there is reported before any
  // cut is tried.
  if (std::string d = compare(want, got, nullptr); !d.empty()) return "whole text: " + d;

  for (bool streaming : {false, true}) {
    // A new CutBody and sink for each pass, because reading uses up the body.
    CutBody pieces(body, cuts);
    vorlix::InvokeRequest req;
    req.stream = &pieces;
    req.raw = raw;
    KeepingSink sink;
    // The callback hands the reader this pass's sink whenever "data" is streamed.
    vorlix::StreamedMember data{"data", [&](const vorlix::Args&) -> vorlix::ByteSink& { return sink; }};
    auto in_pieces = vorlix::Args::parse(req, streaming ? &data : nullptr);
    const char* how = streaming ? "in pieces, data streamed: " : "in pieces: ";
    if (std::string d = compare(want, in_pieces, streaming ? &sink : nullptr); !d.empty()) return how + d;
    // A read after the end or a failure is a difference even when the records agree.
    if (pieces.read_after_end()) return std::string(how) + "read again after the end";
  }
  return "";
}

}  // namespace channel_test
