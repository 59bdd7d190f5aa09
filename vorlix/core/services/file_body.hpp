#pragma once
// Files read for the page in pieces: a regular file opened together with what it was at that
// moment, and the two replies made of it, the file's own bytes (the asset scheme) and its bytes as
// a JSON array of numbers (read_file). Only the open file and one piece are ever held.
//
// A reply never lies: when the file shrinks, grows, changes or fails to read before its reply has
// ended, the reply ends with a failure (the page sees a failed load), never with other bytes.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "vorlix/app/result.hpp"
#include "vorlix/channel/body.hpp"

namespace vorlix {

// What a file was at one moment: which file (device and inode), its length and its last write.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct stat& st);

class OpenedFile {
 public:
  // Opens a regular file for reading. A directory (EISDIR) and anything else but a regular file
  // (EINVAL: a pipe, a device, a socket) are refused before they are opened, and the open itself
  // does not wait, in case the path changed in between. Failures are read_file steps with the
  // errno as their code and the path as their subject.
  static Result<OpenedFile> open(const std::string& path);

  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&&) = delete;
  ~OpenedFile();

  const std::string& path() const { return path_; }
  const FileIdentity& identity() const { return identity_; }
  uint64_t size() const { return identity_.size; }
  // Up to n bytes at offset; fewer only at the end of the file.
  Result<size_t> read_at(uint64_t offset, void* buf, size_t n) const;
  // Every byte up to where the file ends now. For files that give their length as 0 and yet have
  // bytes, as the system's own files under /proc and /sys do, whose length only a read tells.
  Result<std::string> read_to_end() const;
  // Whether it is still the file it was when opened: the same length and last write, and no byte
  // past its old end.
  Result<void> unchanged() const;
  // A read_file failure about this file with the given text.
  Error failure(std::string text) const;

 private:
  OpenedFile(std::string path, int fd, FileIdentity identity)
      : path_(std::move(path)), fd_(fd), identity_(identity) {}
  std::string path_;
  int fd_ = -1;
  FileIdentity identity_;
};

// The file's bytes from `offset` to the end it had when it was opened.
std::unique_ptr<BodySource> file_body(OpenedFile file, uint64_t offset = 0);

// The file's bytes as the JSON array text that append_byte_array writes ("[137,80,78,...]"). The
// file is read once here to learn the text's length (`text_size`), and again as the text is read.
Result<std::unique_ptr<BodySource>> file_array_body(OpenedFile file, uint64_t& text_size);

}  // namespace vorlix
