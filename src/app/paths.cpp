#include "app/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <unistd.h>

#include <climits>

namespace app {
namespace {

QMutex g_mutex;
QString g_dir;

QString executable_dir()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return QDir::currentPath();
    return QFileInfo(QString::fromLocal8Bit(buf, int(n))).absolutePath();
}

}  // namespace

QString program_dir()
{
    QMutexLocker lock(&g_mutex);
    if (g_dir.isEmpty())
        g_dir = executable_dir();
    return g_dir;
}

void set_program_dir(const QString& dir)
{
    QMutexLocker lock(&g_mutex);
    g_dir = QDir(dir).absolutePath();
}

QString program_path(const QString& name)
{
    return QDir(program_dir()).filePath(name);
}

}  // namespace app
