// config.json of any content: loading gives an object with the four default keys, its
// settings read without fault, and a save of it loads back to the same document.
#include "app/config_manager.h"
#include "app/paths.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    app::set_program_dir(dir.path());
    {
        QFile file(config_manager::config_path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const AppConfig doc = config_manager::load_config();
    for (const char* key : {"playlists", "favorites", "history", "active_playlist_url"}) {
        if (!doc.is_object() || !doc.contains(key))
            std::abort();
    }
    (void)config_manager::is_favorite(QStringLiteral("http://x"));
    // The settings as the program reads them.
    (void)config_manager::json_int(doc, "buffer_size_preset", 2);
    (void)config_manager::json_int(doc, "buffer_size_bytes", 0);
    (void)config_manager::json_bool(doc, "hwdec_enabled", true);
    (void)config_manager::json_text(doc, "language", QStringLiteral("vi"));
    (void)config_manager::json_text(doc, "active_playlist_url");
    config_manager::save_config(doc);
    if (config_manager::load_config().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        != doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        std::abort();
    return 0;
}
