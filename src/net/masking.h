#pragma once

// Hides Xtream Codes account credentials in text meant for the console.

#include <QString>
#include <QStringList>

namespace net {

// Returns `text` with these parts replaced by "******":
//  - every account secret made known by remember_secrets (or given here), raw or
//    percent-encoded, wherever it stands as a whole word (not inside a longer word);
//  - the whole value of every `username` and `password` query key (?username=…,
//    &password=…), up to the next "&", "#" or blank; a full stop or comma that ends a
//    sentence after the address stays;
//  - the user-name and password segments of a "/live/{user}/{password}/{stream}" path;
//  - the password of a "scheme://user:password@host" address.
// Works on whole messages as well as on single addresses. Every console line passes here.
QString mask_credentials(const QString& text);
QString mask_credentials(const QString& text, const QStringList& secrets);

// Makes account secrets (user names, passwords) known to every later masking, for the
// life of the process. Safe from any thread; empty texts, texts under four characters and
// file names ("tv.m3u") are ignored: they would hide ordinary words everywhere.
void remember_secrets(const QStringList& secrets);

}  // namespace net
