#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace app {

// One window per user and set of folders: the first start listens on a local socket in
// the runtime folder, a later start hands its playlist argument over and exits.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `socket_path` is the full path of the socket file (see default_socket_path).
    explicit SingleInstance(const QString& socket_path, QObject* parent = nullptr);

    // The socket of the running copy that uses `config_folder`: in $XDG_RUNTIME_DIR, else
    // in the temporary folder under the user's id. Empty (after a console line) when that
    // folder is not this user's alone: the program then runs without a single window.
    static QString default_socket_path(const QString& config_folder);

    // Makes `path` (mode 0700) unless it exists; empty when it is a folder of this user that
    // nobody else may enter, else why not.
    static QString private_folder_problem(const QString& path);

    // The user id of the program at the other end of a local socket, or -1.
    static qint64 peer_uid(qintptr descriptor);

    // A request is one short line; a few clients at once, each for a few seconds.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;
    static constexpr int kMaxClients = 16;
    static constexpr int kClientTimeoutMs = 5000;

    // Asks a running copy to come to the front and open `target` (empty: only come to the
    // front). True when a running copy of this same user confirmed it.
    bool hand_over(const QString& target, int timeout_ms = 5000);

    // Starts listening. A socket file left by a killed copy (nobody answers on it) is
    // replaced. False when the socket cannot be created; the program then runs alone.
    bool listen();

    QString socket_path() const { return socket_path_; }

Q_SIGNALS:
    // A later start asked for the window; `target` is its playlist argument or empty.
    void activation_requested(const QString& target);

private:
    void on_new_connection();

    QString socket_path_;
    QLocalServer* server_ = nullptr;
    int clients_ = 0;
};

}  // namespace app
