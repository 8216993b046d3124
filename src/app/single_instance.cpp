#include "app/single_instance.h"

#include "app/console.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

namespace app {
namespace {

// One request per connection: "OPEN <target>\n"; the answer is "OK\n".
const QByteArray kOpen = QByteArrayLiteral("OPEN ");
const QByteArray kOk = QByteArrayLiteral("OK\n");

}  // namespace

SingleInstance::SingleInstance(const QString& socket_path, QObject* parent)
    : QObject(parent)
    , socket_path_(socket_path)
{
}

QString SingleInstance::default_socket_path(const QString& config_folder)
{
    // Copies that keep their settings in different folders are different programs.
    const QByteArray digest =
        QCryptographicHash::hash(QDir::cleanPath(config_folder).toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    const QString name = QStringLiteral("v9x-iptv-player-%1.sock").arg(QString::fromLatin1(digest));
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir())
        runtime = QDir(QDir::tempPath()).filePath(QStringLiteral("v9x-iptv-player-%1").arg(::getuid()));
    QDir().mkpath(runtime);
    return QDir(runtime).filePath(name);
}

bool SingleInstance::hand_over(const QString& target, int timeout_ms)
{
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    socket.write(kOpen + target.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeout_ms))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(timeout_ms))
        answer += socket.readAll();
    return answer == kOk;
}

bool SingleInstance::listen()
{
    if (!server_) {
        server_ = new QLocalServer(this);
        // Only this user may hand windows over.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
    }
    if (QFileInfo::exists(socket_path_)) {
        // Nobody answers on a socket file that a killed copy left behind; a copy that
        // answers keeps its socket (it started at the same moment as this one).
        QLocalSocket probe;
        probe.connectToServer(socket_path_);
        if (probe.waitForConnected(1000)) {
            console_line(QStringLiteral("[-] Another window already listens on %1").arg(socket_path_));
            return false;
        }
        console_line(QStringLiteral("[*] Replacing a stale instance socket: %1").arg(socket_path_));
        QLocalServer::removeServer(socket_path_);
    }
    if (server_->listen(socket_path_))
        return true;
    console_line(QStringLiteral("[-] Could not listen on %1: %2").arg(socket_path_, server_->errorString()));
    return false;
}

void SingleInstance::on_new_connection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine().chopped(1);
            if (!line.startsWith(kOpen)) {
                socket->disconnectFromServer();
                return;
            }
            socket->write(kOk);
            socket->flush();
            Q_EMIT activation_requested(QString::fromUtf8(line.mid(kOpen.size())));
        });
    }
}

}  // namespace app
