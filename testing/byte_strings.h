// Bytes of hand-built files: integers in either byte order, and PNG-style
// chunks (length, type, data, CRC-32), as PNG, MNG and JNG hold them.
#pragma once

#include <cstdint>
#include <string>

std::string le16(unsigned value);
std::string le32(uint32_t value);
std::string be16(unsigned value);
std::string be32(uint32_t value);

// The CRC-32 of PNG and zlib (polynomial 0xEDB88320, reflected).
uint32_t crc32(const std::string& bytes);

// One chunk of `type` around `data`, its CRC over type and data.
std::string png_chunk(const std::string& type, const std::string& data);
