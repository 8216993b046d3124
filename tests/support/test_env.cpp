/*
 * Finds files for the tests through environment variables, and waits for a player window by asking
 * xdotool again and again.
 */
#include "test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QFile>
#include <QStringList>

namespace testenv {

QString source_dir() { return qEnvironmentVariable("V9X_TEST_SOURCE_DIR"); }
QString player_exe() { return qEnvironmentVariable("V9X_PLAYER_EXE"); }

QString icon_font()
{
    // The order matters: the copy in the build directory wins over the one in the source tree's
    // cache.
    const QStringList candidates = {
        QDir(qEnvironmentVariable("V9X_TEST_BINARY_DIR")).filePath(QStringLiteral("fa-solid-900.ttf")),
        QDir(source_dir()).filePath(QStringLiteral(".cache/fontawesome/fa-solid-900.ttf"))};
    for (const QString& path : candidates) {
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

bool wait_for_window_of(qint64 pid, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    // The limit is checked only between searches, and one search may take up to 10 seconds, so the
    // wait can overrun timeout_ms.
    while (timer.elapsed() < timeout_ms) {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--pid"), QString::number(pid)});
        search.waitForFinished(10000);
        if (search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty())
            return true;
        QTest::qWait(100);
    }
    return false;
}

}  // namespace testenv
