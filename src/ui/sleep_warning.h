#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

// The last minute of the sleep timer: a banner at the top of the window that counts down
// and offers to keep watching. It has a native window of its own, painted opaque, so it
// shows over the video and in fullscreen, where the header with the countdown is hidden.
class SleepWarning : public QFrame {
    Q_OBJECT

public:
    explicit SleepWarning(QWidget* window);
    // Shows the banner with the seconds left (placed at the top centre of the window).
    void show_remaining(int seconds);
    void retranslate();
    QPushButton* keep_button() const { return _keep; }

Q_SIGNALS:
    void keep_watching();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();

    QLabel* _text = nullptr;
    QPushButton* _keep = nullptr;
    int _seconds = 0;
};
