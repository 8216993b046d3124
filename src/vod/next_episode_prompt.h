#pragma once

// The end of an episode with another one after it: a small card over the stopped screen
// that counts down to the next episode, with "Play now" and "Cancel".

#include <QFrame>

class QLabel;
class QPushButton;
class QTimer;

class NextEpisodePrompt : public QFrame {
    Q_OBJECT

public:
    explicit NextEpisodePrompt(QWidget* parent);

    // Shows the card over `host` (top right) counting down from `seconds`.
    void start(QWidget* host, const QString& next_title, int seconds = 10);
    // Hides the card and stops the count; nothing plays.
    void cancel();
    bool counting() const;
    int seconds_left() const { return left_; }
    QLabel* text_label() const { return text_; }
    QPushButton* play_now_button() const { return play_now_; }
    QPushButton* cancel_button() const { return cancel_; }
    void retranslate();

Q_SIGNALS:
    // The count reached zero or "Play now" was pressed.
    void play_next();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    void place();

    QLabel* text_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* play_now_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer* timer_ = nullptr;
    QWidget* host_ = nullptr;
    int left_ = 0;
};
