#include "app/single_instance.h"

#include "app/console.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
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

QString SingleInstance::private_folder_problem(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    // lstat: a link planted in place of the folder is not followed.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("not a folder");
    if (st.st_uid != ::getuid())
        return QStringLiteral("owned by another user");
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("open to other users");
    return {};
}

qint64 SingleInstance::peer_uid(qintptr descriptor)
{
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return -1;
    return qint64(cred.uid);
}

QString SingleInstance::default_socket_path(const QString& config_folder)
{
    // Copies that keep their settings in different folders are different programs.
    const QByteArray digest =
        QCryptographicHash::hash(QDir::cleanPath(config_folder).toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    const QString name = QStringLiteral("v9x-iptv-player-%1.sock").arg(QString::fromLatin1(digest));
    // After "su" the runtime folder may still be the first user's; it is used only when
    // it is this user's own.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && private_folder_problem(runtime).isEmpty())
        return QDir(runtime).filePath(name);
    // The shared temporary folder: anyone could have made this name first and listen in it.
    const QString fallback = QDir(QDir::tempPath()).filePath(QStringLiteral("v9x-iptv-player-%1").arg(::getuid()));
    const QString problem = private_folder_problem(fallback);
    if (!problem.isEmpty()) {
        console_line(QStringLiteral("[-] Not using %1 for the single window (%2); this window runs alone")
                         .arg(fallback, problem));
        return {};
    }
    return QDir(fallback).filePath(name);
}

bool SingleInstance::hand_over(const QString& target, int timeout_ms)
{
    if (socket_path_.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    // The address may hold a password: it goes only to a copy run by this same user.
    if (peer_uid(socket.socketDescriptor()) != qint64(::getuid())) {
        console_line(QStringLiteral("[-] The program answering on %1 runs as another user; nothing handed over")
                         .arg(socket_path_));
        return false;
    }
    socket.write(kOpen + target.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeout_ms))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= kOk.size() && socket.waitForReadyRead(timeout_ms))
        answer += socket.readAll();
    return answer == kOk;
}

bool SingleInstance::listen()
{
    if (socket_path_.isEmpty())
        return false;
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
        // Another user's program (root can reach the socket) is not listened to, and a
        // crowd of idle or endless clients holds neither descriptors nor memory for long.
        if (peer_uid(socket->socketDescriptor()) != qint64(::getuid()) || clients_ >= kMaxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++clients_;
        connect(socket, &QObject::destroyed, this, [this] { --clients_; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->setReadBufferSize(kMaxMessageBytes);
        QTimer::singleShot(kClientTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() >= kMaxMessageBytes) {
                    socket->abort();
                    socket->deleteLater();
                }
                return;
            }
            const QByteArray line = socket->readLine(kMaxMessageBytes + 1).chopped(1);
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
