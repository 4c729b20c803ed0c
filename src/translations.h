// The toolkit's own texts in Hungarian, for every program of the project that
// shows a window: the toolkit's catalog, and GTK's stock button labels.
#pragma once

#include <wx/log.h>
#include <wx/string.h>
#include <wx/utils.h>

class wxWindow;

// Makes the toolkit speak Hungarian inside the program (stock button labels,
// message-box captions, its own error texts) from its Hungarian catalog in
// `localeDir` (<dir>/hu/LC_MESSAGES/wxstd-3.2.mo), whatever the PC's language
// settings. The C locale of numbers and times stays as it is. Without the
// catalog the toolkit speaks English, as it would without this call.
void LoadToolkitTranslations(const wxString& localeDir = wxGetInstallPrefix() + "/share/locale");

// LoadToolkitTranslations() from the installed catalogs, unless the program
// has loaded a catalog already. The server loads it once its window is on
// the screen; whatever needs it first loads it.
void EnsureToolkitTranslations();

// The label GTK shows for one of its stock items ("gtk-ok"), through the
// hook above once it is loaded, mnemonic underscore included. False where
// GTK has no such item (or the toolkit is not built on GTK).
bool GtkStockLabel(const char* stockId, wxString* label);

// The captions of the programs' message boxes: the product's name and what
// the box says, not the program's file name: "Tavlo – hiba",
// "Tavlo – figyelmeztetés", "Tavlo – tájékoztatás".
wxString ErrorCaption();
wxString WarningCaption();
wxString InformationCaption();

// wxMessageBox with the toolkit's own words on its buttons. GTK labels the
// buttons of a message dialog itself, in the C locale's language (English)
// unless the dialog gives it labels; this gives it the catalog's ("Ok",
// "Mégsem", "Igen", "Nem").
int ShowMessageBox(const wxString& message, const wxString& caption, long style = wxOK | wxCENTRE,
                   wxWindow* parent = nullptr);

// The toolkit's log in the user's window (wxLogError and the like): what was
// logged since the last flush in one box that ShowMessageBox shows, the
// messages one paragraph each, captioned by the gravest of them
// (ErrorCaption() for errors).
class MessageBoxLog : public wxLogGui {
private:
    void DoShowSingleLogMessage(const wxString& message, const wxString& title, int style) override;
    void DoShowMultipleLogMessages(const wxArrayString& messages, const wxArrayInt& severities,
                                   const wxArrayLong& times, const wxString& title,
                                   int style) override;
};
