/*
 * Builds a random version 4 UUID from two 64-bit draws of a per-thread generator, seeded once from
 * the system random device, and formats it as upper-case hex.
 */
#include "core/Uuid.hpp"

#include <array>
#include <cstdint>
#include <random>

namespace duzuruz {

std::string newUuid() {
    thread_local std::mt19937_64 generator(std::random_device{}());
    std::array<uint8_t, 16> bytes;
    // Each pass spreads one 64-bit draw over eight bytes, lowest byte first.
    for (size_t i = 0; i < bytes.size(); i += 8) {
        const uint64_t value = generator();
        for (size_t j = 0; j < 8; ++j) {
            bytes[i + j] = static_cast<uint8_t>(value >> (8 * j));
        }
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace duzuruz
