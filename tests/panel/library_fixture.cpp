// The library panel fixture: scratch folders through HOME, XDG_CONFIG_HOME and TMPDIR, and a recording desktop.
#include "library_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include "library/kit_record.h"

namespace qv::paneltest {

namespace fs = std::filesystem;

// Gives each library test its own home, settings and temp folders and a desktop that records
// instead of acting. The variables are redirected before the panel comes up, and the desktop hooks
// are set afterwards because they live on the panel; teardown ends the panel side before restoring
// the environment and deleting the folders. The menu helpers queue a scripted pick and then press
// the box, or press without one to read the menu.
void LibraryTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "qv-panel-library-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    fs::create_directories(root / "home" / "Documents");
    fs::create_directories(root / "config");
    fs::create_directories(root / "tmp");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
        const char* value = std::getenv(name);
        // "\x01" marks a variable that was not set, so teardown can unset it again; one set to
        // empty is restored as empty.
        savedEnvironment_.emplace_back(name, value ? value : std::string("\x01"));
    }
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    PanelTest::SetUp();
    recordDesktop();
}

void LibraryTest::TearDown() {
    PanelTest::TearDown();
    for (const auto& [name, value] : savedEnvironment_) {
        if (value == "\x01")
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    // With an error code, a failed cleanup does not throw.
    std::error_code error;
    fs::remove_all(root, error);
}

void LibraryTest::reopen() {
    open();
    recordDesktop();
}

void LibraryTest::recordDesktop() {
    panel->desktop.show = [this](const std::string& path, bool selectFile) { shown.push_back({path, selectFile}); };
    panel->desktop.clipboardText = [this] { return clipboard; };
    panel->desktop.copyText = [this](const std::string& text) {
        if (clipboardWorks) clipboard = text;
        return clipboardWorks;
    };
}

void LibraryTest::choose(int b, const std::wstring& label) {
    window().script().menus.push_back(MenuPick::byLabel(label));
    pressBox(b);
}

void LibraryTest::chooseId(int b, int id) {
    window().script().menus.push_back(MenuPick::byId(id));
    pressBox(b);
}

// Anything but exactly one new menu gives an empty list.
std::vector<MenuItem> LibraryTest::menuOf(int b) {
    const size_t before = window().record().menus.size();
    pressBox(b);
    if (window().record().menus.size() != before + 1) return {};
    return window().record().menus.back().items;
}

// Takes one level per line of the path: "My kits\nLive" matches My kits, then searches its items
// for Live. The result points into the caller's vector.
const MenuItem* LibraryTest::find(const std::vector<MenuItem>& items, const std::wstring& path) {
    const size_t cut = path.find(L'\n');
    const std::wstring head = path.substr(0, cut);
    for (const MenuItem& item : items) {
        if (item.separator || item.text != head) continue;
        if (cut == std::wstring::npos) return &item;
        return find(item.items, path.substr(cut + 1));
    }
    return nullptr;
}

std::vector<unsigned char> LibraryTest::liveBytes() const { return saveKitBytes(kit()); }

std::vector<std::wstring> labels(const std::vector<MenuItem>& items) {
    std::vector<std::wstring> out;
    for (const MenuItem& item : items) out.push_back(item.separator ? L"-" : item.text);
    return out;
}

}  // namespace qv::paneltest
