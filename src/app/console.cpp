#include "app/console.h"

#include "net/masking.h"

#include <QMutex>

#include <cstdio>

namespace app {

void console_line(const QString& line)
{
    static QMutex mutex;
    // Every line is masked here, whoever wrote it: credentials never reach the console.
    const QByteArray bytes = net::mask_credentials(line).toUtf8() + '\n';
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace app
