#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace app {

// Makes the calling thread (and the threads it starts later) yield the cores to the GUI
// thread when both want them: playlist parsing and guide imports are background work, and
// on a machine with two cores they would otherwise slow the window down while it builds rows.
void lower_thread_priority();

// Drops a reference; when it was the last one, the object is destroyed on a pool thread.
// For structures built from a whole playlist, whose freeing takes tens of milliseconds.
void release_in_background(std::shared_ptr<const void> doomed);

// Prints "[-] <what> failed: <reason>" (out of memory included); never throws.
void report_worker_failure(const char* what, const char* reason) noexcept;

// The boundary of a worker thread's work: a failure there, an allocation that cannot be
// met included, ends that piece of work with a console line instead of the process.
// False when `work` failed.
template <typename Work>
bool run_guarded(const char* what, Work&& work) noexcept
{
    try {
        std::forward<Work>(work)();
        return true;
    } catch (const std::bad_alloc&) {
        report_worker_failure(what, "out of memory");
    } catch (const std::exception& e) {
        report_worker_failure(what, e.what());
    } catch (...) {
        report_worker_failure(what, "unknown error");
    }
    return false;
}

}  // namespace app
