#include "player/mpv_api.h"

#include <mpv/client.h>

#include <QByteArray>
#include <QLibrary>
#include <QVariantList>
#include <QVariantMap>

#include <clocale>
#include <cstring>
#include <deque>
#include <vector>

namespace player {

bool MPV_AVAILABLE = false;

namespace {

// Resolved entry points; filled once by load_libmpv.
struct Api {
    decltype(&::mpv_client_api_version) client_api_version = nullptr;
    decltype(&::mpv_error_string) error_string = nullptr;
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&::mpv_set_option_string) set_option_string = nullptr;
    decltype(&::mpv_set_property) set_property = nullptr;
    decltype(&::mpv_get_property) get_property = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_observe_property) observe_property = nullptr;
    decltype(&::mpv_wait_event) wait_event = nullptr;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
    decltype(&::mpv_free_node_contents) free_node_contents = nullptr;
};

Api api;
bool load_attempted = false;
QString load_error;

template <typename Fn>
bool resolve(QLibrary& lib, const char* name, Fn* target, QString* error)
{
    *target = reinterpret_cast<Fn>(lib.resolve(name));
    if (*target == nullptr) {
        *error = QStringLiteral("Cannot resolve symbol \"%1\" in %2").arg(QString::fromLatin1(name), lib.fileName());
        return false;
    }
    return true;
}

// The library in use. Never unloaded: instances may live until the process ends, and
// QLibrary's destructor leaves the library loaded.
QLibrary& mpv_library()
{
    static QLibrary library;
    return library;
}

bool load_from(const QString& file, QString* error)
{
    QLibrary& lib = mpv_library();
    lib.setFileName(file);
    if (!lib.load()) {
        *error = lib.errorString();
        return false;
    }
    Api a;
    bool ok = resolve(lib, "mpv_client_api_version", &a.client_api_version, error)
              && resolve(lib, "mpv_error_string", &a.error_string, error)
              && resolve(lib, "mpv_create", &a.create, error)
              && resolve(lib, "mpv_initialize", &a.initialize, error)
              && resolve(lib, "mpv_terminate_destroy", &a.terminate_destroy, error)
              && resolve(lib, "mpv_set_option_string", &a.set_option_string, error)
              && resolve(lib, "mpv_set_property", &a.set_property, error)
              && resolve(lib, "mpv_get_property", &a.get_property, error)
              && resolve(lib, "mpv_command", &a.command, error)
              && resolve(lib, "mpv_observe_property", &a.observe_property, error)
              && resolve(lib, "mpv_wait_event", &a.wait_event, error)
              && resolve(lib, "mpv_set_wakeup_callback", &a.set_wakeup_callback, error)
              && resolve(lib, "mpv_free_node_contents", &a.free_node_contents, error);
    if (ok) {
        // The structures used here follow the 2.x client API; another major version
        // lays them out differently.
        const unsigned long version = a.client_api_version();
        if ((version >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
            *error = QStringLiteral("%1 has client API %2.%3, expected %4.x")
                         .arg(lib.fileName())
                         .arg(version >> 16)
                         .arg(version & 0xffff)
                         .arg(MPV_CLIENT_API_VERSION >> 16);
            ok = false;
        }
    }
    if (!ok) {
        lib.unload();
        return false;
    }
    api = a;
    return true;
}

// Owns every buffer behind an mpv_node tree built from a QVariant.
class NodeBuilder {
public:
    explicit NodeBuilder(const QVariant& value) { fill(&root_, value); }
    mpv_node* node() { return &root_; }

private:
    void fill(mpv_node* dst, const QVariant& v)
    {
        switch (v.typeId()) {
        case QMetaType::Bool:
            dst->format = MPV_FORMAT_FLAG;
            dst->u.flag = v.toBool() ? 1 : 0;
            return;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            dst->format = MPV_FORMAT_INT64;
            dst->u.int64 = v.toLongLong();
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            dst->format = MPV_FORMAT_DOUBLE;
            dst->u.double_ = v.toDouble();
            return;
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList items = v.toList();
            auto& list = lists_.emplace_back();
            auto& values = nodes_.emplace_back(items.size());
            for (qsizetype i = 0; i < items.size(); ++i)
                fill(&values[i], items[i]);
            list.num = static_cast<int>(items.size());
            list.values = values.data();
            list.keys = nullptr;
            dst->format = MPV_FORMAT_NODE_ARRAY;
            dst->u.list = &list;
            return;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = v.toMap();
            auto& list = lists_.emplace_back();
            auto& values = nodes_.emplace_back(map.size());
            auto& keys = keys_.emplace_back();
            int i = 0;
            for (auto it = map.cbegin(); it != map.cend(); ++it, ++i) {
                keys.push_back(store(it.key()));
                fill(&values[i], it.value());
            }
            list.num = i;
            list.values = values.data();
            list.keys = keys.data();
            dst->format = MPV_FORMAT_NODE_MAP;
            dst->u.list = &list;
            return;
        }
        default:
            if (!v.isValid()) {
                dst->format = MPV_FORMAT_NONE;
                return;
            }
            dst->format = MPV_FORMAT_STRING;
            dst->u.string = store(v.toString());
            return;
        }
    }

    char* store(const QString& text)
    {
        strings_.push_back(text.toUtf8());
        return strings_.back().data();
    }

    mpv_node root_{};
    std::deque<QByteArray> strings_;
    std::deque<std::vector<mpv_node>> nodes_;
    std::deque<std::vector<char*>> keys_;
    std::deque<mpv_node_list> lists_;
};

QVariant from_node(const mpv_node& node)
{
    switch (node.format) {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
        return QString::fromUtf8(node.u.string);
    case MPV_FORMAT_FLAG:
        return node.u.flag != 0;
    case MPV_FORMAT_INT64:
        return static_cast<qlonglong>(node.u.int64);
    case MPV_FORMAT_DOUBLE:
        return node.u.double_;
    case MPV_FORMAT_NODE_ARRAY: {
        QVariantList list;
        for (int i = 0; i < node.u.list->num; ++i)
            list.append(from_node(node.u.list->values[i]));
        return list;
    }
    case MPV_FORMAT_NODE_MAP: {
        QVariantMap map;
        for (int i = 0; i < node.u.list->num; ++i)
            map.insert(QString::fromUtf8(node.u.list->keys[i]), from_node(node.u.list->values[i]));
        return map;
    }
    default:
        return {};
    }
}

// Frees the contents of a node that libmpv filled in.
struct NodeHolder {
    mpv_node node{};
    ~NodeHolder()
    {
        if (node.format != MPV_FORMAT_NONE)
            api.free_node_contents(&node);
    }
};

mpv_format to_mpv(MpvFormat f)
{
    switch (f) {
    case MpvFormat::Flag: return MPV_FORMAT_FLAG;
    case MpvFormat::Int64: return MPV_FORMAT_INT64;
    case MpvFormat::Double: return MPV_FORMAT_DOUBLE;
    case MpvFormat::String: return MPV_FORMAT_STRING;
    }
    return MPV_FORMAT_NONE;
}

QVariant from_property(const mpv_event_property& p)
{
    if (p.data == nullptr)
        return {};
    switch (p.format) {
    case MPV_FORMAT_FLAG: return *static_cast<int*>(p.data) != 0;
    case MPV_FORMAT_INT64: return static_cast<qlonglong>(*static_cast<int64_t*>(p.data));
    case MPV_FORMAT_DOUBLE: return *static_cast<double*>(p.data);
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING: return QString::fromUtf8(*static_cast<char**>(p.data));
    case MPV_FORMAT_NODE: return from_node(*static_cast<mpv_node*>(p.data));
    default: return {};
    }
}

EndReason to_reason(int reason)
{
    switch (reason) {
    case MPV_END_FILE_REASON_EOF: return EndReason::Eof;
    case MPV_END_FILE_REASON_STOP: return EndReason::Stop;
    case MPV_END_FILE_REASON_QUIT: return EndReason::Quit;
    case MPV_END_FILE_REASON_ERROR: return EndReason::Error;
    case MPV_END_FILE_REASON_REDIRECT: return EndReason::Redirect;
    default: return EndReason::Other;
    }
}


}  // namespace

bool load_libmpv(QString* error)
{
    if (!load_attempted) {
        load_attempted = true;
        const QString chosen = qEnvironmentVariable("V9X_LIBMPV");
        const QStringList candidates = chosen.isEmpty()
            ? QStringList{QStringLiteral("libmpv.so.2"), QStringLiteral("libmpv.so")}
            : QStringList{chosen};
        QString first_error;
        for (const QString& file : candidates) {
            QString err;
            if (load_from(file, &err)) {
                MPV_AVAILABLE = true;
                break;
            }
            if (first_error.isEmpty())
                first_error = err;
        }
        if (!MPV_AVAILABLE)
            load_error = first_error;
    }
    if (!MPV_AVAILABLE && error != nullptr)
        *error = load_error;
    return MPV_AVAILABLE;
}

bool mpv_available() { return MPV_AVAILABLE; }

void prefer_xcb_platform()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
                         || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    // Only worth asking for when an X server (XWayland) is there to answer.
    if (wayland && qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

QString MpvResult::error() const
{
    if (ok())
        return {};
    if (api.error_string == nullptr)
        return QStringLiteral("libmpv error %1").arg(code);
    return QString::fromUtf8(api.error_string(code));
}

std::unique_ptr<MpvClient> MpvClient::create(QString* error)
{
    if (!MPV_AVAILABLE) {
        if (error)
            *error = QStringLiteral("libmpv is not loaded");
        return nullptr;
    }
    // libmpv refuses to start under a numeric locale other than "C"; the toolkit's
    // application object may have reset it since start-up.
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    if (numeric == nullptr || std::strcmp(numeric, "C") != 0)
        std::setlocale(LC_NUMERIC, "C");
    mpv_handle* handle = api.create();
    if (handle == nullptr) {
        if (error)
            *error = QStringLiteral("mpv_create failed");
        return nullptr;
    }
    return std::unique_ptr<MpvClient>(new MpvClient(handle));
}

MpvClient::MpvClient(mpv_handle* handle) : handle_(handle) {}

MpvClient::~MpvClient()
{
    // No callback may reach a half-destroyed owner.
    api.set_wakeup_callback(handle_, nullptr, nullptr);
    api.terminate_destroy(handle_);
}

MpvResult MpvClient::set_option(const char* name, const QString& value)
{
    return {api.set_option_string(handle_, name, value.toUtf8().constData())};
}

MpvResult MpvClient::initialize() { return {api.initialize(handle_)}; }

MpvResult MpvClient::set_property(const char* name, const QVariant& value)
{
    NodeBuilder builder(value);
    return {api.set_property(handle_, name, MPV_FORMAT_NODE, builder.node())};
}

MpvResult MpvClient::get_property(const char* name, QVariant* value) const
{
    NodeHolder holder;
    const int rc = api.get_property(handle_, name, MPV_FORMAT_NODE, &holder.node);
    if (rc < 0) {
        holder.node.format = MPV_FORMAT_NONE;
        *value = QVariant();
        return {rc == MPV_ERROR_PROPERTY_UNAVAILABLE ? 0 : rc};
    }
    *value = from_node(holder.node);
    return {rc};
}

QVariant MpvClient::get(const char* name) const
{
    QVariant v;
    (void)get_property(name, &v);
    return v;
}

MpvResult MpvClient::command(const QStringList& args)
{
    std::vector<QByteArray> utf8;
    utf8.reserve(args.size());
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const QString& a : args) {
        utf8.push_back(a.toUtf8());
        argv.push_back(utf8.back().constData());
    }
    argv.push_back(nullptr);
    return {api.command(handle_, argv.data())};
}

MpvResult MpvClient::observe(quint64 id, const char* name, MpvFormat format)
{
    return {api.observe_property(handle_, id, name, to_mpv(format))};
}

void MpvClient::set_wakeup(std::function<void()> fn)
{
    // Clear first, so the callback never sees the function while it is replaced.
    api.set_wakeup_callback(handle_, nullptr, nullptr);
    wakeup_ = std::move(fn);
    if (wakeup_)
        api.set_wakeup_callback(handle_, &MpvClient::on_wakeup, this);
}

void MpvClient::on_wakeup(void* self) { static_cast<MpvClient*>(self)->wakeup_(); }

bool MpvClient::next_event(MpvEvent* event)
{
    mpv_event* ev = api.wait_event(handle_, 0);
    if (ev == nullptr || ev->event_id == MPV_EVENT_NONE)
        return false;
    *event = MpvEvent();
    event->id = ev->reply_userdata;
    switch (ev->event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* p = static_cast<mpv_event_property*>(ev->data);
        event->kind = MpvEvent::Kind::PropertyChange;
        event->name = QString::fromUtf8(p->name);
        event->value = from_property(*p);
        break;
    }
    case MPV_EVENT_END_FILE: {
        const auto* e = static_cast<mpv_event_end_file*>(ev->data);
        event->kind = MpvEvent::Kind::EndFile;
        event->end_reason = to_reason(e->reason);
        break;
    }
    case MPV_EVENT_SHUTDOWN:
        event->kind = MpvEvent::Kind::Shutdown;
        break;
    default:
        event->kind = MpvEvent::Kind::Other;
        break;
    }
    return true;
}

}  // namespace player
