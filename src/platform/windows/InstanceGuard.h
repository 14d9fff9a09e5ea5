#pragma once
#include "platform/Platform.h"

#include <windows.h>

namespace vexa::platform::windows_backend {

// Every launcher of this kind owns a hidden window of this class; a second start finds them
// all by it, whatever their title.
inline constexpr const wchar_t *kActivationWindowClass = L"TSplashForm_Login_Vexa";

// A named mutex is the instance lock; the system releases it with the process. The claiming
// thread also owns a hidden, empty window of the launcher's class: a second start shows it,
// which this process notices in its message loop and turns into a call of the handler.
class InstanceGuard : public IInstanceGuard {
public:
  InstanceGuard() = default;
  ~InstanceGuard() override;
  InstanceGuard(const InstanceGuard &) = delete;
  InstanceGuard &operator=(const InstanceGuard &) = delete;

  bool claim(const std::string &name) override;
  int activateRunningInstances() override;
  void setActivationHandler(std::function<void()> handler) override;

private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void createActivationWindow();
  void deliverActivation();

  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::function<void()> handler_;
  bool pendingActivation_ = false;
};

} // namespace vexa::platform::windows_backend
