#pragma once

// The threads that poll a port run a few steps below the program's main thread, which
// draws the window and serves the clients. A window thread on Windows gets a boost of
// its own while the user works with it; Linux's fair scheduler has none, so with many
// ports polling on few cores the window's paint would wait behind polling threads that
// each wake for a moment, over and over. Polling threads spend their time waiting for
// their devices and lose nothing measurable for it; between them nothing changes.
namespace pollingpriority {

// Steps of niceness below the main thread.
constexpr int Steps = 5;

// Gives the calling thread the main thread's niceness plus Steps (at most the lowest
// priority there is). Does nothing where threads have no niceness of their own.
void lowerCurrentThread();

// The niceness of a thread of this process, by its system thread id, or of the
// calling thread for 0; 0 where there is none.
int niceness(long threadId = 0);

} // namespace pollingpriority
