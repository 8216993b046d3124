#pragma once

#include <QComboBox>

// A combo box whose closed face cuts a long entry in the middle, as its open list does:
// of an address the host and the file name stay. The whole entry is its tooltip.
class MiddleElidedCombo : public QComboBox {
public:
    using QComboBox::QComboBox;

    // The current entry as the closed face shows it.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect text_rect() const;
};
