#pragma once

#include "playlists/channel_record.h"

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Chooses by hand the guide channel a playlist channel is shown with: a searchable list of
// the guide's channels (id, display names and the programme on air), "No guide", or back to
// automatic matching. The choice is stored when the dialog closes with it.
class GuideChannelDialog : public QDialog {
    Q_OBJECT

public:
    explicit GuideChannelDialog(const ChannelRecord& channel, QWidget* parent = nullptr);

    // Shows only the guide channels whose id, display names or programme contain `text`
    // (folded like names: case, diacritics and punctuation do not count).
    void apply_filter(const QString& text);
    // Stores the highlighted guide channel, "No guide" or automatic matching, and closes.
    void choose_selected();
    void choose_no_guide();
    void choose_automatic();

    QLabel* lbl_current = nullptr;
    QLineEdit* search = nullptr;
    QListWidget* list = nullptr;
    QPushButton* btn_no_guide = nullptr;
    QPushButton* btn_automatic = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_choose = nullptr;

private:
    void _store(const std::optional<QString>& guide_id);

    ChannelRecord _channel;
    QList<QString> _haystacks;  // folded search text per list row
};
