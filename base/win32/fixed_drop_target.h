// An OLE drop target that answers every drag with the same effect and
// tells of each drop: the shell window's own target (no effect, nothing
// done) and the stand-in browser's page target.
//
// Threads: OLE calls it on the thread that registered it.
#pragma once

#include <windows.h>

#include <oleidl.h>

#include <functional>
#include <utility>

#include "base/win32/com_object.h"

namespace quilmar::base::win32 {

class FixedDropTarget final : public ComObject<IDropTarget> {
 public:
  explicit FixedDropTarget(DWORD effect, std::function<void()> on_drop = {})
      : effect_(effect), on_drop_(std::move(on_drop)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    *effect = effect_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = effect_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    if (on_drop_) on_drop_();
    *effect = effect_;
    return S_OK;
  }

 private:
  ~FixedDropTarget() override = default;

  DWORD effect_;
  std::function<void()> on_drop_;
};

}  // namespace quilmar::base::win32
