#pragma once

// Request headers a playlist names for a stream: collected from its several sources,
// checked, and handed to every request that fetches from the stream's host.

#include "playlists/channel_record.h"

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

#include <memory>

namespace stream_headers {

using HeaderList = QList<QPair<QString, QString>>;

// A value may travel in a request header only without CR, LF and NUL: any of them would
// end the header and start another one.
bool is_safe_value(QStringView value);
// Header names are HTTP tokens (letters, digits and !#$%&'*+-.^_`|~).
bool is_token(QStringView name);

// Real channels name a handful of headers, each a short line.
inline constexpr qsizetype kMaxHeaders = 64;
inline constexpr qsizetype kMaxLineBytes = 8 * 1024;

// Headers in the order they were first named; setting a name again (in any letter case)
// replaces its value, so a later source wins.
class HeaderSet {
public:
    void set(const QString& name, const QString& value);
    void merge(const HeaderList& headers);
    const HeaderList& list() const { return items_; }
    bool isEmpty() const { return items_.isEmpty(); }
    // True when a name beyond the first kMaxHeaders was left out.
    bool dropped() const { return dropped_; }

private:
    HeaderList items_;
    bool dropped_ = false;
};

// Splits "address|User-Agent=a&Referer=b" into the address and its headers (values
// percent-decoded). An address whose part after "|" is no such list comes back whole.
QString split_suffix(const QString& address, HeaderList* headers);

// Headers of an "#EXTHTTP:" line's JSON object (UTF-8); anything but an object of texts
// gives none (values that are no text are skipped), a line over kMaxLineBytes none, and
// only the first kMaxHeaders count.
HeaderList parse_exthttp(QByteArrayView json);

// Puts the headers into the channel: "User-Agent" into user_agent, "Referer" (or
// "Referrer") into referer, the rest into http_headers. Unusable names, values with
// control characters, names the HTTP layer sets itself (Host, Content-Length, hop-by-hop
// headers) and headers beyond kMaxHeaders are left out with a console line.
void apply(ChannelRecord& channel, const HeaderList& headers);
// The console line for a channel whose sources named more than kMaxHeaders headers.
void report_too_many(const ChannelRecord& channel);

// Every header a request for this channel's stream carries, user agent and referrer
// first; empty values are left out.
HeaderList request_headers(const ChannelRecord& channel);

// Lower-case "scheme://host:port" of an address, empty when it names no host; requests to
// the same origin as a stream carry the stream's headers.
QString origin_of(const QString& url);

// Remembers the headers of a loaded playlist's channels (replacing the last playlist's),
// so probes and logo downloads send what the stream needs. Safe from any thread.
void remember_channels(const ChannelList& channels);
// The same in two steps, so that a large playlist's headers are gathered on the loading
// thread and only handed over on the GUI thread.
struct Remembered;
std::shared_ptr<const Remembered> gather_channels(const ChannelList& channels);
void remember(std::shared_ptr<const Remembered> gathered);
// The headers for a request to `url`: the channel's own when it is a stream address,
// else those of the first channel served from the same origin; empty for other hosts.
HeaderList headers_for(const QString& url);
// Sets the headers on a request that has its defaults already; later ones replace them.
// User-Agent and Referer follow redirects anywhere, as players send them; the rest (cookies,
// keys) go only to the origin of the request's own address.
template <typename Request>
void set_on(Request& request, const HeaderList& headers)
{
    for (const auto& [name, value] : headers) {
        if (name.compare(u"User-Agent", Qt::CaseInsensitive) == 0 || name.compare(u"Referer", Qt::CaseInsensitive) == 0)
            request.set_header(name.toUtf8(), value.toUtf8());
        else
            request.origin_headers.append({name.toUtf8(), value.toUtf8()});
    }
}

}  // namespace stream_headers
