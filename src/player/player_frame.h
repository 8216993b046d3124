#pragma once

#include <QFrame>
#include <QPoint>

#include <optional>

class MpvWidget;
class QVBoxLayout;

// The frame that hosts one player screen in the grid: carries the active mark, turns
// clicks into selection, and can be dragged while it floats as a picture-in-picture window.
class PlayerFrame : public QFrame {
    Q_OBJECT
public:
    explicit PlayerFrame(int index, QWidget* parent = nullptr);

    int index;
    bool is_active = false;
    bool is_pip = false;
    QVBoxLayout* layout = nullptr;
    MpvWidget* mpv_widget = nullptr;
    std::optional<QPoint> _drag_position;
    // Set while the main window is minimised for a screen it paused (restore resumes it).
    bool _auto_paused = false;

    void set_player(MpvWidget* widget);
    void set_active(bool active);

Q_SIGNALS:
    void clicked(int index);
    void double_clicked(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
