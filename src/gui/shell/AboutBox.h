#pragma once

#include <QDialog>
#include <QPoint>

namespace twinscope::app {

class ControlRegistry;
class UserInteraction;
struct LayoutFonts;

inline constexpr const char* kDisassemblerHomePage = "https://zydis.re";

// The about box: borderless, moved by its banner, closed only by its OK button. The main
// window takes no input while it is open.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    AboutBox(QWidget* owner, ControlRegistry& registry, const LayoutFonts& fonts,
             UserInteraction& interaction);

    void open() override;
    void reject() override; // neither Escape nor the window manager closes it

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UserInteraction& interaction_;
    QWidget* banner_ = nullptr;
    QWidget* link_ = nullptr;
    QPoint grab_; // where the banner was pressed, relative to the box
    bool dragging_ = false;
};

// The disassembler line of the about box: the library's own name and version.
QString disassemblerLibraryText();

} // namespace twinscope::app
