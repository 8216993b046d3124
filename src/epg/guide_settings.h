#pragma once

// The user's own guide choices kept in config.json: a guide channel chosen by hand for a
// playlist channel (or no guide at all), and a time offset per guide address. Held in
// memory for the lookups, which run for every list row; read again from the file at start
// and after each change made here.

#include <QHash>
#include <QPair>
#include <QString>

#include <optional>

namespace epg_manager {

// What the user chose for a channel: a guide channel id, or no guide (an empty id).
struct GuideChoice {
    QString guide_id;
    bool no_guide() const { return guide_id.isEmpty(); }
};

// Reads the choices and offsets from config.json into memory.
void reload_guide_settings();

// The manual choice for the channel (tvg-id, name), if the user made one.
std::optional<GuideChoice> guide_choice(const QString& tvg_id, const QString& name);

// Stores a choice for the channel (nullopt forgets it, so automatic matching applies again)
// in config.json. False when the file could not be written; memory then keeps what the file
// holds.
bool set_guide_choice(const QString& tvg_id, const QString& name, const std::optional<GuideChoice>& choice);

// Offset of a guide address in seconds (0 when none is set).
qint64 guide_offset_seconds(const QString& address);

// Offsets in hours by guide address as config.json stores them ("epg_offsets").
QHash<QString, double> guide_offsets_hours();

// Grows with every reload of the choices and offsets: a reader that keeps what it derived
// from them (a guide channel, a shift) knows when to derive it again.
quint64 guide_settings_generation();

}  // namespace epg_manager
