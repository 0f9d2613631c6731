// The component's IDispatch marshaled into a stream for another thread.
// Until it is handed over, the owner also releases the marshaled reference
// (CoReleaseMarshalData), on the marshaling thread.
#ifndef WHEELHOUSE_SRC_MARSHALED_STREAM_H_
#define WHEELHOUSE_SRC_MARSHALED_STREAM_H_

#include <objbase.h>

#include "wheelhouse/com_error.h"
#include "wheelhouse/com_ptr.h"
#include "wheelhouse/dispatch.h"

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
  ~MarshaledStream() {
    if (stream_) CoReleaseMarshalData(stream_.get());
  }

  // The stream, for CoGetInterfaceAndReleaseStream on the other thread.
  ComPtr<IStream> HandOver() { return std::move(stream_); }

 private:
  ComPtr<IStream> stream_;
};

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_MARSHALED_STREAM_H_
