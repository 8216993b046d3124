// Guide time stamps of any shape: a result only for 14 digits and a valid offset.
#include "epg/epg_manager.h"
#include "epg/xmltv_time.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qint64 seconds = 0;
    (void)epg_manager::parse_xmltv_time(QString::fromUtf8(text.data(), qsizetype(text.size())));
    (void)parse_xmltv_seconds(text, &seconds);
    return 0;
}
