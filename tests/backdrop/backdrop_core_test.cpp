// The Windows version decision and the records the Win32 backdrop routine hands to Windows.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "backdrop/win32_records.hpp"
#include "vorlix/backdrop/backdrop.hpp"

namespace vorlix {
namespace {

// 6.1 takes blur_behind, builds from 17763 take accent, and the rest are unsupported; builds 17762
// and 17763 pin the accent boundary.
TEST(Win32BackdropDecision, VersionChoosesTheCall) {
  struct Case {
    WindowsVersion version;
    Win32Backdrop expected;
    const char* system;
  };
  const Case cases[] = {
      {{6, 1, 7601}, Win32Backdrop::blur_behind, "Windows 7 SP1"},
      {{6, 1, 7600}, Win32Backdrop::blur_behind, "Windows 7"},
      {{6, 0, 6002}, Win32Backdrop::unsupported, "Vista"},
      {{6, 2, 9200}, Win32Backdrop::unsupported, "Windows 8"},
      {{6, 3, 9600}, Win32Backdrop::unsupported, "Windows 8.1"},
      {{10, 0, 10240}, Win32Backdrop::unsupported, "Windows 10 1507"},
      {{10, 0, 17762}, Win32Backdrop::unsupported, "Windows 10, one build before 1809"},
      {{10, 0, 17763}, Win32Backdrop::accent, "Windows 10 1809"},
      {{10, 0, 19045}, Win32Backdrop::accent, "Windows 10 22H2"},
      {{10, 0, 22631}, Win32Backdrop::accent, "Windows 11"},
      // Only the build number counts past Windows 7, whatever the version numbers say.
      {{6, 3, 17763}, Win32Backdrop::accent, "a build above 17762 with an old version number"},
  };
  // The system name is printed with any mismatch, so a failure names the case.
  for (const Case& c : cases) {
    EXPECT_EQ(choose_win32_backdrop(c.version), c.expected) << c.system;
  }
}

// Red goes in the low byte, then green, blue and alpha in the high byte: Tint{1, 2, 3, 4} packs to
// 0x04030201, and no tint packs to 0.
TEST(Win32BackdropRecords, GradientColourPacksRedLowAlphaHigh) {
  EXPECT_EQ(pack_gradient_color(Tint{18, 18, 18, 125}), 0x7D121212u);
  EXPECT_EQ(pack_gradient_color(Tint{1, 2, 3, 4}), 0x04030201u);
  EXPECT_EQ(pack_gradient_color(Tint{255, 0, 0, 255}), 0xFF0000FFu);
  EXPECT_EQ(pack_gradient_color(std::nullopt), 0u);
}

// The record is read back as four 32-bit words in declaration order; the static_assert makes sure
// the memcpy covers the whole record and nothing beyond it.
TEST(Win32BackdropRecords, AccentRecordFieldsInOrder) {
  const AccentPolicy accent = make_accent_policy(Tint{1, 2, 3, 4});
  uint32_t words[4];
  static_assert(sizeof words == sizeof accent);
  std::memcpy(words, &accent, sizeof words);
  EXPECT_EQ(words[0], 3u);  // blur behind
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 0x04030201u);
  EXPECT_EQ(words[3], 0u);
  // Without a tint the record still builds, with a zero colour.
  EXPECT_EQ(make_accent_policy(std::nullopt).gradient_color, 0u);
}

// The record holds the address of the caller's accent, so that accent must outlive it while
// Windows reads it.
TEST(Win32BackdropRecords, CompositionAttributePointsAtTheAccent) {
  AccentPolicy accent = make_accent_policy(Tint{18, 18, 18, 125});
  const CompositionAttributeData data = make_composition_attribute(accent);
  EXPECT_EQ(data.attribute, 19u);
  EXPECT_EQ(data.data, &accent);
  EXPECT_EQ(data.size, 16u);
  // The layout Windows reads on 64-bit: a 32-bit attribute, then two pointer-sized fields.
  EXPECT_EQ(offsetof(CompositionAttributeData, data), sizeof(void*));
  // On a 32-bit build the same checks expect offsets 4 and 8, so they hold there too.
  EXPECT_EQ(offsetof(CompositionAttributeData, size), 2 * sizeof(void*));
}

// describe puts the kind's text first and the failure's message in parentheses.
TEST(BackdropFailures, KindsAndTheirTexts) {
  const Error platform = unsupported_platform_failure();
  EXPECT_EQ(platform.kind, ErrorKind::unsupported_platform);
  EXPECT_NE(platform.message.find("only on Windows"), std::string::npos) << platform.message;

  const Error version = unsupported_version_failure();
  EXPECT_EQ(version.kind, ErrorKind::unsupported_version);
  // The version message names every supported system, from Windows 7 to Windows 11.
  for (const char* system : {"Windows 7", "Windows 10 version 1809", "Windows 11"})
    EXPECT_NE(version.message.find(system), std::string::npos) << version.message;

  EXPECT_EQ(describe(no_window_handle_failure(HandleError::unavailable)), "no window handle (unavailable)");
  // The handle error is spelled with a space, as "not supported".
  EXPECT_EQ(describe(no_window_handle_failure(HandleError::not_supported)),
            "no window handle (not supported)");
  EXPECT_EQ(describe(version), "unsupported Windows version (" + version.message + ")");
  EXPECT_EQ(describe(platform), "unsupported platform (" + platform.message + ")");
}

}  // namespace
}  // namespace vorlix
