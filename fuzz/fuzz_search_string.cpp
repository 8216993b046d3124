// Search folding of any text: no crash, and folding twice changes nothing more.
#include "browser/search_text.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString once = browser::clean_search_string(text);
    if (browser::clean_search_string(once) != once)
        std::abort();
    return 0;
}
