// The pointer on Wayland as people use it, driven through the compositor's
// own input path by the tests' input device: clicks land on the pixel under
// the pointer at a fractional scale, a click right after the pointer comes
// back into the window acts where the pointer is, the program outlives its
// pointing device and lets go of a button held as it goes, and at rest it
// sends the compositor nothing. After a change of the output's scale clicks
// and the cursor follow, and the program shows what one started at the new
// scale shows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "e2e/wayland_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kPictureSide = 32;
constexpr int kWindowWidth = 1280;  // logical units, as the program opens it
constexpr int kWindowHeight = 720;

using Block = std::pair<int, int>;
using BlockSet = std::set<Block>;

std::string describe(const BlockSet& blocks) {
    std::ostringstream out;
    for (const Block& b : blocks) out << " (" << b.first << ", " << b.second << ")";
    return blocks.empty() ? " none" : out.str();
}

// Where in a picture pixel's square the pointer goes, along one axis.
enum class Where { First, Centre, Last };

// One of the compositors, with what the tests need to know of it.
struct Desktop {
    std::string name;
    fs::path socket;
    double scale = 1.0;
    std::optional<std::pair<int, int>> extent;  // for sway's absolute motion
    // Logical global points inside and outside a new window.
    Point inside;
    Point outside;
    // The window's content in device pixels.
    std::function<std::optional<Image>()> window_shot;
};

std::unique_ptr<KWin> g_kwin;
std::unique_ptr<Sway> g_sway;

// Starts the compositor of the name, or says why it cannot.
std::optional<Desktop> start_desktop(const std::string& name, double scale, std::string& why) {
    if (name == "KWin") {
        if (!fs::exists("/usr/bin/kwin_wayland")) {
            why = "KWin (kwin-wayland) is not installed";
            return std::nullopt;
        }
        g_kwin = std::make_unique<KWin>(KWinOutput{.scale = scale});
        KWin* kwin = g_kwin.get();
        if (!kwin->takes_screenshots(why)) return std::nullopt;
        // KWin centres a new window on its 1920 x 1200 output.
        std::ostringstream title;
        title << "KWin at " << scale;
        return Desktop{title.str(), kwin->socket(), scale, std::nullopt,
                       {960, 600}, {5, 5}, [kwin] { return kwin->window_screenshot(); }};
    }
    if (!on_path("sway") || !on_path("grim")) {
        why = "sway or grim is not installed";
        return std::nullopt;
    }
    g_sway = std::make_unique<Sway>(static_cast<int>(scale));
    Sway* sway = g_sway.get();
    if (sway->socket().empty()) {
        why = "sway did not start";
        return std::nullopt;
    }
    // Windows float at the output's top-left corner.
    const auto shot = [sway]() -> std::optional<Image> {
        std::optional<Image> output = sway->screenshot();
        if (!output) return std::nullopt;
        const int width = std::min(output->width, kWindowWidth * sway->scale());
        const int height = std::min(output->height, kWindowHeight * sway->scale());
        Image window;
        window.width = width;
        window.height = height;
        for (int y = 0; y < height; ++y) {
            const auto row = output->rgb.begin() + std::ptrdiff_t{y} * output->width * 3;
            window.rgb.insert(window.rgb.end(), row, row + std::ptrdiff_t{width} * 3);
        }
        return window;
    };
    return Desktop{"sway at " + std::to_string(static_cast<int>(scale)),
                   sway->socket(),
                   scale,
                   std::pair{Sway::kWidth, Sway::kHeight},
                   {640, 360},
                   {Sway::kWidth - 10, Sway::kHeight - 10},
                   shot};
}

void stop_desktops() {
    g_kwin.reset();
    g_sway.reset();
}

// Waits until the program has sent and received nothing for a second;
// false if it never comes to rest.
bool wait_until_quiet(WaylandApp& app) {
    using Clock = std::chrono::steady_clock;
    std::size_t size = app.log().size();
    Clock::time_point since = Clock::now();
    return poll_until(
        [&] {
            const std::size_t now = app.log().size();
            if (now != size) {
                size = now;
                since = Clock::now();
            }
            return Clock::now() - since >= std::chrono::seconds(1) || !app.running();
        },
        Milliseconds{10'000}, Milliseconds{100});
}

// The program on a compositor, with the input device and what has been
// learnt of the window: where it lies and where its canvas is.
class Session {
public:
    explicit Session(const Desktop& desktop)
        : desktop_(desktop),
          app_(desktop.socket),
          input_(std::make_unique<WaylandInput>(desktop.socket, desktop.extent)) {}

    WaylandApp& app() { return app_; }
    WaylandInput& input() { return *input_; }

    // Waits for the canvas to settle on screen, then finds the window by
    // moving the pointer into it. False, with the reason, when either fails.
    bool start(std::string& why) {
        if (!input_->ready()) {
            why = input_->error();
            return false;
        }
        if (!find_canvas(0, why)) return false;
        const std::size_t from = app_.log().size();
        if (!input_->move(desktop_.inside.x, desktop_.inside.y)) {
            why = input_->error();
            return false;
        }
        std::optional<Point> at;
        poll_until([&] {
            for (const PointerEvent& e : pointer_events(app_.log(), from)) {
                if (e.kind == PointerEvent::Kind::Enter || e.kind == PointerEvent::Kind::Motion) {
                    at = e.at;
                }
            }
            return at.has_value() || !app_.running();
        });
        if (!at) {
            why = "the pointer did not reach the window";
            return false;
        }
        origin_ = {desktop_.inside.x - at->x, desktop_.inside.y - at->y};
        return true;
    }

    // The output's scale changed to `scale`: waits for the canvas to settle
    // at its new size in device pixels. False, with the reason, if it does
    // not.
    bool rescaled(double scale, std::string& why) {
        const int side = static_cast<int>(std::lround(canvas_.width * scale / desktop_.scale));
        desktop_.scale = scale;
        wait_until_quiet(app_);
        return find_canvas(side, why);
    }

    // The global point, in whole logical units, whose device pixel lies
    // where `x`, `y` say in picture pixel (column, row)'s square.
    Point point_in(int column, int row, Where x, Where y) const {
        return {origin_.x + unit_in(canvas_.x, column, x), origin_.y + unit_in(canvas_.y, row, y)};
    }

    // The picture pixel whose square holds the point of the window
    // (surface-local logical units).
    Block block_at_local(Point local) const {
        return block_at({local.x + origin_.x, local.y + origin_.y});
    }

    // The picture pixel whose square holds the global point.
    Block block_at(Point global) const {
        const double x = (global.x - origin_.x) * desktop_.scale - canvas_.x;
        const double y = (global.y - origin_.y) * desktop_.scale - canvas_.y;
        return {static_cast<int>(std::floor(x / side_)), static_cast<int>(std::floor(y / side_))};
    }

    // Moves the pointer out of the window and waits until the program has
    // heard it leave.
    bool move_out() {
        const std::size_t from = app_.log().size();
        if (!input_->move(desktop_.outside.x, desktop_.outside.y)) return false;
        return poll_until([&] {
            for (const PointerEvent& e : pointer_events(app_.log(), from)) {
                if (e.kind == PointerEvent::Kind::Leave) return true;
            }
            return !app_.running();
        }) && app_.running();
    }

    // Moves the pointer there and waits until the program has heard it enter
    // there, with no motion after.
    bool enter_at(Point global) {
        const std::size_t from = app_.log().size();
        if (!input_->move(global.x, global.y)) return false;
        return poll_until([&] {
            const std::vector<PointerEvent> events = pointer_events(app_.log(), from);
            return std::any_of(events.begin(), events.end(), [](const PointerEvent& e) {
                       return e.kind == PointerEvent::Kind::Enter;
                   }) ||
                   !app_.running();
        }) && app_.running();
    }

    // The picture pixels shown black, once the screen shows `expected` (or
    // the time is up): sampled at the centre of each square.
    BlockSet wait_for_painted(const BlockSet& expected) {
        BlockSet painted;
        poll_until(
            [&] {
                const std::optional<Image> shot = desktop_.window_shot();
                if (!shot) return false;
                painted = painted_in(*shot);
                return painted == expected || !app_.running();
            },
            kTimeout, Milliseconds{200});
        return painted;
    }

    // Waits for the first black square to show, and returns all of them.
    BlockSet wait_for_any_painted() {
        BlockSet painted;
        poll_until(
            [&] {
                const std::optional<Image> shot = desktop_.window_shot();
                if (shot) painted = painted_in(*shot);
                return !painted.empty() || !app_.running();
            },
            kTimeout, Milliseconds{200});
        return painted;
    }

    // A fresh input device, after the last one was taken away.
    void replace_input() {
        input_.reset();
        input_ = std::make_unique<WaylandInput>(desktop_.socket, desktop_.extent);
    }

private:
    // Waits for the canvas to settle on screen, `side` device pixels wide
    // unless that is 0, and learns where it is.
    bool find_canvas(int side, std::string& why) {
        std::optional<Rect> last;
        int same = 0;
        poll_until(
            [&] {
                if (!app_.running()) return true;
                const std::optional<Image> shot = desktop_.window_shot();
                std::optional<Rect> canvas = shot ? find_white_block(*shot, 100) : std::nullopt;
                // The canvas is square, and starts at the white block's
                // top-left corner; the pointer, which sway draws into the
                // screenshot, may cut the block short.
                if (canvas && side != 0) *canvas = {canvas->x, canvas->y, side, side};
                same = canvas && canvas == last ? same + 1 : 0;
                last = canvas;
                return same >= 2;
            },
            kTimeout, Milliseconds{200});
        if (!app_.running() || !last) {
            std::ostringstream seen;
            if (const std::optional<Image> shot = desktop_.window_shot()) {
                const std::optional<Rect> canvas = find_white_block(*shot, 100);
                seen << "a " << shot->width << " x " << shot->height << " screenshot, ";
                if (canvas) seen << "white from " << *canvas;
            }
            why = "no canvas on screen (" + seen.str() + ")\n" + app_.log().substr(0, 3000);
            return false;
        }
        canvas_ = *last;
        side_ = canvas_.height / kPictureSide;
        if (side_ * kPictureSide != canvas_.height || side_ * kPictureSide != canvas_.width) {
            std::ostringstream out;
            out << "the canvas " << canvas_ << " is not " << kPictureSide << " whole squares";
            why = out.str();
            return false;
        }
        return true;
    }

    // The whole logical unit, from the window's edge, at `where` in square
    // `index` of the canvas starting at device pixel `edge`: the device
    // position unit * scale lies in [edge + index * side, edge + (index + 1) * side).
    double unit_in(int edge, int index, Where where) const {
        const double s = desktop_.scale;
        const double start = edge + index * side_;
        switch (where) {
        case Where::First:
            return std::ceil(start / s);
        case Where::Last:
            return std::ceil((start + side_) / s) - 1.0;
        case Where::Centre:
            break;
        }
        return std::floor((start + side_ / 2.0) / s);
    }

    BlockSet painted_in(const Image& shot) const {
        BlockSet painted;
        for (int y = 0; y < kPictureSide; ++y) {
            for (int x = 0; x < kPictureSide; ++x) {
                const int px = canvas_.x + x * side_ + side_ / 2;
                const int py = canvas_.y + y * side_ + side_ / 2;
                if (px < shot.width && py < shot.height && shot.at(px, py) == kBlack) {
                    painted.insert({x, y});
                }
            }
        }
        return painted;
    }

    Desktop desktop_;
    WaylandApp app_;
    std::unique_ptr<WaylandInput> input_;
    Rect canvas_;      // in the window's device pixels
    int side_ = 0;     // a picture pixel's square, device pixels
    Point origin_;     // the window's top-left corner, logical global
};

#ifdef PINDLE_HAVE_WAYLAND_INPUT
#define SKIP_WITHOUT_INPUT_CLIENT()
#else
#define SKIP_WITHOUT_INPUT_CLIENT() \
    GTEST_SKIP() << "the Wayland input client was not built (wayland-scanner or its protocol files missing)"
#endif

// Starts `compositor` at `scale` and the program on it, or skips the test.
#define START_SESSION(session, compositor, scale)                                    \
    std::string why;                                                                 \
    std::optional<Desktop> desktop = start_desktop(compositor, scale, why);          \
    if (!desktop) GTEST_SKIP() << why;                                               \
    Session session(*desktop);                                                       \
    ASSERT_TRUE(session.start(why)) << desktop->name << ": " << why;

class WaylandPointerE2E : public ::testing::Test {
protected:
    void TearDown() override { stop_desktops(); }
};

// At 150 %, where a logical unit is one and a half device pixels: each
// click paints the pixel whose square holds the pointer's device position,
// at the centre and on the first and last device pixels of squares,
// including the last row and column of the picture.
TEST_F(WaylandPointerE2E, ClicksAt150PercentPaintThePixelUnderThePointer) {
    SKIP_WITHOUT_INPUT_CLIENT();
    START_SESSION(session, "KWin", 1.5);
    struct Case {
        const char* name;
        int column;
        int row;
        Where x;
        Where y;
    };
    const Case cases[] = {
        {"centre of (5, 7)", 5, 7, Where::Centre, Where::Centre},
        {"top-left corner of (0, 0)", 0, 0, Where::First, Where::First},
        {"bottom-right corner of (31, 31)", 31, 31, Where::Last, Where::Last},
        {"top-right corner of (31, 0)", 31, 0, Where::Last, Where::First},
        {"bottom-left corner of (0, 31)", 0, 31, Where::First, Where::Last},
        {"left edge of (12, 20)", 12, 20, Where::First, Where::Centre},
        {"bottom edge of (20, 12)", 20, 12, Where::Centre, Where::Last},
        {"centre of (30, 31)", 30, 31, Where::Centre, Where::Centre},
    };
    BlockSet expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Point at = session.point_in(c.column, c.row, c.x, c.y);
        ASSERT_EQ(session.block_at(at), Block(c.column, c.row)) << "aimed badly";
        ASSERT_TRUE(session.input().move(at.x, at.y)) << session.input().error();
        ASSERT_TRUE(session.input().send("click")) << session.input().error();
        expected.insert({c.column, c.row});
        const BlockSet painted = session.wait_for_painted(expected);
        ASSERT_TRUE(session.app().running()) << session.app().log().substr(0, 3000);
        EXPECT_EQ(painted, expected) << "painted:" << describe(painted)
                                     << "\nexpected:" << describe(expected);
    }
}

// The pointer leaves the window and comes back in one move, and the button
// goes down with no further move: the click acts where the pointer entered,
// not where it last left the window.
TEST_F(WaylandPointerE2E, ClickRightAfterEnteringPaintsWhereThePointerIs) {
    SKIP_WITHOUT_INPUT_CLIENT();
    struct Case {
        const char* compositor;
        double scale;
    };
    const Case cases[] = {{"sway", 1.0}, {"KWin", 1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compositor);
        {
            START_SESSION(session, c.compositor, c.scale);
            const Point before = session.point_in(4, 20, Where::Centre, Where::Centre);
            const Point after = session.point_in(22, 9, Where::Centre, Where::Centre);
            ASSERT_TRUE(session.input().move(before.x, before.y)) << session.input().error();
            ASSERT_TRUE(session.move_out()) << "the program did not see the pointer leave";
            ASSERT_TRUE(session.enter_at(after)) << "the program did not see the pointer enter";
            ASSERT_TRUE(session.input().send("click")) << session.input().error();
            // Out of the way of the screenshots (sway draws the pointer into them).
            ASSERT_TRUE(session.move_out());
            const BlockSet painted = session.wait_for_any_painted();
            EXPECT_EQ(painted, BlockSet{session.block_at(after)})
                << desktop->name << ": painted" << describe(painted);
        }
        stop_desktops();
    }
}

// The seat loses its pointer while the pointer is over the window: in KWin
// the fake device goes with its client, with no leave first; in sway the
// virtual pointer and keyboard are taken away. The program goes on, and
// takes clicks from the next device.
TEST_F(WaylandPointerE2E, ThePointerDeviceGoingAwayOverTheWindowIsNoCrash) {
    SKIP_WITHOUT_INPUT_CLIENT();
    struct Case {
        const char* compositor;
        double scale;
        std::vector<std::string> take_away;  // commands; none: disconnect
    };
    const Case cases[] = {
        {"KWin", 1.5, {}},
        {"sway", 1.0, {"remove-pointer", "remove-keyboard"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compositor);
        {
            START_SESSION(session, c.compositor, c.scale);
            const Point over = session.point_in(8, 8, Where::Centre, Where::Centre);
            ASSERT_TRUE(session.input().move(over.x, over.y)) << session.input().error();
            const std::size_t from = session.app().log().size();
            for (const std::string& command : c.take_away) {
                ASSERT_TRUE(session.input().send(command)) << session.input().error();
            }
            if (c.take_away.empty()) session.input().disconnect();
            // The seat says it has no pointer now.
            ASSERT_TRUE(poll_until([&] {
                const std::string log = session.app().log();
                static const std::regex without_pointer(
                    R"(wl_seat@\d+\.capabilities\(([0246])\))");
                return std::regex_search(log.substr(std::min(from, log.size())),
                                         without_pointer) ||
                       !session.app().running();
            })) << "the seat kept its pointer";
            ASSERT_TRUE(session.app().running()) << "the program ended when its pointer went";

            const std::size_t gone = session.app().log().size();
            if (c.take_away.empty()) {
                session.replace_input();
            } else {
                ASSERT_TRUE(session.input().send("add-pointer")) << session.input().error();
            }
            ASSERT_TRUE(session.input().ready()) << session.input().error();
            // The new device is the program's only once its seat says so;
            // motion sent before that reaches no pointer of the program's.
            ASSERT_TRUE(poll_until([&] {
                const std::string log = session.app().log();
                static const std::regex with_pointer(R"(wl_seat@\d+\.capabilities\(([1357])\))");
                return std::regex_search(log.substr(std::min(gone, log.size())), with_pointer);
            })) << "the seat got no pointer again";
            const Point target = session.point_in(14, 3, Where::Centre, Where::Centre);
            ASSERT_TRUE(session.input().move(target.x, target.y)) << session.input().error();
            ASSERT_TRUE(session.input().send("click")) << session.input().error();
            ASSERT_TRUE(session.app().running()) << "the program ended after its pointer went";
            ASSERT_TRUE(session.move_out()) << "the program did not see the pointer leave";
            const BlockSet painted = session.wait_for_any_painted();
            ASSERT_TRUE(session.app().running()) << "the program ended";
            EXPECT_EQ(painted, BlockSet{Block(14, 3)}) << "painted" << describe(painted);
        }
        stop_desktops();
    }
}

std::string first_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < 12; ++i) out += lines[i] + "\n";
    return out;
}

// At rest the program sends the compositor nothing, whether the pointer
// rests over the window or outside it: no cursor set again and again, no
// frame drawn.
TEST_F(WaylandPointerE2E, AtRestNothingIsSentToTheCompositor) {
    SKIP_WITHOUT_INPUT_CLIENT();
    START_SESSION(session, "sway", 1.0);
    struct Case {
        const char* name;
        bool over_the_window;
    };
    const Case cases[] = {{"pointer over the canvas", true}, {"pointer outside", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.over_the_window) {
            const Point over = session.point_in(10, 10, Where::Centre, Where::Centre);
            ASSERT_TRUE(session.input().move(over.x, over.y)) << session.input().error();
        } else {
            ASSERT_TRUE(session.move_out()) << "the program did not see the pointer leave";
        }
        wait_until_quiet(session.app());
        const std::size_t from = session.app().log().size();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        ASSERT_TRUE(session.app().running());
        const std::vector<std::string> sent = requests(session.app().log(), from);
        EXPECT_TRUE(sent.empty()) << sent.size() << " requests in 5 s at rest, such as:\n"
                                  << first_lines(sent);
    }
}

// Moving over the window, where the cursor stays the arrow, sets no cursor:
// the one set when the pointer entered holds.
TEST_F(WaylandPointerE2E, MovingOverTheCanvasSetsNoCursor) {
    SKIP_WITHOUT_INPUT_CLIENT();
    START_SESSION(session, "sway", 1.0);
    wait_until_quiet(session.app());
    const std::size_t from = session.app().log().size();
    for (int i = 0; i < 5; ++i) {
        const Point over = session.point_in(3 + 4 * i, 12, Where::Centre, Where::Centre);
        ASSERT_TRUE(session.input().move(over.x, over.y)) << session.input().error();
        // Each move taken in, with its frames, before the next.
        wait_until_quiet(session.app());
    }
    std::vector<std::string> cursors;
    for (const std::string& line : requests(session.app().log(), from)) {
        if (line.find("set_cursor(") != std::string::npos) cursors.push_back(line);
    }
    EXPECT_EQ(pointer_events(session.app().log(), from).size() >= 5, true)
        << "the moves did not reach the program";
    EXPECT_TRUE(cursors.empty()) << cursors.size() << " cursors set:\n" << first_lines(cursors);
}

// The cursor surface's buffer scale as the program last set it after `from`;
// 0 if it set none.
int last_cursor_scale(WaylandApp& app, std::size_t from) {
    // The surface the cursor is set on, then its buffer scale, as
    // WAYLAND_DEBUG prints the requests.
    static const std::regex set_cursor(R"(set_cursor\(\d+, (wl_surface@\d+),)");
    std::string cursor_surface;
    int scale = 0;
    for (const std::string& line : requests(app.log(), from)) {
        std::smatch match;
        if (std::regex_search(line, match, set_cursor)) cursor_surface = match[1];
        const std::string buffer_scale = cursor_surface + ".set_buffer_scale(";
        const std::size_t at = cursor_surface.empty() ? std::string::npos : line.find(buffer_scale);
        if (at != std::string::npos) scale = std::stoi(line.substr(at + buffer_scale.size()));
    }
    return scale;
}

// sway's output goes from scale 1 to 2 with the pointer over the canvas.
// The window's size in logical units stays and its framebuffer doubles. The
// cursor is set for the new scale, and a click paints the square under the
// pointer at the new scale.
TEST_F(WaylandPointerE2E, AfterAScaleChangeClicksLandUnderThePointerAndTheCursorFollows) {
    SKIP_WITHOUT_INPUT_CLIENT();
    START_SESSION(session, "sway", 1.0);
    const Point at = session.point_in(9, 13, Where::Centre, Where::Centre);
    ASSERT_TRUE(session.input().move(at.x, at.y)) << session.input().error();
    wait_until_quiet(session.app());
    const std::size_t from = session.app().log().size();

    ASSERT_TRUE(g_sway->set_scale(2)) << "swaymsg could not change the scale";
    ASSERT_TRUE(session.rescaled(2.0, why)) << why;
    // Where sway offers fractional scaling (1.10, Debian 13) the window is
    // scaled through it, and GLFW draws the cursor at 1x and leaves its
    // scaling to the compositor there, as on KWin: the cursor's buffer
    // scale then stays 1 and says nothing.
    const bool fractional =
        session.app().log().find(".get_fractional_scale(") != std::string::npos;
    if (!fractional) {
        EXPECT_EQ(last_cursor_scale(session.app(), from), 2)
            << "the cursor was not set for the new scale";
    }

    // sway may have moved the pointer as the output changed: it goes back
    // to where it was.
    ASSERT_TRUE(session.input().move(at.x, at.y)) << session.input().error();
    wait_until_quiet(session.app());
    const Block under = session.block_at(at);
    ASSERT_TRUE(session.input().send("click")) << session.input().error();
    ASSERT_TRUE(session.move_out()) << "the program did not see the pointer leave";
    const BlockSet painted = session.wait_for_any_painted();
    EXPECT_EQ(painted, BlockSet{under}) << "painted" << describe(painted) << ", the pointer is over"
                                        << describe(BlockSet{under});
}

// A wireless mouse drops out in the middle of a press: the seat loses its
// pointer while the button is held, and no release ever comes. The button
// is let go of, and not taken for a click: when a pointer comes back, its
// first click paints the square under it, and only that one.
TEST_F(WaylandPointerE2E, AButtonHeldAsThePointerGoesIsLetGo) {
    SKIP_WITHOUT_INPUT_CLIENT();
    START_SESSION(session, "sway", 1.0);
    const Point pressed = session.point_in(5, 6, Where::Centre, Where::Centre);
    ASSERT_TRUE(session.input().move(pressed.x, pressed.y)) << session.input().error();
    ASSERT_TRUE(session.input().send("press")) << session.input().error();
    wait_until_quiet(session.app());

    const std::size_t from = session.app().log().size();
    ASSERT_TRUE(session.input().send("remove-pointer")) << session.input().error();
    ASSERT_TRUE(poll_until([&] {
        const std::string log = session.app().log();
        static const std::regex without_pointer(R"(wl_seat@\d+\.capabilities\(([0246])\))");
        return std::regex_search(log.substr(std::min(from, log.size())), without_pointer) ||
               !session.app().running();
    })) << "the seat kept its pointer";
    const std::size_t gone = session.app().log().size();
    ASSERT_TRUE(session.input().send("add-pointer")) << session.input().error();
    ASSERT_TRUE(poll_until([&] {
        const std::string log = session.app().log();
        static const std::regex with_pointer(R"(wl_seat@\d+\.capabilities\(([1357])\))");
        return std::regex_search(log.substr(std::min(gone, log.size())), with_pointer);
    })) << "the seat got no pointer again";

    // At the square's last pixel, so that the pointer sway draws into the
    // screenshots, which hangs right and down from there, leaves the
    // square's centre in sight: sway itself still holds the button of the
    // pointer that went, and keeps the pointer's events to the window.
    const Point target = session.point_in(20, 17, Where::Last, Where::Last);
    ASSERT_TRUE(session.input().move(target.x, target.y)) << session.input().error();
    ASSERT_TRUE(session.input().send("click")) << session.input().error();
    wait_until_quiet(session.app());
    ASSERT_TRUE(session.app().running()) << "the program ended";
    const BlockSet painted = session.wait_for_any_painted();
    EXPECT_EQ(painted, BlockSet{Block(20, 17)}) << "painted" << describe(painted);
}

// KWin's output goes from 150 % to 100 % with the pointer over the canvas.
// The window learns it as a new preferred fractional scale, which changes
// its framebuffer's size alone: its size in logical units stays. KWin keeps
// the pointer where it was on the screen and tells the window where that
// is now before it tells the new scale, and nothing after. A click then
// paints the square under the pointer as the window now lays it out.
TEST_F(WaylandPointerE2E, AScaleChangeThatOnlyResizesTheFramebufferKeepsClicksUnderThePointer) {
    SKIP_WITHOUT_INPUT_CLIENT();
    if (!on_path("kscreen-doctor")) GTEST_SKIP() << "kscreen-doctor is not installed";
    START_SESSION(session, "KWin", 1.5);
    const Point at = session.point_in(9, 13, Where::Centre, Where::Centre);
    ASSERT_TRUE(session.input().move(at.x, at.y)) << session.input().error();
    wait_until_quiet(session.app());
    const std::size_t from = session.app().log().size();

    ASSERT_TRUE(g_kwin->set_scale(1.0)) << "kscreen-doctor could not change the scale";
    ASSERT_TRUE(session.rescaled(1.0, why)) << why;
    // Where the pointer is in the window now, as the program last heard.
    std::optional<Point> local;
    for (const PointerEvent& e : pointer_events(session.app().log(), from)) {
        if (e.kind == PointerEvent::Kind::Enter || e.kind == PointerEvent::Kind::Motion) local = e.at;
    }
    const Block under = local ? session.block_at_local(*local) : session.block_at(at);
    ASSERT_TRUE(under.first >= 0 && under.first < kPictureSide && under.second >= 0 &&
                under.second < kPictureSide)
        << "the pointer is off the canvas:" << describe(BlockSet{under});

    ASSERT_TRUE(session.input().send("click")) << session.input().error();
    ASSERT_TRUE(session.move_out()) << "the program did not see the pointer leave";
    const BlockSet painted = session.wait_for_any_painted();
    EXPECT_EQ(painted, BlockSet{under}) << "painted" << describe(painted) << ", the pointer is over"
                                        << describe(BlockSet{under});
}

// The program started at scale 1, then the output's scale changed to 2:
// it shows, pixel for pixel, what a program started on X11 at 200 % shows,
// its text drawn afresh at the new size rather than its old fonts enlarged.
// (A program started on sway at 2 would be no reference: a Wayland window
// learns its scale only once it is on an output, through the very change
// tested here.)
TEST_F(WaylandPointerE2E, AScaleChangeShowsWhatAProgramStartedAtTheNewScaleShows) {
    SKIP_WITHOUT_INPUT_CLIENT();
    Image x11;
    {
        XServer server(XServer::Scale::Percent200);
        App app(server);
        ASSERT_TRUE(start_with_pointer_parked(app)) << app.report();
        x11 = app.save_screenshot("x11-200");
    }
    START_SESSION(session, "sway", 1.0);
    ASSERT_TRUE(session.move_out()) << "the program did not see the pointer leave";
    ASSERT_TRUE(g_sway->set_scale(2)) << "swaymsg could not change the scale";
    // sway draws the pointer where it was on the output in device pixels,
    // over the window now, until it moves: it moves, still outside the
    // window.
    wait_until_quiet(session.app());
    ASSERT_TRUE(session.input().move(desktop->outside.x + 5, desktop->outside.y + 5))
        << session.input().error();
    ASSERT_TRUE(session.rescaled(2.0, why)) << why;
    const std::optional<Image> changed = desktop->window_shot();
    ASSERT_TRUE(changed) << "no screenshot";
    write_png(*changed, session.app().sandbox() / "changed.png");
    write_png(x11, session.app().sandbox() / "x11-200.png");
    ASSERT_EQ(changed->width, x11.width);
    ASSERT_EQ(changed->height, x11.height);
    int differing = 0;
    for (int y = 0; y < x11.height; ++y)
        for (int x = 0; x < x11.width; ++x) differing += changed->at(x, y) == x11.at(x, y) ? 0 : 1;
    EXPECT_EQ(differing, 0) << "pixels differ from X11's window at 200 % (both in "
                            << session.app().sandbox() << ")";
}

}  // namespace
}  // namespace e2e
