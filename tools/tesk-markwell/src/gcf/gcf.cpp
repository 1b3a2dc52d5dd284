#include "gcf/gcf.hpp"

namespace tesk::gcf {

Result<std::string> write(const json::Value&) { return fail("GCF writer unavailable"); }
Result<json::Value> read(std::string_view) { return fail("GCF reader unavailable"); }

}  // namespace tesk::gcf
