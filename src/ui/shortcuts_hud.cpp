#include "ui/shortcuts_hud.h"

#include "app/i18n.h"

#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

using i18n::_t;

ShortcutsHUD::ShortcutsHUD(QWidget* parent)
    : QWidget(parent)
{
    // A native child window, so that it can be stacked above the native video windows and
    // the control bar. On X11 without a compositor such a window shows only what it paints:
    // the dimmed background is a picture of what the screen showed when it opened, painted
    // opaque, instead of a translucent fill over content the window does not have.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);

    card = new QFrame(this);
    card->setObjectName(QStringLiteral("HUDCard"));
    card->setStyleSheet(QStringLiteral(
        "QFrame#HUDCard { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 rgba(24, 24, 32, 235), stop:1 rgba(14, 14, 20, 250));"
        " border: 1px solid rgba(124, 77, 255, 100); border-radius: 20px; }"));
    outer->addWidget(card, 0, Qt::AlignCenter);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(30, 25, 30, 25);
    layout->setSpacing(15);

    auto* title = new QLabel(_t(QStringLiteral("hud_title")), card);
    QFont title_font(QStringLiteral("Outfit"), 14);
    title_font.setBold(true);
    title->setFont(title_font);
    title->setAlignment(Qt::AlignCenter);
    // The fonts are repeated in the labels' own sheets, which win over the window's
    // default font rule; a font set in code alone would be replaced by it.
    title->setStyleSheet(QStringLiteral("color: #00e5ff; background: transparent; border: none;"
                                        " font-family: \"Outfit\"; font-size: 14pt; font-weight: bold;"));
    layout->addWidget(title);

    auto* grid_widget = new QWidget(card);
    grid_widget->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto* grid = new QGridLayout(grid_widget);
    grid->setSpacing(10);
    grid->setContentsMargins(0, 5, 0, 5);

    static const QList<QPair<const char*, const char*>> rows = {
        {"Space", "sh_space"}, {"F / Double Click", "sh_f"}, {"M", "sh_m"},       {"I", "sh_i"},
        {"S / F12", "sh_s"},   {"P", "sh_pip"},              {"R", "sh_r"},       {"F5", "sh_f5"},
        {"Up / Down", "sh_vol"}, {"Left / Right", "sh_seek"}, {"H", "sh_h"},      {"Escape", "sh_esc"},
        {"Page Up / Page Down", "sh_zap"}, {"Backspace", "sh_back"},
        {"L", "sh_live"}, {"G", "sh_guide"}, {"O", "sh_banner"}};
    QFont key_font(QStringLiteral("Consolas"), 10);
    key_font.setBold(true);
    for (int n = 0; n < rows.size(); ++n) {
        auto* key = new QLabel(QString::fromUtf8(rows[n].first), grid_widget);
        key->setFont(key_font);
        key->setAlignment(Qt::AlignCenter);
        key->setMinimumWidth(90);
        key->setStyleSheet(QStringLiteral(
            "background-color: #232329; border: 1px solid #3e3e4b; border-radius: 6px;"
            " padding: 4px 10px; color: #7c4dff; font-family: \"Consolas\"; font-size: 10pt; font-weight: bold;"));
        auto* description = new QLabel(_t(QString::fromLatin1(rows[n].second)), grid_widget);
        description->setStyleSheet(QStringLiteral("color: #e0e0e6; padding-left: 5px; background: transparent; border: none;"));
        const int line = n / 2;
        const int column = (n % 2) * 2;
        grid->addWidget(key, line, column);
        grid->addWidget(description, line, column + 1);
    }
    layout->addWidget(grid_widget);

    auto* footer = new QLabel(_t(QStringLiteral("hud_close")), card);
    QFont footer_font(QStringLiteral("Outfit"), 9);
    footer_font.setBold(true);
    footer->setFont(footer_font);
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("color: #888896; background: transparent; border: none; margin-top: 5px;"
                                         " font-family: \"Outfit\"; font-size: 9pt; font-weight: bold;"));
    layout->addWidget(footer);

    hide();
}

void ShortcutsHUD::show_hud()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    // What the user sees there now, video included (the X server's pixels, not Qt's).
    _backdrop = QPixmap();
    if (QScreen* screen = this->screen(); screen != nullptr && parentWidget() != nullptr) {
        const QPoint origin = parentWidget()->mapToGlobal(QPoint(0, 0));
        _backdrop = screen->grabWindow(0, origin.x(), origin.y(), width(), height());
    }
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void ShortcutsHUD::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(8, 8, 12));
    if (!_backdrop.isNull())
        painter.drawPixmap(rect(), _backdrop);
    painter.fillRect(rect(), QColor(8, 8, 12, 190));
}

void ShortcutsHUD::mousePressEvent(QMouseEvent* event)
{
    hide();
    event->accept();
}

void ShortcutsHUD::keyPressEvent(QKeyEvent* event)
{
    hide();
    event->accept();
}

void ShortcutsHUD::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    Q_EMIT hidden();
}
