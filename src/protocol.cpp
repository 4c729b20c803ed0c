#include "protocol.h"

#include "functions.h"

#include <cstring>

wxString StartMessage(long milliseconds) {
    return Txt(MSG_START) + wxString::Format("%ld", milliseconds);
}

wxString StopMessage(const wxString& reason) {
    return Txt(MSG_STOP) + reason;
}

wxString UserMessage(const wxString& name) {
    return Txt(MSG_NEWUSER) + name;
}

wxString TextMessage(const wxString& text) {
    return Txt(MSG_TEXT) + text;
}

wxString TimeUpMessage() {
    return Txt(MSG_TIMEOUT);
}

std::string MakeFrame(const wxString& text) {
    // Up to the first zero byte, as the frame's text ends there.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return MakeFrameBytes(std::string_view(utf8.data(), std::strlen(utf8.data())));
}

wxString ClientBytesStatus(const unsigned char* bytes, std::size_t count) {
    // Each byte first announces itself and then, when unknown, says so; only
    // the last byte's outcome stays on the status line.
    if (count == 0 || IsKnownClientByte(bytes[count - 1]))
        return Txt("Új kapcsolódási kérés érkezett..");
    return Txt("Ismeretlen üzenet érkezett a klienstől!");
}
