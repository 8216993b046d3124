// M3U text of any shape: never crashes, and every record it gives has an address.
#include "playlists/m3u_parser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto result = m3u_parser::parse_m3u_utf8(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const auto& channel : result.channels) {
        if (channel.url.isEmpty())
            std::abort();
    }
    return 0;
}
