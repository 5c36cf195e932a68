#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "gui/shared/CommandIds.h"
#include "gui/shell/MainWindow.h"
#include "gui/shell/SettingsStore.h"
#include "support/PeBuilder.h"
#include "support/PeTestUtil.h"
#include "support/QtPrinting.h"
#include "support/RecordingInteraction.h"

namespace twinscope::app::testing {

// A main window on settings in a temporary folder, with the recorder for every dialog.
class GuiTest : public ::testing::Test {
protected:
    QTemporaryDir settingsDir;
    fixtures::TempDir files;
    RecordingInteraction ui;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<MainWindow> window;

    QString settingsPath() const { return settingsDir.filePath(QStringLiteral("Twinscope.ini")); }

    MainWindow& start()
    {
        settings = std::make_unique<SettingsStore>(settingsPath());
        window = std::make_unique<MainWindow>(*settings, ui);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }
    // The main window takes the keys again after another window of ours closed (no window
    // manager does it here).
    void reactivate()
    {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void restart()
    {
        window.reset();
        settings.reset();
        start();
    }

    QAction* action(int id) const { return window->registry().action(id); }
    QWidget* widget(int id) const { return window->registry().widget(id); }
    QString labelText(int id) const { return window->registry().widgetAs<QLabel>(id)->text(); }

    // A menu item chosen in its menu (it must be in one).
    void chooseMenuItem(int id) const
    {
        QAction* a = action(id);
        bool inMenu = false;
        for (QObject* o : a->associatedObjects())
            inMenu = inMenu || qobject_cast<QMenu*>(o);
        ASSERT_TRUE(inMenu) << "item " << id << " is in no menu";
        a->trigger();
    }
    void clickToolButton(int id) const
    {
        auto* bar = window->registry().widgetAs<QToolBar>(id::ToolBar);
        QWidget* button = bar->widgetForAction(action(id));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, 8));
    }
    // Keys go where a user's keys go: to the control that has the focus.
    void pressKeys(const QKeySequence& keys) const
    {
        QWidget* focus = QApplication::focusWidget();
        QTest::keySequence(focus && focus->window() == window.get() ? focus : window.get(), keys);
    }

    QString writeFile(const std::string& name, const fixtures::Bytes& bytes)
    {
        return QString::fromStdString(files.write(name, bytes));
    }
    QString pe32File(const std::string& name = "first.exe")
    {
        return writeFile(name, fixtures::simplePe(false).build());
    }
    QString pe64File(const std::string& name = "second.dll")
    {
        return writeFile(name, fixtures::simplePe(true).build());
    }
};

} // namespace twinscope::app::testing
