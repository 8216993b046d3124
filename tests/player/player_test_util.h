#pragma once

// Helpers shared by the playback tests.

#include "app/i18n.h"
#include "app/paths.h"
#include "media.h"
#include "player/mpv_api.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QWidget>

#include <clocale>

namespace playertest {

// libmpv refuses a numeric locale other than "C"; QApplication has just read the
// environment's.
inline void use_c_numeric_locale() { std::setlocale(LC_NUMERIC, "C"); }

// The common start of a playback test program: the C numeric locale, a private program
// folder, English texts, libmpv loaded and a 30 s test video made (its path in `video`).
// Empty when all went well, else what failed.
inline QString start_playback_test(const QTemporaryDir& dir, QString* video)
{
    use_c_numeric_locale();
    if (!dir.isValid())
        return QStringLiteral("no temporary folder");
    app::set_program_dir(dir.path());
    i18n::CURRENT_LANG = QStringLiteral("en");
    QString error;
    if (!player::load_libmpv(&error))
        return error;
    *video = testsupport::media_file(testsupport::Media::VideoTs, 30);
    return video->isEmpty() ? testsupport::media_error() : QString();
}

// What the X server shows where the widget is, child windows (libmpv's video) included.
inline QImage grab_on_screen(QWidget* w)
{
    const QPoint pos = w->mapToGlobal(QPoint(0, 0));
    return w->screen()->grabWindow(0, pos.x(), pos.y(), w->width(), w->height()).toImage();
}

// Number of distinct colours on a coarse grid of the picture; a blank or black area has 1.
inline int distinct_colours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// Share of sampled pixels that differ between two pictures of the same size.
inline double changed_share(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    int changed = 0, total = 0;
    for (int y = 0; y < a.height(); y += 5)
        for (int x = 0; x < a.width(); x += 5, ++total)
            changed += a.pixel(x, y) != b.pixel(x, y);
    return total ? double(changed) / total : 0.0;
}

// True when the X window exists and holds libmpv's own video window.
inline bool has_mpv_window(WId window)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(window)});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return false;
    return QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("\"mpv\""));
}

// ffprobe's container format name of a media file; empty when ffprobe rejects it.
inline QString probe_format(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=format_name"), QStringLiteral("-of"),
                                        QStringLiteral("csv=p=0"), file});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// ffprobe's list of stream codec names of a media file; empty when ffprobe rejects it.
inline QStringList probe_codecs(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                        QStringLiteral("csv=p=0"), file});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QStringList out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        out << line.trimmed();
    return out;
}

}  // namespace playertest
