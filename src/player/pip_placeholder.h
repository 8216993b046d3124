#pragma once

#include <QWidget>

class PlayerFrame;

// Stands in the grid cell of a screen that floats as a picture-in-picture window: a card
// that says where the picture went and how to bring it back. A click on it brings it back.
class PipPlaceholder : public QWidget {
    Q_OBJECT
public:
    PipPlaceholder(PlayerFrame* frame, QWidget* parent);

    PlayerFrame* frame() const { return _frame; }
    // Where the card is painted, in the placeholder's coordinates.
    QRect card_rect() const;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    PlayerFrame* _frame;
};
