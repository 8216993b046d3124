/*
 * Makes small audio and video clips with ffmpeg and keeps them in a cache directory, so each kind
 * and length is encoded once and then reused. media_file() returns the cached file or builds it in
 * a scratch directory and renames it into place. On failure it returns an empty path and leaves
 * the text for media_error(). real_time_pacing() works on a finished file and computes the piece
 * size and delay that send it at playback speed.
 */
#include "media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>

#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace testsupport {

namespace {

// Guards g_error and the lazily made directory in cache_dir(), and lets only one thread of this
// process generate a file at a time.
QMutex g_lock;
// Text of the latest failure; a later success does not clear it, so it means something only after
// an empty result.
QString g_error;

// The build directory keeps its files between runs and may be shared by several test processes.
// The fallback lasts until this process exits, when the static object removes it. Call with g_lock
// held.
QString cache_dir()
{
    const QString build = qEnvironmentVariable("V9X_TEST_BINARY_DIR");
    if (!build.isEmpty()) {
        const QString dir = build + QStringLiteral("/test-media");
        if (QDir().mkpath(dir))
            return dir;
    }
    static std::unique_ptr<QTemporaryDir> tmp;
    if (!tmp)
        tmp = std::make_unique<QTemporaryDir>();
    return tmp->path();
}

// 25 frames a second go together with "-g 25" in kH264; changing one alone changes the keyframe
// interval of one second.
QStringList video_input(const QString& size, int seconds)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(size).arg(seconds)};
}

QStringList tone_input(int frequency, int seconds)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(frequency).arg(seconds)};
}

// One keyframe a second, so a stream joined anywhere shows a picture quickly.
const QStringList kH264 = {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                           QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                           QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-bf"), QStringLiteral("0")};
// The sine source is mono, so "-ac 2" is what makes the track stereo.
const QStringList kAac = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("96k"),
                          QStringLiteral("-ac"), QStringLiteral("2")};

// ffmpeg applies options to the next file named, so inputs come first, then codecs and format, and
// the output path last. srt is used for MultiTrack only.
QStringList arguments(Media kind, int seconds, const QString& srt, const QString& out)
{
    // "-nostdin" keeps ffmpeg from reading the test's terminal, and "-v error" limits its output
    // to what is worth keeping as an error text.
    QStringList a = {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    switch (kind) {
    case Media::VideoTs:
        a << video_input(QStringLiteral("640x360"), seconds) << tone_input(440, seconds) << kH264 << kAac
          << QStringLiteral("-f") << QStringLiteral("mpegts");
        break;
    case Media::Video720Ts:
        a << video_input(QStringLiteral("1280x720"), seconds) << tone_input(440, seconds) << kH264 << kAac
          << QStringLiteral("-f") << QStringLiteral("mpegts");
        break;
    case Media::AudioOnlyTs:
        a << tone_input(440, seconds) << kAac << QStringLiteral("-f") << QStringLiteral("mpegts");
        break;
    case Media::MultiTrack:
        // The "-map" numbers follow the order of the inputs: 0 is the video, 1 the 440 Hz tone, 2
        // the 880 Hz tone and 3 the subtitles. Reordering the inputs means renumbering the maps.
        a << video_input(QStringLiteral("640x360"), seconds) << tone_input(440, seconds) << tone_input(880, seconds)
          << QStringLiteral("-i") << srt << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-map")
          << QStringLiteral("1:a") << QStringLiteral("-map") << QStringLiteral("2:a") << QStringLiteral("-map")
          << QStringLiteral("3:s") << kH264 << kAac << QStringLiteral("-c:s") << QStringLiteral("srt")
          << QStringLiteral("-metadata:s:a:0") << QStringLiteral("language=eng") << QStringLiteral("-metadata:s:a:0")
          << QStringLiteral("title=Main") << QStringLiteral("-metadata:s:a:1") << QStringLiteral("language=vie")
          << QStringLiteral("-metadata:s:a:1") << QStringLiteral("title=Commentary")
          << QStringLiteral("-metadata:s:s:0") << QStringLiteral("language=eng") << QStringLiteral("-metadata:s:s:0")
          << QStringLiteral("title=English") << QStringLiteral("-f") << QStringLiteral("matroska");
        break;
    }
    a << out;
    return a;
}

// The name is the whole cache key. After a change to the encoding options, files already in the
// build directory are still returned until they are deleted or renamed here.
QString base_name(Media kind, int seconds)
{
    switch (kind) {
    case Media::VideoTs: return QStringLiteral("video_360p_%1s.ts").arg(seconds);
    case Media::Video720Ts: return QStringLiteral("video_720p_%1s.ts").arg(seconds);
    case Media::AudioOnlyTs: return QStringLiteral("audio_only_%1s.ts").arg(seconds);
    case Media::MultiTrack: return QStringLiteral("multitrack_%1s.mkv").arg(seconds);
    }
    return {};
}

QByteArray subtitles(int seconds)
{
    QByteArray srt;
    // One cue every two seconds: i = 58 gives cue 30, from 00:00:58,000 to 00:01:00,000. With an
    // odd length the last cue ends one second after the clip.
    for (int i = 0; i < seconds; i += 2) {
        const auto stamp = [](int s) { return QStringLiteral("00:%1:%2,000").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0')); };
        srt += QStringLiteral("%1\n%2 --> %3\nLine %1\n\n").arg(i / 2 + 1).arg(stamp(i), stamp(i + 2)).toUtf8();
    }
    return srt;
}

}  // namespace

QString media_file(Media kind, int seconds)
{
    // Held through the ffmpeg run as well, so a second thread asking for the same clip waits and
    // then finds it cached.
    QMutexLocker locker(&g_lock);
    const QString dir = cache_dir();
    const QString target = dir + u'/' + base_name(kind, seconds);
    // A missing file also reports size 0, so this one test covers both absent and empty files.
    if (QFileInfo(target).size() > 0)
        return target;

    // Unique temporary names: other test processes may be making the same file.
    QTemporaryDir work(dir + QStringLiteral("/gen-XXXXXX"));
    // The scratch directory lies inside the cache directory, so the final rename stays on one file
    // system. It is deleted with its contents on return, whatever the outcome.
    if (!work.isValid()) {
        g_error = QStringLiteral("cannot create a work directory in ") + dir;
        return {};
    }
    const QString srt = work.filePath(QStringLiteral("subs.srt"));
    if (kind == Media::MultiTrack) {
        // The inner scope closes and flushes the file before ffmpeg opens it.
        QFile f(srt);
        if (!f.open(QIODevice::WriteOnly) || f.write(subtitles(seconds)) < 0) {
            g_error = QStringLiteral("cannot write ") + srt;
            return {};
        }
    }
    const QString partial = work.filePath(base_name(kind, seconds));
    QProcess ffmpeg;
    // Merged, so that readAll() below returns the messages ffmpeg writes to standard error.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments(kind, seconds, srt, partial));
    if (!ffmpeg.waitForStarted(30000)) {
        g_error = QStringLiteral("ffmpeg did not start: ") + ffmpeg.errorString();
        return {};
    }
    ffmpeg.waitForFinished(300000);
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0 || QFileInfo(partial).size() == 0) {
        g_error = QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(ffmpeg.readAll());
        return {};
    }
    // rename() replaces atomically; a parallel maker may have won, which is just as good.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0
        && QFileInfo(target).size() == 0) {
        g_error = QStringLiteral("cannot move the file into ") + target;
        return {};
    }
    return target;
}

QString media_error()
{
    QMutexLocker locker(&g_lock);
    return g_error;
}

// A file of 1,000,000 bytes lasting 10 seconds at speed 1 needs 100,000 bytes a second, so 5,000
// bytes every 50 ms. Lengths under one second count as one, and a piece is never smaller than 1024
// bytes, even when the file is missing and its size reads as 0.
Pacing real_time_pacing(const QString& file, double seconds, double speed)
{
    Pacing p;
    p.delay_ms = 50;
    const double bytes_per_second = static_cast<double>(QFileInfo(file).size()) / std::max(1.0, seconds) * speed;
    p.chunk_size = std::max(1024, static_cast<int>(bytes_per_second * p.delay_ms / 1000.0));
    return p;
}

}  // namespace testsupport
