#pragma once
// The file operations behind the file-system service, apart from the channel: a file's metadata,
// and writing a whole file without ever leaving the target cut or half written. Reading is
// services/file_body.hpp.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorlix/app/result.hpp"

namespace vorlix {

// A failure is a failed system call (os_error): the step as its kind (open_file, read_file,
// write_file, file_metadata), the path as its subject, the errno as its code.

struct WriteOptions {
  bool append = false;           // add to the end instead of replacing
  bool create = true;            // create the file when missing
  bool create_new = false;       // fail when the file exists
  std::optional<uint32_t> mode;  // permission bits of a file that is created
};

// The system calls the writer makes; tests replace them to inject failures.
struct FileOps {
  std::function<ssize_t(int fd, const void* buf, size_t n)> write;
  std::function<int(int fd)> fsync;
  // A file without a name in the folder (O_TMPFILE), or -1 and errno.
  std::function<int(const std::string& dir, mode_t mode)> open_unnamed;
  // fallocate(2): 0, or -1 and errno.
  std::function<int(int fd, int mode, off_t offset, off_t len)> fallocate;
  static FileOps system();
};

// Replacing (not appending): the bytes go to a file without a name in the target's folder (a
// named temporary file with a short name of its own where the file system has none), which is
// synced, named and renamed over the target; an existing target keeps its permission bits and
// owner, a link is followed and stays (a link to nothing gets the file it names). On failure
// nothing new remains and the target is as before; a process killed while writing leaves
// nothing either. Where the folder takes no new file but the target may be written, the target
// is overwritten in place once room for the new content is reserved, so a full disk leaves it as
// it was. A pipe or device is written into as it is, without waiting for a reader. Appending
// writes in place and cuts the file back to its old length if writing fails.
Result<void> write_file(const std::string& path, const uint8_t* data, size_t size, const WriteOptions& options = {},
                        const FileOps& ops = FileOps::system());

// The FileMetadata record, keys in their fixed order; follow_links false for lstat.
Result<void> file_metadata(const std::string& path, bool follow_links, nlohmann::ordered_json& out);

}  // namespace vorlix
