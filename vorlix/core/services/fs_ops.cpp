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
#include <random>

#include "services/fs.hpp"

namespace vorlix {

FileOps FileOps::system() {
  FileOps ops;
  ops.write = [](int fd, const void* buf, size_t n) { return ::write(fd, buf, n); };
  ops.fsync = [](int fd) { return ::fsync(fd); };
  ops.open_unnamed = [](const std::string& dir, mode_t mode) {
    return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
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

Result<void> append_in_place(const std::string& path, const uint8_t* data, size_t size,
                                       const WriteOptions& o, const FileOps& ops) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
  if (o.create || o.create_new) flags |= O_CREAT;
  if (o.create_new) flags |= O_EXCL;
  Fd fd(::open(path.c_str(), flags, o.mode.value_or(0666)));
  if (fd.get() < 0) return os_error(ErrorKind::open_file, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error(ErrorKind::open_file, errno);
  if (S_ISDIR(st.st_mode)) return os_error(ErrorKind::open_file, EISDIR);
  int err = write_all(ops, fd.get(), data, size);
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
Result<void> write_into_device(const std::string& target, const uint8_t* data, size_t size,
                                         const FileOps& ops) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return os_error(ErrorKind::open_file, errno);
  if (int err = write_all(ops, fd.get(), data, size)) return os_error(ErrorKind::write_file, err);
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
int reserve(const FileOps& ops, int fd, off_t old_size, size_t size) {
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

// Overwrites a regular file where it is: the fallback for a file whose folder takes no new file,
// so that no replace is possible. Room for the new content is reserved first, before a byte of
// the old content changes, so a full disk refuses the write and leaves the file byte for byte as
// it was; then the content is written from the start, the length set and the file synced.
// What remains: the overwrite itself is not atomic. A kill, a crash or a failing device during
// it leaves the file partly new; and on a copy-on-write file system, which takes new blocks for
// every overwrite whatever was reserved, a full disk can still stop it half way.
Result<void> overwrite_in_place(const std::string& target, const uint8_t* data, size_t size,
                                          const FileOps& ops) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return os_error(ErrorKind::open_file, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error(ErrorKind::open_file, errno);
  if (int err = reserve(ops, fd.get(), st.st_size, size)) return os_error(ErrorKind::write_file, err);
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return os_error(ErrorKind::write_file, errno);
  if (int err = write_all(ops, fd.get(), data, size)) return os_error(ErrorKind::write_file, err);
  if (int err = retried([&] { return ::ftruncate(fd.get(), static_cast<off_t>(size)); }))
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

Result<void> replace_or_append(const std::string& path, const uint8_t* data, size_t size, const WriteOptions& o,
                               const FileOps& ops) {
  if (o.append) return append_in_place(path, data, size, o, ops);

  const std::string target = replace_target(path);
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return os_error(ErrorKind::open_file, errno);
  if (exists && o.create_new) return os_error(ErrorKind::open_file, EEXIST);
  if (!exists && !o.create && !o.create_new) return os_error(ErrorKind::open_file, ENOENT);
  if (exists && S_ISDIR(st.st_mode)) return os_error(ErrorKind::open_file, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return write_into_device(target, data, size, ops);
  // A file we may not write stays as it is, although its folder would let us replace it.
  if (exists && ::access(target.c_str(), W_OK) != 0) return os_error(ErrorKind::open_file, errno);

  // The new content goes to a file without a name in the target's folder, so that a write cut
  // short by a crash or a kill leaves nothing behind; it gets a name only once it is complete.
  // Where the file system has no such files, a named temporary file stands in. Both are created
  // with the permission bits a new file gets (umask applies).
  const std::string dir = dir_of(target);
  const mode_t create_mode = exists ? 0600 : o.mode.value_or(0666);
  std::string tmp;  // the temporary file's name, while it has one
  Fd fd(ops.open_unnamed ? ops.open_unnamed(dir, create_mode) : -1);
  const bool unnamed = fd.get() >= 0;
  if (!unnamed) {
    int err = ops.open_unnamed ? errno : EOPNOTSUPP;
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
      int raw = -1;
      err = on_unique_name(dir, tmp, [&](const std::string& candidate) {
        raw = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        return raw >= 0 ? 0 : errno;
      });
      if (!err) fd.reset(raw);
    }
    if (err) {
      // A folder that takes no new file, around a file we may write: overwrite it in place.
      if ((err == EACCES || err == EPERM) && exists) return overwrite_in_place(target, data, size, ops);
      return os_error(ErrorKind::open_file, err);
    }
  }

  auto fail = [&](ErrorKind kind, int err) -> Result<void> {
    if (!tmp.empty()) ::unlink(tmp.c_str());
    return os_error(kind, err);
  };

  if (exists) {
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(ErrorKind::open_file, errno);
    if (::geteuid() == 0) (void)::fchown(fd.get(), st.st_uid, st.st_gid);
  }
  if (int err = write_all(ops, fd.get(), data, size)) return fail(ErrorKind::write_file, err);
  if (ops.fsync(fd.get()) != 0) return fail(ErrorKind::write_file, errno ? errno : EIO);

  if (unnamed && o.create_new) {
    // Linking never replaces: the name appears only if nothing is there.
    if (int err = link_unnamed(fd.get(), target)) return fail(err == EEXIST ? ErrorKind::open_file : ErrorKind::write_file, err);
    if (fd.close() != 0) {
      const int err = errno;
      ::unlink(target.c_str());
      return os_error(ErrorKind::write_file, err);
    }
  } else {
    if (unnamed) {
      // A name beside the target for the moment of the rename (a link can't replace a file).
      if (int err = on_unique_name(dir, tmp, [&](const std::string& c) { return link_unnamed(fd.get(), c); }))
        return os_error(ErrorKind::write_file, err);
    }
    if (fd.close() != 0) return fail(ErrorKind::write_file, errno);
    if (o.create_new) {
      // Put the file in place only if nothing appeared there meanwhile.
      if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == EINVAL || err == ENOSYS) {
          if (::link(tmp.c_str(), target.c_str()) != 0) return fail(ErrorKind::open_file, errno);
          ::unlink(tmp.c_str());
        } else {
          return fail(err == EEXIST ? ErrorKind::open_file : ErrorKind::write_file, err);
        }
      }
    } else if (::rename(tmp.c_str(), target.c_str()) != 0) {
      return fail(ErrorKind::write_file, errno);
    }
  }
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) (void)::fsync(dirfd.get());
  return {};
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

Result<void> write_file(const std::string& path, const uint8_t* data, size_t size, const WriteOptions& options,
                        const FileOps& ops) {
  return on_path(replace_or_append(path, data, size, options, ops), path);
}

Result<void> file_metadata(const std::string& path, bool follow_links, nlohmann::ordered_json& out) {
  return on_path(metadata_of(path, follow_links, out), path);
}

}  // namespace vorlix
