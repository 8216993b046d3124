#pragma once

namespace app {

// Makes the calling thread (and the threads it starts later) yield the cores to the GUI
// thread when both want them: playlist parsing and guide imports are background work, and
// on a machine with two cores they would otherwise slow the window down while it builds rows.
void lower_thread_priority();

}  // namespace app
