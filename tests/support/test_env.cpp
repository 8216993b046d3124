#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace testenv {

QString source_dir() { return qEnvironmentVariable("V9X_TEST_SOURCE_DIR"); }
QString player_exe() { return qEnvironmentVariable("V9X_PLAYER_EXE"); }

QString icon_font()
{
    const QStringList candidates = {
        QDir(qEnvironmentVariable("V9X_TEST_BINARY_DIR")).filePath(QStringLiteral("fa-solid-900.ttf")),
        QDir(source_dir()).filePath(QStringLiteral(".cache/fontawesome/fa-solid-900.ttf"))};
    for (const QString& path : candidates) {
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

}  // namespace testenv
