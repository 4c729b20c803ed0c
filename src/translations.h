// The toolkit's own texts in Hungarian, for every program of the project that
// shows a window: the toolkit's catalog, and GTK's stock button labels.
#pragma once

#include <wx/string.h>
#include <wx/utils.h>

// Makes the toolkit speak Hungarian inside the program (stock button labels,
// message-box captions, its own error texts) from its Hungarian catalog in
// `localeDir` (<dir>/hu/LC_MESSAGES/wxstd-3.2.mo), whatever the PC's language
// settings. The C locale of numbers and times stays as it is. Without the
// catalog the toolkit speaks English, as it would without this call.
void LoadToolkitTranslations(const wxString& localeDir = wxGetInstallPrefix() + "/share/locale");

// The label GTK shows for one of its stock items ("gtk-ok"), through the
// hook above once it is loaded, mnemonic underscore included. False where
// GTK has no such item (or the toolkit is not built on GTK).
bool GtkStockLabel(const char* stockId, wxString* label);
