#pragma once

// Steps through the playlist manager that several journeys take.

#include "e2e_support.h"

namespace e2e {

// Titles of the playlist manager and of its Xtream form in the default language.
inline const QString kManagerTitle = QStringLiteral("Quản Lý Playlist");
inline const QString kXtreamFormTitle = QStringLiteral("Thêm Xtream Codes API");

// Opens the playlist manager from the sidebar, adds an Xtream Codes account through its
// form (typed as a user would) and makes it the active playlist with the keyboard.
// `dir` is the program folder. Empty on success, else what went wrong. Pictures of the
// dialogs are kept under `shot_prefix` when V9X_E2E_SHOTS is set.
QString add_xtream_account(PlayerProcess& run, const QString& dir, const QString& name, const QString& host,
                           const QString& user, const QString& password, const QString& shot_prefix);

}  // namespace e2e
