#pragma once
// Files of a written tree damaged on purpose, as a failing disk or a careless hand leaves them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace testing_support {

enum class Damage { None, Zeroed, Truncated, Random, Deleted };

// Cuts the file to half its size, deletes it, or writes over it as many zero bytes or bytes of a
// generator seeded with `seed`. Fails the running test when the file is missing or unwritable.
inline void Spoil(const std::filesystem::path& path, Damage damage, uint32_t seed) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(fs::exists(path)) << path;
    const auto size = fs::file_size(path);
    switch (damage) {
    case Damage::None: break;
    case Damage::Truncated: fs::resize_file(path, size / 2); break;
    case Damage::Deleted: fs::remove(path); break;
    case Damage::Zeroed:
    case Damage::Random: {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        if (damage == Damage::Random)
            for (char& c : bytes) c = char(random());
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        break;
    }
    }
}

} // namespace testing_support
