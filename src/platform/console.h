// The console the status lines go to.
#pragma once

// Sets up standard output and standard error for the status lines, before
// anything is written. Each line reaches a console whole and shows its
// letters as written, in any script; files and pipes get the program's UTF-8
// bytes unchanged, each line ending in a bare line feed.
void set_up_console();

// Called after a fatal start-up message, with the window already gone. When
// the console was opened for this program alone (started by a double-click
// or a shortcut), it would close with the program before the message could
// be read: asks for Enter on the console and waits for it. Started from a
// shell, or with a stream redirected, it returns at once.
void hold_console_after_failure();
