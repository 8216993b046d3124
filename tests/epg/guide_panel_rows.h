#pragma once
// The guide panel's schedule as tests read it.

#include "epg/guide_panel.h"

#include <QList>
#include <QListWidget>

namespace epgtest {

// The programme rows of the schedule, without the rows that name a day.
inline QList<QListWidgetItem*> programme_rows(const QListWidget* list)
{
    QList<QListWidgetItem*> rows;
    for (int i = 0; i < list->count(); ++i) {
        if (!GuidePanel::is_day_heading(list->item(i)))
            rows.append(list->item(i));
    }
    return rows;
}

}  // namespace epgtest
