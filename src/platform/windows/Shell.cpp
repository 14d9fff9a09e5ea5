/*
 * Creates desktop shortcuts and firewall allow rules through Windows COM objects.
 * createDesktopShortcut finds the desktop folder and builds a .lnk name from the title. It leaves
 * any existing entry alone, and only then starts COM and saves a shell link through IShellLinkW
 * and IPersistFile. addException starts COM and has AddRule create an inbound allow rule for the
 * program, for every profile and protocol, in place of one of the same name; it logs the error
 * text on failure. ComRef and BString release their objects when the helpers return, before the
 * caller's ComScope ends.
 */
#include "platform/windows/Shell.h"
#include "platform/windows/Com.h"
#include "platform/windows/Text.h"

#include <windows.h>

#include <shlobj.h>
// The firewall objects' GUIDs are in no import library of mingw-w64: defined here.
#include <initguid.h>

#include <netfw.h>

namespace vexa::platform::windows_backend {
namespace {

// Every protocol; mingw-w64's header lists only TCP and UDP.
constexpr LONG kAnyProtocol = 256;

// The title as a file name: characters the file system refuses become '_'.
std::wstring LinkFileName(const std::string &title) {
  std::wstring name = Widen(title);
  for (wchar_t &c : name)
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos)
      c = L'_';
  return name + L".lnk";
}

bool SaveLink(const std::filesystem::path &target, const std::string &title,
              const std::filesystem::path &link) {
  ComRef<IShellLinkW> shellLink;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              shellLink.putVoid())))
    return false;
  // The setter results are not checked; only creation, the interface query and Save decide the
  // result.
  shellLink->SetPath(target.wstring().c_str());
  shellLink->SetWorkingDirectory(target.parent_path().wstring().c_str());
  shellLink->SetDescription(Widen(title).c_str());
  // The icon is index 0 of the target program itself.
  shellLink->SetIconLocation(target.wstring().c_str(), 0);
  ComRef<IPersistFile> file;
  if (FAILED(shellLink->QueryInterface(IID_IPersistFile, file.putVoid())))
    return false;
  return SUCCEEDED(file->Save(link.wstring().c_str(), FALSE));
}

HRESULT AddRule(const std::wstring &name, const std::wstring &program) {
  ComRef<INetFwPolicy2> policy;
  // Each later step runs only when all earlier ones succeeded, so result holds the first failing
  // HRESULT.
  HRESULT result = CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_INetFwPolicy2, policy.putVoid());
  ComRef<INetFwRules> rules;
  if (SUCCEEDED(result))
    result = policy->get_Rules(rules.put());
  ComRef<INetFwRule> rule;
  if (SUCCEEDED(result))
    result = CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                              rule.putVoid());
  if (FAILED(result))
    return result;
  const BString ruleName(name.c_str()), application(program.c_str());
  rule->put_Name(ruleName);
  rule->put_ApplicationName(application);
  rule->put_Protocol(kAnyProtocol);
  rule->put_Direction(NET_FW_RULE_DIR_IN);
  rule->put_Action(NET_FW_ACTION_ALLOW);
  rule->put_Profiles(NET_FW_PROFILE2_ALL);
  rule->put_Enabled(VARIANT_TRUE);
  // The result of Remove is ignored, so a missing old rule does not stop the Add.
  rules->Remove(ruleName); // an older rule of this name may name another path
  return rules->Add(rule.get());
}

} // namespace

std::filesystem::path Shell::desktopDirectory() {
  wchar_t path[MAX_PATH] = {};
  // A failure yields an empty path, which createDesktopShortcut takes as no desktop.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path)))
    return {};
  return std::filesystem::path(path);
}

bool Shell::createDesktopShortcut(const std::filesystem::path &target, const std::string &title) {
  const std::filesystem::path desktop = desktopDirectory();
  if (desktop.empty())
    return false;
  const std::filesystem::path link = desktop / LinkFileName(title);
  // Any existing entry of that name, file or folder, blocks the shortcut.
  if (GetFileAttributesW(link.wstring().c_str()) != INVALID_FILE_ATTRIBUTES)
    return false; // kept as it is, even when it points elsewhere
  // COM is started only once a link is to be made, and it lasts through the SaveLink call.
  const ComScope com;
  return SaveLink(target, title, link);
}

bool Firewall::addException(const std::string &ruleName, const std::filesystem::path &program) {
  const ComScope com;
  const HRESULT result = AddRule(Widen(ruleName), program.wstring());
  if (SUCCEEDED(result))
    return true;
  // The HRESULT is handed to ErrorText as an unsigned long to get its message text.
  debug_.write("firewall: rule " + ruleName +
               " not added: " + ErrorText(static_cast<unsigned long>(result)));
  return false;
}

} // namespace vexa::platform::windows_backend
