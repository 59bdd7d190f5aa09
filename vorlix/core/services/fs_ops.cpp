// Whole-file reads, metadata and crash-safe whole-file writes.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "services/fs.hpp"

namespace vorlix {

FileOps FileOps::system() {
  FileOps ops;
  ops.write = [](int fd, const void* buf, size_t n) { return ::write(fd, buf, n); };
  ops.fsync = [](int fd) { return ::fsync(fd); };
  ops.open_unnamed = [](const std::string& dir, mode_t mode) {
    return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  };
  ops.fallocate = [](int fd, int mode, off_t offset, off_t len) {
    return ::fallocate(fd, mode, offset, len);
  };
  return ops;
}

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the result (a delayed write error can show up here).
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// How long a pipe or device opened without blocking may take no bytes before the write gives up.
constexpr int kStallMillis = 2000;

// 0, or the errno of the failing write.
int write_all(const FileOps& ops, int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ops.write(fd, data, size > (1u << 30) ? (1u << 30) : size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kStallMillis);
        if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
        return ready == 0 ? EAGAIN : errno;
      }
      return errno ? errno : EIO;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// As many links in a row as the system follows before it reports a loop.
constexpr int kMaxLinks = 40;

// Where a replacing write goes: a link is followed to the file it names, so the link stays, and
// a link to nothing leads to the file it names, which the write creates. A chain longer than the
// system follows stays as it is, and opening it reports the loop.
std::string replace_target(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat lst;
    if (::lstat(at.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return at;
    char to[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), to, sizeof to);
    if (n <= 0 || static_cast<size_t>(n) == sizeof to) return at;
    // A relative link names a path from the folder that holds it.
    const std::string next(to, static_cast<size_t>(n));
    at = next[0] == '/' ? next : dir_of(at) + "/" + next;
  }
  return at;
}

Result<void> append_in_place(const std::string& path, const WriteBytes& bytes, const WriteOptions& o,
                             const FileOps& ops) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
  if (o.create || o.create_new) flags |= O_CREAT;
  if (o.create_new) flags |= O_EXCL;
  Fd fd(::open(path.c_str(), flags, o.mode.value_or(0666)));
  if (fd.get() < 0) return os_error(ErrorKind::open_file, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error(ErrorKind::open_file, errno);
  if (S_ISDIR(st.st_mode)) return os_error(ErrorKind::open_file, EISDIR);
  int err = bytes.write_to(fd.get(), ops);
  if (!err && ops.fsync(fd.get()) != 0) err = errno ? errno : EIO;
  if (err) {
    if (S_ISREG(st.st_mode)) (void)::ftruncate(fd.get(), st.st_size);
    return os_error(ErrorKind::write_file, err);
  }
  if (fd.close() != 0) return os_error(ErrorKind::write_file, errno);
  return {};
}

// Writes into a pipe or device as it is, where there is nothing to replace. It is opened without
// blocking (O_NONBLOCK), so a pipe without a reader is refused at once (ENXIO) and a reader that
// stops taking bytes ends the write after kStallMillis.
Result<void> write_into_device(const std::string& target, const WriteBytes& bytes, const FileOps& ops) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return os_error(ErrorKind::open_file, errno);
  if (int err = bytes.write_to(fd.get(), ops)) return os_error(ErrorKind::write_file, err);
  return {};
}

// 0, or the errno of a call that kept failing with EINTR or failed otherwise.
int retried(const std::function<int()>& call) {
  int r;
  do r = call();
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// Makes room for `size` bytes of content in the open file without changing a byte it shows: 0,
// or the errno (ENOSPC on a full disk), and then the file is as it was.
int reserve(const FileOps& ops, int fd, off_t old_size, uint64_t size) {
  if (size == 0) return 0;
  const off_t len = static_cast<off_t>(size);
  // The blocks for [0, size), the length left as it is.
  const int err = retried([&] { return ops.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, len); });
  if (err != EOPNOTSUPP) return err;
  // A file system without fallocate: zeros past the old end, up to the new length, synced so that
  // a file system that only finds out when it writes back says so now. On failure the file is
  // cut back to its old length; its old bytes were never touched (a kill before that leaves
  // them followed by zeros). Holes inside the old length get no room this way; image files have
  // none.
  if (len <= old_size) return 0;
  static const uint8_t zeros[65536] = {};
  int failed = 0;
  if (::lseek(fd, old_size, SEEK_SET) != old_size) failed = errno;
  for (off_t at = old_size; !failed && at < len;) {
    const size_t n = static_cast<size_t>(std::min<off_t>(len - at, static_cast<off_t>(sizeof zeros)));
    failed = write_all(ops, fd, zeros, n);
    at += static_cast<off_t>(n);
  }
  if (!failed && ops.fsync(fd) != 0) failed = errno ? errno : EIO;
  if (failed) (void)retried([&] { return ::ftruncate(fd, old_size); });
  return failed;
}

// The refusal of a write to a file that is no longer the one it was meant for.
Error not_the_file(bool removed) {
  return Error{ErrorKind::file_changed, removed ? "was removed since it was read; it was not written again"
                                                : "was changed since it was read; it was left as it is"};
}

// Whether the target (links followed) is still the expected file.
Result<void> still_the_file(const std::string& target, const FileIdentity* expected) {
  if (!expected) return {};
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return not_the_file(true);
    return os_error(ErrorKind::open_file, errno);
  }
  if (identity_of(st) != *expected) return not_the_file(false);
  return {};
}

// Overwrites a regular file where it is: the fallback for a file that cannot be replaced, because
// its folder takes no new file or the system refuses the rename. Room for the new content is
// reserved first, before a byte of the old content changes, so a full disk refuses the write and
// leaves the file byte for byte as it was; then the content is written from the start, the length
// set and the file synced.
// What remains: the overwrite itself is not atomic. A kill, a crash or a failing device during
// it leaves the file partly new; and on a copy-on-write file system, which takes new blocks for
// every overwrite whatever was reserved, a full disk can still stop it half way.
Result<void> overwrite_in_place(const std::string& target, const WriteBytes& bytes, const FileOps& ops,
                                const FileIdentity* expected) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return os_error(ErrorKind::open_file, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error(ErrorKind::open_file, errno);
  if (expected && identity_of(st) != *expected) return not_the_file(false);
  if (int err = reserve(ops, fd.get(), st.st_size, bytes.size())) return os_error(ErrorKind::write_file, err);
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return os_error(ErrorKind::write_file, errno);
  if (int err = bytes.write_to(fd.get(), ops)) return os_error(ErrorKind::write_file, err);
  if (int err = retried([&] { return ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())); }))
    return os_error(ErrorKind::write_file, err);
  if (ops.fsync(fd.get()) != 0) return os_error(ErrorKind::write_file, errno ? errno : EIO);
  if (fd.close() != 0) return os_error(ErrorKind::write_file, errno);
  return {};
}

// Tries `make` on fresh names ".vorlix-XXXXXXXX.tmp" beside the target until one is not taken;
// 0 and the name, or the errno. The name is short and does not grow with the target's, so any
// name the folder takes can be written.
int on_unique_name(const std::string& dir, std::string& taken,
                   const std::function<int(const std::string&)>& make) {
  std::random_device rd;
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/.vorlix-%08x.tmp", static_cast<unsigned>(rd()));
    taken = dir + name;
    const int err = make(taken);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

// Gives the unnamed file behind fd the name `to`; 0 or the errno (EEXIST when it is taken).
int link_unnamed(int fd, const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  // No /proc: the direct form, which needs more privilege.
  return ::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Where a replacing write goes, and how: through a file beside the target, in place (a folder
// that takes no new file), or into a pipe or device.
struct Plan {
  enum Way { beside, in_place, device } way = beside;
  std::string target;  // links followed
  std::string dir;
  bool exists = false;
  struct stat st {};
};

Result<Plan> plan_replacement(const std::string& path, const WriteOptions& o) {
  Plan p;
  p.target = replace_target(path);
  p.dir = dir_of(p.target);
  p.exists = ::stat(p.target.c_str(), &p.st) == 0;
  if (!p.exists && errno != ENOENT) return os_error(ErrorKind::open_file, errno);
  if (p.exists && o.create_new) return os_error(ErrorKind::open_file, EEXIST);
  if (!p.exists && !o.create && !o.create_new) return os_error(ErrorKind::open_file, ENOENT);
  if (p.exists && S_ISDIR(p.st.st_mode)) return os_error(ErrorKind::open_file, EISDIR);
  if (p.exists && !S_ISREG(p.st.st_mode)) p.way = Plan::device;
  // A file we may not write stays as it is, although its folder would let us replace it.
  else if (p.exists && ::access(p.target.c_str(), W_OK) != 0) return os_error(ErrorKind::open_file, errno);
  return p;
}

// The new content on its way: a file without a name in the target's folder, or a named
// temporary file where the file system has no such files. Both are created with the permission
// bits a new file gets (umask applies); an existing target's bits and owner are given at commit.
// A write cut short by a crash or a kill leaves nothing behind: the file gets a name only once it
// is complete, and a named one is removed here unless it was committed.
class BesideTarget final : public Replacement {
 public:
  BesideTarget(Plan plan, WriteOptions o, FileOps ops) : plan_(std::move(plan)), o_(o), ops_(std::move(ops)) {}
  ~BesideTarget() override {
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
  }

  // 0, or the errno of the folder's refusal.
  int open() {
    const mode_t create_mode = plan_.exists ? 0600 : o_.mode.value_or(0666);
    fd_.reset(ops_.open_unnamed ? ops_.open_unnamed(plan_.dir, create_mode) : -1);
    unnamed_ = fd_.get() >= 0;
    if (unnamed_) return 0;
    int err = ops_.open_unnamed ? errno : EOPNOTSUPP;
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
      int raw = -1;
      err = on_unique_name(plan_.dir, tmp_, [&](const std::string& candidate) {
        raw = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        return raw >= 0 ? 0 : errno;
      });
      if (err) tmp_.clear();
      else fd_.reset(raw);
    }
    return err;
  }

  int fd() const override { return fd_.get(); }

  Result<void> commit(uint64_t size, const FileIdentity* expected) override {
    if (plan_.exists) {
      if (::fchmod(fd_.get(), plan_.st.st_mode & 07777) != 0) return os_error(ErrorKind::open_file, errno);
      if (::geteuid() == 0) (void)::fchown(fd_.get(), plan_.st.st_uid, plan_.st.st_gid);
    }
    if (ops_.fsync(fd_.get()) != 0) return os_error(ErrorKind::write_file, errno ? errno : EIO);
    if (auto same = still_the_file(plan_.target, expected); !same) return same;

    if (unnamed_ && o_.create_new) {
      // Linking never replaces: the name appears only if nothing is there.
      if (int err = link_unnamed(fd_.get(), plan_.target))
        return os_error(err == EEXIST ? ErrorKind::open_file : ErrorKind::replace_file, err);
      if (fd_.close() != 0) {
        const int err = errno;
        ::unlink(plan_.target.c_str());
        return os_error(ErrorKind::write_file, err);
      }
      sync_folder();
      return {};
    }
    if (unnamed_) {
      // A name beside the target for the moment of the rename (a link can't replace a file).
      if (int err = on_unique_name(plan_.dir, tmp_, [&](const std::string& c) { return link_unnamed(fd_.get(), c); })) {
        tmp_.clear();
        return os_error(ErrorKind::replace_file, err);
      }
    }
    if (o_.create_new) {
      if (fd_.close() != 0) return os_error(ErrorKind::write_file, errno);
      // Put the file in place only if nothing appeared there meanwhile.
      if (::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, plan_.target.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err != EINVAL && err != ENOSYS)
          return os_error(err == EEXIST ? ErrorKind::open_file : ErrorKind::replace_file, err);
        if (::link(tmp_.c_str(), plan_.target.c_str()) != 0) return os_error(ErrorKind::open_file, errno);
        ::unlink(tmp_.c_str());
      }
      tmp_.clear();
      sync_folder();
      return {};
    }
    if (::rename(tmp_.c_str(), plan_.target.c_str()) != 0) {
      const int err = errno;
      // The folder lets this user add files but not replace this one (another user's file in a
      // shared folder with the sticky bit): a file we may write is then written where it is,
      // from the content that is ready here.
      if ((err == EPERM || err == EACCES) && plan_.exists) {
        auto written = overwrite_in_place(plan_.target, WriteBytes(fd_.get(), size), ops_, expected);
        if (written) sync_folder();
        return written;
      }
      return os_error(ErrorKind::replace_file, err);
    }
    tmp_.clear();
    if (fd_.close() != 0) return os_error(ErrorKind::write_file, errno);
    sync_folder();
    return {};
  }

 private:
  void sync_folder() const {
    Fd dirfd(::open(plan_.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirfd.get() >= 0) (void)::fsync(dirfd.get());
  }

  Plan plan_;
  WriteOptions o_;
  FileOps ops_;
  Fd fd_;
  bool unnamed_ = false;
  std::string tmp_;  // the temporary file's name, while it has one
};

Result<void> replace_or_append(const std::string& path, const WriteBytes& bytes, const WriteOptions& o,
                               const FileOps& ops, const FileIdentity* expected) {
  if (o.append) return append_in_place(path, bytes, o, ops);
  auto plan = plan_replacement(path, o);
  if (!plan) return plan.error();
  if (auto same = still_the_file(plan->target, expected); !same) return same;
  if (plan->way == Plan::device) return write_into_device(plan->target, bytes, ops);
  const std::string target = plan->target;
  const bool exists = plan->exists;
  BesideTarget beside(std::move(*plan), o, ops);
  if (int err = beside.open()) {
    // A folder that takes no new file, around a file we may write: overwrite it in place.
    if ((err == EACCES || err == EPERM) && exists) return overwrite_in_place(target, bytes, ops, expected);
    return os_error(ErrorKind::open_file, err);
  }
  if (int err = bytes.write_to(beside.fd(), ops)) return os_error(ErrorKind::write_file, err);
  return beside.commit(bytes.size(), expected);
}

nlohmann::ordered_json millis(int64_t sec, int64_t nsec) { return sec * 1000 + nsec / 1000000; }

Result<void> metadata_of(const std::string& path, bool follow_links, nlohmann::ordered_json& out) {
  struct statx sx;
  int flags = AT_STATX_SYNC_AS_STAT | (follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return os_error(ErrorKind::file_metadata, errno);
  const mode_t mode = sx.stx_mode;
  const bool is_link = S_ISLNK(mode);
  out = nlohmann::ordered_json::object();
  out["isFile"] = S_ISREG(mode);
  out["isDirectory"] = S_ISDIR(mode);
  out["isSymlink"] = is_link;
  out["size"] = sx.stx_size;
  auto t = [&](unsigned mask, const struct statx_timestamp& ts) -> nlohmann::ordered_json {
    if (!(sx.stx_mask & mask)) return nullptr;
    return millis(ts.tv_sec, ts.tv_nsec);
  };
  out["mtime"] = t(STATX_MTIME, sx.stx_mtime);
  out["atime"] = t(STATX_ATIME, sx.stx_atime);
  out["birthtime"] = t(STATX_BTIME, sx.stx_btime);
  out["readonly"] = (mode & 0222) == 0;
  out["fileAttribues"] = nullptr;  // Windows attribute bits; this system has none
  out["dev"] = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out["ino"] = sx.stx_ino;
  out["mode"] = sx.stx_mode;
  out["nlink"] = sx.stx_nlink;
  out["uid"] = sx.stx_uid;
  out["gid"] = sx.stx_gid;
  out["rdev"] = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  out["blksize"] = sx.stx_blksize;
  out["blocks"] = sx.stx_blocks;
  return {};
}

// The path every failure of a public step is about.
Result<void> on_path(Result<void> r, const std::string& path) {
  if (!r) r.error().subject = path;
  return r;
}

}  // namespace

int WriteBytes::write_to(int fd, const FileOps& ops) const {
  if (fd_ < 0) return write_all(ops, fd, data_, static_cast<size_t>(size_));
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size_, 1 << 20)));
  for (uint64_t at = 0; at < size_;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), size_ - at));
    const ssize_t got = ::pread(fd_, piece.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;  // the spooled bytes are shorter than they were
    if (int err = write_all(ops, fd, piece.data(), static_cast<size_t>(got))) return err;
    at += static_cast<uint64_t>(got);
  }
  return 0;
}

Result<void> write_file(const std::string& path, const WriteBytes& bytes, const WriteOptions& options,
                        const FileOps& ops, const FileIdentity* expected) {
  return on_path(replace_or_append(path, bytes, options, ops, expected), path);
}

namespace {

// A replacement whose failures name the path it was asked for.
class OnPath final : public Replacement {
 public:
  OnPath(std::unique_ptr<BesideTarget> inner, std::string path) : inner_(std::move(inner)), path_(std::move(path)) {}
  int fd() const override { return inner_->fd(); }
  Result<void> commit(uint64_t size, const FileIdentity* expected) override {
    return on_path(inner_->commit(size, expected), path_);
  }

 private:
  std::unique_ptr<BesideTarget> inner_;
  std::string path_;
};

}  // namespace

std::unique_ptr<Replacement> begin_replacement(const std::string& path, const WriteOptions& options,
                                               const FileOps& ops) {
  if (options.append || options.create_new) return nullptr;
  auto plan = plan_replacement(path, options);
  if (!plan || plan->way != Plan::beside) return nullptr;  // write_file says why
  auto beside = std::make_unique<BesideTarget>(std::move(*plan), options, ops);
  if (beside->open() != 0) return nullptr;
  return std::make_unique<OnPath>(std::move(beside), path);
}

Result<void> file_metadata(const std::string& path, bool follow_links, nlohmann::ordered_json& out) {
  return on_path(metadata_of(path, follow_links, out), path);
}

}  // namespace vorlix
