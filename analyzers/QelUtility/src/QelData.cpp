/*
 * Copies between QByteArray and a byte vector by pointer and length, so zero bytes inside the data
 * are kept.
 */
#include "QelData.h"

namespace qel {

std::vector<uint8_t> bytes(const QByteArray& data) {
    const auto* begin = reinterpret_cast<const uint8_t*>(data.constData());
    return std::vector<uint8_t>(begin, begin + data.size());
}

QByteArray data(const std::vector<uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

}  // namespace qel
