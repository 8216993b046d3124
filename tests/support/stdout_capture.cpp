/*
 * Points standard output at a temporary file while the object lives and reads that file back by
 * name, so text can be checked while the capture goes on. The destructor restores the saved
 * descriptor first and only then replays the text.
 */
#include "stdout_capture.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    // Text buffered before the capture must still go to the old output, not into the file.
    std::fflush(stdout);
    QByteArray tmpl = QDir::temp().filePath(QStringLiteral("v9x-stdout-XXXXXX")).toLocal8Bit();
    file_fd_ = ::mkstemp(tmpl.data());
    // mkstemp fills in the X's in place, so the name is taken only afterwards.
    path_ = QString::fromLocal8Bit(tmpl);
    saved_fd_ = ::dup(STDOUT_FILENO);
    ::dup2(file_fd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    ::dup2(saved_fd_, STDOUT_FILENO);
    ::close(saved_fd_);
    ::close(file_fd_);
    // Echo what was captured, so a failing test still shows the console lines.
    const QString captured = text();
    std::fwrite(captured.toUtf8().constData(), 1, size_t(captured.toUtf8().size()), stdout);
    std::fflush(stdout);
    QFile::remove(path_);
}

QString StdoutCapture::text() const
{
    std::fflush(stdout);
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList StdoutCapture::lines() const
{
    return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
