#pragma once

// The ids of commands and controls. Menu items, tool bar buttons and context-menu items
// deliver a command id; controls are known by theirs.
namespace twinscope::app::id {

// Main menu items
constexpr int OpenFirst = 0;
constexpr int OpenSecond = 1;
constexpr int CompareBack = 2;
constexpr int CompareFiles = 3;
constexpr int Exit = 4;
constexpr int SaveDifferences = 5;
constexpr int ViewVirtualAddress = 6;
constexpr int ViewFileOffset = 7;
constexpr int SectionsInformation = 8;
constexpr int CompareRanges = 9;
constexpr int SaveDifferencesAs = 10;
constexpr int AlwaysOnTop = 30;
constexpr int ColorScheme = 31;
constexpr int ExcludePeHeader = 32;
constexpr int IgnoreBuildNoise = 33;
constexpr int ViewDifferences = 34;
constexpr int LastFirstFile = 40;
constexpr int LastSecondFile = 41;
constexpr int OpenBoth = 42;
constexpr int LoadFirstSymbols = 84;  // a program database for the first file's names
constexpr int LoadSecondSymbols = 85;
constexpr int CompareReleases = 86;   // "Compare folders or packages..."
constexpr int About = 222;

// Context menu of the left disassembly list (0) and of the right one (2)
constexpr int LeftCopyAddress = 29;
constexpr int LeftCopyLine = 20;
constexpr int LeftCopyOpcode = 21;
constexpr int LeftCopyInstruction = 22;
constexpr int LeftSaveDifferences = 27;
constexpr int RightCopyAddress = 28;
constexpr int RightCopyLine = 23;
constexpr int RightCopyOpcode = 24;
constexpr int RightCopyInstruction = 25;
constexpr int RightSaveDifferences = 26;

// Context menus of the left and the right hex dump pane
constexpr int LeftCopyAsHex = 601;
constexpr int LeftCopyAsText = 602;
constexpr int RightCopyAsHex = 603;
constexpr int RightCopyAsText = 604;

// Tool bar and its buttons
constexpr int ToolBar = 500;
constexpr int ToolOpenFirst = 501;
constexpr int ToolOpenSecond = 502;
constexpr int ToolNextDifferent = 503;
constexpr int ToolPreviousDifferent = 504;
constexpr int ToolSaveDifferences = 505;
constexpr int ToolChooseColour = 506;
constexpr int ToolSectionsInformation = 507;

// Controls of the main window
constexpr int FirstPathField = 9;
constexpr int SecondPathField = 10;
constexpr int FirstSectionLabel = 18;
constexpr int SecondSectionLabel = 19;
// What the differing bytes are, under each file's path; the build noise a step passed over.
constexpr int FirstMeaningLabel = 64;
constexpr int SecondMeaningLabel = 65;
constexpr int NoiseHiddenLabel = 66;
// The Changes tab: its summary line, the list of changes, the two listings of the one chosen,
// and whether moved rows are marked.
constexpr int ChangesSummary = 67;
constexpr int ChangesList = 68;
constexpr int ChangesListing = 69;
constexpr int MarkMovedRows = 70;
constexpr int ChangesView = 71;
// The Differences panel beside the panes: the panel, its list, its summary line and progress,
// its two filters and the overview strip.
constexpr int DifferencesPanel = 72;
constexpr int DifferencesList = 73;
constexpr int DifferencesSummary = 74;
constexpr int DifferencesProgress = 75;
constexpr int DifferencesSectionFilter = 76;
constexpr int DifferencesNoiseFilter = 77;
constexpr int DifferencesStrip = 78;
constexpr int ArchitectureLabel = 20;
constexpr int FirstInfoFrame = 38;
constexpr int SecondInfoFrame = 39;
constexpr int MainPanel = 49;
constexpr int FirstListing = 28;
constexpr int SecondListing = 29;
constexpr int FirstHeaderList = 30;
constexpr int SecondHeaderList = 31;
constexpr int FirstImportList = 32;
constexpr int SecondImportList = 33;
constexpr int FirstExportList = 34;
constexpr int SecondExportList = 35;
constexpr int FirstDumpHeader = 50;
constexpr int SecondDumpHeader = 51;
constexpr int FirstHexPane = 52;
constexpr int SecondHexPane = 53;

// The sections information window and its range form
constexpr int SectionsWindow = 2;
constexpr int SectionsOk = 7;
constexpr int SectionsCancel = 8;
constexpr int RangeStart1 = 13;
constexpr int RangeSize = 14;
constexpr int RangeStart1Label = 25;
constexpr int RangeSizeLabel = 26;
constexpr int PowerfullyDifferLabel = 27;
constexpr int MismatchLabel = 79; // beneath it: the header fields that differ, with both values
// and the ways such files can still be compared: the Changes tab and the range form.
constexpr int NotCompatibleWaysLabel = 80;
constexpr int ShowChangesButton = 81;
constexpr int CompareRangesButton = 82;
// The Changes tab's choice to list debug information hunk by hunk.
constexpr int ChangesDebugInfo = 83;

// The window of two releases compared file by file
constexpr int ReleaseWindow = 87;
constexpr int FirstReleaseField = 88;
constexpr int SecondReleaseField = 89;
constexpr int FirstReleaseFolder = 90;
constexpr int FirstReleaseArchive = 91;
constexpr int SecondReleaseFolder = 92;
constexpr int SecondReleaseArchive = 93;
constexpr int ReleaseCompareButton = 94;
constexpr int ReleaseFilter = 95;
constexpr int ReleaseVerdictFilter = 96;
constexpr int ReleaseList = 97;
constexpr int ReleaseSummary = 98;
constexpr int FirstSectionsList = 36;
constexpr int SecondSectionsList = 37;
constexpr int FirstSectionsFrame = 41;
constexpr int SecondSectionsFrame = 42;
constexpr int RangeFrame = 43;
constexpr int RangeEnable = 47;
constexpr int RangeStart2Label = 62;
constexpr int RangeStart2 = 63;

// The about box
constexpr int AboutOk = 0;
constexpr int AboutCredits = 22;
constexpr int AboutTitle = 23;
constexpr int AboutLibrary = 24;
constexpr int AboutFrame = 40;
constexpr int AboutBanner = 45;
constexpr int AboutLink = 46;

} // namespace twinscope::app::id
