// The server's free functions: coding, frames, answers, texts, address list.
#include "harness.h"

#include "clientlist.h"
#include "functions.h"
#include "protocol.h"
#include "timezone.h"
#include "widgets.h"

#include <climits>
#include <cstdlib>
#include <set>

using support::Utf16;
using testing_support::TempWorkDir;
using testing_support::Utf8;

// Text with one malformed sequence becomes an empty string as a whole, not a string with the bad
// part dropped or replaced. Callers therefore can't tell bad input from empty input by the result
// alone.
TEST(Txt, DecodesUtf8AndRejectsInvalidText) {
    EXPECT_EQ(Txt("Tavlo - Szerver 0.5.1"), wxString("Tavlo - Szerver 0.5.1"));
    const wxString accented = Txt("Árvíztűrő ő ü é");
    // The 15 characters take 22 bytes in UTF-8, because seven of them are accented and need two
    // bytes. A byte-wise conversion would show up here as a length of 22.
    EXPECT_EQ(accented.length(), 15u); // characters, not bytes
    EXPECT_EQ(Utf8(accented), "Árvíztűrő ő ü é");
    // 0xC3 opens a two-byte sequence, but a blank follows instead of a continuation byte, so the
    // sequence is malformed even though the bytes after it are plain ASCII.
    EXPECT_EQ(Txt("bad \xC3 text"), wxString());
}

TEST(CodeNum, ZeroRoundTripAndDistinctForSlots) {
    EXPECT_EQ(CodeNum(0), 0);
    // The set drops duplicates, so a final size of eight proves that no two slots share a code.
    // The round trip in the loop also needs this, since a shared code could decode to just one of
    // its slots.
    std::set<int> codes;
    for (int n = 0; n < 8; ++n) {
        const int code = CodeNum(n);
        EXPECT_GE(code, 0);
        EXPECT_EQ(DecodeNum(code), n) << "slot " << n;
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 8u);
    // Byte-sized numbers and negatives within a byte decode exactly too.
    for (int n : {8, 63, 64, 200, 255, -1, -7})
        EXPECT_EQ(DecodeNum(CodeNum(n)), n) << n;
    // Numbers far out of a byte still code to the weighted sum of their
    // parts taken modulo 2^32, as a signed 32-bit value (computed here in
    // 64 bits), and never to a machine's code.
    for (int n : {INT_MAX, INT_MIN, 65536, -65536, 1 << 24}) {
        // Division truncates toward zero, so the remainder takes the sign of n and the digits
        // below it do too. For 65536, h is 256 and r is 0, giving 256 * 2179 = 557824. For
        // INT_MAX, h is 8388607 and r is 255, and the sum passes 32 bits, which is why it is built
        // in long long.
        const long long h = n / 256, r = n - 256 * h;
        const long long sum =
            h * 2179 + r / 64 * 541 + r % 64 / 16 * 131 + r % 16 / 4 * 29 + r % 4 * 7;
        // Going through the unsigned type first reduces the sum modulo 2^32 by the language's own
        // rules; the signed cast then reads the same 32 bits as the value CodeNum must return.
        EXPECT_EQ(CodeNum(n), static_cast<std::int32_t>(static_cast<std::uint32_t>(sum))) << n;
        for (int slot = 0; slot < MAX_CLIENTS; ++slot)
            EXPECT_NE(CodeNum(n), CodeNum(slot)) << n;
    }
}

// The values cover zero, a negative moment, the range past 32 bits and the last second of the year
// 9999. A narrowing to 32 bits anywhere in either function would change the last two.
TEST(CodeDate, IsIdentityIn64Bits) {
    // 2038-02-01 00:00:00 UTC is past what 32 bits hold.
    for (long long v : {0LL, 1800LL, -1LL, 2148595200LL, 253402300799LL}) {
        EXPECT_EQ(CodeDate(v), v);
        EXPECT_EQ(DecodeDate(v), v);
    }
}

// Renders bytes as two-digit hexadecimal with single blanks between them, so that a failed frame
// comparison prints readable text instead of raw control bytes.
static std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    // The loop variable is unsigned because a plain char may be signed: 0xAD would then reach the
    // format as a negative int and print as FFFFFFAD, overrunning the two digits planned for.
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    // Removes the blank after the last byte. The guard matters because pop_back on an empty string
    // is undefined.
    if (!out.empty())
        out.pop_back();
    return out;
}

// A frame is a four-byte opening mark, a four-byte length N, the text with its zero byte, a
// four-byte closing mark and four zero bytes. N counts the text and its zero byte, so the whole
// frame is N + 16 bytes: "199" gives N = 4 and 20 bytes.
TEST(MakeFrame, BytesOnTheWire) {
    EXPECT_EQ(Hex(MakeFrame(Txt("199"))),
              "AD DE ED FE 04 00 00 00 31 39 39 00 ED FE AD DE 00 00 00 00");
    EXPECT_EQ(Hex(MakeFrame(Txt("102"))),
              "AD DE ED FE 04 00 00 00 31 30 32 00 ED FE AD DE 00 00 00 00");
    const std::string start = MakeFrame(Txt("1011800000"));
    // Ten characters and the zero byte make N = 11, which is the 0B in the length field below.
    EXPECT_EQ(start.size(), 16u + 11u);
    EXPECT_EQ(Hex(start.substr(0, 8)), "AD DE ED FE 0B 00 00 00");
    // N counts UTF-8 bytes: "104é" is 4 characters, 5 bytes, N = 6.
    const std::string accented = MakeFrame(Txt("104é"));
    EXPECT_EQ(Hex(accented.substr(4, 4)), "06 00 00 00");
    // The explicit length of 6 keeps the closing zero byte in the expected string; built from the
    // literal alone, the string would stop before it and the comparison would fail.
    EXPECT_EQ(accented.substr(8, 6), std::string("104\xC3\xA9\0", 6));
    // Lengths above one byte are little-endian.
    const std::string longFrame = MakeFrame(wxString('x', 300));
    // 300 characters and the zero byte are 301, or 0x012D, so the low byte 2D goes out before 01.
    EXPECT_EQ(Hex(longFrame.substr(4, 4)), "2D 01 00 00");
}

// Leading white space is skipped, one sign is taken and reading stops at the first non-digit. Text
// with no number gives 0, so 0 can mean either "zero" or "not a number". "- 5" gives 0 because the
// digits must follow the sign directly, and numbers too large stop at the limits of long instead
// of wrapping.
TEST(ReadMinutes, ReadsLikeStrtol) {
    const struct {
        const char* answer;
        long minutes;
    } cases[] = {{"30", 30},
                 {"", 0},
                 {"abc", 0},
                 {"12abc", 12},
                 {" 7", 7},
                 {"\t 7", 7},
                 {"+5", 5},
                 {"-5", -5},
                 {"60", 60},
                 {"0", 0},
                 {"- 5", 0},
                 {"007", 7},
                 {"99999999999999999999999", LONG_MAX},
                 {"-99999999999999999999999", LONG_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadMinutes(Txt(c.answer)), c.minutes) << '"' << c.answer << '"';
}

// A leading "+" (after white space) adds; everything else reads as before,
// the number after the plus included.
TEST(ReadMinutesAnswer, APlusAddsAPlainNumberReplaces) {
    // After the leading plus is taken off, the rest is read as in ReadMinutes, with its own white
    // space and sign. That is why "+ 30" is 30, "++5" is 5 and "+-5" is -5 with add still set;
    // GrantedSeconds turns the last one down later. In "3+5" the plus isn't leading, so reading
    // stops at 3.
    const struct {
        const char* answer;
        long minutes;
        bool add;
    } cases[] = {{"30", 30, false}, {"+30", 30, true}, {" \t+30", 30, true}, {"+ 30", 30, true},
                 {"+", 0, true},    {"+abc", 0, true}, {"+12abc", 12, true}, {"+-5", -5, true},
                 {"++5", 5, true},  {"-5", -5, false}, {"", 0, false},       {"abc", 0, false},
                 {"3+5", 3, false}, {"+007", 7, true}};
    for (const auto& c : cases) {
        const MinutesAnswer read = ReadMinutesAnswer(Txt(c.answer));
        EXPECT_EQ(read.minutes, c.minutes) << '"' << c.answer << '"';
        EXPECT_EQ(read.add, c.add) << '"' << c.answer << '"';
    }
}

// The seconds of one hand-out: an addition sums with the time left (when
// the time runs), and neither may pass what the start message carries.
TEST(GrantedSeconds, AnAdditionSumsWithTheTimeLeftWithinTheLongestGrant) {
    // The start message carries milliseconds in 32 bits, and the division rounds down to whole
    // minutes. One minute more, 35792, would be 2 147 520 000 ms, past the limit of 2 147 483 647.
    const long maxMinutes = INT32_MAX / 60000; // 35791: 2 147 460 s
    // In rows where ok is false the seconds column is just a filler. The limit applies to the sum,
    // not to the minutes typed: 35790 added to 60 seconds left lands exactly on it, while 35791
    // with the same time left goes over. The LLONG_MAX row needs the refusal to come without
    // computing the sum, since adding 60 to it would overflow.
    const struct {
        long minutes;
        bool add;
        long long left;
        bool ok;
        long long seconds;
    } cases[] = {
        {30, false, 600, true, 1800}, // a plain number replaces
        {30, true, 600, true, 2400},  // +30 on 10 minutes left
        {30, true, 1, true, 1801},    // the seconds left count too
        {30, true, 0, true, 1800},    // no time running: a hand-out of 30
        {30, true, -300, true, 1800}, // a negative grant is no time to add to
        {0, true, 600, true, 600},    // "+" alone: the time left, sent again
        {0, false, 600, true, 0},     // 0 still ends the time
        {-5, false, 600, true, -300}, // and so does a negative number
        {-5, true, 600, false, 0},    // "+-5" is no addition
        {maxMinutes, false, 0, true, maxMinutes * 60L},
        {maxMinutes + 1, false, 0, false, 0},
        {-maxMinutes, false, 0, true, -maxMinutes * 60L},
        {-maxMinutes - 1, false, 0, false, 0},
        {maxMinutes, true, 60, false, 0}, // the sum past the longest grant
        {maxMinutes - 1, true, 60, true, maxMinutes * 60L},
        {LONG_MAX, true, 600, false, 0},
        {1, true, LLONG_MAX, false, 0},
    };
    for (const auto& c : cases) {
        // Starts at -1, which no accepted row expects, so a call that reports success without
        // storing a result fails the check below.
        long long seconds = -1;
        MinutesAnswer answer;
        answer.minutes = c.minutes;
        answer.add = c.add;
        EXPECT_EQ(GrantedSeconds(answer, c.left, &seconds), c.ok)
            << c.minutes << (c.add ? " added to " : " replacing ") << c.left;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.minutes << " with " << c.left << " left";
        }
    }
}

// The moments of a grant are 64-bit: past 2038 is as good as today; a clock
// before 1901 or after the year 9999 is broken.
TEST(GrantFits, MillisecondsFit32BitsAndTimesLieInTheClocksRange) {
    const long long now = 1'800'000'000LL;
    // The limit is counted in whole minutes, so one second more is refused although 2 147 461 000
    // ms would still fit in 32 bits. It applies to negative grants in the same way.
    const long long maxSeconds = INT32_MAX / 60000 * 60LL;
    const long long feb2038 = 2'148'595'200LL; // 2038-02-01 00:00:00 UTC
    const long long year9999 = 253'402'300'799LL;
    // Both the current moment and the moment the grant ends must lie from INT32_MIN to the end of
    // the year 9999. With 60 seconds of that year left, 60 fits and 61 doesn't; at INT32_MIN, 60
    // fits but -60 would end before the range. The rows with LLONG_MAX and LLONG_MIN must be
    // refused without an overflowing sum.
    const struct {
        long long seconds, now;
        bool fits;
    } cases[] = {
        {1800, now, true},
        {0, now, true},
        {-300, now, true},
        {maxSeconds, now, true},
        {maxSeconds + 1, now, false},
        {-maxSeconds, now, true},
        {-maxSeconds - 1, now, false},
        {300, feb2038, true},
        {600, INT32_MAX, true},
        {maxSeconds, 4'102'444'800LL, true}, // 2100-01-01
        {60, year9999 - 60, true},
        {61, year9999 - 60, false},
        {60, year9999 + 1, false},
        {60, INT32_MIN, true},
        {-60, INT32_MIN, false},
        {60, static_cast<long long>(INT32_MIN) - 1, false},
        {LLONG_MAX, now, false},
        {60, LLONG_MAX, false},
        {60, LLONG_MIN, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GrantFits(c.seconds, c.now), c.fits) << c.seconds << " at " << c.now;
}

// Whole days are dropped: 26 hours are 93600 seconds, less 86400 leaves 7200, shown as 02:00:00.
// Zero and negative durations show dashes, so a running time of one second can't be confused with
// none.
TEST(FormatDuration, HoursMinutesSecondsModuloADay) {
    const struct {
        long long seconds;
        const char* text;
    } cases[] = {{90 * 60, "01:30:00"},   {150, "00:02:30"},  {26 * 3600, "02:00:00"},
                 {1, "00:00:01"},         {0, "--:--:--"},    {-300, "--:--:--"},
                 {INT32_MIN, "--:--:--"}, {86399, "23:59:59"}};
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(FormatDuration(c.seconds)), c.text) << c.seconds;
}

TEST(FormatClock, LocalTimeOfDayInTheHostZone) {
    // The first term is a midnight in UTC, so the added hours, minutes and seconds are the
    // expected clock text when the zone has no offset.
    const int32_t t = 1'781'740'800 + 13 * 3600 + 5 * 60 + 9; // 13:05:09 UTC
    {
        support::ScopedTimeZone tz("UTC0");
        EXPECT_EQ(Utf8(FormatClock(t)), "13:05:09");
    }
    {
        // In this notation the sign is the reverse of the usual one: -5:30 means east of
        // Greenwich, so 13:05:09 moves forward to 18:35:09. The braces end one zone's scope before
        // the next zone is set.
        support::ScopedTimeZone tz("IST-5:30"); // UTC+5:30, no daylight saving
        EXPECT_EQ(Utf8(FormatClock(t)), "18:35:09");
    }
    // Zero and negative moments stand for no time at all, so they give dashes rather than a clock
    // time in 1970 or 1969.
    EXPECT_EQ(Utf8(FormatClock(0)), "--:--:--");
    EXPECT_EQ(Utf8(FormatClock(-1)), "--:--:--");
    // Past 2038, daylight saving included: 2038-07-01 12:00:00 UTC is 14:00
    // in Budapest's summer, 2038-02-01 10:00:00 UTC 11:00 in its winter.
    {
        // The rule sets summer time from the last Sunday of March to the last Sunday of October,
        // ending at 3 o'clock. Spelling it out in the zone string means the test doesn't depend on
        // a zone database on the host.
        support::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(Utf8(FormatClock(2'161'555'200LL + 12 * 3600)), "14:00:00");
        EXPECT_EQ(Utf8(FormatClock(2'148'595'200LL + 10 * 3600)), "11:00:00");
    }
}

TEST(LoadClientList, LineEndsBlanksAndByteOrderMark) {
    // The files are written through dir but loaded by bare name, so dir must live for the whole
    // test: the names are resolved against the current directory.
    TempWorkDir dir;
    // A line end closes a line rather than opening another, so a final one adds no empty entry. A
    // blank line in the middle is kept, because a line's position is its slot, and blanks around
    // an address stay too. The byte order mark is a literal of its own, since a hex escape would
    // otherwise swallow the digits of the address.
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"lf", "127.0.0.1\n127.0.0.2\n", {"127.0.0.1", "127.0.0.2"}},
        {"crlf", "127.0.0.1\r\n\r\n127.0.0.3", {"127.0.0.1", "", "127.0.0.3"}},
        {"cr", "127.0.0.1\r127.0.0.2\r", {"127.0.0.1", "127.0.0.2"}},
        {"blanks", "127.0.0.1 \n\t127.0.0.2\n", {"127.0.0.1 ", "\t127.0.0.2"}},
        {"bom",
         "\xEF\xBB\xBF"
         "127.0.0.1\n",
         {"127.0.0.1"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        dir.write(c.name, c.content);
        const wxArrayString lines = LoadClientList(c.name);
        std::vector<std::string> got;
        for (const wxString& line : lines)
            got.push_back(Utf8(line));
        EXPECT_EQ(got, c.lines) << c.name;
    }
    // A missing file gives the same empty list as an empty file, so the caller can't tell them
    // apart by the result.
    EXPECT_TRUE(LoadClientList("missing.lst").IsEmpty());
}

// Other encodings than plain UTF-8: every line keeps its place, and what
// cannot be read is named and matches no address.
TEST(DecodeClientList, Utf16AndUnreadableLines) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines; // as UTF-8
        std::vector<std::size_t> unreadable;
        bool utf16;
    } cases[] = {
        {"UTF-16 LE, CR LF",
         Utf16(u"127.0.0.1\r\n\r\n127.0.0.3\r\n", true),
         {"127.0.0.1", "", "127.0.0.3"},
         {},
         true},
        {"UTF-16 BE, CR, accents and a pair",
         Utf16(u"# gépterem \U0001F5A5\r127.0.0.2", false),
         {"# gépterem \U0001F5A5", "127.0.0.2"},
         {},
         true},
        {"UTF-16: a second mark stays",
         Utf16(u"\uFEFF127.0.0.1\n", true),
         {"\uFEFF127.0.0.1"},
         {},
         true},
        {"UTF-16: lone surrogates",
         Utf16(u"\xDC00\n127.0.0.2\n1\xD800", true),
         {"\uFFFD", "127.0.0.2", "1\uFFFD"},
         {0, 2},
         true},
        {"UTF-16: an odd last byte",
         Utf16(u"127.0.0.1\n", true) + "7",
         {"127.0.0.1", "\uFFFD"},
         {1},
         true},
        {"UTF-16: NUL kept",
         Utf16(std::u16string(u"1\0"
                              "2",
                              3),
               true),
         {std::string("1\0"
                      "2",
                      3)},
         {},
         true},
        {"UTF-16: the mark alone", Utf16(u"", true), {}, {}, true},
        {"Latin-1 byte",
         "127.0.0.1\n# r\xE9szleg\r\n127.0.0.3",
         {"127.0.0.1", "# részleg", "127.0.0.3"},
         {1},
         false},
        {"UTF-8 cut short and a stray continuation byte",
         "\xC3\n\x80"
         "1\n",
         {"Ã", "\u0080"
               "1"},
         {0, 1},
         false},
        {"UTF-8 mark, then an unreadable first line",
         "\xEF\xBB\xBF\xE9\n127.0.0.2",
         {"é", "127.0.0.2"},
         {0},
         false},
        // As always read: the mark alone is one empty line, a second mark
        // stays, a NUL byte stays in its line.
        {"UTF-8 mark alone", "\xEF\xBB\xBF", {""}, {}, false},
        {"two UTF-8 marks",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "1\n",
         {"\uFEFF"
          "1"},
         {},
         false},
        {"NUL byte", std::string("127.0.0.1\0\n", 11), {std::string("127.0.0.1\0", 10)}, {}, false},
    };
    for (const auto& c : cases) {
        const ClientListText list = DecodeClientList(c.bytes);
        std::vector<std::string> got;
        for (const wxString& line : list.lines)
            got.push_back(Utf8(line));
        EXPECT_EQ(got, c.lines) << c.name;
        // Checked along with the lines because replacement characters alone don't show whether a
        // line was damaged or contained such a character in valid text.
        EXPECT_EQ(list.unreadable, c.unreadable) << c.name;
        EXPECT_EQ(list.utf16, c.utf16) << c.name;
        // No unreadable line can be taken for an address.
        for (const std::size_t i : list.unreadable)
            EXPECT_FALSE(list.lines[i].IsAscii()) << c.name;
    }
}

TEST(UnreadableLinesText, NamesTheFileTheLinesAndTheEncoding) {
    const std::string rest = " sora nem érvényes UTF-8 szöveg, ezért nem azonosít gépet! Mentse "
                             "a fájlt UTF-8 kódolással.";
    const struct {
        std::vector<std::size_t> lines;
        std::string numbers;
    } cases[] = {
        {{1}, "2."},
        {{0, 4}, "1. és 5."},
        {{0, 1, 7}, "1., 2. és 8."},
        {{0, 1, 2, 3, 4}, "1., 2., 3., 4. és 5."},
        {{0, 1, 2, 3, 4, 9, 12}, "1., 2., 3., 4., 5. és további 2"},
    };
    for (const auto& c : cases) {
        ClientListText list;
        list.unreadable = c.lines;
        EXPECT_EQ(Utf8(UnreadableLinesText("clients.lst", list)),
                  "A(z) 'clients.lst' " + c.numbers + rest);
    }
    // The flag changes the encoding named as broken, but the advice at the end still asks for
    // UTF-8.
    ClientListText utf16;
    utf16.utf16 = true;
    utf16.unreadable = {2};
    EXPECT_EQ(Utf8(UnreadableLinesText("c.lst", utf16)),
              "A(z) 'c.lst' 3. sora nem érvényes UTF-16 szöveg, ezért nem azonosít gépet! Mentse "
              "a fájlt UTF-8 kódolással.");
}

TEST(MatchSlot, LastOfTheFirstEightExactMatches) {
    wxArrayString list;
    for (const char* line :
         {"127.0.0.1", "127.0.0.2 ", "", "127.0.0.4", "127.0.0.1", "x", "y", "z", "127.0.0.9"})
        list.Add(line);
    EXPECT_EQ(MatchSlot(list, "127.0.0.1"), 4);  // the later line wins
    EXPECT_EQ(MatchSlot(list, "127.0.0.2"), -1); // trailing blank matches nothing
    EXPECT_EQ(MatchSlot(list, "127.0.0.4"), 3);
    EXPECT_EQ(MatchSlot(list, "127.0.0.9"), -1); // line 8 is never used
    // An empty address gets no special treatment and matches the blank line at index 2, so a
    // caller must not pass one unless that is wanted.
    EXPECT_EQ(MatchSlot(list, ""), 2);
    EXPECT_EQ(MatchSlot(wxArrayString(), "127.0.0.1"), -1);
}

TEST(ClientBytesStatus, LastByteDecides) {
    const wxString known = Txt("Új kapcsolódási kérés érkezett..");
    const wxString unknown = Txt("Ismeretlen üzenet érkezett a klienstől!");
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) {
        const unsigned char byte = static_cast<unsigned char>(b);
        const bool isKnown = b == 0xBE || b == 0xCE || b == 0xDE;
        EXPECT_EQ(IsKnownClientByte(byte), isKnown) << b;
        EXPECT_EQ(ClientBytesStatus(&byte, 1), isKnown ? known : unknown) << b;
    }
    // The same array is passed with different counts. With two bytes the last is 0xCE and the
    // status is the known one; with one byte 0x41 decides. With a count of zero there is no last
    // byte to look at, and the result is the known text.
    const unsigned char mixed[] = {0x41, 0xCE};
    EXPECT_EQ(ClientBytesStatus(mixed, 2), known);
    EXPECT_EQ(ClientBytesStatus(mixed, 1), unknown);
    EXPECT_EQ(ClientBytesStatus(mixed, 0), known);
}

// The last column takes what integer division leaves over, so the widths add up to the full width.
// For 620 and 8 columns, seven get 77, which makes 539, and the last gets 81. A width below the
// count gives 0 to all but the last.
TEST(SpreadColumnWidth, EqualSharesLastTakesRemainder) {
    const struct {
        int width, count, first, last;
    } cases[] = {{620, 8, 77, 81}, {100, 8, 12, 16}, {640, 8, 80, 80}, {7, 8, 0, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(SpreadColumnWidth(c.width, c.count, 0), c.first) << c.width;
        // Column count - 2 is the last one that must still get the plain share, which pins the
        // remainder to the final column alone.
        EXPECT_EQ(SpreadColumnWidth(c.width, c.count, c.count - 2), c.first) << c.width;
        EXPECT_EQ(SpreadColumnWidth(c.width, c.count, c.count - 1), c.last) << c.width;
    }
}

TEST(FitColumnWidths, NeedsFirstThenTheRestSpreadEvenly) {
    // Spare width is what remains after the needed widths, shared by integer division with the
    // remainder going to the last column: 182 less 180 leaves 2, a share of 0 for three columns,
    // so the last grows to 102. No column is shrunk below its need, and an empty list must return
    // before any division by its size.
    const struct {
        std::vector<int> needed;
        int width;
        std::vector<int> widths;
    } cases[] = {
        {{20, 60, 100}, 300, {60, 100, 140}}, // 120 spare: 40 each
        {{20, 60, 100}, 182, {20, 60, 102}},  // 2 spare: the last takes it
        {{20, 60, 100}, 180, {20, 60, 100}},  // exactly enough
        {{20, 60, 100}, 100, {20, 60, 100}},  // too narrow: the list scrolls
        {{}, 100, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitColumnWidths(c.needed, c.width), c.widths) << c.width;
}

// The argument follows the three-character code with no separator, so "1010" is code 101 with
// argument 0. SplitMessage relies on that fixed code length to take the text apart again.
TEST(Messages, CodeThenArgument) {
    EXPECT_EQ(Utf8(StartMessage(1800000)), "1011800000");
    EXPECT_EQ(Utf8(StartMessage(0)), "1010");
    EXPECT_EQ(Utf8(StartMessage(-300000)), "101-300000");
    EXPECT_EQ(Utf8(StopMessage(wxString())), "102");
    EXPECT_EQ(Utf8(UserMessage(Txt("Kovács Éva"))), "103Kovács Éva");
    EXPECT_EQ(Utf8(TextMessage(Txt("Zárás 20:00-kor"))), "104Zárás 20:00-kor");
    EXPECT_EQ(Hex(MakeFrame(TimeUpMessage())),
              "AD DE ED FE 04 00 00 00 31 39 39 00 ED FE AD DE 00 00 00 00");
}

// The reader against whole frames, frames cut anywhere, frames followed by
// more bytes, and streams that are no frame at all.
TEST(ReadFrame, WholeNeedMoreOrNotAFrame) {
    const std::string timeUp = MakeFrame(Txt("199"));
    const std::string accented = MakeFrame(Txt("104Árvíztűrő"));
    // A value no case produces as a length, so the checks can tell "left alone" from "set to 0",
    // which is the answer while the header is incomplete.
    const std::size_t kUntouched = 12345;
    // The smallest frame there is: N = 1 for the zero byte alone, 17 bytes in total. The length is
    // passed explicitly because the literal contains zero bytes.
    const std::string empty("\xAD\xDE\xED\xFE\x01\0\0\0\0\xED\xFE\xAD\xDE\0\0\0\0", 17);
    // The verdict falls at the first byte that can't belong to a frame, so a single "x" is refused
    // without waiting for a header. While more is needed, used is 0 until all eight header bytes
    // are in, then the full frame length. The 4 GiB row expects 16 + 0xFFFFFFFF, which needs a
    // 64-bit size_t; in 32 bits the sum would wrap to 15.
    const struct {
        const char* name;
        std::string bytes;
        FrameRead result;
        std::string text;
        std::size_t used; // the frame's length, also when more is needed
    } cases[] = {
        {"time up", timeUp, FrameRead::Whole, "199", 20},
        {"UTF-8 counted in bytes", accented, FrameRead::Whole, "104Árvíztűrő", 16 + 17},
        {"empty text", empty, FrameRead::Whole, "", 17},
        {"followed by the next frame", timeUp + accented, FrameRead::Whole, "199", 20},
        {"long text, length beyond a byte", MakeFrame(wxString('x', 70000)), FrameRead::Whole,
         std::string(70000, 'x'), 16 + 70001},
        {"zero bytes", "", FrameRead::NeedMore, "", 0},
        {"part of the header", timeUp.substr(0, 3), FrameRead::NeedMore, "", 0},
        {"header and length", timeUp.substr(0, 8), FrameRead::NeedMore, "", 20},
        {"up to the zero byte", timeUp.substr(0, 12), FrameRead::NeedMore, "", 20},
        {"all but the last byte", timeUp.substr(0, 19), FrameRead::NeedMore, "", 20},
        {"a declared 4 GiB payload", std::string("\xAD\xDE\xED\xFE\xFF\xFF\xFF\xFF", 8) + "abc",
         FrameRead::NeedMore, "", 16 + 0xFFFFFFFFull},
        {"wrong first byte", "x", FrameRead::NotAFrame, "", kUntouched},
        {"wrong third byte", std::string("\xAD\xDE\0", 3), FrameRead::NotAFrame, "", kUntouched},
        {"a client byte", "\xBE", FrameRead::NotAFrame, "", kUntouched},
        {"length zero", std::string("\xAD\xDE\xED\xFE\0\0\0\0", 8), FrameRead::NotAFrame, "",
         kUntouched},
        {"payload without its zero byte",
         std::string("\xAD\xDE\xED\xFE\x03\0\0\0"
                     "199\xED\xFE\xAD\xDE\0\0\0\0",
                     19),
         FrameRead::NotAFrame, "", kUntouched},
        {"bad trailer", timeUp.substr(0, 12) + "\xED\xFE\xAD\xDF", FrameRead::NotAFrame, "",
         kUntouched},
        {"bad last byte", timeUp.substr(0, 19) + "x", FrameRead::NotAFrame, "", kUntouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "untouched";
        std::size_t used = kUntouched;
        EXPECT_EQ(ReadFrame(c.bytes.data(), c.bytes.size(), &text, &used), c.result);
        // The output text may be written just for a whole frame, so a caller that keeps an earlier
        // text doesn't lose it to a partial read.
        EXPECT_EQ(text, c.result == FrameRead::Whole ? c.text : "untouched");
        EXPECT_EQ(used, c.used);
    }

    // Fed a byte at a time, a stream of frames comes out text by text.
    const std::string stream = timeUp + accented + empty + timeUp;
    std::string pending;
    std::vector<std::string> texts;
    for (char byte : stream) {
        pending += byte;
        std::string text;
        std::size_t used = 0;
        const FrameRead r = ReadFrame(pending.data(), pending.size(), &text, &used);
        ASSERT_NE(r, FrameRead::NotAFrame) << texts.size();
        // One check per byte is enough, since a single added byte can complete at most one frame.
        // Erasing exactly used bytes leaves the buffer at the next frame's start. The text is
        // stored even when empty, because the result, not the text, says that a frame arrived.
        if (r == FrameRead::Whole) {
            texts.push_back(text);
            pending.erase(0, used);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"199", "104Árvíztűrő", "", "199"}));
    EXPECT_TRUE(pending.empty());
}

// The one reader over a stream: frames however the stream is cut, the limit
// judged from the header alone, a refusal that lasts until Clear.
TEST(FrameReader, StreamsLimitsAndRefusals) {
    const std::string timeUp = MakeFrame(Txt("199"));
    const std::string text = MakeFrame(Txt("104Árvíztűrő"));
    const std::string stream = timeUp + text + timeUp;
    const std::vector<std::string> texts{"199", "104Árvíztűrő", "199"};
    // Cut into two pieces at every place, and fed a byte at a time.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A fresh reader for every cut, so bytes left over from one split can't hide a loss in the
        // next.
        FrameReader reader;
        std::vector<std::string> got;
        std::string t;
        for (const std::string& piece : {stream.substr(0, cut), stream.substr(cut)}) {
            reader.Add(piece.data(), piece.size());
            // One piece may complete several frames, so Next is called until it stops giving them.
            // With cut at 0 the first piece is empty and the second holds all three frames.
            while (reader.Next(&t) == FrameReader::Result::Frame)
                got.push_back(t);
        }
        EXPECT_EQ(got, texts);
        EXPECT_TRUE(reader.Unread().empty());
    }
    FrameReader reader;
    std::string t;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        reader.Add(&stream[i], 1);
        const FrameReader::Result r = reader.Next(&t);
        ASSERT_NE(r, FrameReader::Result::NotAFrame) << i;
        // Once the second frame's header is in, its length is known.
        if (i == timeUp.size() + 7) {
            // Index 27 is the eighth byte of the second frame, after the first frame's 20 bytes.
            // Expected gives the length of the frame now being read, marks included, not a total
            // for the stream.
            EXPECT_EQ(reader.Expected(), text.size());
        }
    }

    const std::string limitFrame = MakeFrame(wxString('x', 100));
    // The limit covers the whole frame, not just its text: 100 characters make N = 101 and a frame
    // of 117 bytes. With a limit of 116, the eight header bytes are enough for a refusal, so a
    // sender can't make the reader store a payload that it would reject anyway.
    const struct {
        const char* name;
        std::string bytes;
        std::size_t limit;
        std::vector<std::string> frames; // taken before the result
        FrameReader::Result result;
    } cases[] = {
        {"a frame of exactly the limit",
         limitFrame,
         limitFrame.size(),
         {std::string(100, 'x')},
         FrameReader::Result::NeedMore},
        {"one byte over the limit, refused at its header",
         limitFrame.substr(0, 8),
         limitFrame.size() - 1,
         {},
         FrameReader::Result::TooLong},
        {"4 GiB declared",
         std::string("\xAD\xDE\xED\xFE\xFF\xFF\xFF\xFF", 8),
         MAX_FRAME_BYTES,
         {},
         FrameReader::Result::TooLong},
        {"garbage after a frame",
         timeUp + "HTTP/1.1",
         MAX_FRAME_BYTES,
         {"199"},
         FrameReader::Result::NotAFrame},
        {"a frame after garbage is not taken",
         "x" + timeUp,
         MAX_FRAME_BYTES,
         {},
         FrameReader::Result::NotAFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader r(c.limit);
        r.Add(c.bytes.data(), c.bytes.size());
        std::vector<std::string> got;
        FrameReader::Result result;
        // The result is assigned inside the condition so that it still holds the reason the loop
        // ended, after the frames ahead of it have been taken.
        while ((result = r.Next(&t)) == FrameReader::Result::Frame)
            got.push_back(t);
        EXPECT_EQ(got, c.frames);
        EXPECT_EQ(result, c.result);
        // A reader that merely waits for more bytes would accept the next frame, so the checks on
        // lasting refusal don't apply to it.
        if (result == FrameReader::Result::NeedMore)
            continue;
        // Refused for good: more bytes, even a whole frame, change nothing...
        r.Add(timeUp.data(), timeUp.size());
        // The same refusal must come back, not a generic one, although a complete frame has just
        // been added. The added bytes aren't kept either, so a refused stream doesn't grow the
        // buffer.
        EXPECT_EQ(r.Next(&t), c.result);
        EXPECT_TRUE(r.Unread().empty());
        // ...until the stream starts afresh.
        r.Clear();
        r.Add(timeUp.data(), timeUp.size());
        EXPECT_EQ(r.Next(&t), FrameReader::Result::Frame);
        EXPECT_EQ(t, "199");
    }
}

// A message text as a client takes it apart, and the milliseconds of a start
// message: what the server can send is read, anything else is in doubt.
TEST(ClientReading, SplitMessageAndGrantMilliseconds) {
    std::string code = "untouched", argument = "untouched";
    EXPECT_TRUE(SplitMessage("1011800000", &code, &argument));
    EXPECT_EQ(code, "101");
    EXPECT_EQ(argument, "1800000");
    // The argument still holds "1800000" from the call before, so this also shows that a message
    // without an argument empties it instead of leaving the old value.
    EXPECT_TRUE(SplitMessage("199", &code, &argument));
    EXPECT_EQ(code, "199");
    EXPECT_EQ(argument, "");
    EXPECT_TRUE(SplitMessage("104Árvíztűrő", &code, &argument));
    EXPECT_EQ(argument, "Árvíztűrő");
    // The first three characters must all be digits, with no white space skipped, unlike the
    // minutes an operator types.
    for (const char* bad : {"", "10", "1x1", "x101", " 101"})
        EXPECT_FALSE(SplitMessage(bad, &code, &argument)) << '"' << bad << '"';

    const long long kUntouched = 424242;
    // Both readers take the entire text or nothing: no blanks, no trailing characters, and no
    // stopping at a limit as ReadMinutes does. They differ in range, 64 bits for number and 32
    // bits for grant, so 2147483648 passes the first and fails the second. The value in a row that
    // fails both is a filler.
    const struct {
        const char* argument;
        bool number, grant; // ReadMilliseconds, ReadGrantMilliseconds
        long long value;
    } cases[] = {
        {"60000", true, true, 60000},
        {"0", true, true, 0},
        {"-300000", true, true, -300000},
        {"+5", true, true, 5},
        {"2147483647", true, true, 2147483647},   // the largest a grant can be
        {"-2147483648", true, true, -2147483648}, // the most negative
        {"2147483648", true, false, 2147483648},
        {"-2147483649", true, false, -2147483649},
        {"9223372036854775807", true, false, 9223372036854775807},
        {"9223372036854775808", false, false, 0}, // beyond 64 bits
        {"-9223372036854775809", false, false, 0},
        {"99999999999999999999999", false, false, 0},
        {"", false, false, 0},
        {"-", false, false, 0},
        {"12a", false, false, 0},
        {" 12", false, false, 0},
        {"12 ", false, false, 0},
        {"1.5", false, false, 0},
        {"٣", false, false, 0}, // a digit, but not an ASCII one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        long long value = kUntouched;
        EXPECT_EQ(ReadMilliseconds(c.argument, &value), c.number);
        EXPECT_EQ(value, c.number ? c.value : kUntouched);
        // Reset because the first reader may have stored its number. Without this, 2147483648
        // would still be there after ReadGrantMilliseconds refuses it, and the check for an
        // untouched output would fail.
        value = kUntouched;
        EXPECT_EQ(ReadGrantMilliseconds(c.argument, &value), c.grant);
        EXPECT_EQ(value, c.grant ? c.value : kUntouched);
    }
}
