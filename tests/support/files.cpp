/*
 * Reads and writes whole files in binary mode, so line endings stay as they are, and makes
 * temporary folders and UTF-16 test text.
 */
#include "files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace support {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing first lets a failed write show in the result.
    return static_cast<bool>(out.flush());
}

std::string MakeTempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp")) + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in pattern itself, which then holds the real name.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string Utf16(const std::u16string& text, bool littleEndian) {
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        // U+20AC gives AC 20 in little-endian order and 20 AC in big-endian.
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

} // namespace support
