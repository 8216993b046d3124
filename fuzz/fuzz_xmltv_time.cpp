// Guide time stamps of any shape: a result only for 14 digits and a valid offset, and the
// fast form used by the import agrees with the date-and-time form.
#include "epg/epg_manager.h"
#include "epg/xmltv_time.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qint64 seconds = 0;
    const bool ok = epg_manager::detail::parse_xmltv_seconds(text, &seconds);
    if (ok) {
        for (size_t i = 0; i < 14; ++i) {
            if (text[i] < '0' || text[i] > '9')
                std::abort();
        }
    }
    const QString decoded = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const auto time = epg_manager::parse_xmltv_time(decoded);
    // Both read the same bytes only when the input is valid UTF-8.
    if (decoded.toUtf8() == QByteArrayView(text.data(), qsizetype(text.size()))) {
        if (time.has_value() != ok)
            std::abort();
        if (ok && time->toSecsSinceEpoch() != seconds)
            std::abort();
    }
    return 0;
}
