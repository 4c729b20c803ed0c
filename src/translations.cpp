#include "translations.h"

#include <wx/filefn.h>
#include <wx/msgdlg.h>
#include <wx/stockitem.h>
#include <wx/translation.h>

#include <memory>
#include <set>
#include <string>

#include <dlfcn.h>

namespace {

// Looks for catalogs in one directory only, so that where they come from is
// known (the toolkit's own loader also searches the system's directories).
class DirectoryTranslationsLoader : public wxTranslationsLoader {
public:
    explicit DirectoryTranslationsLoader(const wxString& dir) : m_dir(dir) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override {
        const wxString path = CatalogPath(domain, lang);
        return wxFileExists(path) ? wxMsgCatalog::CreateFromFile(path, domain) : nullptr;
    }
    wxArrayString GetAvailableTranslations(const wxString& domain) const override {
        wxArrayString langs;
        if (wxFileExists(CatalogPath(domain, "hu")))
            langs.Add("hu");
        return langs;
    }

private:
    wxString CatalogPath(const wxString& domain, const wxString& lang) const {
        return m_dir + "/" + lang + "/LC_MESSAGES/" + domain + ".mo";
    }
    wxString m_dir;
};

// GTK draws the toolkit's stock buttons (OK, Cancel, ...) with labels of its
// own, which it translates through the C library's locale; that stays "C", so
// they would stay English. GTK asks this hook instead, which answers from the
// toolkit's catalog: GTK's "_Cancel" is the toolkit's "&Cancel".
char* TranslateStockLabel(const char* label, void*) {
    // GTK keeps the pointer it is given, so every answer lives for good.
    static std::set<std::string> answers;
    wxString text = wxString::FromUTF8(label);
    text.Replace("_", "&");
    text = wxGetTranslation(text);
    text.Replace("&", "_");
    return const_cast<char*>(answers.insert(text.utf8_string()).first->c_str());
}

// GTK's stock item, as gtk_stock_lookup() fills it in. GTK's functions are
// looked up at run time: GTK is there whenever the toolkit is built on it,
// and nothing else needs its headers.
struct StockItem {
    char* stockId;
    char* label;
    int modifier;
    unsigned keyval;
    char* translationDomain;
};
using StockLookup = int (*)(const char*, StockItem*);

StockLookup GtkStockLookup() {
    return reinterpret_cast<StockLookup>(::dlsym(RTLD_DEFAULT, "gtk_stock_lookup"));
}

void HookGtkStockLabels() {
    using TranslateFunc = char* (*)(const char*, void*);
    using SetTranslateFunc = void (*)(const char*, TranslateFunc, void*, void (*)(void*));
    const auto set =
        reinterpret_cast<SetTranslateFunc>(::dlsym(RTLD_DEFAULT, "gtk_stock_set_translate_func"));
    const auto lookup = GtkStockLookup();
    if (!set || !lookup)
        return;
    // GTK sets up its stock items, with its own hook, on their first use;
    // ours must come after it.
    StockItem item{};
    lookup("gtk-ok", &item);
    set("gtk30", TranslateStockLabel, nullptr, nullptr);
}
} // namespace

void LoadToolkitTranslations(const wxString& localeDir) {
    // Only the toolkit's message lookup is set, never a locale: setlocale()
    // would change how numbers and times are read and written.
    auto translations = std::make_unique<wxTranslations>();
    translations->SetLoader(new DirectoryTranslationsLoader(localeDir));
    translations->SetLanguage(wxLANGUAGE_HUNGARIAN);
    translations->AddStdCatalog();
    wxTranslations::Set(translations.release());
    HookGtkStockLabels();
}

void EnsureToolkitTranslations() {
    if (!wxTranslations::Get())
        LoadToolkitTranslations();
}

bool GtkStockLabel(const char* stockId, wxString* label) {
    const auto lookup = GtkStockLookup();
    StockItem item{};
    if (!lookup || !lookup(stockId, &item) || !item.label)
        return false;
    *label = wxString::FromUTF8(item.label);
    return true;
}

wxString ErrorCaption() {
    return wxString::FromUTF8("Tavlo – hiba");
}

wxString WarningCaption() {
    return wxString::FromUTF8("Tavlo – figyelmeztetés");
}

wxString InformationCaption() {
    return wxString::FromUTF8("Tavlo – tájékoztatás");
}

int ShowMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
    EnsureToolkitTranslations();
    wxMessageDialog dialog(parent, message, caption, style);
    // The stock labels come from the toolkit's catalog, loaded above.
    if (style & wxYES_NO)
        dialog.SetYesNoCancelLabels(wxGetStockLabel(wxID_YES), wxGetStockLabel(wxID_NO),
                                    wxGetStockLabel(wxID_CANCEL));
    else
        dialog.SetOKCancelLabels(wxGetStockLabel(wxID_OK), wxGetStockLabel(wxID_CANCEL));
    // wxMessageBox's answers, from the dialog's.
    switch (dialog.ShowModal()) {
    case wxID_OK:
        return wxOK;
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    case wxID_HELP:
        return wxHELP;
    default:
        return wxCANCEL;
    }
}

namespace {
// The toolkit's caption is "<program> Hiba", with the executable's name.
wxString LogCaption(int style) {
    if (style & wxICON_ERROR)
        return ErrorCaption();
    if (style & wxICON_WARNING)
        return WarningCaption();
    return InformationCaption();
}
} // namespace

void MessageBoxLog::DoShowSingleLogMessage(const wxString& message, const wxString&, int style) {
    ShowMessageBox(message, LogCaption(style), style);
}

void MessageBoxLog::DoShowMultipleLogMessages(const wxArrayString& messages, const wxArrayInt&,
                                              const wxArrayLong&, const wxString&, int style) {
    // The toolkit's own dialog for several messages shows the last one and
    // hides the rest behind a button of its own: one box says them all.
    wxString text;
    for (const wxString& message : messages)
        text += (text.empty() ? "" : "\n\n") + message;
    ShowMessageBox(text, LogCaption(style), style);
}
