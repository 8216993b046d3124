#pragma once

#include <nlohmann/json.hpp>

#include <QString>

// The one persistent settings file, config.json in the program directory. Every change
// writes the whole file. Reads give what the file holds at that moment: the parsed
// document is kept in memory and parsed again only when the file changed.
using AppConfig = nlohmann::ordered_json;

namespace config_manager {

// Path of config.json (inside the configuration folder, app::folders()).
QString config_path();

// The fixed default document; every call hands out a new copy.
AppConfig default_config();

AppConfig load_config();
// False when the file could not be replaced; the previous content is then kept.
bool save_config(const AppConfig& config);

bool add_favorite(const QString& name, const QString& url);
bool remove_favorite(const QString& url);
bool is_favorite(const QString& url);
void add_history(const QString& name, const QString& url);

// Small helpers for reading the document without exceptions.
QString json_text(const AppConfig& obj, const char* key, const QString& def = QString());
bool json_bool(const AppConfig& obj, const char* key, bool def);
qint64 json_int(const AppConfig& obj, const char* key, qint64 def);

inline std::string to_std(const QString& s) { return s.toStdString(); }
inline QString from_std(const std::string& s) { return QString::fromStdString(s); }

}  // namespace config_manager
