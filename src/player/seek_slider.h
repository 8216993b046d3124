#pragma once

#include <QSlider>

#include <functional>

// The position bar: a click anywhere on it moves there and seeks there (a plain slider
// only steps a page towards the click), and the pointer over it shows the time it points at.
class SeekSlider : public QSlider {
    Q_OBJECT

public:
    explicit SeekSlider(QWidget* parent = nullptr);

    // The text for a slider value under the pointer; empty shows nothing (live streams).
    std::function<QString(int)> hover_text;
    // The slider value at x (widget coordinates).
    int value_at(int x) const;
    // What the pointer was last shown, for tests.
    const QString& last_hover_text() const { return _hover; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString _hover;
};
