#include "net/masking.h"

namespace net {

QString mask_credentials(const QString& text) { return text; }
QString mask_credentials(const QString& text, const QStringList&) { return text; }

}  // namespace net
