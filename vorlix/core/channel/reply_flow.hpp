#pragma once
// How far ahead of the page a streamed reply may run. The web view reads a reply's body as fast as
// it is produced and queues every piece for the page, which takes them only as fast as its script
// thread gets to them (not at all while a codec step runs): unchecked, a drop's replies pile up
// between the host and the page. So the page's bridge says how much of each reply it has taken,
// and a reply runs at most kReplyWindow past that. The replies the page has not begun to take run
// at most kTotalWindow ahead together, except that a reply with nothing in flight may always give
// one piece, so that replies the page holds without reading never stop the others. A reply the
// page has begun to take (it says so at its first piece) runs on its own, wider window alone
// (kTakingWindow): the room the page frees as it reads would otherwise go to whichever waiting
// reply asks first, and with the total window full the reply being read got none and the page
// waited for ever. The page takes one file's reply at a time, and the wider window keeps that
// reply from waiting on the page's word every few pieces: a word takes a trip through both
// processes' event loops, and with the narrow window a 24 MB reply took three times as long.
#include <cstddef>
#include <cstdint>
#include <map>

namespace vorlix {

class ReplyFlow {
 public:
  static constexpr uint64_t kReplyWindow = uint64_t{256} << 10;
  static constexpr uint64_t kTakingWindow = uint64_t{8} << 20;
  static constexpr uint64_t kTotalWindow = uint64_t{64} << 20;
  static constexpr uint64_t kPiece = uint64_t{8} << 10;

  // A new reply; its number goes to the page with the reply.
  uint64_t open();
  // The reply ended or went away.
  void close(uint64_t reply);
  // How many more bytes the reply may give now (0: wait for the page).
  size_t allowance(uint64_t reply, size_t wanted) const;
  // The reply gave n bytes to the web view.
  void gave(uint64_t reply, size_t n);
  // The page has taken `taken` bytes of the reply so far. Numbers it cannot have taken yet, or of
  // replies that are gone, change nothing.
  void taken(uint64_t reply, uint64_t taken);

  uint64_t in_flight() const { return in_flight_; }

 private:
  struct Reply {
    uint64_t given = 0;
    uint64_t taken = 0;
  };
  std::map<uint64_t, Reply> replies_;
  uint64_t next_ = 1;
  uint64_t in_flight_ = 0;  // given and not yet taken, over all replies
};

}  // namespace vorlix
