#include "clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace station {

namespace {

// The kept grant's file: a header that names the format, the boot, the
// grant's start and length, and a last line that only a whole file has.
//   tavlo-station grant 1
//   boot 5f1c0c0a-...
//   start 81234567
//   length 1800000
//   end
constexpr char kHeader[] = "tavlo-station grant 1";
constexpr char kLastLine[] = "end";
// A kept file is a few dozen bytes; anything much larger is not ours.
constexpr std::size_t kMaxFile = 512;

std::string Errno(const std::string& what) {
    return what + " (" + std::strerror(errno) + ")";
}

// A decimal number of at most 18 digits (no sign, no space), so that it
// fits and a sum of two never overflows.
bool ReadNumber(const std::string& text, Millis* value) {
    if (text.empty() || text.size() > 18)
        return false;
    Millis n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    *value = n;
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            lines.push_back(text.substr(from)); // no line end: not a whole line
            lines.back().push_back('\0');
            break;
        }
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The value of the line "`name` VALUE".
bool Field(const std::string& line, const char* name, std::string* value) {
    const std::size_t length = std::strlen(name);
    if (line.size() <= length + 1 || line.compare(0, length, name) != 0 || line[length] != ' ')
        return false;
    *value = line.substr(length + 1);
    return true;
}

bool SyncDirectory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

} // namespace

Millis BootMillis() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<Millis>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string BootId(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return "";
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    std::string id(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    // A boot id is 36 characters of hex digits and dashes.
    if (id.size() != 36 || id.find_first_not_of("0123456789abcdef-") != std::string::npos)
        return "";
    return id;
}

GrantStore::GrantStore(std::string dir, std::string bootId)
    : m_dir(std::move(dir)), m_path(m_dir + "/grant"), m_bootId(std::move(bootId)) {}

bool GrantStore::Keep(Millis start, Millis length, std::string* problem) {
    if (m_bootId.empty()) {
        *problem = "a rendszerindítás azonosítója nem olvasható";
        return false;
    }
    const std::string text = std::string(kHeader) + "\nboot " + m_bootId + "\nstart " +
                             std::to_string(start) + "\nlength " + std::to_string(length) + "\n" +
                             kLastLine + "\n";
    // A new file each time, never one that is there already: a leftover of
    // a crash is removed, and a link in its place is not followed.
    const std::string temporary = m_path + ".new";
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        *problem = Errno("nem törölhető: " + temporary);
        return false;
    }
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *problem = Errno("nem hozható létre: " + temporary);
        return false;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int writeErrno = errno;
    const bool synced = written && fsync(fd) == 0;
    const int syncErrno = errno;
    close(fd);
    if (!synced) {
        errno = written ? syncErrno : writeErrno;
        *problem = Errno("nem írható: " + temporary);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), m_path.c_str()) != 0) {
        *problem = Errno("nem nevezhető át: " + temporary + " → " + m_path);
        unlink(temporary.c_str());
        return false;
    }
    SyncDirectory(m_dir);
    return true;
}

bool GrantStore::Forget(std::string* problem) {
    if (unlink(m_path.c_str()) != 0 && errno != ENOENT) {
        *problem = Errno("nem törölhető: " + m_path);
        return false;
    }
    SyncDirectory(m_dir);
    return true;
}

Millis GrantStore::Left(Millis now, std::string* why) const {
    why->clear();
    // Not followed if it is a link, never waited on if it is a FIFO.
    const int fd = open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            *why = Errno("nem nyitható meg: " + m_path);
        return 0;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *why = "nem közönséges fájl: " + m_path;
        return 0;
    }
    // Only this service writes it: a file of another user, or one that
    // others may write, is not a grant.
    if (info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        *why = "nem a szolgáltatás saját fájlja: " + m_path;
        return 0;
    }
    std::string text;
    char buffer[kMaxFile + 1];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxFile)
        text.append(buffer, static_cast<std::size_t>(n));
    const int readErrno = errno;
    close(fd);
    if (n < 0) {
        errno = readErrno;
        *why = Errno("nem olvasható: " + m_path);
        return 0;
    }
    if (text.size() > kMaxFile) {
        *why = "túl hosszú: " + m_path;
        return 0;
    }

    const std::vector<std::string> lines = Lines(text);
    std::string boot, startText, lengthText;
    Millis start = 0, length = 0;
    if (lines.size() != 5 || lines[0] != kHeader || !Field(lines[1], "boot", &boot) ||
        !Field(lines[2], "start", &startText) || !Field(lines[3], "length", &lengthText) ||
        lines[4] != kLastLine || !ReadNumber(startText, &start) ||
        !ReadNumber(lengthText, &length)) {
        *why = "sérült: " + m_path;
        return 0;
    }
    if (m_bootId.empty() || boot != m_bootId) {
        *why = "egy korábbi rendszerindítás ideje";
        return 0;
    }
    // Within one boot the clock only goes forward: a start still to come, or
    // a length the server never gives, is a damaged file.
    if (start > now || length > kLongestGrant) {
        *why = "sérült: " + m_path;
        return 0;
    }
    const Millis left = start + length - now;
    if (left <= 0) {
        *why = "a megőrzött idő lejárt";
        return 0;
    }
    return left;
}

} // namespace station
