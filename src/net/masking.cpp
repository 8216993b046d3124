#include "net/masking.h"

#include <QRegularExpression>

namespace net {

namespace {

const QString kMask = QStringLiteral("******");

}  // namespace

QString mask_credentials(const QString& text)
{
    // Query values end at the next parameter, fragment, white space or quote.
    static const QRegularExpression query(
        QStringLiteral(R"(([?&](?:username|password)=)[^&#\s"'<>]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // "/live/{user}/{password}/{stream}": both segments are followed by another one.
    static const QRegularExpression live(QStringLiteral(R"((/live/)[^/?#\s"'<>]+/[^/?#\s"'<>]+(?=/))"));
    // "scheme://user:password@host"
    static const QRegularExpression userinfo(
        QStringLiteral(R"((\b[a-zA-Z][a-zA-Z0-9+.\-]*://[^/?#\s:@"'<>]*:)[^/?#\s@"'<>]+(?=@))"));

    QString out = text;
    out.replace(query, QStringLiteral("\\1") + kMask);
    out.replace(live, QStringLiteral("\\1") + kMask + u'/' + kMask);
    out.replace(userinfo, QStringLiteral("\\1") + kMask);
    return out;
}

QString mask_credentials(const QString& text, const QStringList& secrets)
{
    QString out = mask_credentials(text);
    for (const QString& secret : secrets) {
        if (secret.isEmpty() || secret == kMask)
            continue;
        // Whole path segments only, so a short secret cannot garble the rest of a message.
        const QRegularExpression segment(QStringLiteral("(?<=/)") + QRegularExpression::escape(secret)
                                         + QStringLiteral(R"((?=[/?#\s"'<>]|$))"));
        out.replace(segment, kMask);
    }
    return out;
}

}  // namespace net
