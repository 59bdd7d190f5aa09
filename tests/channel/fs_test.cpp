// The file-system commands on a real temporary folder, and writes that fail half way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../support/temp_dir.hpp"
#include "channel_test_app.hpp"
#include "vorlix/channel/args.hpp"
#include "services/fs.hpp"

namespace fs = std::filesystem;
using channel_test::TestApp;
using channel_test::value_of;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string, since
// the iterator over a stream that failed to open meets the end at once.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites in place: an existing file keeps its inode and permissions, and a
// symbolic link is written through to its target.
void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Produces the JSON byte array that read_file answers with, so tests can compare a reply's body
// with it as text.
std::string bytes_json(const std::string& s) {
  return vorlix::encode_byte_array(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// `extra` must start with a comma and hold further JSON members. For example, args("/t/a",
// ",\"data\":[1]") gives {"path":"/t/a","data":[1]}. The path goes through nlohmann's dump, so
// quotes and control characters in it are escaped.
std::string args(const std::string& path, const std::string& extra = "") {
  return "{\"path\":" + nlohmann::json(path).dump() + extra + "}";
}

// Everything in the folder but the named files: what a failed write may have left behind.
std::vector<std::string> leftovers(const fs::path& dir, std::initializer_list<std::string> expected) {
  // Only the folder's own entries are listed, not those of subfolders. The iteration order is
  // unspecified, so callers check for emptiness rather than for a particular order.
  std::vector<std::string> out;
  // directory_iterator skips "." and "..", so an empty result means nothing but the expected names
  // exists.
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), n) == expected.end()) out.push_back(n);
  }
  return out;
}

// Each test gets a fresh app and a fresh temporary folder. `dir` is initialised from `tmp`, so it
// must stay declared after `tmp`.
class FsCommands : public ::testing::Test {
 protected:

  // The command name is prefixed with the fs plugin's channel name, so `call("stat", …)` reaches
  // "plugin:fs|stat".
  vorlix::HttpResponse call(const std::string& cmd, const std::string& body) {
    return app.send("plugin:fs|" + cmd, body);
  }
  // Gives an absolute path inside the test folder as text, ready to go into a JSON body.
  std::string file(const std::string& name) const { return (dir / name).string(); }

  TestApp app;
  rivello_test::TempDir tmp{"rivello-fs"};
  const fs::path dir = tmp.path();
};

TEST_F(FsCommands, WriteBesideThenStatAndRead) {
  write_all(dir / "a.png", "source");
  const std::string target = file("a.webp");
  // The length is passed explicitly because the leading NUL would otherwise end the literal. The
  // bytes 0, 1 and 255 come back from read_file as [0,1,255].
  auto w = call("write_file", args(target, ",\"data\":" + bytes_json(std::string("\x00\x01\xff", 3))));
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "null");
  auto st = value_of(call("stat", args(target)));
  EXPECT_EQ(st["size"], 3);
  EXPECT_EQ(call("read_file", args(target)).body, "[0,1,255]");
  // Only the untouched source and the new file remain, so no temporary file was left beside the
  // target.
  EXPECT_TRUE(leftovers(dir, {"a.png", "a.webp"}).empty());
}

TEST_F(FsCommands, ReplaceWithShorterAndEmpty) {
  const std::string target = file("a.png");
  // The 1000 bytes being replaced are far longer than the new content, so a write that kept the
  // old tail would read back longer than "AB".
  write_all(target, std::string(1000, 'x'));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(call("write_file", args(target, ",\"data\":[65,66]")).status, 200);
  EXPECT_EQ(read_all(target), "AB");
  struct stat sb;
  ASSERT_EQ(::stat(target.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0640u);  // an existing file keeps its permission bits

  // Empty data must still truncate the existing file to zero rather than leave it as it was.
  ASSERT_EQ(call("write_file", args(target, ",\"data\":[]")).status, 200);
  EXPECT_EQ(value_of(call("stat", args(target)))["size"], 0);
  EXPECT_EQ(call("read_file", args(target)).body, "[]");
  // A new file is created even when there are no bytes to write.
  ASSERT_EQ(call("write_file", args(file("new-empty"), ",\"data\":[]")).status, 200);
  EXPECT_EQ(fs::file_size(dir / "new-empty"), 0u);
}

TEST_F(FsCommands, WriteThroughALinkKeepsTheLink) {
  write_all(dir / "real.png", "old");
  // The link points at an absolute target. After the write, the link itself must still be a link,
  // and the byte 110 ('n') must land in the file it names.
  fs::create_symlink(dir / "real.png", dir / "link.png");
  ASSERT_EQ(call("write_file", args(file("link.png"), ",\"data\":[110]")).status, 200);
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_EQ(read_all(dir / "real.png"), "n");
}

TEST_F(FsCommands, LinksToNothingGetTheFileTheyName) {
  // The write follows the links to the file at their end and creates it there; every link stays.
  fs::create_directory(dir / "sub");
  // A relative link target is resolved from the link's own folder, so this names dir/sub/new.png.
  fs::create_symlink("sub/new.png", dir / "dangling.png");  // relative: from the link's folder
  fs::create_symlink(dir / "dangling.png", dir / "chain.png");
  fs::create_symlink("sub/second.png", dir / "second-link.png");
  fs::create_symlink("nodir/x.png", dir / "into-nothing.png");
  // These two links point at each other, so following them never ends and open fails with ELOOP.
  fs::create_symlink("loop-b.png", dir / "loop-a.png");
  fs::create_symlink("loop-a.png", dir / "loop-b.png");
  struct Case {
    const char* link;
    const char* created;  // relative to the folder; nullptr: refused with `refusal`
    const char* refusal;
  } cases[] = {
      {"dangling.png", "sub/new.png", nullptr},
      {"chain.png", "sub/new.png", nullptr},  // a link to the first link: now to a file
      {"second-link.png", "sub/second.png", nullptr},
      {"into-nothing.png", nullptr, "No such file or directory (os error 2)"},
      {"loop-a.png", nullptr, "Too many levels of symbolic links (os error 40)"},
  };
  // Each case writes its own byte value n, so a file's content shows which case wrote it last. For
  // example, the second case ("chain.png") writes byte 2 over the 1 that the first case put into
  // sub/new.png.
  int n = 0;
  for (const auto& c : cases) {
    const std::string byte = std::to_string(++n);
    auto r = call("write_file", args(file(c.link), ",\"data\":[" + byte + "]"));
    // Every link must still be a link afterwards, whether the write went through or was refused.
    EXPECT_TRUE(fs::is_symlink(dir / c.link)) << c.link;
    if (c.created) {
      EXPECT_EQ(r.status, 200) << c.link << ": " << r.body;
      EXPECT_EQ(read_all(dir / c.created), std::string(1, static_cast<char>(n))) << c.link;
    } else {
      // Refusals carry the open error of the path as given (the link), not of the path at the end
      // of the chain.
      EXPECT_EQ(value_of(r), "failed to open file at path: " + file(c.link) + " with error: " + c.refusal);
    }
  }
  // No file appeared at the top level: neither a temporary file nor a regular file in place of a
  // link.
  EXPECT_TRUE(leftovers(dir, {"sub", "dangling.png", "chain.png", "second-link.png", "into-nothing.png",
                              "loop-a.png", "loop-b.png"})
                  .empty());
  // In the subfolder, only the two files created through the links exist.
  EXPECT_TRUE(leftovers(dir / "sub", {"new.png", "second.png"}).empty());
}

TEST_F(FsCommands, TheLongestNameIsWrittenBesideAndInPlace) {
  // 80 CJK characters (240 bytes) and 15 more: the 255 bytes a name may have here.
  std::string longest;
  // Each escaped triple is three bytes, so 80 of them give 240 bytes; adding the 15-byte suffix
  // reaches the 255 checked below.
  for (int i = 0; i < 80; ++i) longest += "\xE5\x86\x99";
  longest += "-0123456789.jpg";
  ASSERT_EQ(longest.size(), 255u);
  // Making open_unnamed fail with EOPNOTSUPP drives write_file to its other way of writing, the
  // one this test labels "named temporary file".
  vorlix::FileOps named = vorlix::FileOps::system();  // where the file system has no unnamed files
  named.open_unnamed = [](const std::string&, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
  };
  const auto bytes = [](const std::string& b) { return reinterpret_cast<const uint8_t*>(b.data()); };
  // The null entry sends the write through the channel with the app's own file operations. The
  // other entry calls write_file directly with the injected operations.
  for (const vorlix::FileOps* ops : std::initializer_list<const vorlix::FileOps*>{nullptr, &named}) {
    const char* how = ops ? "named temporary file" : "unnamed file";
    const std::string path = file(longest);
    // Beside (a new file), then over it (in place), then with a shorter content.
    for (const std::string content : {"first", "second, longer", "3"}) {
      if (ops) {
        // write_file's result is true when the write succeeded; a failure carries an error with a
        // kind and an errno code, as used further down.
        EXPECT_TRUE(vorlix::write_file(path, bytes(content), content.size(), {}, *ops)) << how;
      } else {
        auto r = call("write_file", args(path, ",\"data\":" + bytes_json(content)));
        EXPECT_EQ(r.status, 200) << how << ": " << r.body;
      }
      EXPECT_EQ(read_all(path), content) << how;
      // Even with a name at the length limit, no temporary file may remain beside the target.
      EXPECT_TRUE(leftovers(dir, {longest}).empty()) << how;
    }
    // The file is removed so that the second pass starts again by creating it.
    fs::remove(path);
  }
  // One byte more is a name the system refuses.
  const std::string too_long = file(longest + "x");
  // A 256-byte name is refused by the kernel at open with ENAMETOOLONG (36).
  EXPECT_EQ(value_of(call("write_file", args(too_long, ",\"data\":[1]"))),
            "failed to open file at path: " + too_long + " with error: File name too long (os error 36)");
  // The refused write left nothing behind, and the long file was already removed.
  EXPECT_TRUE(leftovers(dir, {}).empty());
}

TEST_F(FsCommands, Refusals) {
  fs::create_directory(dir / "sub");
  write_all(dir / "in.png", "x");
  const std::string sub = file("sub");
  const std::string missing = file("missing.png");
  struct Case {
    std::string cmd, body, text;
  };
  // Each entry holds a command, a raw body and the exact error text expected in reply. The byte
  // checks cover values above 255, values below zero and a string in place of an array.
  std::vector<Case> cases = {
      {"read_file", args(sub),
       "failed to read file at path: " + sub + " with error: Is a directory (os error 21)"},
      {"read_file", args(missing),
       "failed to read file at path: " + missing + " with error: No such file or directory (os error 2)"},
      {"stat", args(missing),
       "failed to get metadata of path: " + missing + " with error: No such file or directory (os error 2)"},
      {"write_file", args(sub, ",\"data\":[1]"),
       "failed to open file at path: " + sub + " with error: Is a directory (os error 21)"},
      {"write_file", args(file("nodir/x.png"), ",\"data\":[1]"),
       "failed to open file at path: " + file("nodir/x.png") +
           " with error: No such file or directory (os error 2)"},
      {"read_file", args("relative.png"), "forbidden path: relative.png"},
      {"write_file", "{\"path\":\"" + file("in.png") + "\\u0000.webp\",\"data\":[1]}",
       "failed to open file at path: " + file("in.png") + std::string(1, '\0') +
           ".webp with error: file name contained an unexpected NUL byte"},
      {"read_file", args("file://elsewhere/etc/hosts"), "failed to get path from `file:` url"},
      {"read_file", args("file:relative"), "failed to get path from `file:` url"},
      {"read_file", "{}",
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"read_file", R"({"path":7})",
       "invalid args `path` for command `read_file`: invalid type: integer `7`, expected a string"},
      {"write_file", args(file("w.png")),
       "invalid args `data` for command `write_file`: command write_file missing required key data"},
      {"write_file", args(file("w.png"), ",\"data\":[1,256]"),
       "invalid args `data` for command `write_file`: invalid value: integer `256`, expected u8"},
      {"write_file", args(file("w.png"), ",\"data\":[1,-1]"),
       "invalid args `data` for command `write_file`: invalid value: integer `-1`, expected u8"},
      {"write_file", args(file("w.png"), ",\"data\":\"AAEC\""),
       "invalid args `data` for command `write_file`: invalid type: string \"AAEC\", expected a sequence"},
      {"write_file", args(file("in.png"), ",\"data\":[1],\"options\":{\"createNew\":true}"),
       "failed to open file at path: " + file("in.png") + " with error: File exists (os error 17)"},
      {"write_file", args(missing, ",\"data\":[1],\"options\":{\"create\":false}"),
       "failed to open file at path: " + missing + " with error: No such file or directory (os error 2)"},
  };
  // A ".." component anywhere, also where the path resolves into the scope, as a file URL, as
  // the last component or alone.
  for (const std::string& dotdot :
       {file("sub/../in.png"), "file://" + file("sub/../in.png"), file("sub/.."), std::string("..")})
    for (const std::string cmd : {"read_file", "stat", "write_file"})
      cases.push_back({cmd, args(dotdot, cmd == "write_file" ? ",\"data\":[1]" : ""),
                       "invalid args `path` for command `" + cmd +
                           "`: cannot traverse directory, rewrite the path without the use of `../`"});
  // The 17 fixed cases plus 12 ".." cases (four path forms for each of three commands) must all
  // give status 400 with exactly the expected text.
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.body);
    EXPECT_EQ(r.status, 400) << c.cmd << " " << c.body;
    EXPECT_EQ(value_of(r), c.text) << c.cmd << " " << c.body;
  }
  // Nothing was created or changed by the refused writes.
  EXPECT_EQ(read_all(dir / "in.png"), "x");
  // No refused write created anything: there is no w.png, no missing.png and no nodir folder.
  EXPECT_TRUE(leftovers(dir, {"sub", "in.png"}).empty());
}

// "\" separates nothing here: a file named "dir\..\x.bin" is that one file, read, measured and
// written in its folder, also beside a folder "dir".
TEST_F(FsCommands, ABackslashIsACharacterOfAName) {
  // The folder "dir" exists so that, if backslashes were taken as separators, the name would
  // resolve elsewhere and the checks below would notice.
  fs::create_directory(dir / "dir");
  // The C++ escapes give single literal backslashes in the file name.
  const std::string name = file("dir\\..\\x.bin");
  write_all(name, "ab");
  // The bytes 97 and 98 are "ab".
  EXPECT_EQ(call("read_file", args(name)).body, "[97,98]");
  EXPECT_EQ(value_of(call("stat", args(name)))["size"], 2);
  ASSERT_EQ(call("write_file", args(name, ",\"data\":[1]")).status, 200);
  EXPECT_EQ(read_all(name), "\x01");
  // The write replaced the file with the odd name and created nothing else, not even an x.bin.
  EXPECT_TRUE(leftovers(dir, {"dir", "dir\\..\\x.bin"}).empty());
}

TEST_F(FsCommands, ZeroByteFileAndFileUrlsAndBaseDir) {
  write_all(dir / "empty", "");
  // An empty file reads as an empty array, not as an error.
  EXPECT_EQ(call("read_file", args(file("empty"))).body, "[]");
  // The system's own files give 0 as their length and still have bytes: a read tells them.
  const std::string own = read_all("/proc/self/cmdline");
  ASSERT_FALSE(own.empty());
  const auto proc = call("read_file", args("/proc/self/cmdline"));
  EXPECT_EQ(proc.status, 200) << proc.body;
  EXPECT_EQ(proc.body, bytes_json(own));
  write_all(dir / "a b.png", "hi");
  // %20 in a file URL is decoded to a space, and an empty host is accepted.
  EXPECT_EQ(call("read_file", args("file://" + file("a%20b.png"))).body, "[104,105]");
  // The host "localhost" is accepted in the same way as an empty host.
  EXPECT_EQ(call("read_file", args("file://localhost" + file("a%20b.png"))).body, "[104,105]");
  // The buffer is zeroed and gethostname is given one byte less than its size, so the name is
  // always NUL-terminated.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // The machine's own host name is accepted too, unlike the foreign host refused in Refusals.
  EXPECT_EQ(call("read_file", args("file://" + std::string(host) + file("a%20b.png"))).body, "[104,105]");

  ::setenv("TMPDIR", dir.c_str(), 1);
  // With TMPDIR pointing at the test folder, baseDir 12 makes the relative "rel.bin" land in that
  // folder, as the read below checks.
  auto w = call("write_file", "{\"path\":\"rel.bin\",\"data\":[7],\"options\":{\"baseDir\":12}}");
  ::unsetenv("TMPDIR");
  // TMPDIR is unset before any assertion, so a failing assertion cannot return while the variable
  // still points here for later tests.
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(read_all(dir / "rel.bin"), "\x07");
}

TEST_F(FsCommands, AppendAndCreateNew) {
  const std::string target = file("log");
  write_all(target, "ab");
  // Appending byte 99 ('c') to "ab" must give "abc", keeping the existing bytes.
  ASSERT_EQ(call("write_file", args(target, ",\"data\":[99],\"options\":{\"append\":true}")).status, 200);
  EXPECT_EQ(read_all(target), "abc");
  // createNew succeeds when no file of that name exists.
  ASSERT_EQ(
      call("write_file", args(file("fresh"), ",\"data\":[100],\"options\":{\"createNew\":true}")).status,
      200);
  EXPECT_EQ(read_all(dir / "fresh"), "d");
}

TEST_F(FsCommands, MetadataRecord) {
  write_all(dir / "m.png", "12345");
  auto reply = call("stat", args(file("m.png")));
  ASSERT_EQ(reply.status, 200);
  // Keys in their fixed order (and the attribute key spelled as the page's peers expect it).
  std::vector<std::string> keys;
  // ordered_json keeps keys in the order they appear in the reply; plain json would sort them and
  // hide the order.
  auto meta = nlohmann::ordered_json::parse(reply.body);
  for (auto& [k, v] : meta.items()) keys.push_back(k);
  // The list is compared with the expected order exactly, including the attribute key's spelling
  // as it stands.
  EXPECT_EQ(keys, (std::vector<std::string>{"isFile", "isDirectory", "isSymlink", "size", "mtime", "atime",
                                            "birthtime", "readonly", "fileAttribues", "dev", "ino", "mode",
                                            "nlink", "uid", "gid", "rdev", "blksize", "blocks"}));
  struct stat sb;
  ASSERT_EQ(::stat(file("m.png").c_str(), &sb), 0);
  EXPECT_EQ(meta["isFile"], true);
  EXPECT_EQ(meta["isDirectory"], false);
  EXPECT_EQ(meta["isSymlink"], false);
  EXPECT_EQ(meta["size"], 5);
  // mtime is in milliseconds: whole seconds times 1000 plus the nanoseconds divided down. For
  // example, 10 s and 500000000 ns give 10500.
  EXPECT_EQ(meta["mtime"], static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000 + sb.st_mtim.tv_nsec / 1000000);
  EXPECT_EQ(meta["ino"], sb.st_ino);
  EXPECT_EQ(meta["mode"], sb.st_mode);
  EXPECT_EQ(meta["nlink"], sb.st_nlink);
  EXPECT_EQ(meta["uid"], sb.st_uid);
  EXPECT_EQ(meta["dev"], sb.st_dev);
  EXPECT_EQ(meta["blocks"], sb.st_blocks);
  EXPECT_EQ(meta["readonly"], false);
  // Stat of the folder itself reports a directory.
  auto d = value_of(call("stat", args(dir.string())));
  EXPECT_EQ(d["isDirectory"], true);
  EXPECT_EQ(d["isFile"], false);
}

TEST_F(FsCommands, DroppedPathsWidenANarrowScope) {
  // A capability whose scopes admit nothing here: only dropped paths get through.
  vorlix::Capability cap;
  cap.windows = {"main"};
  // Read and write permissions are both granted, but only under /nowhere, so no path in the test
  // folder matches.
  vorlix::Scope nowhere{{nlohmann::json{{"path", "/nowhere/**"}}}, {}};
  cap.permissions = {{"fs:read-all", nowhere}, {"fs:write-all", nowhere}};
  auto cat = rivello::permission_catalogue();
  // A second app is built with this narrow authority in place of the fixture's default one.
  TestApp narrow(std::make_shared<vorlix::Authority>(cat, vorlix::resolve(cat, {cap}).value()));
  // This local `call` shadows the fixture's, so every command below goes to the narrow app.
  auto call = [&](const std::string& cmd, const std::string& body) { return narrow.send("plugin:fs|" + cmd, body); };

  fs::create_directory(dir / "folder");
  write_all(dir / "one.png", "1");
  write_all(dir / "two.png", "2");
  // Before any drop, the scope refuses the file.
  EXPECT_EQ(value_of(call("read_file", args(file("one.png")))), "forbidden path: " + file("one.png"));
  // Allowing one dropped file admits that file only.
  narrow.dropped().files.allow_file(file("one.png"));
  narrow.dropped().files.allow_directory(file("folder"));
  EXPECT_EQ(call("read_file", args(file("one.png"))).status, 200);
  // A sibling of a dropped file stays refused.
  EXPECT_EQ(call("read_file", args(file("two.png"))).status, 400);
  // A ".." path is refused even below a dropped folder, and even though "deep" does not exist yet.
  EXPECT_EQ(call("write_file", args(file("folder/deep/../x"), ",\"data\":[1]")).status, 400);
  // The subfolder is created first, so the write only has to create the file; a dropped folder
  // admits paths at any depth below it.
  fs::create_directory(dir / "folder" / "deep");
  EXPECT_EQ(call("write_file", args(file("folder/deep/x.webp"), ",\"data\":[1]")).status, 200);
}

// --- paths that are not regular files -----------------------------------------------------------

// Opens the FIFO from the other side after a second unless the test is done by then, so that a
// command that waits for a peer comes back (and fails its test) instead of hanging the suite.
class FifoPeer {
 public:
  // The thread checks done_ every 50 ms for up to a second. Only then does it open the FIFO
  // without blocking, hold it for 50 ms and close it. done_ is declared before thread_, so it is
  // initialised before the thread can read it.
  FifoPeer(std::string path, int flags) : thread_([this, path = std::move(path), flags] {
    for (int i = 0; i < 20 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done_) return;
    // O_NONBLOCK keeps the peer itself from waiting: a read-only open succeeds at once, and a
    // write-only open fails with ENXIO if there is no reader.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fd >= 0) ::close(fd);
  }) {}
  // Setting done_ before the join ends the wait at its next 50 ms check, unless the peer already
  // opened the FIFO.
  ~FifoPeer() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(FsCommands, ReadingAPipeDeviceOrSocketIsRefusedAtOnce) {
  const std::string fifo = file("pipe"), sock = file("sock");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Binding the socket to a path creates a socket file in the folder for read_file and stat to
  // meet.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A link to the FIFO checks that the refusal also holds when the special file is reached through
  // a link.
  fs::create_symlink(fifo, dir / "link-to-pipe");

  for (const std::string& path : {fifo, file("link-to-pipe"), sock, std::string("/dev/null"),
                                  std::string("/dev/zero")}) {
    // A writer peer is set up for every path. If read_file opened the FIFO and waited for a
    // writer, the peer's open would release it after a second instead of hanging.
    FifoPeer writer(fifo, O_WRONLY);
    auto r = call("read_file", args(path));
    EXPECT_EQ(r.status, 400) << path;
    // All five kinds of path get the same EINVAL (22) refusal rather than a read.
    EXPECT_EQ(value_of(r), "failed to read file at path: " + path + " with error: Invalid argument (os error 22)");
    // stat works on these paths and reports that they are not regular files.
    auto st = call("stat", args(path));  // measuring it still answers
    ASSERT_EQ(st.status, 200) << path;
    EXPECT_EQ(value_of(st)["isFile"], false) << path;
  }
  ::close(s);
}

TEST_F(FsCommands, WritingAPipeNeverWaitsForAReader) {
  const std::string fifo = file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // The peer would open the read end only after a second. The write must already have been
    // refused at open with ENXIO (6) by then, rather than waiting.
    FifoPeer reader(fifo, O_RDONLY);
    auto r = call("write_file", args(fifo, ",\"data\":[1,2,3]"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(value_of(r),
              "failed to open file at path: " + fifo + " with error: No such device or address (os error 6)");
  }
  // With a reader that takes everything, more than a pipe holds gets through.
  std::string data(300000, '\0');
  // Multiplying by 13 gives a pattern in which lost or reordered bytes show up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  // The read end is opened without blocking before the write, so write_file's open finds a reader.
  int rfd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rfd, 0);
  std::string got;
  // The drain stops when it has all the bytes or when poll sees nothing for 5 s, so a stalled
  // writer ends the test instead of hanging it.
  std::thread drain([&] {
    char buf[65536];
    while (got.size() < data.size()) {
      pollfd p{rfd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::read(rfd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      // read gives 0 while no writer has the FIFO open, so the loop pauses briefly and polls
      // again.
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto w = call("write_file", args(fifo, ",\"data\":" + bytes_json(data)));
  // The join comes after the write returns, so all the data the write pushed has been read.
  drain.join();
  ::close(rfd);
  EXPECT_EQ(w.status, 200) << w.body;
  // The strings are compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes.
  EXPECT_TRUE(got == data) << got.size() << " bytes arrived";
}

// --- bodies in pieces --------------------------------------------------------------------------

// A body that arrives cut at the given positions.
class CutBody final : public vorlix::BodySource {
 public:
  // The body's length is added as a final cut, so the last piece ends at the end of the text. The
  // cuts are expected in ascending order.
  CutBody(std::string text, std::vector<size_t> cuts) : text_(std::move(text)), cuts_(std::move(cuts)) {
    cuts_.push_back(text_.size());
  }
  // Skips the cuts at or before the current position, then hands out at most up to the next cut,
  // so no single read crosses a cut. For example, with 10 bytes and the cut {3}, reads return 3,
  // then 7, then 0 at the end.
  vorlix::Result<size_t> read(char* buf, size_t n) override {
    while (next_ < cuts_.size() && cuts_[next_] <= at_) ++next_;
    const size_t end = next_ < cuts_.size() ? cuts_[next_] : text_.size();
    const size_t k = std::min(n, end - at_);
    text_.copy(buf, k, at_);
    at_ += k;
    return k;
  }

 private:
  std::string text_;
  std::vector<size_t> cuts_;
  size_t at_ = 0, next_ = 0;
};

TEST_F(FsCommands, AWriteBodyInPiecesWritesTheSameFile) {
  std::string content(3000, '\0');
  // Adding i/256 shifts the pattern on each round of 256, so the bytes vary and include
  // three-digit values such as 255.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 256);
  const std::string target = file("photo.jpg");
  const std::string body = args(target, ",\"data\":" + bytes_json(content));
  // The positions of the array's '[', its first comma and a three-digit value are used as cut
  // points.
  const size_t open = body.find('[');
  const size_t comma = body.find(',', open);
  // The search starts at the bracket so that it finds a byte value, not digits in the path.
  const size_t number = body.find("255", open);  // a value of three digits
  ASSERT_NE(number, std::string::npos);
  const struct {
    const char* where;
    std::vector<size_t> cuts;
  } cases[] = {
      {"inside a number", {number + 1, number + 2}},
      {"at a comma", {comma, comma + 1}},
      {"at the opening bracket", {open, open + 1}},
      {"at the closing bracket", {body.size() - 2, body.size() - 1}},
      {"inside the path's key and value", {3, body.find('/') + 4}},
      {"between the data's key and value", {open - 1}},
      {"everywhere, a byte at a time", {}},
  };
  for (const auto& c : cases) {
    // The target is reset to "old" each time, so every case must fully replace it.
    write_all(target, "old");
    std::vector<size_t> cuts = c.cuts;
    // An empty list stands for a cut at every position, so the body arrives one byte per read.
    if (cuts.empty())
      for (size_t i = 1; i < body.size(); ++i) cuts.push_back(i);
    CutBody pieces(body, cuts);
    // The request is built by hand so the body can be attached as a stream. The URI is the
    // percent-encoded "plugin:fs|write_file".
    vorlix::HttpRequest req;
    req.uri = "ipc://localhost/plugin%3Afs%7Cwrite_file";
    req.method = "POST";
    req.headers = {{"Content-Type", "application/json"}, {"Origin", "vorlix://localhost"}};
    req.stream = &pieces;
    // The request goes to the same IPC entry point as other requests, as window "main".
    const auto r = vorlix::handle_ipc(app, req, "main");
    EXPECT_EQ(r.status, 200) << c.where << ": " << r.body;
    EXPECT_TRUE(read_all(target) == content) << c.where;
    // No temporary file remains, however the body was cut.
    EXPECT_TRUE(leftovers(dir, {"photo.jpg"}).empty()) << c.where;
  }
}

TEST_F(FsCommands, AMalformedBodyInPiecesLeavesTheTargetAsItWas) {
  const std::string target = file("photo.jpg");
  const std::string original = "the user's only copy";
  // The large byte array puts the error far after the start of the data, where bytes may already
  // have been taken in.
  const std::string big = bytes_json(std::string(20000, 'x'));
  const std::string bodies[] = {
      args(target, ",\"data\":" + big.substr(0, big.size() - 1)),                    // no closing bracket
      args(target, ",\"data\":[1,2,256," + big.substr(1)),                          // a value that is no byte
      args(target, ",\"data\":[1,,2]"),                                             // not JSON
      args(target, ",\"data\":" + big) + "x",                                       // text after the record
      args(target, ",\"data\":" + big + ",\"options\":{\"append\":7}"),              // a bad option after the bytes
      "{\"data\":" + big + ",\"path\":" + nlohmann::json(target).dump() + ",\"path\":5}",  // the last path wins
  };
  for (const std::string& body : bodies) {
    // The target is restored before each body, so any partial write would show.
    write_all(target, original);
    // The reply to the whole body is the reference that each split version must match.
    const auto whole = app.send("plugin:fs|write_file", body);
    for (size_t piece : {1, 7, 8192}) {
      // The last argument splits the body into pieces of that many bytes; 8192 is bigger than the
      // short bodies and smaller than the long ones.
      const auto r = app.send("plugin:fs|write_file", body, "vorlix://localhost", "main", "application/json", piece);
      EXPECT_EQ(r.status, 400) << body.substr(0, 80);
      // The error text must be identical whether the body came whole or in pieces.
      EXPECT_EQ(r.body, whole.body) << "in pieces of " << piece << ", as read whole";
      EXPECT_EQ(read_all(target), original);
      EXPECT_TRUE(leftovers(dir, {"photo.jpg"}).empty());
    }
  }
}

// --- files that changed since they were read -----------------------------------------------------

TEST_F(FsCommands, AFileChangedOrRemovedSinceItWasReadIsLeftAsTheUserMadeIt) {
  const std::string target = file("photo.jpg");
  // The four bytes 67, 79, 78 and 86 are the data every write in this test sends.
  const std::string write = args(target, ",\"data\":[67,79,78,86]");
  const std::string changed = "the file at path: " + target + " was changed since it was read; it was left as it is";
  const struct {
    const char* how;
    void (*change)(const fs::path& dir, const fs::path& target);
    std::string refusal;
  } cases[] = {
      {"saved anew by rename",
       [](const fs::path& d, const fs::path& t) {
         // Renaming a new file over the target gives it a new inode, the way many editors save.
         write_all(d / "new.jpg", "the user's new version");
         fs::rename(d / "new.jpg", t);
       },
       changed},
      {"rewritten in place",
       [](const fs::path&, const fs::path& t) {
         // This keeps the inode but changes the content.
         const int fd = ::open(t.c_str(), O_WRONLY | O_TRUNC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "the user's new version", 22), 22);
         // The access time is left as it was and the modification time is set to a fixed value
         // unlike the one at the read. The change then shows even where the rewrite falls within
         // the timestamp's resolution.
         const struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       },
       changed},
      {"removed", [](const fs::path&, const fs::path& t) { fs::remove(t); },
       "the file at path: " + target + " was removed since it was read; it was not written again"},
  };
  for (const auto& c : cases) {
    write_all(target, "as dropped");
    // The file is read first, so the program has a state of it to compare against later.
    ASSERT_EQ(call("read_file", args(target)).status, 200);
    c.change(dir, target);
    // `existed` is false only in the "removed" case; then the write must not bring the file back.
    const bool existed = fs::exists(target);
    const std::string before = existed ? read_all(target) : "";
    const auto r = call("write_file", write);
    EXPECT_EQ(r.status, 400) << c.how;
    EXPECT_EQ(value_of(r), c.refusal) << c.how;
    EXPECT_EQ(fs::exists(target), existed) << c.how;
    // A refused write leaves the user's version byte for byte.
    if (existed) EXPECT_EQ(read_all(target), before) << c.how;
    EXPECT_TRUE(leftovers(dir, {"photo.jpg"}).empty()) << c.how;
  }

  // Unchanged since it was read, the file is replaced, and what this program wrote is the file it
  // knows now; a file it never read is written as ever.
  write_all(target, "as dropped");
  // Read, then written with no change in between: this write is allowed.
  ASSERT_EQ(call("read_file", args(target)).status, 200);
  EXPECT_EQ(call("write_file", write).status, 200);
  // A second write with no new read also succeeds, because the program's own earlier write is the
  // state it now knows.
  EXPECT_EQ(call("write_file", args(target, ",\"data\":[65]")).status, 200);
  EXPECT_EQ(read_all(target), "A");
  write_all(dir / "beside.webp", "someone else's");
  // A file never read through this program is written with no change check.
  EXPECT_EQ(call("write_file", args(file("beside.webp"), ",\"data\":[66]")).status, 200);
  EXPECT_EQ(read_all(dir / "beside.webp"), "B");
}

// --- shared folders --------------------------------------------------------------------------------

TEST_F(FsCommands, AnotherUsersFileInASharedStickyFolderIsReplacedInPlace) {
  // A folder anyone may add to, with the sticky bit: only a file's owner may rename over it, but
  // a file that its owner left writable for all may be written by anyone.
  if (::geteuid() != 0) GTEST_SKIP() << "two ordinary users need root to set up";
  // Two unprivileged ids: the file's owner and the one who writes it.
  const uid_t owner = 60001, writer = 60002;
  // The temporary folder is opened up so that the other users can reach the shared folder inside
  // it.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  // 01777 lets anyone add files while the sticky bit stops renames and removals over another
  // user's file.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path target = shared / "photo.jpg";
  write_all(target, std::string(4000, 'o'));
  ASSERT_EQ(::chown(target.c_str(), owner, owner), 0);
  // The file is writable by all, so the writer may change it in place though it may not rename
  // over it.
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  struct stat before;
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  const std::string content = "new content, shorter";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setgid comes before setuid because, once the uid is no longer root, the gid could not be
    // changed. Exit code 99 marks a failure to drop privileges.
    if (::setgid(writer) != 0 || ::setuid(writer) != 0) ::_exit(99);
    // The child writes with its forked copy of the app, now running as the writer.
    const auto r = app.send("plugin:fs|write_file", args(target.string(), ",\"data\":" + bytes_json(content)));
    if (r.status != 200) std::fprintf(stderr, "refused: %s\n", r.body.c_str());
    ::_exit(r.status == 200 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 99) << "cannot become an ordinary user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_all(target), content);
  struct stat after;
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // The same inode shows the file was overwritten where it is, not replaced by a new one.
  EXPECT_EQ(after.st_ino, before.st_ino) << "written where it is";
  // Ownership and mode are untouched, which a newly created replacement owned by the writer would
  // not give.
  EXPECT_EQ(after.st_uid, owner);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_TRUE(leftovers(shared, {"photo.jpg"}).empty());
}

// --- writes that never leave a temporary file ------------------------------------------------------

TEST_F(FsCommands, AWriteKilledHalfWayLeavesNothingBehind) {
  const std::string target = file("photo.png");
  write_all(target, "original");
  // One mebibyte, so the write is still under way when it is cut.
  const std::string data(1 << 20, 'n');
  // Both a replacement of the existing target and the creation of a new file are cut.
  for (bool create_new : {false, true}) {
    const std::string path = create_new ? file("new.webp") : target;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      vorlix::FileOps killed = vorlix::FileOps::system();
      // Half the buffer goes out, then the process kills itself with SIGKILL, so no cleanup code
      // can run.
      killed.write = [](int fd, const void* buf, size_t n) -> ssize_t {
        (void)::write(fd, buf, n / 2);
        ::kill(::getpid(), SIGKILL);
        return -1;
      };
      vorlix::WriteOptions o;
      o.create_new = create_new;
      // This call never returns, since the injected write kills the child.
      vorlix::write_file(path, reinterpret_cast<const uint8_t*>(data.data()), data.size(), o, killed);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died from the SIGKILL, not exited normally.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // For the replacement, the original survives intact; for createNew, the original target was
    // not involved at all.
    EXPECT_EQ(read_all(target), "original");
    // Comparing with an empty vector prints any leftover names, such as a half-written new.webp or
    // a temporary file.
    EXPECT_EQ(leftovers(dir, {"photo.png"}), std::vector<std::string>{}) << (create_new ? "createNew" : "replace");
  }
}

TEST_F(FsCommands, WithoutUnnamedFilesANamedTemporaryFileStandsIn) {
  vorlix::FileOps named = vorlix::FileOps::system();
  named.open_unnamed = [](const std::string&, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
  };
  const std::string target = file("photo.png");
  write_all(target, std::string(100, 'o'));
  // An unusual mode, so it is clear whether the rewrite kept it.
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  auto bytes = [](const char* s) { return reinterpret_cast<const uint8_t*>(s); };
  EXPECT_TRUE(vorlix::write_file(target, bytes("new"), 3, {}, named));
  EXPECT_EQ(read_all(target), "new");
  struct stat sb;
  ASSERT_EQ(::stat(target.c_str(), &sb), 0);
  // Writing through a named temporary file still keeps the target's permission bits.
  EXPECT_EQ(sb.st_mode & 07777, 0604u);
  vorlix::WriteOptions fresh;
  fresh.create_new = true;
  // createNew on an existing file fails with EEXIST, and the file keeps its content.
  auto e = vorlix::write_file(target, bytes("x"), 1, fresh, named);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, EEXIST);
  // createNew with a name not yet taken succeeds with the named temporary file as well.
  EXPECT_TRUE(vorlix::write_file(file("other.webp"), bytes("o"), 1, fresh, named));
  EXPECT_EQ(read_all(dir / "other.webp"), "o");
  EXPECT_EQ(read_all(target), "new");
  EXPECT_TRUE(leftovers(dir, {"photo.png", "other.webp"}).empty());
}

TEST_F(FsCommands, AFolderThatTakesNoNewFileIsWrittenInPlace) {
  // As root every folder takes new files, so the write runs in a child as an ordinary user.
  const bool root = ::geteuid() == 0;
  // 65534 is used as the ordinary user's uid and gid.
  const uid_t user = 65534;
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  const std::string target = (locked / "photo.png").string();
  write_all(target, std::string(5000, 'o'));
  // A mode to check after the writes.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  if (root) {
    // As root, the user is given access to the folder and ownership of the target, so its only
    // obstacle is the locked folder.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(target.c_str(), user, user), 0);
  }
  // 0555 lets the user open and read in the folder but not add entries. The mode is restored at
  // the end so the temporary folder can be removed.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

  struct Case {
    std::string body;
    // Each case pairs a body with the status expected: an in-place write succeeds, while a new
    // file or createNew on the existing file is refused.
    int status;
  } cases[] = {
      {args(target, ",\"data\":[65,66]"), 200},
      {args((locked / "new.webp").string(), ",\"data\":[65]"), 400},  // no new file appears
      {args(target, ",\"data\":[1],\"options\":{\"createNew\":true}"), 400},
  };
  for (const auto& c : cases) {
    int status = -1;
    if (root) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // As before, the gid is dropped before the uid, and 99 means privileges could not be
        // dropped.
        if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(99);
        ::_exit(app.send("plugin:fs|write_file", c.body).status == 200 ? 0 : 1);
      }
      int ws = 0;
      ASSERT_EQ(::waitpid(child, &ws, 0), child);
      ASSERT_TRUE(WIFEXITED(ws));
      ASSERT_NE(WEXITSTATUS(ws), 99);
      // The child's exit code carries only success or failure, mapped back to 200 or 400.
      status = WEXITSTATUS(ws) == 0 ? 200 : 400;
    } else {
      status = app.send("plugin:fs|write_file", c.body).status;
    }
    EXPECT_EQ(status, c.status) << c.body;
  }
  // Only the in-place write changed the file.
  EXPECT_EQ(read_all(target), "AB");
  struct stat sb;
  ASSERT_EQ(::stat(target.c_str(), &sb), 0);
  // The mode and, as root, the owner stay as set, since the file was written where it is.
  EXPECT_EQ(sb.st_mode & 07777, 0640u);
  if (root) EXPECT_EQ(sb.st_uid, user);
  // The refused cases did not add new.webp or any temporary file.
  EXPECT_TRUE(leftovers(locked, {"photo.png"}).empty());
  ::chmod(locked.c_str(), 0755);
}

// --- writes that fail part way ------------------------------------------------------------------

class FailingWrites : public FsCommands {};

TEST_F(FailingWrites, InjectedFailuresLeaveTheTargetAsItWas) {
  const std::string target = file("photo.png");
  std::string original(5000, '\0');
  // A varied pattern, so a partly overwritten original would not match.
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 7);
  write_all(target, original);
  const std::string data(20000, 'n');

  struct Case {
    const char* name;
    vorlix::FileOps ops;
    int code;
  };
  // The first write puts out half the data, and every later call fails with ENOSPC. The counter is
  // reset for each pass, since the copies of these operations all share it.
  vorlix::FileOps half = vorlix::FileOps::system();
  int calls = 0;
  half.write = [&calls](int fd, const void* buf, size_t n) -> ssize_t {
    if (calls++ == 0) return ::write(fd, buf, n / 2);
    errno = ENOSPC;
    return -1;
  };
  vorlix::FileOps bad_sync = vorlix::FileOps::system();
  // Every fsync fails with EIO, so the data is written but cannot be committed.
  bad_sync.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  for (const Case& c : {Case{"half then full", half, ENOSPC}, Case{"sync fails", bad_sync, EIO}}) {
    // Appends are tested too: the appended half must not remain at the end of the original.
    for (bool append : {false, true}) {
      calls = 0;
      vorlix::WriteOptions o;
      o.append = append;
      auto e =
          vorlix::write_file(target, reinterpret_cast<const uint8_t*>(data.data()), data.size(), o, c.ops);
      ASSERT_FALSE(e) << c.name;
      // Both injected failures are reported as write errors with the errno the injection set.
      EXPECT_EQ(e.error().kind, vorlix::ErrorKind::write_file) << c.name;
      EXPECT_EQ(e.error().code, c.code) << c.name;
      EXPECT_EQ(read_all(target), original) << c.name << (append ? " (append)" : "");
      EXPECT_TRUE(leftovers(dir, {"photo.png"}).empty()) << c.name;
    }
  }
}

TEST_F(FailingWrites, FullFileSystemThroughTheChannel) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::path mnt = dir / "small";
  fs::create_directory(mnt);
  // A 64 KiB tmpfs lets a real ENOSPC happen.
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Detaching in a destructor unmounts on every exit from the test, including failed assertions.
  // MNT_DETACH also unmounts a busy mount.
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};

  const std::string target = (mnt / "photo.png").string();
  const std::string original(30000, 'o');
  // 30000 bytes leave too little room for a 100000-byte replacement.
  write_all(target, original);
  ASSERT_EQ(fs::file_size(target), original.size());

  std::string big(100000, 'B');
  auto r = app.send("plugin:fs|write_file", args(target, ",\"data\":" + bytes_json(big)));
  EXPECT_EQ(r.status, 400);
  // The kernel's ENOSPC (28) reaches the reply as a write error.
  EXPECT_EQ(value_of(r), "failed to write bytes to file at path: " + target +
                             " with error: No space left on device (os error 28)");
  EXPECT_EQ(read_all(target), original);
  EXPECT_TRUE(leftovers(mnt, {"photo.png"}).empty());

  // A write that fits still replaces the file.
  ASSERT_EQ(app.send("plugin:fs|write_file", args(target, ",\"data\":[1,2,3]")).status, 200);
  // After the failure, a small write replaces the file as usual.
  EXPECT_EQ(read_all(target), "\x01\x02\x03");
}

// A small tmpfs of its own, unmounted when the holder goes. Mounting needs root; a machine that
// cannot mount one leaves `error` set.
class SmallTmpfs {
 public:
  // The mount point is always created. `error` stays empty only when the mount succeeded, and the
  // destructor relies on that.
  SmallTmpfs(const fs::path& at, const char* size) : at_(at) {
    fs::create_directory(at_);
    if (::geteuid() != 0) {
      error = "mounting a tmpfs needs root";
    } else if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      error = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
  }
  // Only a successful mount is detached.
  ~SmallTmpfs() {
    if (error.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  std::string error;

 private:
  fs::path at_;
};

// Sets or clears the immutable attribute of a folder: it then takes no new file, while the
// files in it stay writable. 0 or the errno.
int set_immutable(const fs::path& folder, bool on) {
  // O_DIRECTORY makes the open fail on anything but a folder. An open failure returns its errno at
  // once.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  // The existing flags are read first so that only the immutable bit changes.
  int err = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  // The flags are set only if reading them worked, and the descriptor is closed either way.
  if (!err && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) err = errno;
  ::close(fd);
  return err;
}

TEST_F(FailingWrites, AFullDiskNeverCutsAFileWrittenInPlace) {
  // A folder that takes no new file, on a file system with little room: the write can only
  // overwrite the target where it is.
  const fs::path mnt = dir / "small";
  SmallTmpfs small(mnt, "64k");
  if (!small.error.empty()) GTEST_SKIP() << small.error;
  const fs::path locked = mnt / "locked";
  fs::create_directory(locked);
  const std::string target = (locked / "photo.jpg").string();
  std::string original(30000, '\0');
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 31 + i / 7);
  // 30000 bytes in 64 KiB leave about 34 KB free, less than the large write below needs.
  write_all(target, original);
  // With the folder immutable, no temporary file can be created beside the target, so only an
  // in-place write is possible.
  const int immutable = set_immutable(locked, true);
  ASSERT_EQ(immutable, 0) << "a tmpfs folder takes no immutable attribute here: " << std::strerror(immutable);
  // Release is declared after `small`, so its destructor runs first and clears the attribute
  // before the tmpfs is unmounted.
  struct Release {
    fs::path p;
    ~Release() { set_immutable(p, false); }
  } release{locked};
  // This probe shows the folder really refuses new files; if it did not, the test would not be
  // exercising in-place writes.
  const int probe = ::open((locked / "new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (probe >= 0) ::close(probe);
  ASSERT_LT(probe, 0) << "the immutable folder took a new file";
  struct stat before;
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  // Failing fallocate with EOPNOTSUPP makes write_file reserve no space ahead. The file must still
  // survive a write that runs out of room.
  vorlix::FileOps no_fallocate = vorlix::FileOps::system();  // as on a file system without it
  no_fallocate.fallocate = [](int, int, off_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
  };
  const std::string too_big(100000, 'B');  // more than the 34 KB left
  const std::string refusal = "failed to write bytes to file at path: " + target +
                              " with error: No space left on device (os error 28)";
  // Through the channel, with the app's own operations.
  auto r = app.send("plugin:fs|write_file", args(target, ",\"data\":" + bytes_json(too_big)));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(value_of(r), refusal);
  // Comparing inside EXPECT_TRUE avoids printing 30000 bytes, and the size shown tells how the
  // file changed.
  EXPECT_TRUE(read_all(target) == original) << "the file changed, now " << fs::file_size(target) << " bytes";
  // The same write again, now without fallocate.
  auto e = vorlix::write_file(target, reinterpret_cast<const uint8_t*>(too_big.data()), too_big.size(), {},
                              no_fallocate);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, vorlix::ErrorKind::write_file);
  EXPECT_EQ(e.error().code, ENOSPC);
  EXPECT_TRUE(read_all(target) == original) << "without fallocate the file changed, now "
                                            << fs::file_size(target) << " bytes";

  // Writes that fit go in place, longer or shorter than before, with or without fallocate.
  const std::string longer(50000, 'L'), shorter = "short";
  // 50000 bytes fit in the tmpfs once the original's space is reused, so the in-place write
  // succeeds.
  ASSERT_EQ(app.send("plugin:fs|write_file", args(target, ",\"data\":" + bytes_json(longer))).status, 200);
  EXPECT_TRUE(read_all(target) == longer);
  // A shorter write in place must truncate the file, not leave the longer tail.
  EXPECT_TRUE(vorlix::write_file(target, reinterpret_cast<const uint8_t*>(shorter.data()), shorter.size(), {},
                                  no_fallocate));
  EXPECT_EQ(read_all(target), shorter);
  EXPECT_TRUE(vorlix::write_file(target, reinterpret_cast<const uint8_t*>(longer.data()), longer.size(), {},
                                  no_fallocate));
  EXPECT_TRUE(read_all(target) == longer);
  struct stat after;
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // All three writes went into the same inode, as the immutable folder requires.
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, written where it is
  // No temporary or extra file appeared in the locked folder.
  EXPECT_TRUE(leftovers(locked, {"photo.jpg"}).empty());
}

}  // namespace
