// Which window system the program takes, and that the choice leaves nothing
// of the libraries' own on its standard error.
#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "harness/test_paths.h"

namespace e2e {
namespace {

// Started on X11 with no runtime folder (sudo, ssh -X, cron) and no Wayland
// display named: nothing tries Wayland first, so libwayland has nothing to
// say, and standard error stays empty.
TEST(WindowSystemE2E, OnX11WithoutARuntimeFolderStandardErrorStaysEmpty) {
    XServer server;
    App app(server);
    app.command = {"env", "-u", "XDG_RUNTIME_DIR", "-u", "WAYLAND_DISPLAY", "-u",
                   "XDG_SESSION_TYPE", test_paths::kProgram};
    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    app.close();
    ASSERT_EQ(app.wait_for_exit(), 0) << app.report();
    EXPECT_EQ(app.err(), "");
}

}  // namespace
}  // namespace e2e
