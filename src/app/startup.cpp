#include "app/startup.h"

#include "app/command_line.h"
#include "app/console.h"
#include "app/data_files.h"
#include "app/window_layout.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "app/single_instance.h"
#include "browser/logo_manager.h"
#include "epg/epg_manager.h"
#include "player/mpv_api.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLocalSocket>
#include <QPalette>
#include <QStyleFactory>

#include <xcb/xcb.h>

#include <clocale>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

void apply_app_style(QApplication& application)
{
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(18, 18, 20));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(24, 24, 28));
    palette.setColor(QPalette::AlternateBase, QColor(18, 18, 20));
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(24, 24, 28));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, QColor(124, 77, 255));
    palette.setColor(QPalette::Highlight, QColor(124, 77, 255));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    application.setPalette(palette);
}

void register_icon_font()
{
    // Installed, the font is in share/v9x-iptv-player; unpackaged, beside the executable.
    const QString path = resource_path(QStringLiteral("fa-solid-900.ttf"));
    if (!QFile::exists(path)) {
        console_line(QStringLiteral("[-] FontAwesome font not found at %1").arg(path));
        return;
    }
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
        console_line(QStringLiteral("[-] Failed to add FontAwesome application font"));
        return;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty() || families.first().isEmpty())
        console_line(QStringLiteral("[+] Loaded icon font family but name empty"));
    else
        console_line(QStringLiteral("[+] Loaded icon font family: %1").arg(families.first()));
}

namespace {

// Whether the window system the application object will ask for can be reached. Without
// one the toolkit aborts the process, so this is checked first.
bool display_available()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        return !platform.startsWith(QLatin1String("wayland")) || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsSet("DISPLAY")) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const bool ok = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        if (ok)
            return true;
    }
    return platform.isEmpty() && qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

// With no session bus announced, libdbus falls back to X11 autolaunch: Qt's accessibility
// bridge and our media keys would each fork dbus-launch from this process while its X
// connection is live (seen to break that connection), and on a desktop without a bus a
// stray daemon could be left behind. An address that never connects keeps both off.
void keep_dbus_from_autolaunching()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    // libdbus finds a per-user bus at its standard place by itself.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

// Whether a running copy listens on `socket_path`; nothing is asked of it.
bool copy_answers(const QString& socket_path)
{
    QLocalSocket probe;
    probe.connectToServer(socket_path);
    const bool answers = probe.waitForConnected(2000);
    probe.abort();
    return answers;
}

// An argument as text. A file name whose bytes the system's file name encoding cannot
// show (a name written in another encoding) has no text that names the file again: the
// file is opened by its bytes and named by its descriptor, which lasts as long as the
// program. Such names are collected in `by_descriptor`.
QString argument_text(const char* raw, QStringList* by_descriptor)
{
    const QByteArray bytes(raw);
    const QString text = QFile::decodeName(bytes);
    if (QFile::encodeName(text) == bytes)
        return text;
    const int fd = ::open(raw, O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return text;  // reported by the usual checks under its shown name
    }
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    by_descriptor->append(path);
    return path;
}

}  // namespace

int run(int argc, char* argv[])
{
    QStringList args;
    QStringList by_descriptor;
    for (int i = 1; i < argc; ++i)
        args << argument_text(argv[i], &by_descriptor);
    CommandLine command = parse_command_line(args);
    switch (command.action) {
    case CommandLine::Action::Help:
        std::fputs(usage_text().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(version_text().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "v9x-iptv-player: %s\n%s", command.error.toLocal8Bit().constData(),
                     usage_text().toLocal8Bit().constData());
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    player::prefer_xcb_platform();
    if (!display_available()) {
        std::fputs("v9x-iptv-player: no display to open the window on (is DISPLAY or WAYLAND_DISPLAY set?)\n", stderr);
        return 1;
    }

    // libmpv refuses to start unless numbers are formatted the "C" way.
    std::setlocale(LC_NUMERIC, "C");

    // The folders are fixed before anything reads config.json or a cache.
    init_folders();
    // A films and series store an older version left in the cache moves out of it first.
    vod_database_path();
    epg_manager::init_db();
    epg_manager::start_snapshot_build();

    QString mpv_error;
    if (!player::load_libmpv(&mpv_error))
        console_line(QStringLiteral("Error loading libmpv: %1").arg(mpv_error));

    i18n::load_app_language();
    browser::init_logo_manager();

    theme::keep_colour_emoji_for_widgets();
    keep_dbus_from_autolaunching();
    QApplication application(argc, argv);
    // QApplication re-reads the locale from the environment; libmpv needs "C" again.
    std::setlocale(LC_NUMERIC, "C");
    apply_app_style(application);

    // A copy already running for these folders takes the argument over. A file it could not
    // open is reported here, where the user typed it, not as an empty list in that window.
    SingleInstance instance(SingleInstance::default_socket_path(folders().config));
    if (const QString problem = unreadable_playlist(command); !problem.isEmpty() && copy_answers(instance.socket_path())) {
        std::fprintf(stderr, "v9x-iptv-player: %s\n", problem.toLocal8Bit().constData());
        browser::shutdown_logo_manager();
        return 1;
    }
    // A file named by this process's descriptor can be neither handed over nor stored: the
    // name would mean nothing to the running window or to a later start.
    if (by_descriptor.contains(command.target) && copy_answers(instance.socket_path())) {
        std::fputs("v9x-iptv-player: cannot hand the playlist over to the running window: its file name is not "
                   "valid in the system's file name encoding\n",
                   stderr);
        browser::shutdown_logo_manager();
        return 1;
    }
    for (const QString& path : std::as_const(by_descriptor)) {
        if (command.more.removeAll(path) > 0)
            console_line(QStringLiteral("[-] A playlist file name not valid in the system's encoding is not added "
                                        "to the playlist manager"));
    }
    // Stored before the hand-over: the running window reads the configuration again when it
    // takes the first playlist over.
    store_more_playlists(command.more);
    if (instance.hand_over(command.target)) {
        console_line(QStringLiteral("[*] Handed over to the running window."));
        browser::shutdown_logo_manager();
        return 0;
    }
    instance.listen();

    // A playlist asked for is stored before the window reads the configuration, so the
    // start loads that one only.
    QString first_playlist;
    if (by_descriptor.contains(command.target)) {
        console_line(QStringLiteral("[*] Opening a playlist file whose name is not valid in the system's encoding "
                                    "(read through %1, not stored)")
                         .arg(command.target));
        first_playlist = command.target;
    } else if (!command.target.isEmpty()) {
        first_playlist = store_playlist_argument(command.target);
    }
    V9XIPTVPlayer window(nullptr, first_playlist);
    window.install_unix_signal_handlers();
    window.setup_desktop_integration(&instance);
    restore_window_layout(&window, window.panel_splitter());
    window.show();
    const int code = application.exec();
    browser::shutdown_logo_manager();
    return code;
}

}  // namespace app
