/*
 * Builds a text entry with a button that opens a folder dialog, and reports the folder as a
 * cleaned path. The entry's text is the only state of the choice: the dialog writes into it and
 * the getter reads it back. The cleaned default path serves as the dialog's start, the comparison
 * value and the source of the placeholder.
 */
#include "ui/folder_picker.h"

#include "app/i18n.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

FolderPicker::FolderPicker(const QString& chosen, const QString& default_folder, QWidget* parent)
    : QWidget(parent)
    , default_folder_(QDir::cleanPath(default_folder))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    edit = new QLineEdit(chosen, this);
    edit->installEventFilter(this);
    _show_default_folder();
    edit->setToolTip(chosen.isEmpty() ? default_folder_ : chosen);
    edit->setClearButtonEnabled(true);
    button = new QPushButton(i18n::_t(QStringLiteral("choose_folder")), this);
    button->setObjectName(QStringLiteral("BtnChooseFolder"));
    button->setCursor(Qt::PointingHandCursor);
    row->addWidget(edit, 1);
    row->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this] {
        const QString start = edit->text().trimmed().isEmpty() ? default_folder_ : edit->text().trimmed();
        const QString folder = QFileDialog::getExistingDirectory(this, QString(), start);
        // A cancelled dialog returns an empty string, which must not wipe the entry.
        if (!folder.isEmpty())
            edit->setText(QDir::cleanPath(folder));
    });
}

QString FolderPicker::chosen() const
{
    const QString text = edit->text().trimmed();
    // Both sides are cleaned, so "/tv/rec/" typed for the default "/tv/rec" still counts as the
    // default.
    if (text.isEmpty() || QDir::cleanPath(text) == default_folder_)
        return {};
    return QDir::cleanPath(text);
}

bool FolderPicker::eventFilter(QObject* watched, QEvent* event)
{
    // The shortened text depends on the entry's width and font, so either change calls for a new
    // one. The event itself still goes on to the entry.
    if (watched == edit && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        _show_default_folder();
    return QWidget::eventFilter(watched, event);
}

void FolderPicker::_show_default_folder()
{
    // The entry would cut a long path at its end, which names the folder itself: the middle
    // goes instead. The entry keeps a few pixels of its text area as side margins.
    QStyleOptionFrame option;
    option.initFrom(edit);
    const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - 6;
    // A very narrow entry can make the room negative, hence the floor of 0.
    const QString fitted = edit->fontMetrics().elidedText(default_folder_, Qt::ElideMiddle, std::max(room, 0));
    if (edit->placeholderText() != fitted)
        edit->setPlaceholderText(fitted);
}
