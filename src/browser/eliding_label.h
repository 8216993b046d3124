#pragma once

#include <QLabel>

// A one-line label that paints as much of its text as fits and ends it with "…" when the
// text is wider than the label, at whatever width the layout gives it. text() stays the
// whole text. It asks for no more width than the ellipsis, so a long text never pushes
// its neighbours out of a row.
class ElidingLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

    // The text as painted at the label's present width.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect _text_rect() const;

    // The last elision: rows repaint far more often than their text or width change.
    mutable QString _elided_from;
    mutable QFont _elided_font;
    mutable int _elided_width = -1;
    mutable QString _elided;
    mutable QFont _ellipsis_font;
    mutable int _ellipsis_width = -1;
};
