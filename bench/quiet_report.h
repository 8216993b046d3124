#pragma once
// For benchmarks that drive the program's window: the program's console lines would drown
// the figures, so they go to /dev/null while the report is kept for the real output.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace bench {

class QuietStdout {
public:
    QuietStdout() : real_(::dup(STDOUT_FILENO))
    {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
    ~QuietStdout() { restore(); }

    // Puts the real standard output back; false if `text` could not be written to it.
    bool restore(const std::string& text = {})
    {
        if (real_ < 0)
            return true;
        std::fflush(stdout);
        ::dup2(real_, STDOUT_FILENO);
        ::close(real_);
        real_ = -1;
        return text.empty() || ::write(STDOUT_FILENO, text.data(), text.size()) >= 0;
    }

private:
    int real_;
};

// Runs the registered benchmarks and returns their report instead of printing it.
inline std::string run_benchmarks(int* argc, char** argv)
{
    std::ostringstream report;
    benchmark::Initialize(argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return report.str();
}

}  // namespace bench
