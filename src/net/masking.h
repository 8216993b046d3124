#pragma once

// Hides Xtream Codes account credentials in text meant for the console.

#include <QString>
#include <QStringList>

namespace net {

// Returns `text` with these parts replaced by "******":
//  - the value of every `username` and `password` query key (?username=…, &password=…);
//  - the user-name and password segments of a "/live/{user}/{password}/{stream}" path;
//  - the password of a "scheme://user:password@host" address.
// Works on whole messages as well as on single addresses.
QString mask_credentials(const QString& text);

// Same, and additionally every whole path segment equal to one of the given secrets (for
// credentials known to the caller that sit elsewhere, e.g. "http://host/{user}/{password}").
// Empty entries are ignored.
QString mask_credentials(const QString& text, const QStringList& secrets);

}  // namespace net
