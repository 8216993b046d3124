// Xtream Codes answers of any shape: categories and live streams map without crashing.
#include "playlists/xtream.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), qsizetype(size));
    const xtream::Account account{QStringLiteral("http://127.0.0.1:1"), QStringLiteral("u"), QStringLiteral("p")};
    const auto categories = xtream::map_categories(json);
    (void)xtream::map_streams(json, account, categories.categories);
    return 0;
}
