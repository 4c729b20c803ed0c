// The station's windows as the toolkit draws them: the server's texts reach
// the screen as they are ("&" is no mnemonic), and the lock takes the
// layout it is given, one panel of texts on each monitor.
#include "harness.h"

#include "layout.h"
#include "lockwindow.h"
#include "noticewindow.h"
#include "timerwindow.h"

#include <wx/stattext.h>

#include <dlfcn.h>

#include <string>
#include <vector>

using namespace station;

namespace {

// The text that GTK draws for a label.
std::string Drawn(wxStaticText* label) {
    using GetText = const char* (*)(void*);
    // Looked up by name among the libraries already loaded, so the test needs no GTK header. GTK
    // returns the text after it has taken mnemonics out, which the label's own wx text would not
    // show.
    const auto getText = reinterpret_cast<GetText>(::dlsym(RTLD_DEFAULT, "gtk_label_get_text"));
    // Without the symbol every text is empty, so the checks fail instead of calling through a null
    // pointer.
    return getText ? getText(label->GetHandle()) : "";
}

// Every label's drawn text under `window`, in order.
void Collect(wxWindow* window, std::vector<std::string>* texts) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child))
            texts->push_back(Drawn(label));
        // Goes down at once, before the next sibling: texts come depth first, and labels nested in
        // panels are found too.
        Collect(child, texts);
    }
}

std::vector<std::string> DrawnTexts(wxWindow* window) {
    std::vector<std::string> texts;
    Collect(window, &texts);
    return texts;
}

// Compares whole texts, so a lost or doubled "&" is no match.
bool Has(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t == text)
            return true;
    return false;
}

// Looks exactly two levels down, at the children of the lock's children; a panel nested deeper or
// placed directly in the lock would be missed.
std::vector<LockPanel*> Panels(LockWindow* lock) {
    std::vector<LockPanel*> panels;
    for (wxWindow* backdrop : lock->GetChildren())
        for (wxWindow* child : backdrop->GetChildren())
            if (auto* panel = dynamic_cast<LockPanel*>(child))
                panels.push_back(panel);
    return panels;
}

} // namespace

TEST(StationWindows, ServerTextsAreDrawnAsTheyAre) {
    const Area usable{0, 0, 1024, 768};
    auto* timer = new TimerWindow();
    timer->SetTime("4:05", "Kiss & Nagy", "3-as gép", TimerWindow::Urgency::Normal);
    auto* notice = new NoticeWindow("Tavlo – üzenet", false, 70);
    notice->Popup("Üzenet a pulttól", wxString::FromUTF8("Zárás & nyitás"), usable);
    auto* lock = new LockWindow();
    // The layout comes before the texts here and after them in the next test, so both orders are
    // covered.
    lock->SetLayout(LayOutLock(ScreenShape{usable, {usable}, 0, {}}));
    LockTexts texts;
    texts.name = "Kiss & Nagy gépe";
    texts.notice = "Üzenet a pulttól: A & B";
    lock->SetTexts(texts);
    testing_support::RunEvents(50);

    EXPECT_EQ(timer->GetTitle(), "Tavlo");
    const std::vector<std::string> timerTexts = DrawnTexts(timer);
    EXPECT_TRUE(Has(timerTexts, "Felhasználó: Kiss & Nagy")) << testing::PrintToString(timerTexts);
    EXPECT_TRUE(Has(timerTexts, "3-as gép"));
    EXPECT_TRUE(Has(DrawnTexts(notice), "Zárás & nyitás"));
    const std::vector<std::string> lockTexts = DrawnTexts(lock);
    EXPECT_TRUE(Has(lockTexts, "Kiss & Nagy gépe")) << testing::PrintToString(lockTexts);
    EXPECT_TRUE(Has(lockTexts, "Üzenet a pulttól: A & B"));
    // Destroyed only after the last read: the drawn texts come from the live GTK labels.
    for (wxWindow* window : std::vector<wxWindow*>{timer, notice, lock})
        window->Destroy();
}

TEST(StationWindows, LockTakesTheLayoutItIsGiven) {
    auto* lock = new LockWindow();
    LockTexts texts;
    texts.name = "3-as gép";
    lock->SetTexts(texts);
    // Side by side: 1024 + 800 = 1824 wide, and as high as the taller one, 768, which is the whole
    // area given below.
    const Area left{0, 0, 1024, 768}, right{1024, 0, 800, 600};
    lock->SetLayout(LayOutLock(ScreenShape{{0, 0, 1824, 768}, {left, right}, 0, {}}));
    testing_support::RunEvents(50);
    EXPECT_EQ(lock->GetRect(), wxRect(0, 0, 1824, 768));
    std::vector<LockPanel*> panels = Panels(lock);
    // Stops the test here on a wrong count, since the next lines index the panels.
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0]->GetRect(), wxRect(0, 0, 1024, 768));
    EXPECT_EQ(panels[1]->GetRect(), wxRect(1024, 0, 800, 600));
    // Each panel has the texts; a new layout brings them to the new panels.
    EXPECT_TRUE(Has(DrawnTexts(panels[1]), "3-as gép"));
    // SetTexts is not called again, so the lock itself has to keep the texts.
    lock->SetLayout(LayOutLock(ScreenShape{{0, 0, 2048, 1200}, {{0, 0, 2048, 1200}}, 0, {}}));
    testing_support::RunEvents(50);
    EXPECT_EQ(lock->GetRect(), wxRect(0, 0, 2048, 1200));
    // Collected afresh, as the vector still points to the panels of the first layout.
    panels = Panels(lock);
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0]->GetRect(), wxRect(0, 0, 2048, 1200));
    EXPECT_TRUE(Has(DrawnTexts(panels[0]), "3-as gép"));
    lock->Destroy();
}
