#pragma once

// The process's memory figures from /proc, for benchmarks that report what an input costs.

#include <malloc.h>

#include <fstream>
#include <string>

namespace benchmem {

// A field of /proc/self/status in kB (VmRSS, VmHWM, ...); 0 when absent.
inline long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ':';
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return 0;
}

// Restarts the kernel's peak memory figure (VmHWM) from the current size, after giving
// freed heap back so that earlier runs do not count.
inline void reset_peak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Megabytes the peak rose above a resident size taken after reset_peak().
inline double peak_extra_mb(long rss_before_kb) { return double(status_kb("VmHWM") - rss_before_kb) / 1024.0; }

}  // namespace benchmem
