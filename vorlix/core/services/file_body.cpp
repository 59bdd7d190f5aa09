// Regular files opened for reading, and replies that read them in pieces.
#include "services/file_body.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "vorlix/channel/byte_array.hpp"

namespace vorlix {

namespace {

// File bytes read at a time: a reply holds one such piece while the web view reads it.
constexpr size_t kPiece = 16384;
// File bytes read at a time while a reply's length is counted, before it is answered.
constexpr size_t kCountPiece = 131072;

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

Result<OpenedFile> OpenedFile::open(const std::string& path) {
  auto fail = [&](int code) { return os_error(ErrorKind::read_file, code, path); };
  // Only regular files are read. A pipe would hold the thread until a writer came, a device like
  // /dev/zero never ends: both are refused before they are opened.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno);
  OpenedFile file(path, fd, {});
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);  // replaced since the first look
  file.identity_ = identity_of(st);
  return file;
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), identity_(other.identity_) {}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

Error OpenedFile::failure(std::string text) const { return Error{ErrorKind::read_file, std::move(text), path_}; }

Result<size_t> OpenedFile::read_at(uint64_t offset, void* buf, size_t n) const {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return os_error(ErrorKind::read_file, errno, path_);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

Result<std::string> OpenedFile::read_to_end() const {
  std::string bytes;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + kPiece);
    auto got = read_at(at, bytes.data() + at, kPiece);
    if (!got) return got.error();
    bytes.resize(at + *got);
    if (*got < kPiece) return bytes;
  }
}

Result<void> OpenedFile::unchanged() const {
  char past;
  auto more = read_at(identity_.size, &past, 1);
  if (!more) return more.error();
  struct stat st;
  if (::fstat(fd_, &st) != 0) return os_error(ErrorKind::read_file, errno, path_);
  if (*more != 0 || identity_of(st) != identity_) return failure("the file changed while it was read");
  return {};
}

namespace {

class FileBody final : public BodySource {
 public:
  FileBody(OpenedFile file, uint64_t offset) : file_(std::move(file)), at_(std::min(offset, file_.size())) {}

  Result<size_t> read(char* buf, size_t n) override {
    if (done_) return size_t{0};
    if (at_ == file_.size()) {
      if (auto same = file_.unchanged(); !same) return same.error();
      done_ = true;
      return size_t{0};
    }
    auto got = file_.read_at(at_, buf, static_cast<size_t>(std::min<uint64_t>(n, file_.size() - at_)));
    if (!got) return got.error();
    if (*got == 0) return file_.failure("the file changed while it was read");  // it shrank
    at_ += *got;
    return *got;
  }

 private:
  OpenedFile file_;
  uint64_t at_;
  bool done_ = false;
};

// "[" + the values + "]", printed from one piece of the file at a time straight into the reader's
// buffer; a value that does not fit whole waits in `carry_` for the next read. The closing "]"
// comes only after the file was found unchanged and exactly the counted text was given out.
class FileArrayBody final : public BodySource {
 public:
  FileArrayBody(OpenedFile file, uint64_t text_size) : file_(std::move(file)), text_size_(text_size) {}

  Result<size_t> read(char* buf, size_t n) override {
    char* o = buf;
    char* const end = buf + n;
    while (o < end) {
      if (carry_from_ < carry_to_) {
        const size_t k = std::min(static_cast<size_t>(end - o), carry_to_ - carry_from_);
        std::memcpy(o, carry_ + carry_from_, k);
        carry_from_ += k;
        o += k;
        continue;
      }
      if (stage_ == Stage::done) break;
      if (auto step = next(o, end, given_ + static_cast<uint64_t>(o - buf)); !step) {
        if (o > buf) break;  // what is there goes out first; the failure with the next read
        return step.error();
      }
    }
    given_ += static_cast<uint64_t>(o - buf);
    return static_cast<size_t>(o - buf);
  }

 private:
  enum class Stage { opening, values, closing, done };

  // Prints what comes next at `o`, as much as fits before `end`, into `carry_` what does not;
  // `given` text has been handed out so far. After a failure, the same failure again.
  Result<void> next(char*& o, char* end, uint64_t given) {
    if (failure_) return *failure_;
    if (stage_ == Stage::opening) {
      *o++ = '[';
      stage_ = file_.size() ? Stage::values : Stage::closing;
      return {};
    }
    if (stage_ == Stage::values) {
      if (from_ == to_) {
        if (piece_.empty()) piece_.resize(static_cast<size_t>(std::min<uint64_t>(kPiece, file_.size())));
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece_.size(), file_.size() - at_));
        auto got = file_.read_at(at_, piece_.data(), want);
        if (!got) return fail(got.error());
        if (*got < want) return fail(file_.failure("the file changed while it was read"));  // it shrank
        at_ += want;
        from_ = 0;
        to_ = want;
      }
      const uint8_t* values = piece_.data() + from_;
      const size_t printed = print_byte_values_until(o, end, values, to_ - from_);
      from_ += printed;
      if (from_ < to_ && o < end) {
        // The next value does not fit whole: what fits goes now, the rest with the next read.
        char* c = carry_;
        print_byte_values_until(c, carry_ + sizeof carry_, piece_.data() + from_++, 1);
        carry_from_ = 0;
        carry_to_ = static_cast<size_t>(c - carry_);
      }
      if (from_ == to_ && at_ == file_.size()) {
        // No comma after the last value.
        if (carry_to_ > carry_from_) {
          --carry_to_;
        } else {
          --o;
        }
        stage_ = Stage::closing;
        std::vector<uint8_t>().swap(piece_);
      }
      return {};
    }
    // Everything but the "]" has been handed out.
    if (auto same = file_.unchanged(); !same) return fail(same.error());
    if (given + 1 != text_size_) return fail(file_.failure("the file changed while it was read"));
    *o++ = ']';
    stage_ = Stage::done;
    return {};
  }

  Result<void> fail(Error e) {
    failure_ = e;
    return e;
  }

  OpenedFile file_;
  const uint64_t text_size_;
  uint64_t at_ = 0;     // file bytes read
  uint64_t given_ = 0;  // text handed out
  Stage stage_ = Stage::opening;
  std::vector<uint8_t> piece_;  // the file bytes of the piece being printed
  size_t from_ = 0, to_ = 0;    // the piece's bytes not printed yet
  char carry_[4];               // the text of a value that did not fit whole
  size_t carry_from_ = 0, carry_to_ = 0;
  std::optional<Error> failure_;
};

}  // namespace

std::unique_ptr<BodySource> file_body(OpenedFile file, uint64_t offset) {
  return std::make_unique<FileBody>(std::move(file), offset);
}

Result<std::unique_ptr<BodySource>> file_array_body(OpenedFile file, uint64_t& text_size) {
  uint64_t values = 0;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kCountPiece, file.size())));
  for (uint64_t at = 0; at < file.size();) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), file.size() - at));
    auto got = file.read_at(at, piece.data(), want);
    if (!got) return got.error();
    if (*got < want) return file.failure("the file changed while it was read");
    values += byte_values_text_size(piece.data(), *got);
    at += *got;
  }
  // The brackets, less the comma after the last value.
  text_size = values + 2 - (file.size() ? 1 : 0);
  return std::unique_ptr<BodySource>(std::make_unique<FileArrayBody>(std::move(file), text_size));
}

}  // namespace vorlix
