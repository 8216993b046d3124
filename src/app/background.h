#pragma once

#include <memory>

namespace app {

// Makes the calling thread (and the threads it starts later) yield the cores to the GUI
// thread when both want them: playlist parsing and guide imports are background work, and
// on a machine with two cores they would otherwise slow the window down while it builds rows.
void lower_thread_priority();

// Drops a reference; when it was the last one, the object is destroyed on a pool thread.
// For structures built from a whole playlist, whose freeing takes tens of milliseconds.
void release_in_background(std::shared_ptr<const void> doomed);

}  // namespace app
