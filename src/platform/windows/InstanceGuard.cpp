#include "platform/windows/InstanceGuard.h"
#include "platform/windows/Text.h"

namespace vexa::platform::windows_backend {
namespace {

constexpr UINT kActivationMessage = WM_APP + 1;
constexpr int kClassNameCapacity = 100; // class names are read up to 99 characters

BOOL CALLBACK ActivateWindow(HWND window, LPARAM count) {
  wchar_t className[kClassNameCapacity] = {};
  GetClassNameW(window, className, kClassNameCapacity);
  if (std::wstring(className) == kActivationWindowClass) {
    ShowWindow(window, SW_SHOWNORMAL);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(window);
    ++*reinterpret_cast<int *>(count);
  }
  return TRUE; // every running launcher comes forward
}

} // namespace

InstanceGuard::~InstanceGuard() {
  if (window_)
    DestroyWindow(window_);
  if (mutex_)
    CloseHandle(mutex_);
}

bool InstanceGuard::claim(const std::string &name) {
  const std::wstring wideName = Widen(name);
  if (HANDLE existing = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wideName.c_str())) {
    CloseHandle(existing);
    return false;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS)
    return false;
  HANDLE created = CreateMutexW(nullptr, FALSE, wideName.c_str());
  const DWORD error = GetLastError();
  if (created && error == ERROR_ALREADY_EXISTS) {
    CloseHandle(created); // another start won the race between the two calls
    return false;
  }
  if (!created && error == ERROR_ACCESS_DENIED)
    return false; // held by a launcher of another user or session
  // Any other failure (a title the object namespace refuses) lets the launcher run unguarded.
  if (!created)
    OutputDebugStringW(Widen("instance mutex not created: " + ErrorText(error)).c_str());
  mutex_ = created;
  createActivationWindow();
  return true;
}

int InstanceGuard::activateRunningInstances() {
  int count = 0;
  EnumWindows(ActivateWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

void InstanceGuard::setActivationHandler(std::function<void()> handler) {
  handler_ = std::move(handler);
  if (handler_ && pendingActivation_) {
    pendingActivation_ = false;
    handler_();
  }
}

void InstanceGuard::createActivationWindow() {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = module;
  windowClass.lpszClassName = kActivationWindowClass;
  RegisterClassExW(&windowClass); // fails harmlessly when a second guard registered it already
  // A tool window of no size: shown, it has no pixels and no taskbar button.
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kActivationWindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                            nullptr, nullptr, module, nullptr);
  if (window_)
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

LRESULT CALLBACK InstanceGuard::WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto *guard = reinterpret_cast<InstanceGuard *>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Showing is the request; the handler runs once the other process's calls have returned.
  if (message == WM_SHOWWINDOW && w == TRUE && guard)
    PostMessageW(window, kActivationMessage, 0, 0);
  if (message == kActivationMessage && guard) {
    ShowWindow(window, SW_HIDE);
    guard->deliverActivation();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void InstanceGuard::deliverActivation() {
  if (handler_)
    handler_();
  else
    pendingActivation_ = true;
}

} // namespace vexa::platform::windows_backend
