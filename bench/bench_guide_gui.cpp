// A programme guide importing in the running window while the user filters and scrolls a
// list of 100,000 channels: the longest time the GUI thread goes without serving a 10 ms
// timer, from the update's start until the window has taken the new guide in.
// Runs under X (bench/run starts an Xvfb); the guide comes from a local server.
#include "app/config_manager.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "browser/channel_browser.h"
#include "epg/guide_panel.h"
#include "app/paths.h"
#include "browser/logo_manager.h"
#include "browser/search_text.h"
#include "epg/epg_manager.h"
#include "http_server.h"
#include "epg/epg_download_worker.h"
#include "player/mpv_api.h"

#include "gap_probe.h"
#include "quiet_report.h"
#include "window_bench.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

constexpr int kChannels = 100000;
constexpr int kGuideChannels = 2000;
constexpr int kProgrammesPerChannel = 150;  // 300,000 programmes, about 130 MB of XML

ChannelList make_channels()
{
    static const char* const stems[] = {"VTV", "HTV", "Thời Sự", "Thể Thao", "Phim Truyện", "Ca Nhạc",
                                         "Sport", "News", "Movies", "Kids", "Đà Nẵng", "Hà Nội"};
    static const char* const marks[] = {"", " HD", " FHD", " 4K", " 1080p", " 720", " SD", ""};
    ChannelList list;
    list.reserve(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        ChannelRecord r;
        r.name = QString::fromUtf8(stems[i % std::size(stems)]) + u' ' + QString::number(i)
                 + QString::fromUtf8(marks[(i / 7) % std::size(marks)]);
        r.url = QStringLiteral("http://127.0.0.1:9/live/u/p/%1.ts").arg(i);
        r.group = QStringLiteral("Group %1").arg(i % 40);
        r.tvg_id = QStringLiteral("ch%1.vn").arg(i % (kGuideChannels * 2));
        r.search_name = browser::clean_search_string(r.name);
        list.append(std::move(r));
    }
    return list;
}

QByteArray xmltv_time(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + " +0000";
}

// Half-hour programmes around now, with the usual attributes and a description.
QByteArray make_guide()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"bench\">\n";
    xml.reserve(qsizetype(kGuideChannels) * kProgrammesPerChannel * 450);
    const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-kProgrammesPerChannel / 2 * 1800);
    for (int c = 0; c < kGuideChannels; ++c) {
        const QByteArray id = "ch" + QByteArray::number(c * 2) + ".vn";
        xml += "<channel id=\"" + id + "\"><display-name>Kênh " + QByteArray::number(c * 2)
               + "</display-name></channel>\n";
    }
    for (int c = 0; c < kGuideChannels; ++c) {
        const QByteArray id = "ch" + QByteArray::number(c * 2) + ".vn";
        for (int p = 0; p < kProgrammesPerChannel; ++p) {
            const QDateTime start = first.addSecs(qint64(p) * 1800);
            xml += "<programme start=\"" + xmltv_time(start) + "\" stop=\"" + xmltv_time(start.addSecs(1800))
                   + "\" channel=\"" + id + "\"><title lang=\"vi\">Chương trình " + QByteArray::number(p)
                   + "</title><desc lang=\"vi\">Bản tin thời sự, thể thao và thời tiết trong ngày, phát lại "
                     "các sự kiện nổi bật.</desc><category lang=\"vi\">Tin tức</category></programme>\n";
        }
    }
    xml += "</tv>\n";
    return xml;
}

struct Fixture {
    QTemporaryDir dir;
    testsupport::TestHttpServer server;
    std::unique_ptr<V9XIPTVPlayer> window;
};

Fixture* g_fixture = nullptr;

void BM_GuiGapWhileGuideImports(benchmark::State& state)
{
    V9XIPTVPlayer* window = g_fixture->window.get();
    bench::GapProbe probe;
    // The user: a new search every 300 ms (as the search delay would run it), a scroll to
    // the end of the list in between, which builds the next batch of rows.
    static const QString queries[] = {QStringLiteral("vtv"), QStringLiteral("thoi su"), QStringLiteral("sport 1"),
                                      QStringLiteral(""), QStringLiteral("ha noi"), QStringLiteral("kids")};
    int step = 0;
    QTimer user;
    user.setInterval(150);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (step % 2 == 0) {
            window->channel_browser()->search_bar()->setText(queries[(step / 2) % std::size(queries)]);
            window->filter_channels();
        } else {
            QScrollBar* bar = window->channel_browser()->channel_list()->verticalScrollBar();
            bar->setValue(bar->maximum());
        }
        ++step;
    });
    double import_s = 0;
    for (auto _ : state) {
        probe.start();
        user.start();
        window->start_epg_update(g_fixture->server.url(QStringLiteral("/guide.xml")));
        QThread* worker = window->guide_panel()->latest_worker();
        // Until the worker has ended and the window has taken the guide in.
        while (worker && !worker->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents();
        user.stop();
        probe.stop();
        state.SetIterationTime(probe.longest_s());
        import_s = probe.elapsed_s();
    }
    state.counters["gaps_over_100ms"] = probe.gaps_over_100ms();
    state.counters["update_s"] = import_s;
    state.counters["user_actions"] = step;
}
// The reported time is the longest gap between ticks during each update.
BENCHMARK(BM_GuiGapWhileGuideImports)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    bench::QuietStdout quiet;

    QApplication app(argc, argv);
    Fixture fixture;
    g_fixture = &fixture;
    bench::prepare_program(fixture.dir.path());
    fixture.server.serve_bytes("/guide.xml", make_guide(), "application/xml");

    fixture.window = bench::show_window(true);
    fixture.window->channel_browser()->set_channels(make_channels());
    fixture.window->filter_channels();
    QCoreApplication::processEvents();

    if (!quiet.restore(bench::run_benchmarks(&argc, argv)))
        return 1;

    fixture.window->close();
    fixture.window.reset();
    return 0;
}
