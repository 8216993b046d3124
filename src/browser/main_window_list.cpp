// The channel list's operations on the main window, carried out by its channel browser.
#include "app/main_window.h"

#include "browser/channel_browser.h"
#include "ui/theme.h"

#include <QFrame>
#include <QPushButton>

void V9XIPTVPlayer::switch_view(const QString& view_name)
{
    _channel_browser->switch_view(view_name);
}

// Marks the sidebar button of the current view by object name, which the style sheet can select
// on. It changes only the look of the sidebar; the view itself is switched by the channel browser.
void V9XIPTVPlayer::_show_view_button(const QString& view_name)
{
    // Live is the fallback: a name other than "favorites" or "history" marks this button.
    QPushButton* chosen = btn_live;
    if (view_name == u"favorites")
        chosen = btn_fav;
    else if (view_name == u"history")
        chosen = btn_history;
    // All three are reset before one is marked, so no earlier choice stays highlighted. Buttons
    // that are null are skipped.
    for (QPushButton* button : {btn_live, btn_fav, btn_history}) {
        if (button)
            button->setObjectName(QStringLiteral("SidebarBtn"));
    }
    if (chosen)
        chosen->setObjectName(QStringLiteral("SidebarBtnActive"));
    if (sidebar) {
        // Setting the sheet again makes the buttons pick up their new object names.
        sidebar->setStyleSheet(sidebar->styleSheet());
        // The two buttons that were not chosen are refreshed as well, since one of them may just
        // have lost its highlight.
        for (QPushButton* button : {btn_live, btn_fav, btn_history}) {
            if (button)
                theme::repolish(button);
        }
    }
}

QPushButton* V9XIPTVPlayer::sidebar_button(SidebarButton which) const
{
    switch (which) {
    case SidebarButton::Live:
        return btn_live;
    case SidebarButton::Favourites:
        return btn_fav;
    case SidebarButton::History:
        return btn_history;
    case SidebarButton::Open:
        return btn_open;
    case SidebarButton::Help:
        return btn_help;
    case SidebarButton::Settings:
        return btn_settings;
    case SidebarButton::Guide:
        return btn_guide;
    }
    // Reached only by a value outside the cases above. With no default label, a compiler can warn
    // when a new enumerator is left out.
    return nullptr;
}

void V9XIPTVPlayer::set_resolution_filter(const QString& key)
{
    _channel_browser->set_resolution_filter(key);
}

void V9XIPTVPlayer::on_category_changed(const QString& text)
{
    _channel_browser->on_category_changed(text);
}

void V9XIPTVPlayer::filter_channels()
{
    _channel_browser->filter_channels();
}

void V9XIPTVPlayer::load_more_channels()
{
    _channel_browser->load_more_channels();
}

void V9XIPTVPlayer::on_list_scroll(int value)
{
    _channel_browser->on_list_scroll(value);
}
