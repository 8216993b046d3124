#pragma once

#include <QDialog>
#include <QMap>
#include <QList>
#include <QSize>

#include <memory>

class QLineEdit;

// One of the six small forms of the playlist manager (three for adding, three for editing):
// label-and-field pairs over an OK / Cancel box. The manager decides how the form is run,
// so the forms can be filled and answered without a modal loop.
class PlaylistFormDialog : public QDialog {
    Q_OBJECT

public:
    enum class Field { Name, Address, Epg, Username, Password };

    struct FieldSpec {
        Field field;
        QString label_key;  // message key of the label
        QString value;
        QString placeholder;
        bool read_only = false;
    };

    PlaylistFormDialog(const QString& title, QSize size, int spacing, const QList<FieldSpec>& fields,
                       QWidget* parent);

    static std::unique_ptr<PlaylistFormDialog> add_local(QWidget* parent, const QString& path);
    static std::unique_ptr<PlaylistFormDialog> add_url(QWidget* parent);
    static std::unique_ptr<PlaylistFormDialog> add_xtream(QWidget* parent);
    static std::unique_ptr<PlaylistFormDialog> edit_xtream(QWidget* parent, const QString& name,
                                                           const QString& host, const QString& username,
                                                           const QString& password);
    static std::unique_ptr<PlaylistFormDialog> edit_url(QWidget* parent, const QString& name,
                                                        const QString& url, const QString& epg_url);
    static std::unique_ptr<PlaylistFormDialog> edit_local(QWidget* parent, const QString& name,
                                                          const QString& path, const QString& epg_url);

    // The entry of a field, or null when the form has no such field.
    QLineEdit* field(Field f) const { return fields_.value(f, nullptr); }
    // The field's value trimmed at both ends; empty when the form has no such field.
    QString text(Field f) const;
    void set_text(Field f, const QString& value);

private:
    QMap<Field, QLineEdit*> fields_;
};
