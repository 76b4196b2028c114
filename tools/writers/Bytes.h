#pragma once
// A little-endian byte appender the file writers build their output with.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Math.h"

namespace tools {

class Bytes {
public:
    void U8(uint8_t v) { out.push_back(v); }
    void U32(uint32_t v);
    void F32(float f);
    void Vec(const Vector3& v);
    // A length word, then the characters (no terminator).
    void String(const std::string& s);
    std::vector<uint8_t> out;
};

}  // namespace tools
