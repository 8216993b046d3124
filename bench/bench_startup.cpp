// Start-up: from process start to the main window mapped on the X screen, and the idle
// window's resident memory. Needs DISPLAY (bench/run starts an Xvfb) and V9X_PLAYER_EXE.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

QString exe_path() { return qEnvironmentVariable("V9X_PLAYER_EXE"); }

long rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Waits for the first top-level window of the new process to be mapped.
bool wait_for_map(Display* display, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect)
                return true;
        }
        usleep(500);
    }
    return false;
}

void BM_StartToWindowMapped(benchmark::State& state)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // One program folder for every repetition: only the first start is a first start.
    static QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("v9x-iptv-player"));
    // The program keeps its files beside the executable: run a private copy.
    std::error_code ec;
    std::filesystem::copy_file(exe_path().toStdString(), exe.toStdString(), ec);
    std::filesystem::copy_file(QFileInfo(exe_path()).dir().filePath(QStringLiteral("fa-solid-900.ttf")).toStdString(),
                               dir.filePath(QStringLiteral("fa-solid-900.ttf")).toStdString(), ec);
    const QByteArray exe_bytes = exe.toLocal8Bit();
    long last_rss = 0;
    for (auto _ : state) {
        XSync(display, True);  // drop events of earlier runs
        char* argv[] = {const_cast<char*>(exe_bytes.constData()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, exe_bytes.constData(), &actions, nullptr, argv, environ);
        if (spawned != 0 || pid <= 0) {
            posix_spawn_file_actions_destroy(&actions);
            state.SkipWithError(("cannot start the player: " + std::string(strerror(spawned)) + " " + exe_bytes.toStdString()).c_str());
            break;
        }
        const bool mapped = wait_for_map(display, 30000);
        const auto end = std::chrono::steady_clock::now();
        posix_spawn_file_actions_destroy(&actions);
        if (!mapped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            state.SkipWithError("window never mapped");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        usleep(1500 * 1000);  // let the idle window settle before reading its memory
        last_rss = rss_kib(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        state.ResumeTiming();
    }
    state.counters["idle_rss_MiB"] = double(last_rss) / 1024.0;
    XCloseDisplay(display);
}
// One start per repetition so that the report carries a real median over 15 starts.
BENCHMARK(BM_StartToWindowMapped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)
    ->ReportAggregatesOnly(true);

// A config.json with N favourites (about 75 bytes each): process start to the window
// mapped, and SIGTERM to the end of the process (the close saves the session, so it writes
// the whole file). Every favourite must still be in the file afterwards.
void BM_StartWithBigConfig(benchmark::State& state)
{
    const int favourites = int(state.range(0));
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("v9x-iptv-player"));
    std::error_code ec;
    std::filesystem::copy_file(exe_path().toStdString(), exe.toStdString(), ec);
    std::filesystem::copy_file(QFileInfo(exe_path()).dir().filePath(QStringLiteral("fa-solid-900.ttf")).toStdString(),
                               dir.filePath(QStringLiteral("fa-solid-900.ttf")).toStdString(), ec);
    const QString config_path = dir.filePath(QStringLiteral("config.json"));
    {
        QByteArray config = "{\"playlists\": [], \"history\": [], \"favorites\": [";
        for (int i = 0; i < favourites; ++i)
            config += (i ? ",\n" : "") + QByteArray("{\"name\": \"Channel ") + QByteArray::number(i)
                      + "\", \"url\": \"http://127.0.0.1:9/live/" + QByteArray::number(i) + ".ts\"}";
        config += "]}";
        QFile file(config_path);
        file.open(QIODevice::WriteOnly);
        file.write(config);
        state.counters["file_MB"] = double(config.size()) / 1e6;
    }
    usleep(200 * 1000);  // older than a file system tick: the start reads it as a settled file
    const QByteArray exe_bytes = exe.toLocal8Bit();
    for (auto _ : state) {
        XSync(display, True);
        char* argv[] = {const_cast<char*>(exe_bytes.constData()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, exe_bytes.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0 || pid <= 0) {
            state.SkipWithError("cannot start the player");
            break;
        }
        const bool mapped = wait_for_map(display, 120000);
        const auto end = std::chrono::steady_clock::now();
        if (!mapped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            state.SkipWithError("window never mapped");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["window_s"] = std::chrono::duration<double>(end - start).count();
        state.PauseTiming();
        usleep(1500 * 1000);
        state.counters["idle_rss_MiB"] = double(rss_kib(pid)) / 1024.0;
        const auto close_start = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        state.counters["close_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - close_start).count();
        state.ResumeTiming();
    }
    QFile file(config_path);
    file.open(QIODevice::ReadOnly);
    const QByteArray saved = file.readAll();
    state.counters["all_kept"] = saved.count("\"url\"") == favourites ? 1 : 0;
    XCloseDisplay(display);
}
BENCHMARK(BM_StartWithBigConfig)->Arg(50000)->Arg(500000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
