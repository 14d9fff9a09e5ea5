#pragma once
// Filling and colouring the server tree, and the resolution list of the launcher window.
#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

class QTreeWidgetItem;

namespace vexa {

class TMainForm;
class TServerInfo;
class TServerItem;
class TuResolutionCombobox;
class TuServerCombobox;
class TuTreeView;

// The resolutions offered to the game client, in index order.
const QStringList &ResolutionList();
inline constexpr int kDefaultResolutionIndex = 7; // "1024x768"

// Rebuilds the first server tree of the window from the directory (groups by name, ignoring
// case), points the browsers at the home page, enables the URL buttons that have an address,
// and selects the remembered server (g_nDefaultServer: flat position + 1; 0 selects the last).
// Every server combo box gets the tree's nodes as its entries, in display order, so entry i
// stands for the node at flat position i + 1.
void FillServerTree(TMainForm &window, const TServerInfo &info, const QString &homePage);
// True while the program moves the tree's selection (the remembered server, a choice made in a
// server combo box): the selection is not the player's, so it is not refused while busy.
bool ServerTreeBeingFilled();

// Text colour of a node: yellow for groups, lime or red for servers by availability.
std::optional<QColor> DrawServerNode(const QTreeWidgetItem &node, const TServerInfo &info);
// The server a node stands for, or nullptr (a group, or a server no longer in the directory).
TServerItem *ServerOfNode(const QTreeWidgetItem *node, const TServerInfo &info);
// 1-based position of the node among all nodes in display order (0 for none).
int FlatPositionOf(const QTreeWidgetItem *node);
// The server an entry of a server combo box stands for, or nullptr (a group heading).
TServerItem *ServerOfEntry(const TuServerCombobox &box, int index, const TServerInfo &info);
// Shows the node at the 1-based flat position as the current one in the first server tree and
// every server combo box, as a choice of the program (no change handler runs).
void ShowSelectedPosition(TMainForm &window, int position);

// Fills every resolution box and selects g_nResolution (7 when it lies outside the list); the
// selected entry's text becomes g_sResolution, as a choice by the player does.
void LoadResolutionList(TMainForm &window);
void ResolutionChange(TuResolutionCombobox &box);

} // namespace vexa
