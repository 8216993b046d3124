#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

// Shown in the channel panel instead of the list when there is no playlist yet (the first
// start): a greeting and the three ways to add one. It covers its parent (the list's
// viewport) and follows its size.
class WelcomeCard : public QFrame {
    Q_OBJECT

public:
    enum class Source { File, Address, Xtream };

    explicit WelcomeCard(QWidget* parent);
    void retranslate();
    QPushButton* button(Source source) const;

Q_SIGNALS:
    void add_requested(WelcomeCard::Source source);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* _title = nullptr;
    QLabel* _text = nullptr;
    QLabel* _add = nullptr;
    QPushButton* _file = nullptr;
    QPushButton* _address = nullptr;
    QPushButton* _xtream = nullptr;
};
