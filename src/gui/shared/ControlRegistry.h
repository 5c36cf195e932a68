#pragma once

#include <QHash>
#include <QPointer>

class QAction;
class QWidget;

namespace twinscope::app {

// Every control, menu item and tool bar button under its numeric id. Commands are dispatched
// by these ids and tests find controls through them, never by walking a widget tree.
class ControlRegistry {
public:
    void addWidget(int id, QWidget* widget);
    void addAction(int id, QAction* action);

    QWidget* widget(int id) const;
    QAction* action(int id) const;
    QList<int> actionIds() const { return actions_.keys(); }

    // Puts `widget` at its place and registers it under `id`.
    template <class W>
    W* place(W* widget, int id, int x, int y, int width, int height)
    {
        widget->setGeometry(x, y, width, height);
        addWidget(id, widget);
        return widget;
    }

    template <class T>
    T* widgetAs(int id) const
    {
        return qobject_cast<T*>(widget(id));
    }

private:
    QHash<int, QPointer<QWidget>> widgets_;
    QHash<int, QPointer<QAction>> actions_;
};

} // namespace twinscope::app
