// Replies that read a file as the web view takes them: the same text as the whole-array printer
// for every size and every reader's piece size, a failure, never a well-formed array of other
// bytes, when the file changes before its reply has ended; and how far replies run ahead of the page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "../support/temp_dir.hpp"
#include "channel/reply_flow.hpp"
#include "services/file_body.hpp"
#include "vorlix/channel/byte_array.hpp"

namespace fs = std::filesystem;

namespace {

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Reads a body to its end in pieces of `piece` bytes: its text, and whether it ended well.
struct Drained {
  std::string text;
  bool ok = true;
  std::string failure;
};
Drained drain(vorlix::BodySource& body, size_t piece) {
  Drained d;
  std::string buf(piece, '\0');
  for (;;) {
    auto got = body.read(buf.data(), piece);
    if (!got) {
      d.ok = false;
      d.failure = vorlix::describe(got.error());
      return d;
    }
    if (*got == 0) return d;
    d.text.append(buf.data(), *got);
  }
}

class FileBodies : public ::testing::Test {
 protected:
  rivello_test::TempDir tmp{"rivello-file-body"};
  const fs::path file = tmp.path() / "photo.jpg";
};

TEST_F(FileBodies, EverySizeReadsAsTheWholeArrayPrinterWritesIt) {
  // Sizes around the reply's own piece of 16 KiB; every byte value appears in the larger ones.
  // The last ones hold one value throughout, at each edge of a digit count, for the counter of
  // the text's length, which adds up the short values of thousands of bytes side by side.
  struct Case {
    size_t size;
    int fill;  // -1: random bytes
  };
  for (auto [size, fill] : {Case{0, -1}, {1, -1}, {2, -1}, {16383, -1}, {16384, -1}, {16385, -1},
                            {3 * 16384 + 17, -1}, {100000, -1}, {20000, 0}, {20000, 9}, {20000, 10},
                            {20000, 99}, {20000, 100}, {20000, 255}}) {
    const std::string bytes =
        fill < 0 ? random_bytes(size, static_cast<uint32_t>(size)) : std::string(size, static_cast<char>(fill));
    write_file(file, bytes);
    const std::string expected =
        vorlix::encode_byte_array(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (size_t piece : {1, 3, 8192, 65536}) {
      auto opened = vorlix::OpenedFile::open(file.string());
      ASSERT_TRUE(opened.ok());
      uint64_t length = 0;
      auto body = vorlix::file_array_body(std::move(*opened), length);
      ASSERT_TRUE(body.ok());
      EXPECT_EQ(length, expected.size()) << size << " bytes, fill " << fill;
      const Drained d = drain(**body, piece);
      EXPECT_TRUE(d.ok) << size << ": " << d.failure;
      EXPECT_TRUE(d.text == expected) << "size " << size << ", read in pieces of " << piece;

      auto raw = vorlix::OpenedFile::open(file.string());
      ASSERT_TRUE(raw.ok());
      const Drained r = drain(*vorlix::file_body(std::move(*raw)), piece);
      EXPECT_TRUE(r.ok && r.text == bytes) << "raw, size " << size << ", pieces of " << piece;
    }
  }
}

TEST_F(FileBodies, AFileThatChangesBeforeItsReplyEndsFailsIt) {
  const std::string bytes = random_bytes(50000, 7);
  struct Change {
    const char* what;
    size_t after;  // text bytes read before the change (a quarter of it for the file's own bytes)
    void (*apply)(const fs::path&);
  };
  const Change changes[] = {
      {"cut short before the first read", 0, [](const fs::path& p) { fs::resize_file(p, 20000); }},
      {"cut short half way", 60000, [](const fs::path& p) { fs::resize_file(p, 20000); }},
      {"cut to nothing", 10, [](const fs::path& p) { fs::resize_file(p, 0); }},
      {"grown", 60000,
       [](const fs::path& p) {
         std::ofstream out(p, std::ios::binary | std::ios::app);
         out << "more";
       }},
      {"grown just before its end", 0,
       [](const fs::path& p) {
         std::ofstream out(p, std::ios::binary | std::ios::app);
         out << "x";
       }},
      {"rewritten in place, same length", 60000,
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "zzzz", 4, 40000), 4);
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};  // a later write time
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       }},
  };
  for (const Change& c : changes) {
    for (bool array : {true, false}) {
      write_file(file, bytes);
      auto opened = vorlix::OpenedFile::open(file.string());
      ASSERT_TRUE(opened.ok());
      uint64_t length = 0;
      std::unique_ptr<vorlix::BodySource> body;
      if (array) {
        auto b = vorlix::file_array_body(std::move(*opened), length);
        ASSERT_TRUE(b.ok());
        body = std::move(*b);
      } else {
        body = vorlix::file_body(std::move(*opened));
      }
      const size_t after = array ? c.after : c.after / 4;
      std::string text(after, '\0');
      size_t got = 0;
      while (got < after) {
        auto r = body->read(text.data() + got, after - got);
        ASSERT_TRUE(r.ok() && *r > 0);
        got += *r;
      }
      c.apply(file);
      const Drained rest = drain(*body, 4096);
      EXPECT_FALSE(rest.ok) << c.what << (array ? " (array)" : " (raw)");
      EXPECT_NE(rest.failure.find("the file changed while it was read"), std::string::npos) << rest.failure;
      // Nothing that reached the reader closes the array.
      if (array) EXPECT_EQ((text + rest.text).find(']'), std::string::npos) << c.what;
    }
  }
}

TEST_F(FileBodies, AFileReplacedByANewOneStillGivesWhatWasAnswered) {
  // Saving a new version by rename leaves the answered file as it was: its reply is that file.
  const std::string bytes = random_bytes(30000, 9);
  write_file(file, bytes);
  auto opened = vorlix::OpenedFile::open(file.string());
  ASSERT_TRUE(opened.ok());
  uint64_t length = 0;
  auto body = vorlix::file_array_body(std::move(*opened), length);
  ASSERT_TRUE(body.ok());
  write_file(tmp.path() / "new.jpg", "a new version");
  fs::rename(tmp.path() / "new.jpg", file);
  const Drained d = drain(**body, 8192);
  EXPECT_TRUE(d.ok) << d.failure;
  EXPECT_TRUE(d.text == vorlix::encode_byte_array(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

TEST_F(FileBodies, OnlyRegularFilesOpen) {
  EXPECT_EQ(vorlix::OpenedFile::open(tmp.path().string()).error().code, EISDIR);
  EXPECT_EQ(vorlix::OpenedFile::open("/dev/zero").error().code, EINVAL);
  auto missing = vorlix::OpenedFile::open((tmp.path() / "missing").string());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(vorlix::describe(missing.error()),
            "failed to read file at path: " + (tmp.path() / "missing").string() +
                " with error: No such file or directory (os error 2)");
}

}  // namespace

namespace {

// The pacing of streamed replies by what the page says it has taken.
TEST(ReplyFlow, AReplyRunsAWindowAheadOfThePage) {
  using vorlix::ReplyFlow;
  ReplyFlow flow;
  const uint64_t a = flow.open();
  EXPECT_EQ(flow.allowance(a, 1 << 30), ReplyFlow::kReplyWindow);
  flow.gave(a, ReplyFlow::kReplyWindow);
  EXPECT_EQ(flow.allowance(a, 8192), 0u) << "nothing more until the page takes some";
  // Once the page has begun to take it, the reply runs the wider window ahead of what it took.
  flow.taken(a, 100);
  EXPECT_EQ(flow.allowance(a, uint64_t{1} << 30), ReplyFlow::kTakingWindow - ReplyFlow::kReplyWindow + 100);
  flow.gave(a, ReplyFlow::kTakingWindow - ReplyFlow::kReplyWindow + 100);
  EXPECT_EQ(flow.allowance(a, 8192), 0u);
  flow.taken(a, 50);  // older news
  EXPECT_EQ(flow.allowance(a, 8192), 0u);
  flow.taken(a, 150);
  EXPECT_EQ(flow.allowance(a, 8192), 50u);
  flow.taken(a, uint64_t{1} << 40);  // more than it was given: all of it
  EXPECT_EQ(flow.allowance(a, 8192), 8192u);
  EXPECT_EQ(flow.in_flight(), 0u);
  flow.taken(12345, 10);  // an unknown reply changes nothing
  flow.close(a);
  EXPECT_EQ(flow.allowance(a, 8192), 0u);
}

TEST(ReplyFlow, AllRepliesTogetherRunAtMostTheTotalWindowYetNoneIsStopped) {
  using vorlix::ReplyFlow;
  ReplyFlow flow;
  std::vector<uint64_t> held;
  // Replies the page holds without reading fill the total window...
  for (uint64_t given = 0; given < ReplyFlow::kTotalWindow; given += ReplyFlow::kReplyWindow) {
    held.push_back(flow.open());
    flow.gave(held.back(), ReplyFlow::kReplyWindow);
  }
  EXPECT_EQ(flow.in_flight(), ReplyFlow::kTotalWindow);
  // ...yet a new reply may still give a piece at a time, and a closed one frees its share.
  const uint64_t b = flow.open();
  EXPECT_EQ(flow.allowance(b, 1 << 20), ReplyFlow::kPiece);
  flow.gave(b, ReplyFlow::kPiece);
  EXPECT_EQ(flow.allowance(b, 1 << 20), 0u);
  flow.close(held.front());
  EXPECT_EQ(flow.allowance(b, 1 << 20), ReplyFlow::kReplyWindow - ReplyFlow::kPiece);
  EXPECT_EQ(flow.in_flight(), ReplyFlow::kTotalWindow - ReplyFlow::kReplyWindow + ReplyFlow::kPiece);
  // A reply the page has begun to take runs its own window ahead though the total is full.
  const uint64_t c = flow.open();
  flow.gave(c, ReplyFlow::kPiece);
  flow.gave(b, ReplyFlow::kReplyWindow - ReplyFlow::kPiece);
  EXPECT_EQ(flow.allowance(c, 1 << 20), 0u);
  flow.taken(c, ReplyFlow::kPiece);
  EXPECT_EQ(flow.allowance(c, uint64_t{1} << 30), ReplyFlow::kTakingWindow);
}

// A drop of many files as the web view and the page go about it: the web view reads every reply
// as far as it may, the replies not being read first; the page takes one reply after another to
// its end and says what it took as the bridge does (at its first piece, then every 64 KiB).
// Enough replies to fill the total window: every one must still be taken whole.
TEST(ReplyFlow, EveryReplyOfALargeDropIsTakenToItsEnd) {
  using vorlix::ReplyFlow;
  constexpr uint64_t kStep = 64 << 10;
  constexpr uint64_t kLength = uint64_t{512} << 10;
  const size_t count = ReplyFlow::kTotalWindow / ReplyFlow::kReplyWindow + 8;
  ReplyFlow flow;
  std::vector<uint64_t> ids(count), given(count, 0);
  for (auto& id : ids) id = flow.open();
  auto web_view_reads = [&](size_t reading) {
    for (size_t i = 0; i <= count; ++i) {
      const size_t r = i < count ? i : reading;  // the reply being read asks last
      if (i == reading) continue;
      size_t n;
      while ((n = flow.allowance(ids[r], ReplyFlow::kPiece)) > 0 && given[r] < kLength) {
        n = static_cast<size_t>(std::min<uint64_t>(n, kLength - given[r]));
        flow.gave(ids[r], n);
        given[r] += n;
      }
    }
  };
  web_view_reads(0);
  EXPECT_LE(flow.in_flight(), ReplyFlow::kTotalWindow + ReplyFlow::kReplyWindow);
  for (size_t r = 0; r < count; ++r) {
    uint64_t taken = 0, told = 0;
    for (int rounds = 0; taken < kLength; ++rounds) {
      ASSERT_LT(taken, given[r]) << "the page waits for ever on reply " << r << " at " << taken;
      ASSERT_LT(rounds, 1 << 20);
      taken = std::min(given[r], taken + ReplyFlow::kPiece);
      if (taken - told >= kStep || (taken > told && (told == 0 || taken == kLength))) {
        told = taken;
        flow.taken(ids[r], taken);
      }
      web_view_reads(r);
    }
    flow.close(ids[r]);
    EXPECT_LE(flow.in_flight(), ReplyFlow::kTotalWindow + ReplyFlow::kReplyWindow);
  }
}

}  // namespace
