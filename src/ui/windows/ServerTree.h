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
class TuTreeView;

// The resolutions offered to the game client, in index order.
const QStringList &ResolutionList();
inline constexpr int kDefaultResolutionIndex = 7; // "1024x768"

// Rebuilds the first server tree of the window from the directory (groups by name, ignoring
// case), points the browsers at the home page, enables the URL buttons that have an address,
// and selects the remembered server (g_nDefaultServer: flat position + 1; 0 selects the last).
void FillServerTree(TMainForm &window, const TServerInfo &info, const QString &homePage);
// True while FillServerTree selects the remembered server: the selection is the program's,
// not the player's, so it is not refused while the application is busy.
bool ServerTreeBeingFilled();

// Text colour of a node: yellow for groups, lime or red for servers by availability.
std::optional<QColor> DrawServerNode(const QTreeWidgetItem &node, const TServerInfo &info);
// The server a node stands for, or nullptr (a group, or a server no longer in the directory).
TServerItem *ServerOfNode(const QTreeWidgetItem *node, const TServerInfo &info);
// 1-based position of the node among all nodes in display order (0 for none).
int FlatPositionOf(const QTreeWidgetItem *node);

// Fills every resolution box and selects g_nResolution (7 when it lies outside the list); the
// selected entry's text becomes g_sResolution, as a choice by the player does.
void LoadResolutionList(TMainForm &window);
void ResolutionChange(TuResolutionCombobox &box);

// True when the text contains a dotted IPv4 address anywhere.
bool IsIPAddress(const QString &text);
// The last IPv4 address the name resolves to; empty when the lookup fails.
QString ResolveHost(const QString &name);

} // namespace vexa
