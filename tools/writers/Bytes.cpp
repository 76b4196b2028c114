/*
 * Each call appends to `out` in little-endian order: a 32-bit word low byte first, a float as its
 * raw bit pattern, a vector as three floats, and a string as a length word followed by its
 * characters.
 */
#include "tools/writers/Bytes.h"

#include <cstring>

namespace tools {

void Bytes::U32(uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.insert(out.end(), bytes, bytes + 4);
}

void Bytes::F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
}

void Bytes::Vec(const Vector3& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
}

void Bytes::String(const std::string& s) {
    U32(uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace tools
