#include "ui/folder_picker.h"

#include "app/i18n.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

FolderPicker::FolderPicker(const QString& chosen, const QString& default_folder, QWidget* parent)
    : QWidget(parent)
    , default_folder_(QDir::cleanPath(default_folder))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    edit = new QLineEdit(chosen, this);
    edit->setPlaceholderText(default_folder_);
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
        if (!folder.isEmpty())
            edit->setText(QDir::cleanPath(folder));
    });
}

QString FolderPicker::chosen() const
{
    const QString text = edit->text().trimmed();
    if (text.isEmpty() || QDir::cleanPath(text) == default_folder_)
        return {};
    return QDir::cleanPath(text);
}
