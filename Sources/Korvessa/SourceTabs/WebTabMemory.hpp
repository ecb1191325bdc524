#pragma once
// What the web tab remembers: the address to reopen, the site shown (its host), the notes element
// bound per site and the page shape. Moving within one site keeps its binding; a new site binds
// its own. Page calls go through its page with stored texts as JSON literals. Main thread.

#include "Platform/Signal.hpp"

#include <optional>
#include <string>
#include <utility>

namespace korvessa {

class UserDefaults;

class WebTabMemory {
public:
    static constexpr const char* lastURLKey = "korvessa.web.lastURL";
    static constexpr const char* restoreLastKey = "korvessa.web.restoreLast";
    static constexpr const char* shapeKey = "korvessa.web.shape";

    explicit WebTabMemory(UserDefaults& defaults);

    // What the memory asks of the tabs: the shown page's address and the address field's text,
    // and a script evaluated in the shown page (starting it when needed).
    struct Page {
        virtual ~Page() = default;
        virtual std::string currentAddress() const = 0;
        virtual std::string fieldText() const = 0;
        virtual void runInPage(const std::string& script) = 0;
    };
    // Borrowed; the owner takes it back before it goes. Without one no address is known and
    // no script runs.
    void setPage(Page* page) { page_ = page; }
    // What the notes pane shows: its text, and whether it shows picking.
    Signal<const std::string&> onNotesText;
    Signal<bool> onNotesPicking;

    // The host key of an address: trimmed, none for blank, "about:blank" or text with a space;
    // "https://" assumed without a scheme; lower case.
    static std::optional<std::string> siteHost(const std::string& address);
    // The address to reopen: the home page when "korvessa.web.restoreLast" is false or nothing
    // worth reopening is stored.
    std::string rememberedWebURL(const std::string& home) const;
    // Stores a trimmed address worth reopening; false for blank text and "about:blank".
    bool rememberWebURL(const std::string& address);

    // The shown page's host (else the field's), kept as the cached host.
    std::string refreshWebHost();
    const std::optional<std::string>& hostCache() const { return hostCache_; }
    const std::optional<std::string>& lastWebHost() const { return lastWebHost_; }
    // A new site: any notes pick ends, the pane clears and the site's own notes are bound.
    void applySiteFraming(const std::string& address);

    // Notes of the current site: a pick in the page starts or ends; a picked element is stored
    // for the site; forgetting clears the page's binding and the site's entries.
    bool notesPicking() const { return notesPicking_; }
    void toggleNotesPick();
    void notesPicked(const std::string& selector, const std::string& pattern);
    void forgetNotes();
    void saveNotes(const std::string& selector, const std::string& pattern);
    // The current site's notes bound again (after each load of the shown page).
    void rebindNotes();

    // The page shape: 0 16:9, 1 4:3, 2 phone; other values read as 0.
    static int shapeIndex(long long stored);
    static double shapeAspect(int index);
    int storedShape() const;
    void storeShape(int index);

private:
    std::string hostForSave();
    void run(const std::string& script);
    UserDefaults& defaults_;
    Page* page_ = nullptr;
    std::optional<std::string> hostCache_, lastWebHost_;
    bool notesPicking_ = false;
    std::pair<std::string, std::string> boundNotes_;
};

} // namespace korvessa
