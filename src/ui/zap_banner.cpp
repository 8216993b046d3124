/*
 * Fills and places a passive strip that names a channel and its programmes, then takes itself
 * away. The constructor builds the labels once and leaves the strip hidden; show_info() rewrites
 * them, works out the size from the new contents and restarts the one timer that hides it. Texts
 * are cut to widths computed by hand from the layout's margins, so the two must change together.
 */
#include "ui/zap_banner.h"

#include "app/i18n.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using i18n::_t;

namespace {

constexpr int kLogoSide = 56;

// An empty name gives the plain coloured square, since its first letter is empty too.
QPixmap letter_logo(const QString& name)
{
    QPixmap picture(kLogoSide, kLogoSide);
    // A new pixmap holds undefined pixels; clearing it keeps the corners outside the rounded
    // square transparent.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(124, 77, 255));
    p.drawRoundedRect(QRectF(0, 0, kLogoSide, kLogoSide), 12, 12);
    QFont font(QStringLiteral("Outfit"));
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, kLogoSide, kLogoSide), Qt::AlignCenter, name.left(1).toUpper());
    return picture;
}

QString clock(const QDateTime& t) { return t.toString(QStringLiteral("HH:mm")); }

}  // namespace

ZapBanner::ZapBanner(QWidget* window) : QFrame(window)
{
    setObjectName(QStringLiteral("ZapBanner"));
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(true);

    auto* row = new QHBoxLayout(this);
    // show_info() subtracts these side margins, 16 and 18, and the spacing of 14 when it computes
    // the room for the texts.
    row->setContentsMargins(16, 12, 18, 12);
    row->setSpacing(14);
    _logo = new QLabel(this);
    _logo->setObjectName(QStringLiteral("ZapBannerLogo"));
    _logo->setFixedSize(kLogoSide, kLogoSide);
    _logo->setAlignment(Qt::AlignCenter);
    row->addWidget(_logo);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    auto* title = new QHBoxLayout;
    title->setSpacing(10);
    _number = new QLabel(this);
    _number->setObjectName(QStringLiteral("ZapBannerNumber"));
    _name = new QLabel(this);
    _name->setObjectName(QStringLiteral("ZapBannerName"));
    title->addWidget(_number);
    title->addWidget(_name, 1);
    text->addLayout(title);

    auto* now = new QHBoxLayout;
    now->setSpacing(10);
    _now = new QLabel(this);
    _now->setObjectName(QStringLiteral("ZapBannerNow"));
    _times = new QLabel(this);
    _times->setObjectName(QStringLiteral("ZapBannerTimes"));
    now->addWidget(_now, 1);
    now->addWidget(_times);
    text->addLayout(now);
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("ZapBannerProgress"));
    // Thousandths of the programme, the scale show_info() computes in.
    _progress->setRange(0, 1000);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    text->addWidget(_progress);
    _next = new QLabel(this);
    _next->setObjectName(QStringLiteral("ZapBannerNext"));
    text->addWidget(_next);
    row->addLayout(text, 1);

    _hide_timer = new QTimer(this);
    _hide_timer->setSingleShot(true);
    connect(_hide_timer, &QTimer::timeout, this, &QWidget::hide);
    hide();
}

void ZapBanner::show_info(const ZapInfo& info, const QRect& area, const QDateTime& now)
{
    _info = info;
    const QPixmap logo = info.logo.isNull()
                             ? letter_logo(info.name)
                             : info.logo.scaled(kLogoSide, kLogoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    _logo->setPixmap(logo);
    _number->setText(info.number > 0 ? QString::number(info.number) : QString());
    _number->setVisible(info.number > 0);

    // An area 1000 wide gives 760, one 500 wide gives 460; below 40 the result is 0, never
    // negative.
    const int width = std::max(0, std::min(760, area.width() - 40));
    // At a width of 760 this leaves 656 for the text column. The 60 and 110 taken off further down
    // leave room for the number and the times beside the elided labels.
    const int text_width = width - kLogoSide - 16 - 18 - 14;
    const QFontMetrics name_metrics(_name->font());
    _name->setText(name_metrics.elidedText(info.name, Qt::ElideRight, std::max(0, text_width - 60)));
    if (info.now_title.isEmpty()) {
        _now->setText(_t(QStringLiteral("banner_no_guide")));
        // The labels outlive the call, so the times and the bar of the channel shown before must
        // go.
        _times->clear();
        _progress->hide();
    } else {
        _now->setText(QFontMetrics(_now->font()).elidedText(_t(QStringLiteral("banner_now")) + QStringLiteral(": ")
                                                                + info.now_title,
                                                            Qt::ElideRight, std::max(0, text_width - 110)));
        _times->setText(clock(info.now_start) + QStringLiteral(" – ") + clock(info.now_stop));
        // From 20:00 to 21:00, at 20:15, 900 * 1000 / 3600 gives 250. Multiplying first keeps the
        // integer division from rounding to 0, the clamp covers a time outside the programme, and
        // a span of zero or less gives an empty bar.
        const qint64 span = info.now_start.secsTo(info.now_stop);
        const qint64 done = info.now_start.secsTo(now);
        _progress->setValue(span > 0 ? int(std::clamp<qint64>(done * 1000 / span, 0, 1000)) : 0);
        _progress->show();
    }
    _next->setVisible(!info.next_title.isEmpty());
    if (!info.next_title.isEmpty())
        _next->setText(QFontMetrics(_next->font()).elidedText(_t(QStringLiteral("banner_next")) + QStringLiteral(": ")
                                                                  + clock(info.next_start) + QStringLiteral("  ")
                                                                  + info.next_title,
                                                              Qt::ElideRight, std::max(0, text_width)));

    // Asked only now, because the hint depends on the new texts and on which rows are hidden.
    const int height = sizeHint().height();
    setGeometry(area.left() + (area.width() - width) / 2, area.top() + 20, width, height);
    show();
    raise();
    // Starting a running timer begins it anew, so a quick second channel change still gets the
    // full time.
    _hide_timer->start(kShowMs);
}
