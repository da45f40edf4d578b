// A panel over a user library of its own: fresh documents, settings and temporary folders, a recorded file manager and clipboard.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "panel_fixture.h"

namespace qv::paneltest {

// What the panel asked the file manager to show.
struct Shown {
    std::string path;
    bool selectFile = false;
};

class LibraryTest : public PanelTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the panel again, with the recorded desktop.
    void reopen();

    // Opens the menu of a box and picks an entry by its label path ("My kits\nLive\nDrums") or id.
    void choose(int box, const std::wstring& label);
    void chooseId(int box, int id);
    // Opens the menu of a box, picks nothing and returns it as the panel built it.
    std::vector<MenuItem> menuOf(int box);
    // The entry at a label path of a menu, or null.
    static const MenuItem* find(const std::vector<MenuItem>& items, const std::wstring& path);
    // The messages the panel showed, in order.
    const std::vector<std::wstring>& messages() { return window().record().messages; }

    std::string documents() const { return (root / "home" / "Documents").string(); }
    std::string kits() const { return documents() + "/Quorvanta/Kits"; }
    std::string sounds() const { return documents() + "/Quorvanta/Sounds"; }
    std::string temporary() const { return (root / "tmp").string(); }
    // Kit bytes of the live kit.
    std::vector<unsigned char> liveBytes() const;

    std::filesystem::path root;
    std::vector<Shown> shown;
    std::string clipboard;
    bool clipboardWorks = true;

private:
    void recordDesktop();
    std::vector<std::pair<std::string, std::string>> savedEnvironment_;
};

// Names of the entries of a menu level, separators as "-".
std::vector<std::wstring> labels(const std::vector<MenuItem>& items);

}  // namespace qv::paneltest
