#pragma once

#include <QFrame>
#include <QPixmap>
#include <QPoint>

#include <optional>

class MpvWidget;
class QPushButton;
class QTimer;
class QVBoxLayout;

// One tile of the screen grid. It paints every pixel of its area that libmpv does not:
// the dark background, a card that tells what the screen is doing (idle, connecting,
// reconnecting, unavailable, stopped, sound only) and the accent border of the active
// screen. libmpv's native window covers the middle only while there is a picture. The
// tile turns clicks into selection and can be dragged while it floats as a
// picture-in-picture window.
class PlayerFrame : public QFrame {
    Q_OBJECT
public:
    explicit PlayerFrame(int index, QWidget* parent = nullptr);

    int index;
    bool is_active = false;
    bool is_pip = false;
    MpvWidget* mpv_widget = nullptr;
    std::optional<QPoint> _drag_position;
    // Set while the main window is minimised for a screen it paused (restore resumes it).
    bool _auto_paused = false;

    void set_player(MpvWidget* widget);
    void set_active(bool active);
    // Fullscreen tiles lose their inset (and with it the border).
    void set_fullscreen(bool fullscreen);
    // The channel picture shown on the card while connecting or playing sound only.
    void set_logo(const QPixmap& logo);
    // A line shown on the card until the screen's state next changes (e.g. a reload).
    void set_note(const QString& note);
    // The name the header gives to what this screen plays, as the channel choice wrote it.
    void set_title(const QString& title) { _title = title; }
    const QString& title() const { return _title; }

    // The red "REC" mark with the running time, in the tile's top right corner while the
    // screen records; null until the first recording.
    QWidget* recording_badge() const { return _rec_badge; }

    // Where the card is painted, in tile coordinates; empty while the picture shows.
    QRect card_rect() const;
    static QColor background_colour();
    static QColor border_colour();
    static constexpr int kBorderWidth = 2;

Q_SIGNALS:
    void clicked(int index);
    void double_clicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _show_recording();
    void _place_badge();
    void _on_status_changed();
    void _paint_card(QPainter& painter, const QRect& card);
    void _draw_card_face(QPainter& painter, const QRect& card, const QString& title, const QString& line,
                         const QColor& line_colour, bool show_logo);
    bool _card_visible() const;
    // Shows the Retry button on the card of an unavailable channel, hides it otherwise.
    void _place_retry();

    QVBoxLayout* _layout = nullptr;
    QPushButton* _retry = nullptr;
    QPixmap _logo;
    QString _note;
    // The card's face as last drawn, with what it was drawn from: a tile repaints its card
    // often (state changes, the progress dots, the video window's exposes) and text layout
    // is the costly part.
    QPixmap _card_face;
    QString _card_face_key;
    QString _title;
    bool _fullscreen = false;
    // Drives the progress dots while the screen connects; stopped in every other state.
    QTimer* _dots_timer = nullptr;
    int _dots_phase = 0;
    QWidget* _rec_badge = nullptr;
};
