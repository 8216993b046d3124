#include "net/masking.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace net {

namespace {

const QString kMask = QStringLiteral("******");

// The forms a secret takes in text: as typed, percent-encoded (either hex case) and, in a
// query, with "+" for blanks.
QStringList forms_of(const QString& secret)
{
    static const QRegularExpression escape(QStringLiteral("%[0-9A-F]{2}"));
    QStringList forms{secret};
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    QString lower_hex = encoded;
    for (auto it = escape.globalMatch(encoded); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        lower_hex.replace(m.capturedStart(), m.capturedLength(), m.captured().toLower());
    }
    forms << encoded << lower_hex << QString::fromLatin1(QUrl::toPercentEncoding(secret, " ")).replace(u' ', u'+');
    forms.removeDuplicates();
    return forms;
}

// One pattern for all forms of the given secrets, longest first. A form is matched as a
// whole word: an end that is a letter or digit must not continue a longer word, so a
// short secret ("a") leaves "Loaded" alone but not "/a/".
std::shared_ptr<const QRegularExpression> pattern_for(const QSet<QString>& secrets)
{
    QStringList forms;
    for (const QString& secret : secrets)
        forms << forms_of(secret);
    forms.removeDuplicates();
    if (forms.isEmpty())
        return {};
    std::sort(forms.begin(), forms.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList alternatives;
    for (const QString& form : std::as_const(forms)) {
        const auto word = [](QChar c) { return c.isLetterOrNumber(); };
        alternatives << (word(form.front()) ? QStringLiteral("(?<![\\p{L}\\p{N}])") : QString())
                            + QRegularExpression::escape(form)
                            + (word(form.back()) ? QStringLiteral("(?![\\p{L}\\p{N}])") : QString());
    }
    return std::make_shared<const QRegularExpression>(QStringLiteral("(?:") + alternatives.join(u'|') + u')',
                                                      QRegularExpression::UseUnicodePropertiesOption);
}

bool usable(const QString& secret) { return !secret.isEmpty() && secret != kMask; }

// Remembered secrets are masked in every later line, wherever they stand: a value that is
// very short or names a file ("tv.m3u" of an address taken for an account) would hide
// ordinary words and file names everywhere.
constexpr qsizetype kMinRememberedLength = 4;

bool looks_like_file(const QString& value)
{
    static const QRegularExpression file(
        QStringLiteral(R"(^[^/]*\.(m3u8?|txt|xml|gz|json|php|pls|xspf|html?|aspx?|cgi|ts|mp4|mkv|zip|csv|conf)$)"),
        QRegularExpression::CaseInsensitiveOption);
    return file.match(value).hasMatch();
}

bool rememberable(const QString& secret)
{
    return usable(secret) && secret.trimmed().size() >= kMinRememberedLength && !looks_like_file(secret.trimmed());
}

struct Registry {
    QMutex mutex;
    QSet<QString> secrets;
    std::shared_ptr<const QRegularExpression> pattern;  // rebuilt when a secret is added
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::shared_ptr<const QRegularExpression> known_pattern()
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.pattern;
}

}  // namespace

void remember_secrets(const QStringList& secrets)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    bool added = false;
    for (const QString& secret : secrets) {
        if (rememberable(secret) && !r.secrets.contains(secret)) {
            r.secrets.insert(secret);
            added = true;
        }
    }
    if (added)
        r.pattern = pattern_for(r.secrets);
}

QString mask_credentials(const QString& text, const QStringList& secrets)
{
    // A query value runs to the next parameter, fragment or blank, whatever it holds
    // (quotes and angle brackets included); sentence punctuation right before a blank or
    // the end is the message's, not the value's.
    static const QRegularExpression query(
        QStringLiteral(R"(([?&](?:username|password)=)[^&#\s]+?(?=[.,;:]*(?:[&#\s]|$)))"),
        QRegularExpression::CaseInsensitiveOption);
    // "/live/{user}/{password}/{stream}" and the archive's "/timeshift/{user}/{password}/...":
    // both segments are followed by another one.
    static const QRegularExpression live(QStringLiteral(R"((/live/|/timeshift/)[^/?#\s]+/[^/?#\s]+(?=/))"));
    // "scheme://user:password@host"
    static const QRegularExpression userinfo(
        QStringLiteral(R"((\b[a-zA-Z][a-zA-Z0-9+.\-]*://[^/?#\s:@]*:)[^/?#\s@]+(?=@))"));

    QString out = text;
    // Known secrets first: they are found whatever surrounds them.
    if (const auto known = known_pattern())
        out.replace(*known, kMask);
    QSet<QString> extra;
    for (const QString& secret : secrets) {
        if (usable(secret))
            extra.insert(secret);
    }
    if (const auto given = pattern_for(extra))
        out.replace(*given, kMask);
    out.replace(query, QStringLiteral("\\1") + kMask);
    out.replace(live, QStringLiteral("\\1") + kMask + u'/' + kMask);
    out.replace(userinfo, QStringLiteral("\\1") + kMask);
    return out;
}

QString mask_credentials(const QString& text) { return mask_credentials(text, {}); }

}  // namespace net
