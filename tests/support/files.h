// Whole files as strings.
#pragma once

#include <string>

namespace support {

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Writes `content` as the whole file; whether it could.
bool WriteFile(const std::string& path, const std::string& content);
// `text` in UTF-16 with its byte-order mark, as a Windows editor saves it.
std::string Utf16(const std::u16string& text, bool littleEndian);

} // namespace support
