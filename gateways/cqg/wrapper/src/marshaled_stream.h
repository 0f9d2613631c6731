// SPDX-License-Identifier: Apache-2.0
// The component's IDispatch marshaled into a stream for another thread.
// Until it is handed over, the owner also releases the marshaled reference
// (CoReleaseMarshalData), on the marshaling thread.
#ifndef WHEELHOUSE_SRC_MARSHALED_STREAM_H_
#define WHEELHOUSE_SRC_MARSHALED_STREAM_H_

#include <objbase.h>

#include "wheelhouse/com_error.h"
#include "wheelhouse/com_ptr.h"
#include "wheelhouse/dispatch.h"
#include "wheelhouse/trace.h"

namespace cqg {

class MarshaledStream {
 public:
  // CoMarshalInterThreadInterfaceInStream of `object` as IDispatch; throws
  // a ComError naming it.
  explicit MarshaledStream(const Dispatch& object) {
    Check(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, object.get(), stream_.Put()),
          "CoMarshalInterThreadInterfaceInStream");
  }
  MarshaledStream(const MarshaledStream&) = delete;
  MarshaledStream& operator=(const MarshaledStream&) = delete;
  // A release that fails is reported with one line: until the host cuts
  // the component's external connections, its stub keeps it alive.
  ~MarshaledStream() {
    if (!stream_) return;
    const HRESULT hr = CoReleaseMarshalData(stream_.get());
    if (FAILED(hr)) Trace(ComError("CoReleaseMarshalData", hr).what());
  }

  // The stream, for CoGetInterfaceAndReleaseStream on the other thread.
  ComPtr<IStream> HandOver() { return std::move(stream_); }

 private:
  ComPtr<IStream> stream_;
};

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_MARSHALED_STREAM_H_
