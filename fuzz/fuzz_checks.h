#pragma once

// What the fuzz targets share: a check that stops the run with the property that
// failed, and the nesting depth and size of a parsed value, measured without recursion.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

namespace quillmarsh::fuzz {

inline std::string_view bytes(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Arrays and objects inside one another, the outermost counted: 0 for a scalar.
inline std::size_t depthOf(const nlohmann::json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [value, above] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, above + 1);
        for (const auto& member : *value) pending.emplace_back(&member, above + 1);
    }
    return deepest;
}

// Every value inside `root`, and `root` itself.
inline std::size_t valuesOf(const nlohmann::json& root) {
    std::size_t count = 0;
    std::vector<const nlohmann::json*> pending{&root};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        ++count;
        if (!value->is_structured()) continue;
        for (const auto& member : *value) pending.push_back(&member);
    }
    return count;
}

}  // namespace quillmarsh::fuzz
