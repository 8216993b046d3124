#pragma once

#include "app/config_manager.h"

#include <QWidget>

class QLabel;

// The three kinds of playlist source; the kind decides a row's icon, type text and badge.
enum class PlaylistKind { Xtream, Local, Url };

// An entry with a non-empty `xtream` object is an account whatever its other fields say.
PlaylistKind playlist_kind(const AppConfig& record);

// One row of the playlist manager's list: icon, name over masked address, kind badge and,
// for the active playlist, a star.
class PlaylistItemWidget : public QWidget {
    Q_OBJECT

public:
    PlaylistItemWidget(const AppConfig& record, bool is_active, QWidget* parent = nullptr);

    PlaylistKind kind() const { return kind_; }
    bool is_active() const { return star_label_ != nullptr; }

    const QLabel* icon_label() const { return icon_label_; }
    const QLabel* name_label() const { return name_label_; }
    const QLabel* address_label() const { return address_label_; }
    const QLabel* badge_label() const { return badge_label_; }
    const QLabel* star_label() const { return star_label_; }
    const QLabel* status_label() const { return status_label_; }

    // A third line for an account: what its server says about it (expiry, connections):
    // grey while unknown, green when usable, red when the server refuses it.
    enum class Tone { Neutral, Fine, Warning };
    void set_account_status(const QString& text, Tone tone);

    // The address as the row shows it (credentials masked), before eliding.
    static QString display_address(const QString& url);

private:
    PlaylistKind kind_;
    QLabel* icon_label_ = nullptr;
    QLabel* name_label_ = nullptr;
    QLabel* address_label_ = nullptr;
    QLabel* badge_label_ = nullptr;
    QLabel* star_label_ = nullptr;
    QLabel* status_label_ = nullptr;
};
