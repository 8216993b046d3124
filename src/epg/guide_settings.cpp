/*
 * Answers lookups of guide choices and time offsets from an in-memory snapshot of the
 * configuration. The first lookup builds the snapshot, and later ones share it through a
 * reference-counted pointer, so the mutex guards only the pointer and the data is read without it.
 * Changing a choice rewrites the configuration, then reloads, which swaps in a new snapshot and
 * raises the generation counter.
 */
#include "epg/guide_settings.h"

#include "app/config_manager.h"

#include <QMutex>

#include <atomic>

#include <cmath>
#include <memory>

namespace epg_manager {
namespace {

using config_manager::from_std;
using config_manager::json_text;
using config_manager::to_std;

using Key = QPair<QString, QString>;  // tvg-id, name

struct Settings {
    QHash<Key, GuideChoice> choices;
    QHash<QString, double> offsets_hours;
};

QMutex g_lock;
std::shared_ptr<const Settings> g_settings;
std::atomic<quint64> g_generation{0};

std::shared_ptr<const Settings> read_settings()
{
    auto s = std::make_shared<Settings>();
    const AppConfig config = config_manager::load_config();
    if (const auto it = config.find("epg_mappings"); it != config.end() && it->is_array()) {
        for (const AppConfig& entry : *it) {
            if (!entry.is_object() || !entry.contains("guide_id") || !entry["guide_id"].is_string())
                continue;
            // A later entry with the same tvg-id and name replaces the earlier one.
            s->choices.insert({json_text(entry, "tvg_id"), json_text(entry, "name")},
                              {json_text(entry, "guide_id")});
        }
    }
    if (const auto it = config.find("epg_offsets"); it != config.end() && it->is_object()) {
        for (auto o = it->begin(); o != it->end(); ++o) {
            // Hours within a day either way; anything else is a typing slip, not an offset.
            if (o.value().is_number() && std::abs(o.value().get<double>()) <= 24)
                s->offsets_hours.insert(from_std(o.key()), o.value().get<double>());
        }
    }
    return s;
}

std::shared_ptr<const Settings> settings()
{
    // Held through the first read too, so threads arriving together build one snapshot.
    QMutexLocker lock(&g_lock);
    if (!g_settings)
        g_settings = read_settings();
    return g_settings;
}

}  // namespace

void reload_guide_settings()
{
    // Read before locking, so lookups can go on using the old snapshot meanwhile.
    auto fresh = read_settings();
    QMutexLocker lock(&g_lock);
    g_settings = std::move(fresh);
    g_generation.fetch_add(1);
}

std::optional<GuideChoice> guide_choice(const QString& tvg_id, const QString& name)
{
    const auto s = settings();
    if (s->choices.isEmpty())
        return std::nullopt;
    const auto it = s->choices.constFind({tvg_id, name});
    if (it == s->choices.constEnd())
        return std::nullopt;
    return *it;
}

// Without a `choice`, the channel's stored entries are removed and nothing is added.
bool set_guide_choice(const QString& tvg_id, const QString& name, const std::optional<GuideChoice>& choice)
{
    AppConfig config = config_manager::load_config();
    AppConfig list = AppConfig::array();
    if (const auto it = config.find("epg_mappings"); it != config.end() && it->is_array()) {
        for (const AppConfig& entry : *it) {
            // Drops every entry of this channel, duplicates included; other entries, even
            // malformed ones, are carried over unchanged.
            if (entry.is_object() && json_text(entry, "tvg_id") == tvg_id && json_text(entry, "name") == name)
                continue;
            list.push_back(entry);
        }
    }
    if (choice) {
        AppConfig entry = AppConfig::object();
        entry["tvg_id"] = to_std(tvg_id);
        entry["name"] = to_std(name);
        entry["guide_id"] = to_std(choice->guide_id);
        list.push_back(std::move(entry));
    }
    config["epg_mappings"] = std::move(list);
    const bool saved = config_manager::save_config(config);
    // Runs even when saving failed, so the snapshot follows what the configuration then loads as,
    // not the requested choice.
    reload_guide_settings();
    return saved;
}

qint64 guide_offset_seconds(const QString& address)
{
    if (address.isEmpty())
        return 0;
    const auto s = settings();
    // Fractions of an hour count: 1.5 gives 5400 and -0.5 gives -1800. An address with no offset
    // gives 0.
    return qRound64(s->offsets_hours.value(address, 0.0) * 3600);
}

QHash<QString, double> guide_offsets_hours()
{
    return settings()->offsets_hours;
}

quint64 guide_settings_generation()
{
    return g_generation.load();
}

}  // namespace epg_manager
