/*
 * Turns the window's geometry and splitter widths into a "window_layout" object and back. Saving
 * only fills the caller's document, which the caller must still write out; restoring loads the
 * configuration itself and handles the two parts separately, so geometry that is refused does not
 * stop the panel widths from being applied.
 */
#include "app/window_layout.h"

#include "app/console.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QWidget>

#include <cstdint>

namespace app {

namespace {

// A size remembered from a larger screen (or a place on a monitor since removed) would open
// the window past the screen's edges: it is made to fit the screen it opens on, no smaller
// than the window's own minimum.
void fit_to_screen(QWidget* window)
{
    const QRect wanted = window->geometry();
    // The window's centre picks the screen; when it lies on none, the window's own screen is used.
    QScreen* screen = QGuiApplication::screenAt(wanted.center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // The minimum is applied last and wins: with 1280 available, a stored width of 1920 becomes
    // 1280, but 1400 if that is the minimum.
    QRect fitted(wanted.topLeft(), wanted.size().boundedTo(room.size()).expandedTo(window->minimumSize()));
    if (fitted.right() > room.right())
        fitted.moveRight(room.right());
    if (fitted.bottom() > room.bottom())
        fitted.moveBottom(room.bottom());
    // Left and top are corrected after right and bottom, so a window larger than the screen keeps
    // its top left corner in view.
    if (fitted.left() < room.left())
        fitted.moveLeft(room.left());
    if (fitted.top() < room.top())
        fitted.moveTop(room.top());
    if (fitted != wanted)
        window->setGeometry(fitted);
}

}  // namespace

void save_window_layout(const QWidget* window, const QSplitter* panels, AppConfig& doc)
{
    AppConfig layout = AppConfig::object();
    layout["geometry"] = QString::fromLatin1(window->saveGeometry().toBase64()).toStdString();
    AppConfig sizes = AppConfig::array();
    if (panels)
        for (int size : panels->sizes())
            sizes.push_back(size);
    layout["panel_sizes"] = std::move(sizes);
    doc["window_layout"] = std::move(layout);
}

void restore_window_layout(QWidget* window, QSplitter* panels)
{
    const AppConfig stored = config_manager::load_config();
    const auto found = stored.find("window_layout");
    if (found == stored.end() || !found->is_object())
        return;
    const QByteArray geometry = QByteArray::fromBase64(config_manager::json_text(*found, "geometry").toLatin1());
    if (!geometry.isEmpty() && !window->restoreGeometry(geometry))
        console_line(QStringLiteral("[*] The stored window size could not be used."));
    else if (!geometry.isEmpty())
        fit_to_screen(window);
    const auto sizes = found->find("panel_sizes");
    if (!panels || sizes == found->end() || !sizes->is_array() || int(sizes->size()) != panels->count())
        return;
    QList<int> widths;
    for (const AppConfig& size : *sizes) {
        // One bad entry drops the whole list, before the splitter is touched; the range is checked
        // in 64 bits, ahead of the narrowing to int.
        if (!size.is_number_integer() || size.get<std::int64_t>() < 0 || size.get<std::int64_t>() > 20000)
            return;
        widths.append(int(size.get<std::int64_t>()));
    }
    panels->setSizes(widths);
}

}  // namespace app
