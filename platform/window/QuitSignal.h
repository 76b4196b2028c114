#pragma once

// SIGINT and SIGTERM as the frame and the shut-down see them (installed with the window's
// InstallQuitSignals, which also turns each into a close message at the next pump).
namespace plat {

// Whether SIGINT or SIGTERM has arrived: true from the signal on, where the close message it
// becomes is delivered once. The frame and the shut-down look at it to end the process
// promptly, leaving what the process holds to its end.
bool QuitSignalled();
// Forgets an arrived signal (for tests that signal their own process and go on).
void ForgetQuitSignal();

} // namespace plat
