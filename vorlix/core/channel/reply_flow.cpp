/*
 * Tracks the bytes given to each open reply and how many of them its reader has taken. Senders are
 * limited per reply and across all replies in flight.
 */
#include "channel/reply_flow.hpp"

#include <algorithm>

namespace vorlix {

uint64_t ReplyFlow::open() {
  const uint64_t id = next_++;
  replies_[id] = {};
  return id;
}

void ReplyFlow::close(uint64_t reply) {
  auto it = replies_.find(reply);
  if (it == replies_.end()) return;
  in_flight_ -= it->second.given - it->second.taken;
  replies_.erase(it);
}

size_t ReplyFlow::allowance(uint64_t reply, size_t wanted) const {
  auto it = replies_.find(reply);
  if (it == replies_.end()) return 0;
  const Reply& r = it->second;
  const uint64_t own = r.given - r.taken;
  // A reply already being read gets kTakingWindow; an unread one is also bound by the total still
  // in flight.
  const uint64_t window = r.taken ? kTakingWindow : kReplyWindow;
  uint64_t room = own < window ? window - own : 0;
  if (r.taken == 0) room = std::min(room, in_flight_ < kTotalWindow ? kTotalWindow - in_flight_ : 0);
  // A reply with nothing outstanding still gets up to kPiece, over the totals.
  if (own == 0) room = std::max(room, kPiece);
  return static_cast<size_t>(std::min<uint64_t>(room, wanted));
}

void ReplyFlow::gave(uint64_t reply, size_t n) {
  auto it = replies_.find(reply);
  if (it == replies_.end()) return;
  it->second.given += n;
  in_flight_ += n;
}

void ReplyFlow::taken(uint64_t reply, uint64_t taken) {
  auto it = replies_.find(reply);
  if (it == replies_.end()) return;
  Reply& r = it->second;
  // Capped at what was given and only raised, so stale or repeated reports change nothing.
  const uint64_t now = std::min(taken, r.given);
  if (now <= r.taken) return;
  in_flight_ -= now - r.taken;
  r.taken = now;
}

}  // namespace vorlix
