// Whole files as strings.
#pragma once

#include <string>

namespace support {

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Writes `content` as the whole file; whether it could.
bool WriteFile(const std::string& path, const std::string& content);
// A new folder of this process's own, "PREFIX-XXXXXX" in $TMPDIR (an
// absolute one) or else /tmp; "" when none could be made.
std::string MakeTempDir(const std::string& prefix);
// `text` in UTF-16 with its byte-order mark, as a Windows editor saves it.
std::string Utf16(const std::u16string& text, bool littleEndian);

} // namespace support
