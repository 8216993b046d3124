// The session: screen count, active screen, filter, sort, volume and mute, plus the last
// stream of each screen, saved at close and re-applied (without playing) at start.

#include "app/main_window.h"

#include "app/config_manager.h"
#include "app/console.h"
#include "app/i18n.h"
#include "app/window_layout.h"
#include "browser/channel_browser.h"
#include "player/mpv_widget.h"
#include "player/player_frame.h"
#include "player/screen_grid.h"
#include "ui/icons.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

using i18n::_t;

namespace {

// A stored number beyond int's range would be undefined to convert: it is clamped first
// (the ordinary range checks then apply). Other types still throw and stop the restore.
int session_int(const AppConfig& session, const char* key, int def)
{
    const auto it = session.find(key);
    if (it == session.end())
        return def;
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isnan(d))
            return def;
        return static_cast<int>(std::clamp(d, double(std::numeric_limits<int>::min()),
                                           double(std::numeric_limits<int>::max())));
    }
    if (it->is_number_unsigned())
        return static_cast<int>(std::min<std::uint64_t>(it->get<std::uint64_t>(), std::numeric_limits<int>::max()));
    if (it->is_number_integer())
        return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    return it->get<int>();
}

// Name of the first loaded channel with this stream address, else the generic "Kênh".
QString channel_name_for(const ChannelList& channels, const QString& url)
{
    for (const ChannelRecord& channel : channels) {
        if (channel.url == url)
            return channel.name.isEmpty() ? QStringLiteral("Kênh") : channel.name;
    }
    return QStringLiteral("Kênh");
}

}  // namespace

void V9XIPTVPlayer::save_session_state()
{
    try {
        // The file, not the window's copy: the dialogs may have changed it since.
        AppConfig doc = config_manager::load_config();

        AppConfig active_channels = AppConfig::array();
        for (const PlayerFrame* frame : _screens->frames()) {
            const MpvWidget* screen = frame->mpv_widget;
            if (!screen || screen->current_url.isEmpty())
                continue;
            AppConfig entry = AppConfig::object();
            entry["index"] = frame->index;
            // An archived programme is saved as its live channel.
            entry["name"] = channel_name_for(_channel_browser->channels(), screen->live_url()).toStdString();
            entry["url"] = screen->live_url().toStdString();
            active_channels.push_back(std::move(entry));
        }

        AppConfig session = AppConfig::object();
        session["num_screens"] = _screens->screen_count();
        session["active_player_idx"] = _screens->active_index();
        session["active_res_filter"] = _channel_browser->active_res_filter().toStdString();
        session["sort_mode"] = _channel_browser->sort_key().toStdString();
        session["volume"] = _screens->volume();
        session["is_app_muted"] = _screens->is_muted();
        session["active_channels"] = std::move(active_channels);

        doc["last_session"] = std::move(session);
        app::save_window_layout(this, splitter, doc);
        // A failed save has already said why; it must not be followed by a success line.
        if (config_manager::save_config(doc))
            app::console_line(QStringLiteral("[+] Saved session state successfully."));
    } catch (const std::exception& e) {
        app::console_line(QStringLiteral("[-] Error saving session state: %1").arg(QString::fromUtf8(e.what())));
    }
}

void V9XIPTVPlayer::restore_session_state()
{
    try {
        const AppConfig doc = config_manager::load_config();
        const auto found = doc.find("last_session");
        if (found == doc.end() || found->is_null() || found->empty())
            return;
        const AppConfig& session = *found;
        if (!session.is_object())
            throw std::runtime_error("last_session is not an object");

        // The chips show the filter as after a click on its chip; an unknown key leaves
        // every chip unchosen and filters nothing.
        _channel_browser->restore_resolution_filter(
            QString::fromStdString(session.value("active_res_filter", std::string("all"))));
        if (session.contains("sort_mode"))
            _channel_browser->restore_sort(QString::fromStdString(session.at("sort_mode").get<std::string>()));

        filter_channels();

        const int stored = session_int(session, "active_player_idx", 0);
        _screens->restore(session_int(session, "volume", 80), session.value("is_app_muted", false),
                          session_int(session, "num_screens", 1), static_cast<int>(stored));

        if (lbl_channel_title)
            lbl_channel_title->setText(i18n::fill(_t(QStringLiteral("player_no_channel")), _screens->active_index() + 1));
        if (lbl_epg_now)
            lbl_epg_now->clear();

        app::console_line(QStringLiteral("[+] Restored last session state successfully (without autoplaying channels)."));
    } catch (const std::exception& e) {
        app::console_line(QStringLiteral("[-] Error restoring session: %1").arg(QString::fromUtf8(e.what())));
    }
}
