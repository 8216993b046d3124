#include "app/main_window.h"

#include "app/console.h"
#include "app/i18n.h"
#include "app/paths.h"
#include "browser/channel_browser.h"
#include "browser/channel_filter.h"
#include "browser/search_text.h"
#include "epg/epg_manager.h"
#include "epg/guide_panel.h"
#include "net/masking.h"
#include "playlists/playlist_facts.h"
#include "playlists/playlist_download_worker.h"
#include "playlists/playlist_manager_dialog.h"
#include "playlists/stream_headers.h"
#include "playlists/xtream.h"
#include "vod/vod_browser.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QSet>

#include <algorithm>

using i18n::_t;

namespace {

// Last fallback of the guide address when neither the playlist nor the configuration names one.
const QString kDefaultEpgUrl = QStringLiteral("https://epg.pw/xmltv/epg_VN.xml");

QStringList account_secrets(const QString& address)
{
    if (address.startsWith(QLatin1String("http://")) || address.startsWith(QLatin1String("https://"))) {
        if (const auto account = xtream::detect_account(address).account)
            return {account->username, account->password};
    }
    return {};
}

// Console text about a playlist source, with the account's credentials hidden, also
// those that sit in the path of an address ("http://host/{user}/{password}").
QString masked(const QString& path, const QString& text)
{
    return net::mask_credentials(text, account_secrets(path));
}

// Every account the configuration knows is masked in every console line from now on,
// also in lines about streams of another playlist (history, favourites).
void remember_playlist_secrets(const AppConfig& config)
{
    const auto list = config.find("playlists");
    if (list == config.end() || !list->is_array())
        return;
    for (const AppConfig& record : *list) {
        if (!record.is_object())
            continue;
        QStringList secrets = account_secrets(config_manager::json_text(record, "url"))
            + account_secrets(config_manager::json_text(record, "epg_url"));
        if (const auto account = record.find("xtream"); account != record.end() && account->is_object())
            secrets << config_manager::json_text(*account, "username") << config_manager::json_text(*account, "password");
        net::remember_secrets(secrets);
    }
}

// The guide addresses the record of the playlist loaded from `path` names itself (the
// form's field), empty when none.
QString record_guide_address(const AppConfig& config, const QString& path)
{
    const auto list = config.find("playlists");
    if (list == config.end() || !list->is_array())
        return {};
    for (const AppConfig& record : *list) {
        if (record.is_object() && config_manager::json_text(record, "url") == path)
            return config_manager::json_text(record, "epg_url");
    }
    return {};
}

// The default playlist file of a new configuration, found neither as given nor in the
// settings folder where the loader would look for it: nothing has been added yet. A file
// the user named himself stays an error when it is missing.
bool is_missing_default_playlist(const QString& path)
{
    if (path != QLatin1String("playlist.m3u"))
        return false;
    return !QFileInfo::exists(path) && !QFileInfo::exists(QDir(app::folders().config).filePath(path));
}

}  // namespace

void V9XIPTVPlayer::load_playlist(const QString& path_or_url)
{
    // A load still running is superseded: it is told to stop, its results are never taken
    // in, and the object goes once its thread has ended.
    if (PlaylistDownloadWorker* old = playlist_worker) {
        playlist_worker = nullptr;
        disconnect(old, nullptr, this, nullptr);
        old->request_stop();
        if (old->isRunning())
            connect(old, &QThread::finished, old, &QObject::deleteLater);
        else
            old->deleteLater();
    }

    // The guide update of the playlist being left ends here: its downloads would hold the
    // update lock and its import would bring back a guide no longer in use.
    if (_guide_panel)
        _guide_panel->stop_updates();

    remember_playlist_secrets(config);
    net::remember_secrets(account_secrets(path_or_url));
    // A source that cannot be an account closes the films and series at once; an account's
    // views appear once its API has answered (see _take_loaded_playlist).
    if (_vod && account_secrets(path_or_url).isEmpty())
        _vod->set_source(QString());

    // The first start names a playlist file that nobody has made yet: that is no error,
    // the user is welcomed and offered the ways to add one.
    if (is_missing_default_playlist(path_or_url)) {
        _playlist_loading = false;
        _channel_browser->show_loading(false);
        connect(_channel_browser, &ChannelBrowser::add_playlist_requested, this, &V9XIPTVPlayer::add_first_playlist,
                Qt::UniqueConnection);
        _channel_browser->show_welcome();
        app::console_line(QStringLiteral("[-] Could not load playlist: ") + path_or_url);
        return;
    }

    // A search typed for the previous playlist would hide the new one's channels.
    _channel_browser->clear_search();
    _channel_browser->show_notice(_t(QStringLiteral("loading_playlist")));
    _channel_browser->show_loading(true);

    auto* worker = new PlaylistDownloadWorker(path_or_url, this);
    playlist_worker = worker;
    _playlist_loading = true;
    // Queued: the worker emits from its own thread. The pointer check drops a result that
    // was already queued when the worker was superseded.
    connect(worker, &PlaylistDownloadWorker::finished, this,
            [this, worker, path_or_url](const ChannelList& loaded, const QString& epg_url) {
                if (worker != playlist_worker)
                    return;
                _take_loaded_playlist(loaded, epg_url, path_or_url, worker->take_facts());
            });
    connect(worker, &PlaylistDownloadWorker::failed, this, [this, worker](const QString& error) {
        if (worker == playlist_worker)
            on_playlist_failed(error);
    });
    worker->start();
}

void V9XIPTVPlayer::on_playlist_loaded(const ChannelList& loaded, const QString& epg_url, const QString& path)
{
    _take_loaded_playlist(loaded, epg_url, path, gather_playlist_facts(loaded));
}

void V9XIPTVPlayer::_take_loaded_playlist(const ChannelList& loaded, const QString& epg_url, const QString& path,
                                          PlaylistFacts facts)
{
    _playlist_loading = false;
    _channel_browser->show_loading(false);
    // Films and series only for an account whose API answered: an address merely shaped
    // like one ("/lists/tv"), or a server that only serves M3U, has no such views.
    if (_vod)
        _vod->set_source(facts.xtream_api ? path : QString());
    _channel_browser->set_channels(loaded);
    const ChannelList& channels = _channel_browser->channels();

    if (channels.isEmpty()) {
        app::console_line(masked(path, QStringLiteral("[-] Could not load playlist: ") + path));
        _channel_browser->show_notice(_t(QStringLiteral("empty_playlist_error")));
        return;
    }

    epg_manager::take_playlist_channels(std::move(facts.guide));
    stream_headers::remember(std::move(facts.request_headers));
    // Past programmes stay in the guide as long as some channel's archive reaches back.
    epg_manager::set_retention_days(facts.retention_days);
    // The playlist's own guides and the ones its record adds (the form's field) are merged;
    // without either, the configured or built-in guide.
    QStringList addresses = epg_manager::split_guide_addresses(epg_url);
    if (!addresses.isEmpty()) {
        for (const QString& added : epg_manager::split_guide_addresses(record_guide_address(config, path)))
            if (!addresses.contains(added))
                addresses.append(added);
    } else {
        addresses = epg_manager::split_guide_addresses(get_active_epg_url());
    }
    // Only these guides are shown from now on, also while they download: another
    // playlist's guide never stands in for them.
    epg_manager::use_guide_addresses(addresses);
    const QString guide = epg_manager::join_guide_addresses(addresses);
    if (!guide.isEmpty()) {
        app::console_line(masked(path, QStringLiteral("[+] Found EPG URL: %1. Starting background update.").arg(guide)));
        start_epg_update(guide);
    }

    QStringList groups = std::move(facts.groups);
    browser::sort_for_interface(groups);
    _channel_browser->set_groups(groups);

    filter_channels();
    app::console_line(masked(path, QStringLiteral("[+] Loaded %1 channels from %2").arg(channels.size()).arg(path)));
}

void V9XIPTVPlayer::on_playlist_failed(const QString& error)
{
    _playlist_loading = false;
    _channel_browser->show_loading(false);
    if (_vod)
        _vod->set_source(QString());
    _channel_browser->show_notice(i18n::fill(_t(QStringLiteral("load_playlist_error")), error));
    app::console_line(net::mask_credentials(QStringLiteral("[-] Playlist load worker error: ") + error));
}

QString V9XIPTVPlayer::get_active_epg_url()
{
    return guide_address_of(config);
}

QString V9XIPTVPlayer::guide_address_of(const AppConfig& config)
{
    const QString active = config_manager::json_text(config, "active_playlist_url", QString());
    const auto list = config.find("playlists");
    if (list != config.end() && list->is_array()) {
        for (const AppConfig& record : *list) {
            if (!record.is_object())
                continue;
            if (config_manager::json_text(record, "url") != active)
                continue;
            const QString epg = config_manager::json_text(record, "epg_url");
            if (!epg.isEmpty())
                return epg;
        }
    }
    if (config.contains("epg_url"))
        return config_manager::json_text(config, "epg_url");
    return kDefaultEpgUrl;
}

void V9XIPTVPlayer::open_playlist_manager()
{
    PlaylistManagerDialog dialog(this);
    connect(&dialog, &PlaylistManagerDialog::playlist_changed, this, &V9XIPTVPlayer::on_active_playlist_changed);
    dialog.exec();
}

void V9XIPTVPlayer::add_first_playlist(int source)
{
    PlaylistManagerDialog dialog(this);
    connect(&dialog, &PlaylistManagerDialog::playlist_changed, this, &V9XIPTVPlayer::on_active_playlist_changed);
    QListWidget* rows = dialog.list_widget();
    const int before = rows->count();
    switch (WelcomeCard::Source(source)) {
    case WelcomeCard::Source::File: dialog.add_local_playlist(); break;
    case WelcomeCard::Source::Address: dialog.add_url_playlist(); break;
    case WelcomeCard::Source::Xtream: dialog.add_xtream_playlist(); break;
    }
    // The new playlist is the last row; choosing it there makes it the active one.
    if (rows->count() > before) {
        rows->setCurrentRow(rows->count() - 1);
        dialog.accept_selection();
    }
}

void V9XIPTVPlayer::on_active_playlist_changed()
{
    config = config_manager::load_config();
    load_playlist(config_manager::json_text(config, "active_playlist_url", QStringLiteral("playlist.m3u")));
}

bool V9XIPTVPlayer::playlist_worker_running() const
{
    return _playlist_loading && playlist_worker && playlist_worker->isRunning();
}

void V9XIPTVPlayer::_stop_playlist_worker_and_wait()
{
    PlaylistDownloadWorker* worker = playlist_worker;
    if (!worker)
        return;
    playlist_worker = nullptr;
    _playlist_loading = false;
    disconnect(worker, nullptr, this, nullptr);
    worker->request_stop();
    worker->wait();
    delete worker;
}
