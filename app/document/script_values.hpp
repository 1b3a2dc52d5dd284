// Values that arrive from QML. JavaScript hands every number over as a double, so an integer of a report that went
// through script comes back as 4294967295.0. These turn each finite integral double within ±2^53 of a map or list,
// at any depth, back into a qlonglong; fractions, NaN, infinities and every other value stay as they are.
#pragma once

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

QVariant integralScriptNumbers(const QVariant& value);
QVariantMap integralScriptNumbers(const QVariantMap& map);
QVariantList integralScriptNumbers(const QVariantList& list);
