#pragma once

#include <QObject>

#include "core/compare/AddressColumn.h"
#include "core/compare/DifferenceListing.h"
#include "core/pe/PeImage.h"

namespace twinscope::app {

class ControlRegistry;
class ListingModel;
class ReportList;
class UserInteraction;

// The two disassembly lists: filled with a step's listings, their address columns switched
// between virtual addresses and file offsets, scrolled together, and their copy commands.
class DisassemblyPanes : public QObject {
    Q_OBJECT
public:
    DisassemblyPanes(ControlRegistry& registry, UserInteraction& interaction, QObject* parent);

    void show(const compare::SideView& first, const pe::PeImage& firstImage,
              const compare::SideView& second, const pe::PeImage& secondImage,
              compare::AddressMode form, int scrollLines);
    void clear();
    // The listings stay; their highlighted rows do not.
    void clearMarks();
    void setRowTips(int listId, const std::vector<QString>& tips);
    void setAddressHeaders(const QString& header);
    void setHighlightColour(const QColor& colour);
    // With both files loaded, empty lists tell how to start comparing.
    void showStartHint(const QString& hint);

    // "Virtual Address" / "File offset": both lists that show the other form switch.
    void switchBoth(compare::AddressMode to);
    // A click on a list's address header switches that list alone.
    void switchOne(int listId);

    void copyAddress(int listId);
    void copyLine(int listId);
    void copyOpcode(int listId);
    void copyInstruction(int listId);

    ReportList* list(int listId) const;
    ListingModel* model(int listId) const;

private:
    void convert(int listId, compare::AddressMode to);
    void follow(int leadId, int scrolled);
    int selectedRow(int listId) const;
    compare::AddressMode shownForm(int listId) const;

    ControlRegistry& registry_;
    UserInteraction& interaction_;
    int lastScroll_[2] = {0, 0};
    bool following_ = false;
};

} // namespace twinscope::app
