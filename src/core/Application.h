#pragma once
// The command interface through which the launcher window's controls ask for actions.
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

namespace vexa {

// Nine commands, in slot order.
class IuApplication {
public:
  virtual ~IuApplication() = default;
  virtual void StartGame() = 0;
  virtual void CloseLauncher() = 0;
  virtual void ShowNewAccount() = 0;
  virtual void ShowChangePassword() = 0;
  virtual void ShowGetBackPassword() = 0;
  virtual void OpenURL(const QString &url) = 0;
  virtual void ShowSettings() = 0;
  virtual void ShowRepair() = 0;
  virtual void DropDownResolution() = 0;
};

// The one counted reference; controls do nothing while it is unset.
extern std::shared_ptr<IuApplication> g_IuApplication;

// Top-left corner that centres a window of the given size over the owner's frame
// (integer division truncating toward zero).
QPoint CentredOver(const QRect &owner, const QSize &window);

} // namespace vexa
