// The program's driver list: what opening the display does when no driver can.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "display/core/display.h"
#include "display/core/presentation_driver.h"
#include "display/core/surface.h"
#include "display/drawing/box.h"
#include "display/drivers/open_display.h"

namespace tagomat::test {
namespace {

TEST(OpenDisplayTest, WithoutXWaylandAndFramebufferOpenFailsSilently) {
  ASSERT_EQ(unsetenv("DISPLAY"), 0);
  // Nor a Wayland compositor, named or at its default socket.
  ASSERT_EQ(unsetenv("WAYLAND_DISPLAY"), 0);
  ASSERT_EQ(unsetenv("WAYLAND_SOCKET"), 0);
  ASSERT_EQ(unsetenv("XDG_RUNTIME_DIR"), 0);
  ASSERT_EQ(setenv("FRAMEBUFFER", "/nonexistent/fb9", 1), 0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int result = OpenDisplay(900, 700, 8, 0, 0, 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("FRAMEBUFFER");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(DisplayIsOpen());
  EXPECT_EQ(OpenDriver(), nullptr);
  // Each driver's reason, read back from the same list, in the order tried.
  EXPECT_EQ(WhyNoDisplay(),
            "DISPLAY is not set; WAYLAND_DISPLAY is not set; '/nonexistent/fb9': No such file or "
            "directory");
  // Boxes leave no trace while the display is closed.
  DrawBox(0, 0, 10, 10, 15, BoxStyle::Filled);
  EXPECT_TRUE(TheDisplay().ScreenSurface.empty());
}

}  // namespace
}  // namespace tagomat::test
