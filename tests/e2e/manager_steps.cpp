#include "manager_steps.h"

#include <QJsonArray>
#include <QJsonObject>

namespace e2e {

QString add_xtream_account(PlayerProcess& run, const QString& dir, const QString& name, const QString& host,
                           const QString& user, const QString& password, const QString& shot_prefix)
{
    const auto playlists = [&] { return read_config(dir).object().value(QStringLiteral("playlists")).toArray(); };
    const qsizetype rows_before = playlists().size();

    // On a busy machine the first click can land while the window is still settling its
    // layout; the dialog is modal, so clicking again once it is open cannot open a second.
    quint64 manager = 0;
    for (int attempt = 0; attempt < 3 && !manager; ++attempt) {
        const QRect win = run.geometry();
        click(win.topLeft() + QPoint(kOpenButtonX, win.height() - kOpenButtonFromBottom));
        manager = wait_for_window(kManagerTitle, 15000);
    }
    if (!manager) {
        // What the clicks met, for a failure on a machine out of reach.
        const QRect win = run.geometry();
        return QStringLiteral("the playlist manager did not open (window %1 at %2,%3 %4x%5, program %6)")
            .arg(run.window())
            .arg(win.x())
            .arg(win.y())
            .arg(win.width())
            .arg(win.height())
            .arg(run.running() ? QStringLiteral("running") : QStringLiteral("ended"));
    }
    focus(manager);
    keep_shot(grab(window_geometry(manager)), shot_prefix + QStringLiteral("manager"));
    // Search field -> list -> "add file" -> "add URL" -> "add Xtream".
    keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
          QStringLiteral("space")});
    const quint64 form = wait_for_window(kXtreamFormTitle);
    if (!form)
        return QStringLiteral("the Xtream form did not open");
    focus(form);
    type_text(name);
    keys({QStringLiteral("Tab")});
    type_text(host);
    keys({QStringLiteral("Tab")});
    type_text(user);
    keys({QStringLiteral("Tab")});
    type_text(password);
    keep_shot(grab(window_geometry(form)), shot_prefix + QStringLiteral("form"));
    keys({QStringLiteral("Return")});
    if (!wait_window_gone(form))
        return QStringLiteral("the Xtream form did not close");
    if (!wait_until([&] { return playlists().size() == rows_before + 1; }, 30000))
        return QStringLiteral("the account was not stored");

    // Back to the list (the new row is the last one), OK.
    focus(manager);
    keys({QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("End")});
    keep_shot(grab(window_geometry(manager)), shot_prefix + QStringLiteral("manager-selected"));
    keys({QStringLiteral("Return")});
    if (!wait_window_gone(manager))
        return QStringLiteral("the playlist manager did not close");
    const QString added = playlists().last().toObject().value(QStringLiteral("url")).toString();
    const QString active = read_config(dir).object().value(QStringLiteral("active_playlist_url")).toString();
    if (added.isEmpty() || active != added)
        return QStringLiteral("the account is not the active playlist: %1").arg(active);
    return QString();
}

}  // namespace e2e
