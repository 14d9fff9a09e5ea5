#pragma once
// The status-line texts the launcher shows while it fetches its directory, as the player
// reads them; tests compare against these, never against the product's own constants.
#include <QString>

namespace vexa::test {
inline const QString kFallback1 =
    QStringLiteral("获取主服务器列表信息失败,正在尝试获取1号备用列表");
inline const QString kFallback2 =
    QStringLiteral("获取1号备用服务器列表信息失败,正在尝试获取2号备用列表");
inline const QString kNoList = QStringLiteral("无法获取服务器列表...");
inline const QString kNoLauncherList = QStringLiteral("获取登陆器列表失败...");
inline const QString kDone = QStringLiteral("更新登陆器列表完成...");
inline const QString kListRequested = QStringLiteral("开始请求服务器列表信息");
inline const QString kListApplied = QStringLiteral("服务器列表信息获取完毕");
inline const QString kSelectServer = QStringLiteral("请选择服务器...");
// A server chosen while the start-up sequence runs.
inline const QString kStartingUp = QStringLiteral("登陆器正在启动,请稍候...");
} // namespace vexa::test

// The login link's status texts.
namespace vexa::test {
inline const QString kConnecting = QStringLiteral("正在连接服务器");
inline const QString kServerGood = QStringLiteral("服务器状态良好");
inline const QString kLinkLost = QStringLiteral("服务器连接断开");
inline const QString kServerClosed = QStringLiteral("服务器已关闭");
inline const QString kCannotConnect = QStringLiteral("无法连接服务器");
inline const QString kLinkFault = QStringLiteral("服务器连接异常");
} // namespace vexa::test
