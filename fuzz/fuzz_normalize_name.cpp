// Channel names of any content: the normalised name holds only ASCII letters and digits.
#include "epg/epg_manager.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString normalised = epg_manager::normalize_name(name);
    for (const QChar c : normalised) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            std::abort();
    }
    return 0;
}
