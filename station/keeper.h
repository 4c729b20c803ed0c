// The platform's part of starting with the desktop session and never
// staying down: the session's autostart entry runs `tavlo-station
// --keep-running`, which runs the station as a child process and starts it
// again at once whenever it ends, for whatever reason (a crash, a kill),
// for as long as the session's display is there. The keeper itself outlives
// the signals that end programs by name (SIGTERM, SIGINT, SIGHUP); only
// SIGKILL ends it. Another platform replaces this file (and the autostart
// entry) and nothing else.
#pragma once

namespace station {

// The station's exit status when another station already runs on its
// display; its keeper then ends too, as the other station has its own.
constexpr int kExitAlreadyRunning = 3;
// How long a station waits for another one's claim on the display to go
// (one just killed, whose connection the X server has not closed yet).
constexpr int kClaimPatienceMs = 500;

// Runs this program again and again with the same arguments but
// --keep-running. Returns the exit status once the display is gone for
// good (the session has ended), or another station runs there.
int KeepRunning(int argc, char** argv);

// Whether the session's display (DISPLAY) can be reached.
bool DisplayThere();

} // namespace station
