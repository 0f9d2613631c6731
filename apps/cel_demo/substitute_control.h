// The demo's hold on the substitute component's test-only control: what
// a real component's counterpart (a data feed) would do by itself.
#ifndef CEL_DEMO_SUBSTITUTE_CONTROL_H_
#define CEL_DEMO_SUBSTITUTE_CONTROL_H_

#include <string>
#include <vector>

#include "wheelhouse/com_ptr.h"
#include "wheelhouse/variant.h"

struct ICQGCELTestControl;

namespace cel_demo {

// Lives in the creating thread's apartment; used on that thread only.
class SubstituteControl {
 public:
  SubstituteControl();
  ~SubstituteControl();
  SubstituteControl(const SubstituteControl&) = delete;
  SubstituteControl& operator=(const SubstituteControl&) = delete;

  void AnswerStartupWithDataError(long code, const std::wstring& description);
  // Has the component fire `event` with `arguments` in declared order; a
  // text stands for an object parameter's Value, an empty text for an
  // empty argument.
  void Fire(const std::wstring& event, const std::vector<std::wstring>& arguments);

 private:
  cqg::ComPtr<ICQGCELTestControl> control_;
};

}  // namespace cel_demo

#endif  // CEL_DEMO_SUBSTITUTE_CONTROL_H_
