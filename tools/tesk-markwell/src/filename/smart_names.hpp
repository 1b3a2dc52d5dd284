#pragma once
// The smart-name rules: the new name of one file under the rename panel's rules (built in smart_names/). Declared
// beside the template renderer because each calls the other: filename_render hands every request whose action is
// "smart" here, and rules that hold a format render it through filename_render.

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::filename {

// The whole smart-form request value in; {"ok":true,"filename":...} or a failure sentence out.
Result<json::Object> smart_names_apply(const json::Value& request);

}  // namespace tesk::filename
