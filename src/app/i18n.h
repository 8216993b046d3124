#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace i18n {

// Code of the interface language ("vi", "en", "cn"; anything else falls back to "vi").
extern QString CURRENT_LANG;

// TRANSLATIONS: language code -> (key -> text). Built once; every language has the same keys.
using MessageTable = QHash<QString, QHash<QString, QString>>;
const MessageTable& TRANSLATIONS();

// Message lookup: the text of `key` in the current language; a missing key gives
// `def` when it is not empty, else the key itself.
QString _t(const QString& key, const QString& def = QString());

// Text of `key` in the given language table (used where all three languages are compared).
QString text_in(const QString& lang, const QString& key);

// The locale of the interface language, for numbers written as its speakers write them.
QLocale interface_locale();

// Reads the language from the configuration into CURRENT_LANG ("vi" on any failure). Without
// a language in the configuration (the first start) the system's language is taken when
// it is one of the three (language_for_locale), else "vi".
void load_app_language();
QString language_for_locale(const QLocale& locale);

// Fills the "{}" placeholders of `text` from left to right.
QString fill_list(QString text, const QStringList& args);

inline QString arg_text(const QString& s) { return s; }
inline QString arg_text(const char* s) { return QString::fromUtf8(s); }
inline QString arg_text(int v) { return QString::number(v); }
inline QString arg_text(long long v) { return QString::number(v); }

template <typename... Args>
QString fill(const QString& text, const Args&... args)
{
    QStringList list;
    (list.append(arg_text(args)), ...);
    return fill_list(text, list);
}

// The header's title of a screen: "[Screen {number}] - {name}" in the interface language.
QString screen_title(int number, const QString& name);

}  // namespace i18n
