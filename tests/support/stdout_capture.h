#pragma once

#include <QString>
#include <QStringList>

// Captures what the process writes to standard output (the console lines) while alive.
// File-descriptor level, so lines written by any thread are caught.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far (the capture goes on).
    QString text() const;
    QStringList lines() const;

private:
    int saved_fd_ = -1;
    int file_fd_ = -1;
    QString path_;
};
