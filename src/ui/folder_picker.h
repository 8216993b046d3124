#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QPushButton;

// A folder row of the settings: the folder in use, typed or chosen with a folder dialog.
// An empty entry means the default folder, which the entry shows greyed as its placeholder.
class FolderPicker : public QWidget {
    Q_OBJECT

public:
    FolderPicker(const QString& chosen, const QString& default_folder, QWidget* parent = nullptr);

    // The user's choice; empty when it is the default folder.
    QString chosen() const;

    QLineEdit* edit = nullptr;
    QPushButton* button = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The default folder as the entry's placeholder, shortened to the entry's width.
    void _show_default_folder();

    QString default_folder_;
};
