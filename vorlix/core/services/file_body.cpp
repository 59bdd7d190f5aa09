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

// File bytes read at a time by a reply: a read_file reply holds this and its text, at most four
// times as much, while the web view reads it.
constexpr size_t kPiece = 8192;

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

// "[" + the values + "]", printed one piece of the file at a time into a text buffer that the
// reads take from. The closing "]" comes only after the file was found unchanged and exactly the
// counted text was given out.
class FileArrayBody final : public BodySource {
 public:
  FileArrayBody(OpenedFile file, uint64_t text_size) : file_(std::move(file)), text_size_(text_size) {}

  Result<size_t> read(char* buf, size_t n) override {
    size_t o = 0;
    while (o < n) {
      if (from_ < to_) {
        const size_t k = std::min(n - o, to_ - from_);
        std::memcpy(buf + o, text_.data() + from_, k);
        from_ += k;
        o += k;
        given_ += k;
        continue;
      }
      if (stage_ == Stage::done) break;
      if (auto filled = fill(); !filled) {
        if (o > 0) break;  // what is there goes out first; the failure with the next read
        return filled.error();
      }
    }
    return o;
  }

 private:
  enum class Stage { opening, values, closing, done };

  // The next text: "[", the values of the next piece, or the closing "]". After a failure, the
  // same failure again.
  Result<void> fill() {
    if (failure_) return *failure_;
    from_ = to_ = 0;
    if (stage_ == Stage::opening) {
      text_.resize(kPiece * 4 + 1);
      text_[to_++] = '[';
      stage_ = file_.size() ? Stage::values : Stage::closing;
      return {};
    }
    if (stage_ == Stage::values) {
      uint8_t piece[kPiece];
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, file_.size() - at_));
      auto got = file_.read_at(at_, piece, want);
      if (!got) return fail(got.error());
      if (*got < want) return fail(file_.failure("the file changed while it was read"));  // it shrank
      at_ += *got;
      char* end = print_byte_values(text_.data(), piece, *got);
      if (at_ == file_.size()) {
        --end;  // no comma after the last value
        stage_ = Stage::closing;
      }
      to_ = static_cast<size_t>(end - text_.data());
      return {};
    }
    // Everything but the "]" has been handed out or is about to be.
    if (auto same = file_.unchanged(); !same) return fail(same.error());
    if (given_ + 1 != text_size_) return fail(file_.failure("the file changed while it was read"));
    text_[to_++] = ']';
    stage_ = Stage::done;
    text_.shrink_to_fit();
    return {};
  }

  Result<void> fail(Error e) {
    failure_ = e;
    return e;
  }

  OpenedFile file_;
  const uint64_t text_size_;
  uint64_t at_ = 0;     // file bytes printed
  uint64_t given_ = 0;  // text handed out
  Stage stage_ = Stage::opening;
  std::vector<char> text_;
  size_t from_ = 0, to_ = 0;
  std::optional<Error> failure_;
};

}  // namespace

std::unique_ptr<BodySource> file_body(OpenedFile file, uint64_t offset) {
  return std::make_unique<FileBody>(std::move(file), offset);
}

Result<std::unique_ptr<BodySource>> file_array_body(OpenedFile file, uint64_t& text_size) {
  uint64_t values = 0;
  uint8_t piece[kPiece];
  for (uint64_t at = 0; at < file.size();) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, file.size() - at));
    auto got = file.read_at(at, piece, want);
    if (!got) return got.error();
    if (*got < want) return file.failure("the file changed while it was read");
    values += byte_values_text_size(piece, *got);
    at += *got;
  }
  // The brackets, less the comma after the last value.
  text_size = values + 2 - (file.size() ? 1 : 0);
  return std::unique_ptr<BodySource>(std::make_unique<FileArrayBody>(std::move(file), text_size));
}

}  // namespace vorlix
