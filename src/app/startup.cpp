#include "app/startup.h"

#include "app/console.h"
#include "app/i18n.h"
#include "app/main_window.h"
#include "app/paths.h"
#include "browser/logo_manager.h"
#include "epg/epg_manager.h"
#include "player/mpv_api.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

#include <clocale>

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
    // Unpackaged, the resource directory is the executable's directory.
    const QString path = program_path(QStringLiteral("fa-solid-900.ttf"));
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

int run(int argc, char* argv[])
{
    // libmpv refuses to start unless numbers are formatted the "C" way.
    std::setlocale(LC_NUMERIC, "C");

    // The program directory is fixed before anything reads config.json or a cache.
    set_program_dir(program_dir());
    epg_manager::init_db();
    epg_manager::start_snapshot_build();

    QString mpv_error;
    if (!player::load_libmpv(&mpv_error))
        console_line(QStringLiteral("Error loading libmpv DLL: %1").arg(mpv_error));
    player::prefer_xcb_platform();

    i18n::load_app_language();
    browser::init_logo_manager();

    theme::keep_colour_emoji_for_widgets();
    QApplication application(argc, argv);
    // QApplication re-reads the locale from the environment; libmpv needs "C" again.
    std::setlocale(LC_NUMERIC, "C");
    apply_app_style(application);

    V9XIPTVPlayer window;
    window.install_unix_signal_handlers();
    window.show();
    const int code = application.exec();
    browser::shutdown_logo_manager();
    return code;
}

}  // namespace app
