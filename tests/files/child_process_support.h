// Runs a piece of a test in a child process, for what could wait for good
// if the code under test regressed (opening a named pipe, say).
#pragma once

#include <functional>
#include <string>

// Runs `body` in a forked child and gives back the text it returned. A child
// that is still running after 30 seconds (far longer than any body here takes
// on a loaded machine) is ended by an alarm, and the text then says so, so a
// wait shows up as a failed expectation instead of holding the whole suite.
std::string text_from_child(const std::function<std::string()>& body);
