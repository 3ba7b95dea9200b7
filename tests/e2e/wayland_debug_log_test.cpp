// The Wayland tests read the program's WAYLAND_DEBUG log as libwayland 1.21
// (Debian 12) and 1.23 (Debian 13) write it: the same message, in either
// form, gives the tests the same text, the same pointer events and the same
// requests.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/wayland_session.h"

namespace e2e {
namespace {

TEST(WaylandDebugLogTest, ReadsObjectsAsEitherLibwaylandNamesThem) {
    struct Case {
        const char* name;
        std::string line;      // as libwayland wrote it
        std::string expected;  // as the tests read it
    };
    const Case cases[] = {
        {"1.21: a request", "[ 123.456]  -> wl_shm_pool@9.create_buffer(new id wl_buffer@31, 0, 1280, 720, 5120, 0)",
         "[ 123.456]  -> wl_shm_pool@9.create_buffer(new id wl_buffer@31, 0, 1280, 720, 5120, 0)"},
        {"1.23: a request",
         "[ 123.456] {Default Queue}  -> wl_shm_pool#9.create_buffer(new id wl_buffer#31, 0, 1280, 720, 5120, 0)",
         "[ 123.456] {Default Queue}  -> wl_shm_pool@9.create_buffer(new id wl_buffer@31, 0, 1280, 720, 5120, 0)"},
        {"1.23: an event with objects among its arguments",
         "[ 123.456] {Default Queue} wl_pointer#17.enter(1234, wl_surface#3, 40.00000000, 50.50000000)",
         "[ 123.456] {Default Queue} wl_pointer@17.enter(1234, wl_surface@3, 40.00000000, 50.50000000)"},
        {"1.23: an event of a destroyed object",
         "[ 123.456] {Default Queue} discarded wl_callback#40.done(77)",
         "[ 123.456] {Default Queue} discarded wl_callback@40.done(77)"},
        {"1.23: a # in a string stays",
         "[ 123.456] {Default Queue}  -> xdg_toplevel#20.set_title(\"palette#1 wl_buffer#2\")",
         "[ 123.456] {Default Queue}  -> xdg_toplevel@20.set_title(\"palette#1 wl_buffer#2\")"},
        {"1.23: a string ends with its line",
         "[ 1.000] {Default Queue}  -> xdg_toplevel#20.set_title(\"open\n[ 1.001] {Default Queue}  -> wl_surface#3.commit()",
         "[ 1.000] {Default Queue}  -> xdg_toplevel@20.set_title(\"open\n[ 1.001] {Default Queue}  -> wl_surface@3.commit()"},
        {"1.23: nil and a # not before a number",
         "[ 1.000] {Default Queue}  -> wl_pointer#17.set_cursor(5, nil, 0, 0) #x",
         "[ 1.000] {Default Queue}  -> wl_pointer@17.set_cursor(5, nil, 0, 0) #x"},
    };
    for (const Case& c : cases) {
        const std::string read = read_wayland_debug(c.line);
        EXPECT_EQ(read, c.expected) << c.name;
        EXPECT_EQ(read.size(), c.line.size()) << c.name << ": offsets into the log moved";
    }
}

TEST(WaylandDebugLogTest, BothFormsGiveTheSamePointerEventsAndRequests) {
    const std::string old_form =
        "[ 1.000] wl_pointer@17.enter(1234, wl_surface@3, 40.00000000, 50.50000000)\n"
        "[ 1.010] wl_pointer@17.motion(99, 41.25000000, 52.00000000)\n"
        "[ 1.020] wl_pointer@17.button(100, 101, 272, 1)\n"
        "[ 1.030]  -> wl_surface@3.attach(wl_buffer@31, 0, 0)\n"
        "[ 1.040] wl_pointer@17.leave(102, wl_surface@3)\n";
    const std::string new_form =
        "[ 1.000] {Default Queue} wl_pointer#17.enter(1234, wl_surface#3, 40.00000000, 50.50000000)\n"
        "[ 1.010] {Default Queue} wl_pointer#17.motion(99, 41.25000000, 52.00000000)\n"
        "[ 1.020] {Default Queue} wl_pointer#17.button(100, 101, 272, 1)\n"
        "[ 1.030] {Default Queue}  -> wl_surface#3.attach(wl_buffer#31, 0, 0)\n"
        "[ 1.040] {Default Queue} wl_pointer#17.leave(102, wl_surface#3)\n";
    struct Form {
        const char* name;
        std::string log;
    };
    const Form forms[] = {{"1.21", old_form}, {"1.23", new_form}};
    for (const Form& form : forms) {
        const std::string log = read_wayland_debug(form.log);
        const std::vector<PointerEvent> events = pointer_events(log);
        ASSERT_EQ(events.size(), 4u) << form.name;
        EXPECT_EQ(events[0].kind, PointerEvent::Kind::Enter) << form.name;
        EXPECT_DOUBLE_EQ(events[0].at.x, 40.0) << form.name;
        EXPECT_DOUBLE_EQ(events[0].at.y, 50.5) << form.name;
        EXPECT_EQ(events[1].kind, PointerEvent::Kind::Motion) << form.name;
        EXPECT_DOUBLE_EQ(events[1].at.x, 41.25) << form.name;
        EXPECT_EQ(events[2].kind, PointerEvent::Kind::Button) << form.name;
        EXPECT_EQ(events[3].kind, PointerEvent::Kind::Leave) << form.name;
        const std::vector<std::string> sent = requests(log);
        ASSERT_EQ(sent.size(), 1u) << form.name;
        EXPECT_NE(sent[0].find("wl_surface@3.attach(wl_buffer@31, "), std::string::npos)
            << form.name << ": " << sent[0];
    }
}

}  // namespace
}  // namespace e2e
