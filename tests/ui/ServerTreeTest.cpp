// Filling the server tree from the directory: group nodes by name, ignoring letter case.
#include "SkinTestSupport.h"

#include "core/Globals.h"
#include "directory/ServerInfo.h"
#include "ui/controls/TreeView.h"
#include "ui/windows/MainForm.h"
#include "ui/windows/ServerTree.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace vexa {
namespace {

using namespace test;

// The tree as the player reads it: group names, and the servers under each indented.
QStringList TreeLines(const QTreeWidget &tree) {
  QStringList lines;
  for (int g = 0; g < tree.topLevelItemCount(); ++g) {
    const QTreeWidgetItem *group = tree.topLevelItem(g);
    lines << group->text(0);
    for (int s = 0; s < group->childCount(); ++s)
      lines << "  " + group->child(s)->text(0);
  }
  return lines;
}

// The grouping rule read literally: the first group whose name equals the entry's ignoring
// case, else a new one at the end.
QStringList ExpectedLines(const QStringList &groupNames) {
  QList<QPair<QString, QStringList>> groups;
  for (int i = 0; i < groupNames.size(); ++i) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto &g) {
      return g.first.compare(groupNames[i], Qt::CaseInsensitive) == 0;
    });
    if (group == groups.end())
      group = groups.insert(groups.end(), {groupNames[i], {}});
    group->second << QString::number(i);
  }
  QStringList lines;
  for (const auto &[name, servers] : groups) {
    lines << name;
    for (const QString &server : servers)
      lines << "  " + server;
  }
  return lines;
}

class ServerTreeFill : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSharedVariables();
    window.BuildWindow(StoredSkin(MainFormTree(
        {Component("TuTreeView", "tree", {Prop("Width", Int(200)), Prop("Height", Int(200))})})));
    ASSERT_NE(window.serverTree(), nullptr);
  }
  void TearDown() override { ResetSharedVariables(); }

  // One server per name, shown as its position in the list.
  QStringList fill(const QStringList &groupNames) {
    info.ServerList.Clear();
    for (int i = 0; i < groupNames.size(); ++i) {
      TServerItem &server = info.ServerList.Add();
      server.GroupName = groupNames[i];
      server.DisplayName = QString::number(i);
    }
    FillServerTree(window, info, QString());
    return TreeLines(*window.serverTree());
  }

  TMainForm window;
  TServerInfo info;
};

TEST_F(ServerTreeFill, NamesEqualIgnoringCaseShareTheFirstGroupNode) {
  struct Case {
    const char *name;
    QStringList groups;
  };
  QStringList many;
  for (int i = 0; i < 3000; ++i)
    many << QStringLiteral("Zone%1").arg(i);
  for (int i = 2999; i >= 0; --i)
    many << QStringLiteral("zONE%1").arg(i);
  const Case cases[] = {
      {"latin", {"Alpha", "beta", "ALPHA", "alpha", "Beta"}},
      {"accented and greek", {"Äpfel", "äPFEL", "ΣΟΦΟΣ", "σοφοσ", "σοφος"}},
      {"outside the basic plane", {"\U00010400x", "\U00010428X", "\U00010400"}},
      // No simple case folding turns one letter into two.
      {"sharp s", {"Straße", "STRASSE", "strasse"}},
      {"empty names", {"", "a", ""}},
      {"thousands of groups", many},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fill(c.groups), ExpectedLines(c.groups));
  }
}

} // namespace
} // namespace vexa
