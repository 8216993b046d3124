/*
 * Connects the window with the films and series browser: it creates the browser, places its
 * buttons in the sidebar and the control bar, and links the signals by which channel views and
 * film views displace each other. The splitter, sidebar, screens and channel browser must exist
 * before it runs.
 */
#include "app/main_window.h"

#include "app/i18n.h"

#include "browser/channel_browser.h"
#include "player/control_bar.h"
#include "player/screen_grid.h"
#include "ui/theme.h"
#include "vod/vod_browser.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

void V9XIPTVPlayer::setup_vod()
{
    _vod = new VodBrowser(splitter, channel_panel, _screens, this);
    auto* layout = qobject_cast<QVBoxLayout*>(sidebar->layout());
    _vod->add_sidebar_buttons(sidebar, layout, layout->indexOf(btn_history) + 1);
    // The bar's "next episode" button sits after Stop.
    if (QPushButton* stop = _screens->controls().stop; stop && controls_bar && controls_bar->layout()) {
        QLayout* bar = controls_bar->layout();
        // Looks one level down for the row that holds Stop. The button goes into that row, not
        // into the bar itself, so the count the loop runs to does not change.
        for (int i = 0; i < bar->count(); ++i)
            if (auto* row = qobject_cast<QBoxLayout*>(bar->itemAt(i)->layout()); row && row->indexOf(stop) >= 0)
                _vod->add_next_button(controls_bar, row, row->indexOf(stop) + 1);
    }
    // A channel view closes the films or series view; opening one leaves no channel view marked.
    connect(_channel_browser, &ChannelBrowser::view_switched, _vod, &VodBrowser::close_view);
    connect(_vod, &VodBrowser::view_changed, this, [this](bool open) {
        if (!open)
            return;
        // The object name picks the button's style, so unmarking takes the plain name and a
        // repolish.
        for (QPushButton* button : {btn_live, btn_fav, btn_history}) {
            button->setObjectName(QStringLiteral("SidebarBtn"));
            theme::repolish(button);
        }
        QTimer::singleShot(50, this, &V9XIPTVPlayer::_reposition_glass_controls);
    });
    connect(_vod, &VodBrowser::playing, this, [this](const QString& title) {
        // The browser emits this before the screen starts, so the active screen is the one about
        // to play.
        lbl_channel_title->setText(i18n::screen_title(_screens->active_index() + 1, title));
        lbl_epg_now->clear();
        QTimer::singleShot(150, this, &V9XIPTVPlayer::_reposition_glass_controls);
        QTimer::singleShot(150, this, &V9XIPTVPlayer::_show_glass_controls);
    });
}
