#pragma once
// The file operations behind the file-system service, apart from the channel: a file's metadata,
// and writing a whole file without ever leaving the target cut or half written. Reading is
// services/file_body.hpp.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/file_body.hpp"
#include "vorlix/app/result.hpp"

namespace vorlix {

// A failure is a failed system call (os_error): the step as its kind (open_file, write_file,
// replace_file, file_metadata), the path as its subject, the errno as its code.

struct WriteOptions {
  bool append = false;           // add to the end instead of replacing
  bool create = true;            // create the file when missing
  bool create_new = false;       // fail when the file exists
  std::optional<uint32_t> mode;  // permission bits of a file that is created
  bool operator==(const WriteOptions&) const = default;
};

// The system calls the writer makes; tests replace them to inject failures.
struct FileOps {
  std::function<ssize_t(int fd, const void* buf, size_t n)> write;
  std::function<int(int fd)> fsync;
  // A file without a name in the folder (O_TMPFILE), open for reading and writing, or -1 and errno.
  std::function<int(const std::string& dir, mode_t mode)> open_unnamed;
  // fallocate(2): 0, or -1 and errno.
  std::function<int(int fd, int mode, off_t offset, off_t len)> fallocate;
  static FileOps system();
};

// The bytes of a whole-file write: in memory, or in an open file from its start (a body that was
// spooled as it arrived). A fallback may write them more than once.
class WriteBytes {
 public:
  WriteBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  WriteBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const { return size_; }
  // Writes all of them at fd's position: 0 or the errno.
  int write_to(int fd, const FileOps& ops) const;

 private:
  const uint8_t* data_ = nullptr;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Replacing (not appending): the bytes go to a file without a name in the target's folder (a
// named temporary file with a short name of its own where the file system has none), which is
// synced, named and renamed over the target; an existing target keeps its permission bits and
// owner, a link is followed and stays (a link to nothing gets the file it names). On failure
// nothing new remains and the target is as before; a process killed while writing leaves
// nothing either. Where the folder takes no new file, or the system refuses the rename for want
// of permission (another user's file in a shared folder with the sticky bit), but the target may
// be written, the target is overwritten in place once room for the new content is reserved, so a
// full disk leaves it as it was. A pipe or device is written into as it is, without waiting for a
// reader. Appending writes in place and cuts the file back to its old length if writing fails.
//
// With `expected`, the target is replaced only if it is still that file (the same file, length
// and last write, links followed): a file changed since is refused, and a file removed since is
// not created again.
Result<void> write_file(const std::string& path, const WriteBytes& bytes, const WriteOptions& options = {},
                        const FileOps& ops = FileOps::system(), const FileIdentity* expected = nullptr);
inline Result<void> write_file(const std::string& path, const uint8_t* data, size_t size,
                               const WriteOptions& options = {}, const FileOps& ops = FileOps::system()) {
  return write_file(path, WriteBytes(data, size), options, ops);
}

// A replacing write whose bytes are written while they arrive: straight into the file that will
// take the target's place. Nothing of it remains unless commit() succeeds.
class Replacement {
 public:
  virtual ~Replacement() = default;
  // Where the content goes, written from its start (open for reading too).
  virtual int fd() const = 0;
  // Puts the `size` bytes written into the target's place, as write_file would have.
  virtual Result<void> commit(uint64_t size, const FileIdentity* expected) = 0;
};

// Begins replacing path with these options. Nothing when the write cannot go through a file
// beside the target (appending, a file to be created anew, a folder that takes no new file, a
// pipe or a device, a target write_file would refuse): its bytes must then be had whole and given
// to write_file, which also says why it refuses.
std::unique_ptr<Replacement> begin_replacement(const std::string& path, const WriteOptions& options,
                                               const FileOps& ops = FileOps::system());

// The FileMetadata record, keys in their fixed order; follow_links false for lstat.
Result<void> file_metadata(const std::string& path, bool follow_links, nlohmann::ordered_json& out);

}  // namespace vorlix
