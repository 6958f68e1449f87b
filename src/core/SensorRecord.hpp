#pragma once
#include <cstddef>
#include <cstdint>

namespace kestrane {

// The block the sensor library fills, read where it lies; only the library writes it.
class SensorRecord {
public:
    static constexpr std::size_t kSize = 20;
    static constexpr std::size_t kFirstAxisOffset = 4;
    static constexpr std::size_t kSecondAxisOffset = 6;

    // `bytes` holds kSize bytes and outlives this view.
    explicit SensorRecord(const unsigned char* bytes) : bytes_(bytes) {}

    // Little-endian and unsigned: 0xFFFF is 65535, never -1.
    uint16_t FirstAxis() const { return ReadU16(kFirstAxisOffset); }
    uint16_t SecondAxis() const { return ReadU16(kSecondAxisOffset); }

private:
    uint16_t ReadU16(std::size_t at) const { return static_cast<uint16_t>(bytes_[at] | (bytes_[at + 1] << 8)); }

    const unsigned char* bytes_;
};

}  // namespace kestrane
