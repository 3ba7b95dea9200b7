// When the window is drawn, presented and left asleep: the one rule that the
// program's loop and the headless tests both run.
//
// The loop sleeps until something happens. Then it runs frames (update and
// ImGui's draw lists, which are cheap) until the interface has settled, and
// renders and presents only the frames that differ from what is on screen,
// which is the expensive part. While ImGui has a timed change pending (a hover
// delay before a tooltip, a held key's repeat) it wakes once when that is due.
#pragma once

#include <functional>
#include <vector>

struct ImDrawData;
struct ImGuiContext;
struct ImGuiIO;

// How long the loop may wait for events before its next pass: 0 polls and goes
// on at once, kSleepUntilInput waits for the next event however long it takes.
inline constexpr double kSleepUntilInput = -1.0;

// Frames run after any event, at least: ImGui settles some things (focus,
// a clicked window brought to the front) at the end of a frame, to show them
// in the next.
inline constexpr int kFramesAfterInput = 2;

// Frames the loop goes on running without input while each one still differs
// from the last; past this it sleeps, so nothing can keep it drawing for ever.
inline constexpr int kMaxSettlingFrames = 10;

struct FrameLoop {
    // Frames still to run before the loop may sleep.
    int frames_left = 1;
    // Frames run since the last event.
    int settling = 0;
    // How long the caller waits for events before the next pass.
    double wait = 0.0;
    // The next frame is presented whatever it shows: the window was exposed,
    // resized or rescaled, or a texture changed.
    bool present_next = true;
    // The draw data of the last frame run, flattened for comparison. The last
    // frame run is always the one on screen: a frame that differs from it is
    // presented.
    std::vector<unsigned char> last_frame;
    // Frames presented so far.
    long presented = 0;
};

// The parts of a frame that differ between the real window and the tests.
struct FrameSteps {
    // False while there is nothing to draw into (a minimised window).
    std::function<bool()> can_draw;
    // ImGui::NewFrame, the program's update and ImGui::Render.
    std::function<void()> build;
    // Renders ImGui's draw data and swaps buffers.
    std::function<void()> present;
    // Work that waits until the frame is on screen.
    std::function<void()> after_present;
};

// The ImGui settings the loop relies on: nothing that needs frames to run on
// their own, such as a blinking text cursor.
void configure_frame_loop(ImGuiIO& io);

// One pass of the loop, after the caller has collected window events, having
// waited as long as `loop.wait` said. `woke` is true when the caller slept
// and woke up (on an event or when its time ran out). Runs at most one frame
// and sets `loop.wait` for the next pass.
void loop_pass(FrameLoop& loop, const FrameSteps& steps, bool woke);

// Asks for frames now, whatever they show: an expose or a redraw request.
void request_frames(FrameLoop& loop, int count);

// Draws and presents one frame at once, as an expose of the window needs.
void present_now(FrameLoop& loop, const FrameSteps& steps);

// The time until ImGui next changes something by itself, in seconds, or
// kSleepUntilInput when nothing is pending.
double next_timed_change(const ImGuiContext& context);
