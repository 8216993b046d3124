#pragma once

#include <QPixmap>
#include <QWidget>

class QFrame;

// Dimmed full-window overlay with a card that lists the keyboard shortcuts. Its texts are
// fixed when it is built; the window builds a new one on every change of language.
class ShortcutsHUD : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutsHUD(QWidget* parent);

    void show_hud();

    QFrame* card = nullptr;

Q_SIGNALS:
    // The overlay went away: what it covered shows again.
    void hidden();

private:
    QPixmap _backdrop;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
