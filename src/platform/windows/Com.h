#pragma once
// COM for the length of one call, and interface pointers released when they go.
#include <objbase.h>

namespace vexa::platform::windows_backend {

class ComScope {
public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  // A thread already in another apartment keeps it; COM is usable there as well.
  ~ComScope() {
    if (SUCCEEDED(result_))
      CoUninitialize();
  }
  ComScope(const ComScope &) = delete;
  ComScope &operator=(const ComScope &) = delete;

private:
  HRESULT result_;
};

template <typename T> class ComRef {
public:
  ComRef() = default;
  ~ComRef() { reset(); }
  ComRef(const ComRef &) = delete;
  ComRef &operator=(const ComRef &) = delete;
  T *operator->() const { return pointer_; }
  T *get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  T **put() {
    reset();
    return &pointer_;
  }
  void **putVoid() { return reinterpret_cast<void **>(put()); }
  void reset() {
    if (pointer_)
      pointer_->Release();
    pointer_ = nullptr;
  }

private:
  T *pointer_ = nullptr;
};

// A BSTR for the length of one call.
class BString {
public:
  explicit BString(const wchar_t *text) : text_(SysAllocString(text)) {}
  ~BString() { SysFreeString(text_); }
  BString(const BString &) = delete;
  BString &operator=(const BString &) = delete;
  operator BSTR() const { return text_; }

private:
  BSTR text_;
};

} // namespace vexa::platform::windows_backend
