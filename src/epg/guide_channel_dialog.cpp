/*
 * Builds a modal-style picker that ties one playlist channel to a guide channel and stores the
 * answer. The constructor reads the current match and the guide's channel list, and fills two
 * parallel collections: the visible rows and the folded search texts in _haystacks, joined by row
 * number. Typing in the search field runs apply_filter, which hides rows but never removes or
 * reorders them, so the numbering holds. The three choose methods all end in _store, which saves
 * the choice, starts a new matching run and closes the dialog. Cancelling goes straight to reject
 * and stores nothing.
 */
#include "epg/guide_channel_dialog.h"

#include "app/console.h"
#include "app/i18n.h"
#include "browser/eliding_label.h"
#include "epg/epg_manager.h"
#include "epg/epg_snapshot.h"
#include "epg/guide_match.h"
#include "epg/guide_settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using i18n::_t;

namespace {

// Item data under this role is the full guide id. The row's text cannot stand in for it, because
// that text may be cut and also holds names and the programme.
constexpr int kIdRole = Qt::UserRole + 1;

QString reason_text(epg_manager::GuideReason reason)
{
    switch (reason) {
    case epg_manager::GuideReason::chosen: return _t(QStringLiteral("guide_reason_chosen"));
    case epg_manager::GuideReason::tvg_id: return _t(QStringLiteral("guide_reason_tvg_id"));
    case epg_manager::GuideReason::name: return _t(QStringLiteral("guide_reason_name"));
    case epg_manager::GuideReason::similar_name: return _t(QStringLiteral("guide_reason_similar"));
    case epg_manager::GuideReason::none: break;
    }
    return QString();
}

// The guide channel shown now and why, so that a doubtful match stands out.
QString current_text(const ChannelRecord& channel, epg_manager::GuideReason* reason)
{
    *reason = epg_manager::matched_guide_reason(channel.tvg_id, channel.name);
    // A stored "No guide" is tested before the match itself, so that a deliberate choice reads
    // differently from a channel for which nothing was found.
    if (const auto choice = epg_manager::guide_choice(channel.tvg_id, channel.name); choice && choice->no_guide())
        return _t(QStringLiteral("guide_current_none"));
    const QString id = epg_manager::matched_guide_id(channel.tvg_id, channel.name);
    if (id.isEmpty() || *reason == epg_manager::GuideReason::none)
        return _t(QStringLiteral("guide_current_unmatched"));
    return i18n::fill(_t(QStringLiteral("guide_current_reason")), id, reason_text(*reason));
}

// A list row is laid out whole at every paint: a text far longer than any row can show is
// cut first.
QString shortened(const QString& text)
{
    // A text of 200 characters passes unchanged, while one of 500 becomes its first 200 and an
    // ellipsis, 201 in all.
    constexpr qsizetype kLongest = 200;
    return text.size() <= kLongest ? text : text.left(kLongest) + QChar(0x2026);
}

}  // namespace

// The order matters in two places: current_text has to fill in reason before the "doubtful"
// property is set from it, and that property has to be set before the style sheet is applied,
// whose selector for a similar-name match reads it.
GuideChannelDialog::GuideChannelDialog(const ChannelRecord& channel, QWidget* parent)
    : QDialog(parent), _channel(channel)
{
    setObjectName(QStringLiteral("GuideChannelDialog"));
    setWindowTitle(_t(QStringLiteral("guide_choose_title")));
    resize(560, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    // Names and ids come from the playlist and the guide: a long one is elided rather than
    // widening the dialog past the screen.
    auto* title = new ElidingLabel(this);
    title->setText(shortened(channel.name));
    title->setObjectName(QStringLiteral("GuideDialogTitle"));
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    epg_manager::GuideReason reason = epg_manager::GuideReason::none;
    lbl_current = new ElidingLabel(this);
    lbl_current->setText(shortened(current_text(channel, &reason)));
    lbl_current->setObjectName(QStringLiteral("GuideDialogCurrent"));
    lbl_current->setProperty("doubtful", reason == epg_manager::GuideReason::similar_name);
    lbl_current->setTextFormat(Qt::PlainText);
    layout->addWidget(lbl_current);

    search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("SearchBar"));
    search->setPlaceholderText(_t(QStringLiteral("guide_search_placeholder")));
    search->setClearButtonEnabled(true);
    layout->addWidget(search);

    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("GuideChannelList"));
    // The view measures one row and uses that height for the rest. This holds because the guide
    // rows all have two lines: names with id, then the programme on air or the text for none.
    list->setUniformItemSizes(true);
    list->setTextElideMode(Qt::ElideRight);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QString selected = epg_manager::matched_guide_id(channel.tvg_id, channel.name);
    for (const epg_manager::GuideChannelInfo& info : epg_manager::guide_channel_list()) {
        const QString names = info.display_names.join(QStringLiteral(" · "));
        const QString id = shortened(info.id);
        // With names "News One" and "News 1" and the id "news1" the first line reads "News One ·
        // News 1  (news1)". Without display names the id stands alone, without brackets.
        QString text = names.isEmpty() ? id : shortened(names) + QStringLiteral("  (") + id + u')';
        text += u'\n' + (info.on_air.isEmpty() ? _t(QStringLiteral("guide_nothing_on_air")) : QStringLiteral("▶ ") + info.on_air);
        auto* item = new QListWidgetItem(text, list);
        item->setData(kIdRole, info.id);
        // One entry is added per row, in row order, as apply_filter relies on equal positions. It
        // is built from the uncut id and names, so a search also finds words that the shortened
        // row does not show.
        _haystacks.append(epg_manager::fold_text(info.id + u' ' + names + u' ' + info.on_air));
        if (info.id == selected)
            list->setCurrentItem(item);
    }
    if (list->count() == 0) {
        // This row stands in for an empty guide. It has no flags, so it cannot be selected, no id,
        // so choose_selected would refuse it, and no entry in _haystacks, so the filter leaves it
        // visible.
        auto* item = new QListWidgetItem(_t(QStringLiteral("guide_no_channels")), list);
        item->setFlags(Qt::NoItemFlags);
    }
    layout->addWidget(list, 1);
    connect(search, &QLineEdit::textChanged, this, &GuideChannelDialog::apply_filter);
    connect(list, &QListWidget::itemDoubleClicked, this, &GuideChannelDialog::choose_selected);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    btn_no_guide = new QPushButton(_t(QStringLiteral("guide_no_guide")), this);
    btn_no_guide->setObjectName(QStringLiteral("BtnCancel"));
    connect(btn_no_guide, &QPushButton::clicked, this, &GuideChannelDialog::choose_no_guide);
    btn_automatic = new QPushButton(_t(QStringLiteral("guide_automatic")), this);
    btn_automatic->setObjectName(QStringLiteral("BtnCancel"));
    connect(btn_automatic, &QPushButton::clicked, this, &GuideChannelDialog::choose_automatic);
    btn_cancel = new QPushButton(_t(QStringLiteral("cancel")), this);
    btn_cancel->setObjectName(QStringLiteral("BtnCancel"));
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    btn_choose = new QPushButton(_t(QStringLiteral("guide_choose_button")), this);
    btn_choose->setObjectName(QStringLiteral("BtnSave"));
    // As the default button it answers Enter in the search field, which stores the highlighted row
    // without a trip to the list.
    btn_choose->setDefault(true);
    connect(btn_choose, &QPushButton::clicked, this, &GuideChannelDialog::choose_selected);
    for (QPushButton* b : {btn_no_guide, btn_automatic, btn_cancel, btn_choose})
        b->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(btn_no_guide);
    buttons->addWidget(btn_automatic);
    buttons->addStretch();
    buttons->addWidget(btn_cancel);
    buttons->addWidget(btn_choose);
    layout->addLayout(buttons);

    setStyleSheet(QStringLiteral(R"QSS(
QDialog#GuideChannelDialog { background-color: #0e0e12; }
QLabel { color: #e0e0e6; font-family: "Outfit"; font-size: 12px; background: transparent; }
QLabel#GuideDialogTitle { color: #ffffff; font-size: 15px; font-weight: bold; }
QLabel#GuideDialogCurrent { color: #888896; }
QLabel#GuideDialogCurrent[doubtful="true"] { color: #ffb74d; }
QLineEdit {
    background-color: #0c0c11; border: 1px solid #24242c; border-radius: 8px;
    padding: 6px 8px; color: #ffffff; font-family: "Outfit"; font-size: 12px;
}
QLineEdit:focus { border: 1px solid #7c4dff; }
QListWidget#GuideChannelList {
    background-color: #121218; border: 1px solid #24242c; border-radius: 8px; outline: none;
    color: #e0e0e6; font-family: "Outfit"; font-size: 12px;
}
QListWidget#GuideChannelList::item { padding: 6px 8px; border-bottom: 1px solid #1c1c24; }
QListWidget#GuideChannelList::item:hover { background-color: #1e1e28; }
QListWidget#GuideChannelList::item:selected { background-color: #3a2a6e; color: #ffffff; }
QPushButton { font-family: "Outfit"; font-size: 12px; font-weight: 500; border-radius: 8px; padding: 8px 16px; }
QPushButton#BtnCancel { background: transparent; border: 1px solid #2c2c34; color: #e0e0e6; }
QPushButton#BtnCancel:hover { background-color: #1a1a20; border: 1px solid #3c3c46; color: #ffffff; }
QPushButton#BtnSave { background-color: #7c4dff; border: none; color: #ffffff; }
QPushButton#BtnSave:hover { background-color: #9e70ff; }
)QSS"));
    search->setFocus();
}

// The typed text is folded by the same function as the rows, otherwise case or accents would keep
// equal words apart. A text that folds to nothing shows all rows again.
void GuideChannelDialog::apply_filter(const QString& text)
{
    const QString needle = epg_manager::fold_text(text);
    // Hiding rows one by one would otherwise ask for a repaint at each change in a long list.
    list->setUpdatesEnabled(false);
    for (int i = 0; i < _haystacks.size(); ++i)
        list->item(i)->setHidden(!needle.isEmpty() && !_haystacks.at(i).contains(needle));
    list->setUpdatesEnabled(true);
}

void GuideChannelDialog::choose_selected()
{
    QListWidgetItem* item = list->currentItem();
    // The current row stays current when the filter hides it. Refusing a hidden one keeps Enter
    // from storing a channel that the user no longer sees.
    if (!item || item->isHidden() || item->data(kIdRole).toString().isEmpty())
        return;
    _store(item->data(kIdRole).toString());
}

// The empty id is a choice in its own right, meaning no guide, and differs from having no choice
// at all.
void GuideChannelDialog::choose_no_guide()
{
    _store(QString());
}

void GuideChannelDialog::choose_automatic()
{
    _store(std::nullopt);
}

// The argument has three meanings: nullopt removes the choice and returns to automatic matching,
// an empty string stores "No guide", and other text is the id of the chosen guide channel. Code
// that tests only for emptiness would mix up the first two.
void GuideChannelDialog::_store(const std::optional<QString>& guide_id)
{
    std::optional<epg_manager::GuideChoice> choice;
    if (guide_id)
        choice = epg_manager::GuideChoice{*guide_id};
    // The choice is filed under the tvg-id and name together, the same pair the constructor looks
    // the match up with.
    epg_manager::set_guide_choice(_channel.tvg_id, _channel.name, choice);
    if (!guide_id)
        app::console_line(QStringLiteral("[*] Guide for %1: automatic.").arg(_channel.name));
    else if (guide_id->isEmpty())
        app::console_line(QStringLiteral("[*] Guide for %1: none.").arg(_channel.name));
    else
        app::console_line(QStringLiteral("[*] Guide for %1: %2.").arg(_channel.name, *guide_id));
    // The coverage and the rows follow the new choice.
    epg_manager::detail::match_ahead();
    accept();
}
