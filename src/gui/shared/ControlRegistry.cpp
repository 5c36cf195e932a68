#include "gui/shared/ControlRegistry.h"

#include <QAction>
#include <QWidget>

namespace twinscope::app {

void ControlRegistry::addWidget(int id, QWidget* widget)
{
    Q_ASSERT(!widgets_.value(id)); // a window made again (the about box) takes its ids back
    widgets_.insert(id, widget);
}

void ControlRegistry::addAction(int id, QAction* action)
{
    Q_ASSERT(!actions_.value(id));
    actions_.insert(id, action);
}

QWidget* ControlRegistry::widget(int id) const { return widgets_.value(id); }

QAction* ControlRegistry::action(int id) const { return actions_.value(id); }

} // namespace twinscope::app
