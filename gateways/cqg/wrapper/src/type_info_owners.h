// SPDX-License-Identifier: Apache-2.0
// Owners of the descriptions a type description lends out, each handed
// back to it when done.
#ifndef WHEELHOUSE_SRC_TYPE_INFO_OWNERS_H_
#define WHEELHOUSE_SRC_TYPE_INFO_OWNERS_H_

#include <oaidl.h>

#include <string>

#include "wheelhouse/bstr.h"
#include "wheelhouse/com_error.h"

namespace cqg {

class TypeAttributes {
 public:
  explicit TypeAttributes(ITypeInfo& info) : info_(info) {
    Check(info.GetTypeAttr(&attributes_), "ITypeInfo::GetTypeAttr");
  }
  ~TypeAttributes() { info_.ReleaseTypeAttr(attributes_); }
  TypeAttributes(const TypeAttributes&) = delete;
  TypeAttributes& operator=(const TypeAttributes&) = delete;
  const TYPEATTR* operator->() const { return attributes_; }

 private:
  ITypeInfo& info_;
  TYPEATTR* attributes_ = nullptr;
};

// The variable or function `index` of a type description.
template <class Description, HRESULT (STDMETHODCALLTYPE ITypeInfo::*Get)(UINT, Description**),
          void (STDMETHODCALLTYPE ITypeInfo::*Release)(Description*)>
class MemberDescription {
 public:
  MemberDescription(ITypeInfo& info, UINT index) : info_(info) {
    Check((info.*Get)(index, &description_), "ITypeInfo member description");
  }
  ~MemberDescription() { (info_.*Release)(description_); }
  MemberDescription(const MemberDescription&) = delete;
  MemberDescription& operator=(const MemberDescription&) = delete;
  const Description* operator->() const { return description_; }

 private:
  ITypeInfo& info_;
  Description* description_ = nullptr;
};

using VariableDescription = MemberDescription<VARDESC, &ITypeInfo::GetVarDesc, &ITypeInfo::ReleaseVarDesc>;
using FunctionDescription =
    MemberDescription<FUNCDESC, &ITypeInfo::GetFuncDesc, &ITypeInfo::ReleaseFuncDesc>;

// The name of `member` of `info`; empty when it has none.
inline std::wstring MemberName(ITypeInfo& info, MEMBERID member) {
  BSTR name = nullptr;
  if (FAILED(info.GetDocumentation(member, &name, nullptr, nullptr, nullptr))) return {};
  return Bstr::Attach(name).Text();
}

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_TYPE_INFO_OWNERS_H_
