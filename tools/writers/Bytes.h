#pragma once
// A little-endian byte appender the file writers build their output with.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/Math.h"

namespace tools {

class Bytes {
public:
    void U8(uint8_t v) { out.push_back(v); }
    void U32(uint32_t v) {
        const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        out.insert(out.end(), bytes, bytes + 4);
    }
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Vec(const Vector3& v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    // A length word, then the characters (no terminator).
    void String(const std::string& s) {
        U32(uint32_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    std::vector<uint8_t> out;
};

}  // namespace tools
