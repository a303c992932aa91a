#pragma once
// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, no reflection, no final XOR): the one
// checksum of every sensor frame and every host command frame.
#include <cstdint>
#include <span>

namespace quillmoor::protocols {

std::uint16_t crc16_ccitt_false(std::span<const std::uint8_t> bytes);

}  // namespace quillmoor::protocols
