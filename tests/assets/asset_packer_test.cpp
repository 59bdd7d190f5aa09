// The packer as a program (failures leave nothing behind) and its perfect-hash search on key
// sets larger and more alike than any page build.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "asset_layout.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder; dir_ is read from tmp_, so tmp_ must stay declared
// first or dir_ would be built from an unconstructed member.
class Packer : public ::testing::Test {
 protected:

  // Runs the packer through the shell with all output discarded and returns its exit code, or -1
  // when it did not exit normally; args are pasted in unquoted, so callers must quote anything the
  // shell would split, as the 'ns::2f' case does.
  int pack(const std::string& args) {
    const std::string cmd = std::string(ASSET_PACKER) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Reads the whole file as text; a file that cannot be opened reads as an empty string.
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  rivello_test::TempDir tmp_{"asset-packer"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(Packer, FailuresLeaveThePreviousTableUntouched) {
  const fs::path out = dir_ / "table.cpp";
  std::ofstream(out) << "previous";
  fs::create_directories(dir_ / "site");
  std::ofstream(dir_ / "site" / "index.html") << "<html></html>";
  // The named pipe is there for the second run only; it is removed before the third so later runs
  // do not trip over it.
  ASSERT_EQ(mkfifo((dir_ / "site" / "pipe").c_str(), 0600), 0);

  const std::string tail = " --out " + out.string() + " --include t.hpp";
  EXPECT_NE(pack("--dir " + (dir_ / "missing").string() + " --function ns::f" + tail), 0);
  EXPECT_NE(pack("--dir " + (dir_ / "site").string() + " --function ns::f" + tail), 0);  // fifo
  fs::remove(dir_ / "site" / "pipe");
  EXPECT_NE(pack("--dir " + (dir_ / "site").string() + " --function 'ns::2f'" + tail), 0);
  // Fourth failure: no --function is given at all.
  EXPECT_NE(pack("--dir " + (dir_ / "site").string() + tail), 0);
  // None of the four failed runs may touch the old output or leave its .tmp sibling behind.
  EXPECT_EQ(read(out), "previous");
  EXPECT_FALSE(fs::exists(out.string() + ".tmp"));

  // A successful run replaces the table, and its depfile names the source page by its full path.
  EXPECT_EQ(pack("--dir " + (dir_ / "site").string() + " --function ns::f" + tail + " --depfile " +
                 (dir_ / "table.d").string()),
            0);
  EXPECT_NE(read(out).find("/index.html"), std::string::npos);
  EXPECT_NE(read(dir_ / "table.d").find((dir_ / "site" / "index.html").string()), std::string::npos);
}

TEST(PerfectHash, PlacesLargeAndAlikeKeySets) {
  // Sizes run from a single key up to 5000 keys that differ only in five digits.
  for (size_t n : {1u, 2u, 19u, 100u, 5000u}) {
    std::vector<std::string> owned;
    for (size_t i = 0; i < n; ++i) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "/assets/chunk-%05zu.js", i);
      owned.push_back(buf);
    }
    const std::vector<std::string_view> keys(owned.begin(), owned.end());
    const auto layout = vorlix::asset_hash::find_layout(keys);
    ASSERT_TRUE(layout) << n;
    EXPECT_LE(layout->slots.size(), 4 * n);
    std::set<uint32_t> seen;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t s = vorlix::asset_hash::slot_of(*layout, keys[i]);
      // A key's slot must hold that key's index, and no two keys may share a slot.
      EXPECT_EQ(layout->slots[s], static_cast<int>(i));
      seen.insert(s);
    }
    EXPECT_EQ(seen.size(), n);
  }
  // Repeated keys cannot be told apart; no layout is claimed.
  EXPECT_FALSE(vorlix::asset_hash::find_layout({"/a", "/b", "/a"}));
  // An empty key set gets no layout either.
  EXPECT_FALSE(vorlix::asset_hash::find_layout({}));
}

}  // namespace
