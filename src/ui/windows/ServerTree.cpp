#include "ui/windows/ServerTree.h"

#include "core/Globals.h"
#include "core/Trace.h"
#include "directory/ServerInfo.h"
#include "ui/controls/ComboBoxes.h"
#include "ui/controls/SkinButtons.h"
#include "ui/controls/TreeView.h"
#include "ui/controls/WebBrowser.h"
#include "ui/windows/MainForm.h"

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTreeWidgetItemIterator>

namespace vexa {
namespace {

constexpr int kServerRole = Qt::UserRole + 1;
bool g_filling = false;

// Group nodes by their case-folded name: the first node created for a name takes every
// entry whose group name equals it ignoring case.
using GroupNodes = QHash<QString, QTreeWidgetItem *>;

QTreeWidgetItem *groupNode(TuTreeView &tree, GroupNodes &groups, const QString &name) {
  QTreeWidgetItem *&group = groups[name.toCaseFolded()];
  if (!group)
    group = new QTreeWidgetItem(&tree, {name});
  return group;
}

void prepareBrowsersAndButtons(TMainForm &window, const QString &homePage) {
  for (QWidget *component : window.components()) {
    if (auto *browser = qobject_cast<TuWebBrowser *>(component))
      browser->navigate(homePage);
    else if (auto *button = qobject_cast<TuURLButton *>(component))
      button->setEnabled(!button->url().isEmpty());
  }
}

TuTreeView *firstTree(TMainForm &window) {
  for (QWidget *component : window.components())
    if (auto *tree = qobject_cast<TuTreeView *>(component))
      return tree;
  return nullptr;
}

void selectRememberedServer(TuTreeView &tree) {
  int count = 0;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it)
    ++count;
  if (count == 0)
    return;
  if (g_nDefaultServer == 0)
    g_nDefaultServer = count;
  int position = 0;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it)
    if (++position == g_nDefaultServer) {
      g_filling = true;
      tree.setCurrentItem(*it);
      g_filling = false;
      return;
    }
}

} // namespace

const QStringList &ResolutionList() {
  static const QStringList list = {"1600x900", "1440x900", "1366x768", "1360x768", "1280x800",
                                   "1280x768", "1152x864", "1024x768", "800x600"};
  return list;
}

bool ServerTreeBeingFilled() {
  return g_filling;
}

void FillServerTree(TMainForm &window, const TServerInfo &info, const QString &homePage) {
  Log(QStringLiteral("开始载入游戏官网 %1").arg(NowText()));
  prepareBrowsersAndButtons(window, homePage);
  Log(QStringLiteral("载入游戏列表-开始 %1").arg(NowText()));
  TuTreeView *tree = firstTree(window);
  if (!tree)
    return;
  tree->setUpdatesEnabled(false);
  tree->clear();
  GroupNodes groups;
  for (const TServerItem &server : info.ServerList) {
    QTreeWidgetItem *group = groupNode(*tree, groups, server.GroupName);
    auto *node = new QTreeWidgetItem(group, {server.DisplayName + server.StateText()});
    node->setData(0, kServerRole, QVariant::fromValue(reinterpret_cast<quintptr>(&server)));
  }
  tree->expandAll();
  tree->setUpdatesEnabled(true);
  selectRememberedServer(*tree);
  Log(QStringLiteral("载入游戏列表-完成 %1").arg(NowText()));
}

TServerItem *ServerOfNode(const QTreeWidgetItem *node, const TServerInfo &info) {
  if (!node)
    return nullptr;
  const auto address = node->data(0, kServerRole).value<quintptr>();
  if (address == 0)
    return nullptr;
  // The directory may have been reloaded since the tree was filled.
  for (TServerItem &server : info.ServerList)
    if (reinterpret_cast<quintptr>(&server) == address)
      return &server;
  return nullptr;
}

std::optional<QColor> DrawServerNode(const QTreeWidgetItem &node, const TServerInfo &info) {
  if (!node.parent())
    return QColor(0xFF, 0xFF, 0x00);
  if (const TServerItem *server = ServerOfNode(&node, info))
    return server->Available() ? QColor(0x00, 0xFF, 0x00) : QColor(0xFF, 0x00, 0x00);
  return std::nullopt;
}

int FlatPositionOf(const QTreeWidgetItem *node) {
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
    if (g_nResolution < 0 || g_nResolution >= ResolutionList().size())
      g_nResolution = kDefaultResolutionIndex;
    box->setCurrentIndex(g_nResolution);
    // The entry the box shows is the one handed to the game client.
    g_sResolution = box->currentText();
    Log(QStringLiteral("g_sResolution %1").arg(g_sResolution));
  }
}

void ResolutionChange(TuResolutionCombobox &box) {
  if (box.currentIndex() < 0)
    return;
  g_nResolution = box.currentIndex();
  g_sResolution = box.currentText();
  Log(QStringLiteral("g_sResolution %1").arg(g_sResolution));
}

bool IsIPAddress(const QString &text) {
  static const QRegularExpression ipv4(QStringLiteral(
      "((?:(?:25[0-5]|2[0-4]\\d|((1\\d{2})|([1-9]?\\d)))\\.){3}(?:25[0-5]|2[0-4]\\d|((1\\d{2})|([1-"
      "9]?\\d))))"));
  return ipv4.match(text).hasMatch();
}

QString ResolveHost(const QString &name) {
  const QHostInfo info = QHostInfo::fromName(name);
  QString last;
  for (const QHostAddress &address : info.addresses())
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
      last = address.toString();
  return last;
}

} // namespace vexa
