/*
 * Fills the launcher window's first server tree and every server combo box from the server
 * directory, and maps their nodes and entries back to directory entries. Servers are grouped by
 * case-folded group name. Tree nodes and box entries keep each server's address under kServerRole,
 * and a lookup accepts only an address still found in the directory. Tree and boxes line up by
 * flat position: box entry i is tree node i + 1 in display order, which is what lets the
 * remembered server, ShowSelectedPosition and FlatPositionOf agree. Selections made by the program
 * set g_programSelecting through ProgramSelection and block the boxes' signals.
 */
#include "ui/windows/ServerTree.h"

#include "core/Globals.h"
#include "core/Trace.h"
#include "directory/ServerInfo.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/SkinButtons.h"
#include "ui/controls/TreeView.h"
#include "ui/controls/WebBrowser.h"
#include "ui/windows/MainForm.h"

#include <QFont>
#include <QHash>
#include <QSignalBlocker>
#include <QTreeWidgetItemIterator>

#include <vector>

namespace vexa {
namespace {

// Group nodes and headings store nothing under this role, so their data reads as 0 and no server
// is found for them.
constexpr int kServerRole = Qt::UserRole + 1;
// Read through ServerTreeBeingFilled; it is true only while a ProgramSelection object lives.
bool g_programSelecting = false;

// The selection the program makes (the remembered server, a choice mirrored from another
// view) is not the player's and is not refused while the application is busy.
class ProgramSelection {
public:
  ProgramSelection() { g_programSelecting = true; }
  ~ProgramSelection() { g_programSelecting = false; }
};

struct ServerGroup {
  QString name;
  std::vector<const TServerItem *> servers;
};

// Groups in order of their first entry; an entry joins the first group whose name equals its
// group name ignoring case.
std::vector<ServerGroup> GroupedServers(const TServerInfo &info) {
  std::vector<ServerGroup> groups;
  // Maps each folded name to its group's index. A group keeps the spelling of its first entry:
  // servers in "East", "EAST" and "West" give the groups East, with two servers, and West.
  QHash<QString, size_t> byName;
  for (const TServerItem &server : info.ServerList) {
    const QString key = server.GroupName.toCaseFolded();
    auto found = byName.constFind(key);
    if (found == byName.constEnd()) {
      found = byName.insert(key, groups.size());
      groups.push_back({server.GroupName, {}});
    }
    groups[*found].servers.push_back(&server);
  }
  return groups;
}

QString ServerText(const TServerItem &server) {
  return server.DisplayName + server.StateText();
}

QVariant ServerData(const TServerItem &server) {
  // The entry's address is stored, so a later lookup compares it against the current directory
  // list.
  return QVariant::fromValue(reinterpret_cast<quintptr>(&server));
}

// The entry whose address the data holds, if it is still in the directory: the directory may
// have been reloaded since the view was filled.
TServerItem *ServerWithData(const QVariant &data, const TServerInfo &info) {
  const auto address = data.value<quintptr>();
  // 0 means no server data, as for a group node or a heading.
  if (address == 0)
    return nullptr;
  // A linear scan over the current list; an address not found there gives nullptr.
  for (TServerItem &server : info.ServerList)
    if (reinterpret_cast<quintptr>(&server) == address)
      return &server;
  return nullptr;
}

void prepareBrowsersAndButtons(TMainForm &window, const QString &homePage) {
  // Every browser is sent to the home page, and URL buttons with no address are disabled.
  // qobject_cast also matches subclasses, unlike the exact-class tests used for the boxes.
  for (QWidget *component : window.components()) {
    if (auto *browser = qobject_cast<TuWebBrowser *>(component))
      browser->navigate(homePage);
    else if (auto *button = qobject_cast<TuURLButton *>(component))
      button->setEnabled(!button->url().isEmpty());
  }
}

TuTreeView *firstTree(TMainForm &window) {
  // Only the first tree in component order is filled and selected.
  for (QWidget *component : window.components())
    if (auto *tree = qobject_cast<TuTreeView *>(component))
      return tree;
  return nullptr;
}

std::vector<TuServerCombobox *> serverBoxes(TMainForm &window) {
  std::vector<TuServerCombobox *> boxes;
  for (QWidget *component : window.components())
    if (IsExactly<TuServerCombobox>(component))
      boxes.push_back(static_cast<TuServerCombobox *>(component));
  return boxes;
}

// Counts 1-based in the iterator's pre-order. Position 1 is the first group and 2 its first
// server; 0, or a position past the last node, gives nullptr.
QTreeWidgetItem *nodeAt(TuTreeView &tree, int position) {
  int current = 0;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it)
    if (++current == position)
      return *it;
  return nullptr;
}

void fillTree(TuTreeView &tree, const std::vector<ServerGroup> &groups) {
  // Updates stay off while the tree is cleared and refilled, so it is not repainted once per node.
  tree.setUpdatesEnabled(false);
  tree.clear();
  for (const ServerGroup &group : groups) {
    auto *groupNode = new QTreeWidgetItem(&tree, {group.name});
    for (const TServerItem *server : group.servers) {
      auto *node = new QTreeWidgetItem(groupNode, {ServerText(*server)});
      node->setData(0, kServerRole, ServerData(*server));
    }
  }
  // Everything is expanded, so the tree's display order matches the order of the box entries.
  tree.expandAll();
  tree.setUpdatesEnabled(true);
}

// Group headings stand out in bold; choosing one asks for a server, as a group node does.
void fillServerBox(TuServerCombobox &box, const std::vector<ServerGroup> &groups) {
  // Signals are blocked, so filling the box does not run its change handler.
  const QSignalBlocker quiet(&box);
  box.clear();
  QFont heading = box.font();
  heading.setBold(true);
  for (const ServerGroup &group : groups) {
    box.addItem(group.name);
    // Headings get only the bold font and no server data, so ServerOfEntry returns nullptr for
    // them.
    box.setItemData(box.count() - 1, heading, Qt::FontRole);
    for (const TServerItem *server : group.servers) {
      box.addItem(QStringLiteral("  ") + ServerText(*server));
      box.setItemData(box.count() - 1, ServerData(*server), kServerRole);
    }
  }
}

void selectRememberedServer(TuTreeView &tree) {
  int count = 0;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it)
    ++count;
  if (count == 0)
    return;
  // 0 means no server is remembered, so the last node is used and written back. One group with two
  // servers gives a count of 3, so node 3, the second server, is selected and g_nDefaultServer
  // becomes 3.
  if (g_nDefaultServer == 0)
    g_nDefaultServer = count;
  if (QTreeWidgetItem *node = nodeAt(tree, g_nDefaultServer)) {
    // While byProgram lives, ServerTreeBeingFilled answers true, so this selection counts as the
    // program's.
    const ProgramSelection byProgram;
    tree.setCurrentItem(node);
  }
}

// The boxes show the remembered server too; without one (or with one beyond their entries)
// the last entry, as the tree does.
void selectRememberedEntry(TuServerCombobox &box) {
  const QSignalBlocker quiet(&box);
  // g_nDefaultServer is 1-based, so 3 selects entry 2. An index of -1 or one past the end selects
  // the last entry, which is -1 for an empty box.
  const int index = g_nDefaultServer - 1;
  box.setCurrentIndex(index >= 0 && index < box.count() ? index : box.count() - 1);
}

} // namespace

const QStringList &ResolutionList() {
  static const QStringList list = {"1600x900", "1440x900", "1366x768", "1360x768", "1280x800",
                                   "1280x768", "1152x864", "1024x768", "800x600"};
  return list;
}

bool ServerTreeBeingFilled() {
  return g_programSelecting;
}

void FillServerTree(TMainForm &window, const TServerInfo &info, const QString &homePage) {
  Log(QStringLiteral("开始载入游戏官网 %1").arg(NowText()));
  prepareBrowsersAndButtons(window, homePage);
  Log(QStringLiteral("载入游戏列表-开始 %1").arg(NowText()));
  // The groups are built once and shared by the tree and all boxes, so both show the same order.
  const std::vector<ServerGroup> groups = GroupedServers(info);
  if (TuTreeView *tree = firstTree(window)) {
    fillTree(*tree, groups);
    selectRememberedServer(*tree);
  }
  for (TuServerCombobox *box : serverBoxes(window)) {
    fillServerBox(*box, groups);
    selectRememberedEntry(*box);
  }
  Log(QStringLiteral("载入游戏列表-完成 %1").arg(NowText()));
}

TServerItem *ServerOfNode(const QTreeWidgetItem *node, const TServerInfo &info) {
  return node ? ServerWithData(node->data(0, kServerRole), info) : nullptr;
}

TServerItem *ServerOfEntry(const TuServerCombobox &box, int index, const TServerInfo &info) {
  // A negative index, meaning no current entry, gives nullptr.
  return index >= 0 ? ServerWithData(box.itemData(index, kServerRole), info) : nullptr;
}

void ShowSelectedPosition(TMainForm &window, int position) {
  if (TuTreeView *tree = firstTree(window))
    if (QTreeWidgetItem *node = nodeAt(*tree, position)) {
      const ProgramSelection byProgram;
      tree->setCurrentItem(node);
    }
  for (TuServerCombobox *box : serverBoxes(window)) {
    const QSignalBlocker quiet(box);
    // Box entry position - 1 is the same server as tree node position. An out-of-range position
    // leaves that box as it was.
    if (position >= 1 && position <= box->count())
      box->setCurrentIndex(position - 1);
  }
}

std::optional<QColor> DrawServerNode(const QTreeWidgetItem &node, const TServerInfo &info) {
  // A node without a parent is a group. A server that is no longer found gets nullopt and keeps
  // its default colour.
  if (!node.parent())
    return QColor(0xFF, 0xFF, 0x00);
  if (const TServerItem *server = ServerOfNode(&node, info))
    return server->Available() ? QColor(0x00, 0xFF, 0x00) : QColor(0xFF, 0x00, 0x00);
  return std::nullopt;
}

int FlatPositionOf(const QTreeWidgetItem *node) {
  // 0 for a null node or for a node that is not in a tree.
  if (!node || !node->treeWidget())
    return 0;
  int position = 0;
  for (QTreeWidgetItemIterator it(node->treeWidget()); *it; ++it) {
    ++position;
    if (*it == node)
      return position;
  }
  return 0;
}

void LoadResolutionList(TMainForm &window) {
  Log(QStringLiteral("载入分辨率 窗体控件数量:%1  分辨率序号:%2")
          .arg(window.componentCount())
          .arg(g_nResolution));
  for (QWidget *component : window.components()) {
    if (!IsExactly<TuResolutionCombobox>(component))
      continue;
    auto *box = static_cast<TuResolutionCombobox *>(component);
    const QSignalBlocker quiet(box); // a choice by the program is not the player's
    box->clear();
    box->addItems(ResolutionList());
    // An out-of-range index is replaced and stored back: -1 or 9 becomes 7, since the list holds
    // indexes 0 to 8.
    if (g_nResolution < 0 || g_nResolution >= ResolutionList().size())
      g_nResolution = kDefaultResolutionIndex;
    box->setCurrentIndex(g_nResolution);
    // The entry the box shows is the one handed to the game client.
    g_sResolution = box->currentText();
    Log(QStringLiteral("g_sResolution %1").arg(g_sResolution));
  }
}

void ResolutionChange(TuResolutionCombobox &box) {
  // -1, as for an empty box, leaves the stored resolution unchanged.
  if (box.currentIndex() < 0)
    return;
  g_nResolution = box.currentIndex();
  g_sResolution = box.currentText();
  Log(QStringLiteral("g_sResolution %1").arg(g_sResolution));
}

} // namespace vexa
