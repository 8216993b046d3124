#include "ui/plain_text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPointer>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace ui {

namespace {

class PlainToolTips : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const auto* help = static_cast<QHelpEvent*>(event);
        QString tip = widget->toolTip();
        // An item view's viewport shows the tooltip of the item under the pointer.
        if (auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget()); view && view->viewport() == widget)
            tip = view->indexAt(help->pos()).data(Qt::ToolTipRole).toString();
        if (tip.isEmpty())
            return false;
        // Escaped and wrapped, the text is shown exactly as written.
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap), widget);
        return true;
    }
};

}  // namespace

void install_plain_tooltips()
{
    // One filter per application object (tests make several in turn).
    static QPointer<PlainToolTips> installed;
    auto* application = QCoreApplication::instance();
    if (application == nullptr || (installed && installed->parent() == application))
        return;
    installed = new PlainToolTips(application);
    application->installEventFilter(installed);
}

}  // namespace ui
