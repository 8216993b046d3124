/*
 * Decides where settings, caches, data, recordings and snapshots live, and builds paths inside
 * those folders. probe_folder_inputs gathers facts from the file system and the environment,
 * choose_folders turns them into a Folders value, and the result is kept in g_folders for later
 * calls. init_folders makes the choice at start-up and creates the configuration and cache
 * folders; without it, folders() chooses on first use but creates nothing. g_mutex guards the two
 * cached values and is not recursive, so code holding it must not call program_dir() or folders().
 */
#include "app/paths.h"

#include "app/console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <unistd.h>

#include <climits>
#include <optional>

namespace app {
namespace {

const QString kAppFolder = QStringLiteral("v9x-iptv-player");

QMutex g_mutex;
QString g_dir;
std::optional<Folders> g_folders;

// Falls back to the working directory when the link cannot be read.
QString executable_dir()
{
    char buf[PATH_MAX];
    // readlink does not write a terminating zero, so the returned length n is what bounds the text
    // below.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return QDir::currentPath();
    return QFileInfo(QString::fromLocal8Bit(buf, int(n))).absolutePath();
}

// The caller must hold g_mutex. An empty g_dir means not resolved yet, so a folder set by
// set_program_dir is kept.
QString program_dir_locked()
{
    if (g_dir.isEmpty())
        g_dir = executable_dir();
    return g_dir;
}

Folders portable_folders(const QString& dir)
{
    Folders f;
    f.portable = true;
    f.config = f.cache = f.data = f.resources = dir;
    f.recordings = QDir(dir).filePath(QStringLiteral("recordings"));
    f.snapshots = QDir(dir).filePath(QStringLiteral("snapshots"));
    return f;
}

// An XDG base folder: the variable when it holds an absolute path, else the usual default.
QString base_folder(const QString& value, const QString& home, const QString& fallback)
{
    // The XDG specification has relative paths ignored, so a value such as "conf" gives the
    // fallback below the home folder.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir(home).filePath(fallback));
}

// For "/usr/bin" this gives "/usr/share/v9x-iptv-player", with the ".." resolved textually by
// cleanPath.
QString share_dir_of(const QString& exe_dir)
{
    return QDir::cleanPath(QDir(exe_dir).filePath(QStringLiteral("../share/") + kAppFolder));
}

// One entry of user-dirs.dirs (XDG_VIDEOS_DIR="$HOME/Videos"); empty when absent or when
// it names the home folder itself, which is how a disabled entry is written.
QString user_dirs_entry(const QString& file, const QString& key, const QString& home)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // A line starting with "#" cannot match, as the key must come first after optional spaces;
    // comments are skipped that way.
    static const QRegularExpression line_re(QStringLiteral(R"re(^\s*(\w+)\s*=\s*"(.*)"\s*$)re"));
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine());
        const QRegularExpressionMatch m = line_re.match(line);
        if (!m.hasMatch() || m.captured(1) != key)
            continue;
        QString value = m.captured(2);
        // "$HOME/Videos" loses its first five characters and becomes the home folder plus
        // "/Videos". No other variable is expanded.
        if (value.startsWith(QLatin1String("$HOME")))
            value = home + value.mid(5);
        value = QDir::cleanPath(value);
        // Cleaning both sides lets "$HOME/" compare equal to the home folder. The first line with
        // the key settles the result, even when its value is rejected.
        if (!QDir::isAbsolutePath(value) || value == QDir::cleanPath(home))
            return {};
        return value;
    }
    return {};
}

}  // namespace

Folders choose_folders(const FolderInputs& in)
{
    // A writable folder alone is enough unless the layout is an installed one; there the copy must
    // also have its portable files. A folder that cannot be written is never portable, whatever
    // files lie in it.
    if (in.exe_dir_writable && (!in.installed_layout || in.portable_files))
        return portable_folders(in.exe_dir);

    Folders f;
    f.portable = false;
    f.config = QDir(base_folder(in.xdg_config_home, in.home, QStringLiteral(".config"))).filePath(kAppFolder);
    f.cache = QDir(base_folder(in.xdg_cache_home, in.home, QStringLiteral(".cache"))).filePath(kAppFolder);
    f.data = QDir(base_folder(in.xdg_data_home, in.home, QStringLiteral(".local/share"))).filePath(kAppFolder);
    // The folder the README names even when it is not there yet: the first recording
    // creates it, as file managers and desktops expect.
    auto media_base = [&](const QString& xdg, const QString& home_name) {
        if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
            return QDir::cleanPath(xdg);
        return QDir(in.home).filePath(home_name);
    };
    f.recordings = QDir(media_base(in.xdg_videos_dir, QStringLiteral("Videos"))).filePath(QStringLiteral("V9X Recordings"));
    f.snapshots = QDir(media_base(in.xdg_pictures_dir, QStringLiteral("Pictures"))).filePath(QStringLiteral("V9X Snapshots"));
    // Shipped files sit in the share folder only in an installed layout. A read-only copy
    // elsewhere still finds them beside its executable.
    f.resources = in.installed_layout ? share_dir_of(in.exe_dir) : in.exe_dir;
    return f;
}

FolderInputs probe_folder_inputs(const QString& exe_dir, const QProcessEnvironment& env)
{
    FolderInputs in;
    in.exe_dir = QDir::cleanPath(exe_dir);
    in.exe_dir_writable = QFileInfo(in.exe_dir).isWritable();
    // Both signs are needed: a folder that merely happens to be called "bin" does not count
    // without the matching share folder.
    in.installed_layout = QFileInfo(in.exe_dir).fileName() == QLatin1String("bin")
                          && QFileInfo(share_dir_of(in.exe_dir)).isDir();
    in.portable_files = QFile::exists(QDir(in.exe_dir).filePath(QStringLiteral("config.json")))
                        || QFile::exists(QDir(in.exe_dir).filePath(QStringLiteral("portable")));
    in.home = env.value(QStringLiteral("HOME"));
    if (in.home.isEmpty())
        in.home = QDir::homePath();
    in.xdg_config_home = env.value(QStringLiteral("XDG_CONFIG_HOME"));
    in.xdg_cache_home = env.value(QStringLiteral("XDG_CACHE_HOME"));
    in.xdg_data_home = env.value(QStringLiteral("XDG_DATA_HOME"));
    // user-dirs.dirs lies directly in the base configuration folder, not in the program's own
    // subfolder, and follows XDG_CONFIG_HOME when that is absolute.
    const QString user_dirs =
        QDir(base_folder(in.xdg_config_home, in.home, QStringLiteral(".config"))).filePath(QStringLiteral("user-dirs.dirs"));
    // The environment wins over user-dirs.dirs. An unset variable reads as empty, which is not an
    // absolute path, so it leads to the file as well.
    auto media = [&](const QString& key) {
        const QString value = env.value(key);
        return QDir::isAbsolutePath(value) ? value : user_dirs_entry(user_dirs, key, in.home);
    };
    in.xdg_videos_dir = media(QStringLiteral("XDG_VIDEOS_DIR"));
    in.xdg_pictures_dir = media(QStringLiteral("XDG_PICTURES_DIR"));
    return in;
}

QString program_dir()
{
    QMutexLocker lock(&g_mutex);
    return program_dir_locked();
}

// Always chooses anew and replaces a cached choice, including one made by set_program_dir.
void init_folders()
{
    Folders f;
    {
        // The lock covers only the choice and its storing; creating folders and printing work on
        // the local copy f after it is released.
        QMutexLocker lock(&g_mutex);
        f = choose_folders(probe_folder_inputs(program_dir_locked(), QProcessEnvironment::systemEnvironment()));
        g_folders = f;
    }
    QDir().mkpath(f.config);
    QDir().mkpath(f.cache);
    if (f.portable) {
        console_line(QStringLiteral("[*] Portable mode: settings, caches, recordings and snapshots in %1").arg(f.config));
        return;
    }
    console_line(QStringLiteral("[*] Settings folder: %1").arg(f.config));
    console_line(QStringLiteral("[*] Cache folder: %1").arg(f.cache));
    console_line(QStringLiteral("[*] Data folder: %1").arg(f.data));
    console_line(QStringLiteral("[*] Recordings folder: %1").arg(f.recordings));
    console_line(QStringLiteral("[*] Snapshots folder: %1").arg(f.snapshots));
}

// Skips the probing, so the result is portable even in a folder that cannot be written. Call it
// after init_folders if both are used, since that one would choose again.
void set_program_dir(const QString& dir)
{
    QMutexLocker lock(&g_mutex);
    g_dir = QDir(dir).absolutePath();
    g_folders = portable_folders(g_dir);
}

// Returns a copy made under the lock, so a caller's value does not change when the choice is
// replaced. Later changes to the environment have no effect once a choice is cached.
Folders folders()
{
    QMutexLocker lock(&g_mutex);
    if (!g_folders)
        g_folders = choose_folders(probe_folder_inputs(program_dir_locked(), QProcessEnvironment::systemEnvironment()));
    return *g_folders;
}

QString program_path(const QString& name)
{
    return QDir(program_dir()).filePath(name);
}

QString config_path(const QString& name)
{
    return QDir(folders().config).filePath(name);
}

QString cache_path(const QString& name)
{
    return QDir(folders().cache).filePath(name);
}

QString resource_path(const QString& name)
{
    return QDir(folders().resources).filePath(name);
}

// A choice of only spaces counts as none, and other choices lose their surrounding spaces. The
// folder is neither created nor checked here.
QString recordings_dir(const QString& chosen)
{
    return chosen.trimmed().isEmpty() ? folders().recordings : chosen.trimmed();
}

QString snapshots_dir(const QString& chosen)
{
    return chosen.trimmed().isEmpty() ? folders().snapshots : chosen.trimmed();
}

}  // namespace app
