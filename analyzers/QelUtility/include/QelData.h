#pragma once
// Conversions between a data value (QByteArray) and an array of bytes. Both copy; an empty input
// gives an empty result.
#include <QByteArray>
#include <cstdint>
#include <vector>

#include "QelUtilityExport.h"

namespace qel {

QELUTILITY_API std::vector<uint8_t> bytes(const QByteArray& data);
QELUTILITY_API QByteArray data(const std::vector<uint8_t>& bytes);

}  // namespace qel
