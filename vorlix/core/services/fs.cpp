// The file-system service: read_file, stat, lstat, exists, write_file, each behind the path
// pipeline (".." refusal, file: URLs, base directory) and the path scope.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "vorlix/channel/args.hpp"
#include "vorlix/channel/byte_array.hpp"
#include "vorlix/access/authority.hpp"
#include "services/file_body.hpp"
#include "services/fs.hpp"
#include "vorlix/services/services.hpp"
#include "text/text.hpp"

namespace vorlix {

namespace {

constexpr const char* kTraverseReason =
    "cannot traverse directory, rewrite the path without the use of `../`";

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : fallback;
}

std::optional<std::string> base_directory(App& app, uint32_t which) {
  const std::string home = env_or("HOME", "/");
  const std::string id = app.context().config.identifier;
  const std::string data = env_or("XDG_DATA_HOME", home + "/.local/share");
  const std::string config = env_or("XDG_CONFIG_HOME", home + "/.config");
  const std::string cache = env_or("XDG_CACHE_HOME", home + "/.cache");
  switch (which) {
    case 2:
      return cache;
    case 3:
      return config;
    case 4:
    case 5:
      return data;
    case 12:
      return env_or("TMPDIR", "/tmp");
    case 13:
      return config + "/" + id;
    case 14:
    case 15:
      return data + "/" + id;
    case 16:
      return cache + "/" + id;
    case 17:
      return data + "/" + id + "/logs";
    case 21:
      return home;
    case 22:
      if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') return std::string(r);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

struct CompiledScope {
  std::vector<PathPattern> allow, deny;
};

std::shared_ptr<const CompiledScope> compiled(const Authority& auth, const std::string& key,
                                              const Scope& scope) {
  auto p = auth.cached(key, [&] {
    auto c = std::make_shared<CompiledScope>();
    c->allow = patterns_of(scope.allow);
    c->deny = patterns_of(scope.deny);
    return std::static_pointer_cast<const void>(c);
  });
  return std::static_pointer_cast<const CompiledScope>(p);
}

// A request's arguments with its path resolved and admitted: what every command starts from.
struct Target {
  Args args;
  const nlohmann::json* options = nullptr;  // a record, or null
  std::string path;
};

// Where write_file's bytes go as its body is read: straight into the file that is to replace the
// target, or, where the target is not known yet or cannot be replaced that way, into a spool (an
// unnamed file in the temporary folder), from which they are written once the record is read.
// A failure to write them is kept, and reported in its turn.
class WriteSink final : public ByteSink {
 public:
  WriteSink(std::unique_ptr<Replacement> replacement, std::string path, WriteOptions options)
      : replacement_(std::move(replacement)), path_(std::move(path)), options_(options), fd_(replacement_->fd()) {}
  WriteSink() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp == '/' ? tmp : "/tmp";
    owned_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (owned_ < 0) owned_ = ::memfd_create("vorlix-write", MFD_CLOEXEC);
    if (owned_ < 0) error_ = errno;
    fd_ = owned_;
  }
  ~WriteSink() override {
    if (owned_ >= 0) ::close(owned_);
  }

  void begin() override {
    size_ = 0;
    if (fd_ < 0) return;
    error_ = 0;
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) error_ = errno;
  }
  void write(const uint8_t* data, size_t n) override {
    size_ += n;
    if (!error_) error_ = WriteBytes(data, n).write_to(fd_, FileOps::system());
  }

  // Writes the bytes to path, replacing only `expected` when given.
  Result<void> finish(const std::string& path, const WriteOptions& options, const FileIdentity* expected) {
    if (error_) return os_error(ErrorKind::write_file, error_, path);
    if (replacement_ && path == path_ && options == options_) return replacement_->commit(size_, expected);
    return write_file(path, WriteBytes(fd_, size_), options, FileOps::system(), expected);
  }

 private:
  std::unique_ptr<Replacement> replacement_;
  std::string path_;
  WriteOptions options_;
  int owned_ = -1;
  int fd_ = -1;
  uint64_t size_ = 0;
  int error_ = 0;
};

class FsService {
 public:
  // The arguments of one command, its path resolved, admitted and free of NUL bytes; a path with
  // a NUL byte fails as the command's file step `step` would.
  Result<Target> target(App& app, std::string_view cmd, const InvokeRequest& req, ErrorKind step,
                        const StreamedMember* streamed = nullptr) const {
    auto parsed = Args::parse(req, streamed);
    if (!parsed) return parsed.error();
    Target t{std::move(parsed.value()), nullptr, {}};

    // Options come first only in that a bad record is refused before the file is touched.
    const nlohmann::json* options = t.args.find("options");
    if (options && !options->is_null() && !options->is_object())
      return make_error(arg_error(cmd, "options", invalid_type_reason(*options, "struct Options")));
    if (options && !options->is_null()) t.options = options;

    auto path = resolve_path(app, t.args, cmd, t.options);
    if (!path) return path.error();
    t.path = std::move(path.value());
    if (!admitted(app, req, t.path)) return make_error(ErrorKind::forbidden_path, t.path);
    if (t.path.find('\0') != std::string::npos) {
      // The system would stop at the NUL and act on another file than the one checked.
      return Error{step, "file name contained an unexpected NUL byte", t.path};
    }
    return t;
  }

  std::optional<InvokeReply> read(App& app, std::string_view cmd, const InvokeRequest& req) const {
    auto t = target(app, cmd, req, ErrorKind::read_file);
    if (!t) return InvokeReply::refuse(t.error());
    // The reply is printed as the web view reads it: only the open file and one piece are held.
    auto file = OpenedFile::open(t->path);
    if (!file) return InvokeReply::refuse(file.error());
    remember(t->path, file->identity());
    if (file->size() == 0) {
      // A length of 0 may be the system's word for "unknown" (/proc): the bytes a read finds are
      // the file, answered whole.
      auto bytes = file->read_to_end();
      if (!bytes) return InvokeReply::refuse(bytes.error());
      return InvokeReply::ok(encode_byte_array(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    }
    uint64_t length = 0;
    auto text = file_array_body(std::move(*file), length);
    if (!text) return InvokeReply::refuse(text.error());
    return InvokeReply::ok(std::move(*text), length);
  }

  std::optional<InvokeReply> metadata(App& app, std::string_view cmd, const InvokeRequest& req,
                                      bool follow_links) const {
    auto t = target(app, cmd, req, ErrorKind::file_metadata);
    if (!t) return InvokeReply::refuse(t.error());
    nlohmann::ordered_json meta;
    if (auto r = file_metadata(t->path, follow_links, meta); !r) return InvokeReply::refuse(r.error());
    return InvokeReply::ok(meta.dump());
  }

  std::optional<InvokeReply> exists(App& app, std::string_view cmd, const InvokeRequest& req) const {
    auto t = target(app, cmd, req, ErrorKind::file_metadata);
    if (!t) return InvokeReply::refuse(t.error());
    nlohmann::ordered_json meta;
    return InvokeReply::ok(file_metadata(t->path, true, meta) ? "true" : "false");
  }

  std::optional<InvokeReply> write(App& app, std::string_view cmd, const InvokeRequest& req) const {
    // The bytes go to their file as the body is read (WriteSink); the record's other members, and
    // with them every refusal, are judged once it has been read, as for a body read whole.
    std::unique_ptr<WriteSink> sink;
    const StreamedMember data{"data", [&](const Args& so_far) -> ByteSink& {
                                sink = open_sink(app, cmd, req, so_far);
                                return *sink;
                              }};
    auto t = target(app, cmd, req, ErrorKind::open_file, &data);
    if (!t) return InvokeReply::refuse(t.error());
    auto wo = write_options(cmd, t->options);
    if (!wo) return InvokeReply::refuse(wo.error());
    auto size = t->args.streamed_bytes(cmd, "data");
    if (!size) return InvokeReply::refuse(size.error());
    const std::optional<FileIdentity> expected = remembered(t->path);
    if (auto r = sink->finish(t->path, *wo, expected ? &*expected : nullptr); !r) return InvokeReply::refuse(r.error());
    if (expected) {
      // What this program wrote is the file it knows now.
      struct stat st;
      if (::stat(t->path.c_str(), &st) == 0) remember(t->path, identity_of(st));
    }
    return InvokeReply::ok("null");
  }

  // The settings record: require_literal_leading_dot, a boolean.
  Result<void> read_settings(const nlohmann::json* settings) {
    if (!settings || settings->is_null()) return {};
    if (!settings->is_object()) return make_error("the fs settings must be a record");
    if (auto it = settings->find("require_literal_leading_dot"); it != settings->end() && !it->is_null()) {
      if (!it->is_boolean()) return make_error("require_literal_leading_dot must be a boolean");
      require_literal_leading_dot_ = it->get<bool>();
    }
    return {};
  }

 private:
  // The write options of the record's `options`, in the argument errors' words.
  static Result<WriteOptions> write_options(std::string_view cmd, const nlohmann::json* options) {
    WriteOptions wo;
    if (!options) return wo;
    for (auto [key, field] : {std::pair{"append", &wo.append}, std::pair{"create", &wo.create},
                              std::pair{"createNew", &wo.create_new}}) {
      auto it = options->find(key);
      if (it == options->end() || it->is_null()) continue;
      if (!it->is_boolean()) return make_error(arg_error(cmd, "options", invalid_type_reason(*it, "a boolean")));
      *field = it->get<bool>();
    }
    if (auto it = options->find("mode"); it != options->end() && !it->is_null()) {
      auto m = json_to_u32(*it);
      if (!m) return make_error(arg_error(cmd, "options", m.error().message));
      wo.mode = m.value();
    }
    return wo;
  }

  // Where a write's bytes go while its body is read. When the members before them name a target
  // that a file beside it can replace, that file; otherwise a spool.
  std::unique_ptr<WriteSink> open_sink(App& app, std::string_view cmd, const InvokeRequest& req,
                                       const Args& so_far) const {
    const nlohmann::json* options = so_far.find("options");
    if (options && options->is_null()) options = nullptr;
    if (!options || options->is_object()) {
      auto path = resolve_path(app, so_far, cmd, options);
      auto wo = write_options(cmd, options);
      if (path && wo && admitted(app, req, *path) && path->find('\0') == std::string::npos)
        if (auto replacement = begin_replacement(*path, *wo))
          return std::make_unique<WriteSink>(std::move(replacement), *path, *wo);
    }
    return std::make_unique<WriteSink>();
  }

  // The files read_file answered, as they were then (and as this program wrote them since): a
  // write over one of them replaces it only if it is still that file.
  void remember(const std::string& path, const FileIdentity& id) const {
    std::lock_guard<std::mutex> lock(answered_mutex_);
    answered_[path] = id;
  }
  std::optional<FileIdentity> remembered(const std::string& path) const {
    std::lock_guard<std::mutex> lock(answered_mutex_);
    auto it = answered_.find(path);
    if (it == answered_.end()) return std::nullopt;
    return it->second;
  }

  Result<std::string> resolve_path(App& app, const Args& args, std::string_view cmd,
                                   const nlohmann::json* options) const {
    auto text = args.string(cmd, "path");
    if (!text) return text.error();
    std::string path = std::move(text.value());
    if (path.rfind("file:", 0) == 0) {
      auto p = text::file_url_path(path);
      if (!p) return make_error("failed to get path from `file:` url");
      path = std::move(*p);
    }
    if (has_parent_component(path)) return make_error(arg_error(cmd, "path", kTraverseReason));
    if (options) {
      auto it = options->find("baseDir");
      if (it != options->end() && !it->is_null()) {
        auto n = json_to_u32(*it);
        if (!n) return make_error(arg_error(cmd, "options", n.error().message));
        auto base = base_directory(app, n.value());
        if (!base) return make_error("unknown path");
        if (path.empty() || path[0] != '/') path = path.empty() ? *base : *base + "/" + path;
      }
    }
    return path;
  }

  bool admitted(App& app, const InvokeRequest& req, const std::string& path) const {
    std::vector<std::string> forms{path};
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      if (path != real) forms.emplace_back(real);
      std::free(real);
    }
    PatternOptions po{require_literal_leading_dot_.load()};
    std::vector<std::shared_ptr<const CompiledScope>> scopes;
    if (const auto& auth = app.authority()) {
      if (req.acl && req.acl->scope_id)
        if (const Scope* s = auth->command_scope(*req.acl->scope_id))
          scopes.push_back(compiled(*auth, "fs:command:" + std::to_string(*req.acl->scope_id), *s));
      if (const Scope* g = auth->global_scope("fs")) scopes.push_back(compiled(*auth, "fs:global", *g));
    }
    const PathScope& dropped = app.dropped().files;
    bool allow = false;
    for (const auto& f : forms) {
      for (const auto& s : scopes) {
        for (const auto& p : s->deny)
          if (p.matches(f, po)) return false;
        for (const auto& p : s->allow) allow = allow || p.matches(f, po);
      }
      if (dropped.denies(f)) return false;
      allow = allow || dropped.allows(f);
    }
    return allow;
  }

  std::atomic<bool> require_literal_leading_dot_{false};
  mutable std::mutex answered_mutex_;
  mutable std::map<std::string, FileIdentity> answered_;
};

}  // namespace

Service fs_service() {
  auto svc = std::make_shared<FsService>();
  Service s;
  s.name = "fs";
  s.read_settings = [svc](const nlohmann::json* settings) { return svc->read_settings(settings); };
  auto read = [svc](App& app, std::string_view cmd, const InvokeRequest& req) { return svc->read(app, cmd, req); };
  auto stat = [svc](App& app, std::string_view cmd, const InvokeRequest& req) {
    return svc->metadata(app, cmd, req, true);
  };
  auto lstat = [svc](App& app, std::string_view cmd, const InvokeRequest& req) {
    return svc->metadata(app, cmd, req, false);
  };
  auto exists = [svc](App& app, std::string_view cmd, const InvokeRequest& req) {
    return svc->exists(app, cmd, req);
  };
  auto write = [svc](App& app, std::string_view cmd, const InvokeRequest& req) { return svc->write(app, cmd, req); };
  // The read group, then the write group; five of them are answered.
  s.commands = {
      {"exists", exists, "read"},
      {"fstat", nullptr, "read"},
      {"lstat", lstat, "read"},
      {"open", nullptr, "read"},
      {"read", nullptr, "read"},
      {"read_dir", nullptr, "read"},
      {"read_file", read, "read"},
      {"read_text_file", nullptr, "read"},
      {"read_text_file_lines", nullptr, "read"},
      {"read_text_file_lines_next", nullptr, "read"},
      {"seek", nullptr, "read"},
      {"stat", stat, "read"},
      {"unwatch", nullptr, "read"},
      {"watch", nullptr, "read"},
      {"copy_file", nullptr, "write"},
      {"create", nullptr, "write"},
      {"ftruncate", nullptr, "write"},
      {"mkdir", nullptr, "write"},
      {"remove", nullptr, "write"},
      {"rename", nullptr, "write"},
      {"truncate", nullptr, "write"},
      {"write", nullptr, "write"},
      {"write_file", write, "write"},
      {"write_text_file", nullptr, "write"},
  };
  return s;
}

}  // namespace vorlix
