#pragma once

#include "browser/badges.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

class QFontMetrics;
class QPushButton;

// Masked channel logo: the picture scaled into 34 x 34 (aspect kept, smooth), centred on a
// transparent square and clipped to a rounded rectangle with radius 8.
QPixmap make_logo_mask(const QPixmap& picture);
// Forgets the masked logos (shutdown).
void clear_logo_masks();

// One row of the channel list: status dot, logo or letter placeholder, name above the
// programme on air, latency chip and quality badges, favourite star.
//
// The row paints everything but the star itself. A list shows thousands of rows in
// batches of 150, and every child widget of a row costs a style sheet polish when the row
// is shown; painted parts cost nothing until they are drawn. The star stays a real button
// (focus, keyboard, accessibility, hover look from the style sheet).
class ChannelItemWidget : public QWidget {
    Q_OBJECT

public:
    // `favourite` answers the favourite test when the caller already knows it (the list
    // reads the favourites once for many rows); without it the configuration is asked.
    ChannelItemWidget(const QString& name, const QString& url, std::optional<bool> is_alive = std::nullopt,
                      int latency_ms = -1, const QString& logo_url = QString(),
                      const QString& epg_title = QString(), QWidget* parent = nullptr,
                      std::optional<bool> favourite = std::nullopt);

    QString url;
    std::optional<bool> is_alive;
    int latency_ms = -1;
    bool is_fav = false;

    QPushButton* btn_fav = nullptr;

    // The star's click: stores or drops the favourite and reports it.
    void toggle_favorite();
    // Shows the star for a favourite changed elsewhere (the context menu).
    void show_favourite(bool on);
    // The logo address the row waits for (empty when none), and the picture of a finished
    // download, shown only while the row still waits for that address.
    const QString& awaited_logo() const { return _logo_url; }
    void deliver_logo(const QString& logo_url, const QPixmap& picture);
    void _update_star_icon();
    void _set_logo_placeholder(const QString& name);
    void _apply_logo_pixmap(const QPixmap& picture);
    void set_status_style(std::optional<bool> alive);
    void set_status(bool alive, int latency = -1);
    void set_latency(int latency);
    // The programme line (empty: none).
    void set_epg_title(const QString& epg_title);
    // A short mark inside the status dot ("⏳" while a single check runs; empty: none).
    void set_status_mark(const QString& mark);

    // Shows another channel in this row, exactly as if the row had been built for it. The
    // list reuses the rows that a clearing released (building a row costs far more than
    // filling one); `favourite` as for construction.
    void reuse_for(const QString& name, const QString& url, std::optional<bool> is_alive, int latency_ms,
                   const QString& logo_url, const QString& epg_title, std::optional<bool> favourite);

    // Counts the channels this row has shown: work started for a row (a single check)
    // compares it to tell whether the row still shows the same showing of its channel.
    quint64 shown_serial() const { return _shown_serial; }

    // What the style sheet selects on in a row that shows these values: only the star is
    // styled by it. Rows with the same key can be reused for each other without restyling.
    static QString style_key_for(bool favourite);
    // The key of what the row shows now.
    QString style_key() const;

    // The placeholder text for a name: its first character (a whole one, also outside the
    // basic plane) in upper case, "?" for an empty name.
    static QString placeholder_letter(const QString& name);

    // What the row shows.
    const QString& name() const { return _name; }
    const QString& epg_title() const { return _epg_title; }
    // "online", "offline" or "untested".
    QString status() const;
    QString status_tool_tip() const;
    const QString& status_mark() const { return _status_mark; }
    bool latency_shown() const { return _latency_shown; }
    // "{ms}ms" while shown, and its class: "low", "medium" or "high".
    QString latency_text() const;
    QString speed() const;
    const QList<browser::Badge>& badges() const { return _badges; }
    bool has_logo() const { return !_logo.isNull(); }
    // The placeholder letter while no logo is shown, else empty.
    QString logo_letter() const { return has_logo() ? QString() : _letter; }
    // The masked logo (null while none is shown).
    const QPixmap& logo_picture() const { return _logo; }
    // The name and the programme as painted at the present width ("…" where cut).
    QString shown_name() const { return _measured().shown_name; }
    QString shown_epg_title() const { return _measured().shown_epg; }

    // Where each part is painted, in the row's coordinates.
    QRect status_rect() const { return _measured().status; }
    QRect logo_rect() const { return _measured().logo; }
    QRect name_rect() const { return _measured().name; }
    QRect epg_rect() const { return _measured().epg; }
    QRect star_rect() const;
    // The latency chip first (while shown), then the badges in their order.
    QList<QRect> chip_rects() const { return _measured().chips; }

    // The tooltip text at a point of the row: the status over the dot, the name over the
    // texts; shown as plain text, never markup.
    QString tool_tip_at(const QPoint& pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void favourite_toggled(const QString& url, bool on);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The construction steps; a reused row runs them again.
    void _fill(const QString& name, const QString& logo_url, const QString& epg_title,
               std::optional<bool> favourite);
    // Places the star and measures the parts again after a change of size, font or text.
    void _relayout();
    void _invalidate();

    QString _name;
    QString _epg_title;
    QString _letter;
    QString _status_mark;
    QList<browser::Badge> _badges;
    QPixmap _logo;
    bool _latency_shown = false;
    // False while the constructor fills the row: the star is not styled yet, so a property
    // change needs no new styling.
    bool _styled = false;
    QString _status_tip;
    quint64 _shown_serial = 0;
    // The logo address whose download the row waits for.
    QString _logo_url;

    // Measured parts, computed when first needed after a change.
    struct Layout {
        QRect status, logo, name, epg;
        QList<QRect> chips;
        QString shown_name, shown_epg;
        QSize size;  // the row's size when measured
    };
    mutable Layout _layout;
    mutable bool _layout_valid = false;
    // The parts as measured at the row's present size, font and contents.
    const Layout& _measured() const;
    // Widths of the latency chip (while shown) and the badges, in their order.
    QList<int> _chip_widths(const QFontMetrics& metrics) const;
};
