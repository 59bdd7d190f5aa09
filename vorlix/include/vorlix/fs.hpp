#pragma once
// The file operations behind the file-system service, apart from the channel: reading a whole
// file, its metadata, and writing a whole file without ever leaving the target cut or half
// written.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlix {

// A failed system call: which step failed and its errno.
struct FsError {
  enum Kind { Open, Read, Write, Metadata } kind;
  int code;
};

// The system's error text, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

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
  static FileOps system();
};

// Replacing (not appending): the bytes go to a temporary file in the target's folder, which is
// flushed, synced and renamed over the target; an existing target keeps its permission bits.
// On failure the temporary file is removed and the target is as before. Appending writes in
// place and cuts the file back to its old length if writing fails.
std::optional<FsError> write_file(const std::string& path, const uint8_t* data, size_t size,
                                  const WriteOptions& options = {}, const FileOps& ops = FileOps::system());

std::optional<FsError> read_file(const std::string& path, std::vector<uint8_t>& out);

// The FileMetadata record, keys in their fixed order; follow_links false for lstat.
std::optional<FsError> file_metadata(const std::string& path, bool follow_links, nlohmann::ordered_json& out);

}  // namespace vorlix
