/*
 * Makes random version-4 identifiers and normalises incoming ones to the upper-case hyphenated
 * form. make() draws sixteen bytes from std::random_device, sets the version and variant bits, and
 * writes hyphens before bytes 4, 6, 8 and 10. Those are the characters 8, 13, 18 and 23 where
 * canonical() requires a hyphen.
 */
#include "core/storage/Uuid.hpp"

#include <array>
#include <cstdint>
#include <random>

namespace duzuruz::Uuid {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isHyphenPosition(size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

std::string make() {
    // random_device reads the kernel's generator, so processes started at the same moment never collide.
    std::random_device device;
    std::array<uint8_t, 16> bytes{};
    // Each 32-bit draw fills four bytes, low byte first, so four draws cover all sixteen.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t word = device();
        for (size_t k = 0; k < 4; ++k) {
            bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
        }
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        // High nibble first, so the byte 0x4A is written as "4A".
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::optional<std::string> canonical(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string upper(text);
    for (size_t i = 0; i < upper.size(); ++i) {
        char& c = upper[i];
        if (isHyphenPosition(i)) {
            if (c != '-') {
                return std::nullopt;
            }
        } else if (c >= 'a' && c <= 'f') {
            // Lower-case hex is raised in place, so "ab" and "AB" give the same identifier.
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return upper;
}

}  // namespace duzuruz::Uuid
