#pragma once

#include <QFrame>
#include <QList>

class QMenu;
class QPushButton;

// The control bar that floats over the player area. It is a native window above libmpv's
// native windows, and on X11 without a compositor such a window shows only what it paints:
// the bar paints an opaque background and its rounded corners are cut out of the window
// itself, so no pixel of it is see-through. When the bar is too narrow for all controls,
// the least important ones move into an overflow menu instead of overlapping.
class ControlBar : public QFrame {
    Q_OBJECT
public:
    explicit ControlBar(QWidget* parent = nullptr);

    // Groups of controls that may leave the bar, the first group to leave first.
    void set_collapsible(const QList<QList<QWidget*>>& groups);
    QPushButton* overflow_button() const { return _overflow; }
    QMenu* overflow_menu() const { return _menu; }
    // True when the control has moved into the overflow menu.
    bool is_collapsed(const QWidget* control) const;
    // Radius of the rounded corners; 0 gives a square bar.
    void set_corner_radius(int radius);
    int corner_radius() const { return _radius; }
    // Moves controls in or out of the overflow menu for the current width.
    void refit();

    static QColor background_colour();

Q_SIGNALS:
    // The menu is about to open: fill it with the controls that are collapsed.
    void overflow_requested(QMenu* menu);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _update_mask();

    QList<QList<QWidget*>> _groups;
    int _collapsed_groups = 0;
    int _radius = 16;
    QPushButton* _overflow = nullptr;
    QMenu* _menu = nullptr;
};
