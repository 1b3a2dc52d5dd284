/*
 * Rebuilds a QVariant, map or list, turning each integral double into a qlonglong. The map and
 * list overloads copy every entry through the QVariant overload, which hands nested maps and lists
 * back to them, so any depth is covered.
 */
#include "document/script_values.hpp"

#include <cmath>

namespace {

constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

}  // namespace

QVariantMap integralScriptNumbers(const QVariantMap& map) {
  QVariantMap result;
  for (auto it = map.cbegin(); it != map.cend(); ++it) result.insert(it.key(), integralScriptNumbers(it.value()));
  return result;
}

QVariantList integralScriptNumbers(const QVariantList& list) {
  QVariantList result;
  result.reserve(list.size());
  for (const QVariant& item : list) result << integralScriptNumbers(item);
  return result;
}

QVariant integralScriptNumbers(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Double: {
      const double number = value.toDouble();
      // The 2^53 bound keeps the cast exact. 4294967295.0 passes and becomes 4294967295, while
      // 2.5, NaN and 1e300 each come back unchanged.
      if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= kLargestExactInteger) {
        return QVariant(static_cast<qlonglong>(number));
      }
      return value;
    }
    case QMetaType::QVariantMap:
      return integralScriptNumbers(value.toMap());
    case QMetaType::QVariantList:
      return integralScriptNumbers(value.toList());
    default:
      return value;
  }
}
