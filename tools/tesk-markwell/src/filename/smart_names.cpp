#include "filename/smart_names.hpp"

namespace tesk::filename {

// This build carries no smart-name rules yet: every smart request is refused, never answered with a name.
Result<json::Object> smart_names_apply(const json::Value& /*request*/) {
  return fail("Smart-name rules are not available in this build");
}

}  // namespace tesk::filename
