#pragma once

// Test media made with ffmpeg at test time, never committed.
//
//     const QString ts = testsupport::media_file(testsupport::Media::VideoTs);
//     QVERIFY2(!ts.isEmpty(), qPrintable(testsupport::media_error()));
//
// Files are made once and kept in "<build dir>/test-media" (V9X_TEST_BINARY_DIR), or in a
// temporary directory of the process when that variable is not set. Each file is written
// beside its final name and renamed into place, so test processes running in parallel
// never see half a file.

#include <QString>

namespace testsupport {

enum class Media {
    VideoTs,       // 640x360 25 fps H.264 + AAC stereo, MPEG-TS (moving test pattern, tone)
    MultiTrack,    // 640x360 H.264, two AAC tracks ("eng" "Main", "vie" "Commentary") and one
                   // SubRip subtitle track ("eng" "English"), Matroska (MPEG-TS carries no
                   // text subtitles)
    AudioOnlyTs,   // AAC only, MPEG-TS
    Video720Ts,    // 1280x720 25 fps H.264 + AAC, MPEG-TS (benchmarks)
};

// Path of the file of this kind lasting `seconds`; empty when ffmpeg failed (see media_error).
QString media_file(Media kind, int seconds = 30);
// The last ffmpeg failure of this process.
QString media_error();

// Pacing that lets the local test server send a file at about `speed` times real time:
// `chunk_size` bytes every `delay_ms` milliseconds.
struct Pacing {
    int chunk_size = 64 * 1024;
    int delay_ms = 100;
};
Pacing real_time_pacing(const QString& file, double seconds, double speed = 1.5);

}  // namespace testsupport
