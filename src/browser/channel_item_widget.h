#pragma once

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

// Masked channel logo: the picture scaled into 34 x 34 (aspect kept, smooth), centred on a
// transparent square and clipped to a rounded rectangle with radius 8.
QPixmap make_logo_mask(const QPixmap& picture);
// Forgets the masked logos (shutdown).
void clear_logo_masks();

// One row of the channel list: status dot, logo or letter placeholder, name above the
// programme on air, latency chip and quality badges, favourite star. Its look comes from
// the window's style sheet through the object names and text properties set here.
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

    QLabel* lbl_status = nullptr;
    QLabel* lbl_logo = nullptr;
    QLabel* lbl_name = nullptr;
    QLabel* lbl_epg = nullptr;
    QLabel* lbl_latency = nullptr;
    QList<QLabel*> badge_labels;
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

    // Shows another channel in this row, exactly as if the row had been built for it. The
    // list reuses the rows that a clearing released (building a row costs far more than
    // filling one); `favourite` as for construction.
    void reuse_for(const QString& name, const QString& url, std::optional<bool> is_alive, int latency_ms,
                   const QString& logo_url, const QString& epg_title, std::optional<bool> favourite);

    // Counts the channels this row has shown: work started for a row (a single check)
    // compares it to tell whether the row still shows the same showing of its channel.
    quint64 shown_serial() const { return _shown_serial; }

    // What the style sheet selects on in a row that shows these values. Rows with the same
    // key look alike, so one can be reused for the other without restyling any child.
    static QString style_key_for(const QString& name, std::optional<bool> is_alive, int latency_ms,
                                 const QString& logo_url, const QString& epg_title, bool favourite);
    // The key of what the row shows now.
    QString style_key() const;

    // The placeholder text for a name: its first character (a whole one, also outside the
    // basic plane) in upper case, "?" for an empty name.
    static QString placeholder_letter(const QString& name);

Q_SIGNALS:
    void favourite_toggled(const QString& url, bool on);

private:
    // The construction steps after the children exist; a reused row runs them again.
    void _fill(const QString& name, const QString& logo_url, const QString& epg_title,
               std::optional<bool> favourite);
    void _set_badges(const QString& name);

    class QHBoxLayout* _badge_box = nullptr;
    bool _placeholder_font_set = false;
    // False while the constructor fills the row: its children are not styled yet, so a
    // property change needs no new styling.
    bool _styled = false;
    quint64 _shown_serial = 0;
    // The logo address whose download the row waits for.
    QString _logo_url;
    // Badge labels that a reused row no longer needs: hidden, kept for the next channel.
    QList<QLabel*> _spare_badges;
};
