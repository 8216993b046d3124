#pragma once

// XMLTV time stamps as Unix seconds, without building date objects: the import converts two
// stamps per programme, millions per guide.

#include <QtGlobal>

#include <string_view>

namespace epg_manager::detail {

// Parses "YYYYMMDDhhmmss", optionally followed by blanks and a [+-]HHMM offset or a zone
// name with one known offset (BST, CET, EST...); anything after is ignored, and no offset
// means UTC. Gives false for a text of another shape, and,
// after printing "Error parsing time {text}: {error}", for an impossible date, time or
// offset. `text` is UTF-8.
bool parse_xmltv_seconds(std::string_view text, qint64* seconds);

}  // namespace epg_manager::detail
