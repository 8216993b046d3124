#pragma once

#include <functional>
#include <thread>
#include <utility>

// A thread that is joined when the object goes. A failing QVERIFY returns from the test
// function at once; a joinable std::thread left behind would call std::terminate and end
// every test of the program. `before_join` tells the thread to end (sets its stop flag) so
// the join does not wait for a thread that waits for the test.
class ScopedThread {
public:
    template <class F>
    explicit ScopedThread(F&& body, std::function<void()> before_join = {})
        : before_join_(std::move(before_join)), thread_(std::forward<F>(body))
    {
    }
    ScopedThread(const ScopedThread&) = delete;
    ScopedThread& operator=(const ScopedThread&) = delete;
    ~ScopedThread() { join(); }

    void join()
    {
        if (!thread_.joinable())
            return;
        if (before_join_)
            before_join_();
        thread_.join();
    }

private:
    std::function<void()> before_join_;
    std::thread thread_;
};
