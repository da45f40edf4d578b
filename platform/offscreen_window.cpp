// The offscreen panel window: a Cairo image surface, PNG files and scripted answers.
#include "platform/offscreen_window.h"

#include <cairo.h>

#include <algorithm>

#include "platform/cairo_text.h"
#include "platform/ui_draw.h"

namespace qv {

namespace {

// Runs the panel against an ARGB32 image in memory and records what it asks for. Redraw requests
// append an area to record_ and set pending_; idle then paints, which calls events_.onPaint and
// draws open text fields on top. Menus and file dialogs return at once with the next answer queued
// in script_, or with 0 or an empty path when none is left. The result is read back as plain
// colours, with Cairo's alpha multiplication undone, or written as PNG.
Gdiplus::Color unpremultiply(uint32_t argb) {
    const uint8_t a = uint8_t(argb >> 24);
    // Fully transparent pixels carry no colour, and dividing by their alpha would be a division by
    // zero.
    if (a == 0) return {0, 0, 0, 0};
    // Adding half of the alpha rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64) /
    // 128 = 128. The cap covers a channel larger than its alpha.
    auto channel = [a](uint32_t v) { return uint8_t(std::min<uint32_t>(255, (v * 255 + a / 2) / a)); };
    return {a, channel((argb >> 16) & 255), channel((argb >> 8) & 255), channel(argb & 255)};
}

Picture pictureOf(cairo_surface_t* surface) {
    Picture picture;
    // A file that cannot be read arrives here from readPng as a surface in an error state and
    // gives an empty picture of size 0 x 0.
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return picture;
    cairo_surface_flush(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    picture.pixels.resize(size_t(picture.width) * size_t(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        // Rows are stride bytes apart, which may be more than width x 4, so each row's start is
        // computed from the stride.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < picture.width; ++x) {
            // The top byte of an RGB24 pixel is undefined, so it is set to opaque before it is
            // read as alpha.
            const uint32_t v = format == CAIRO_FORMAT_RGB24 ? (row[x] | 0xFF000000u) : row[x];
            picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)] = unpremultiply(v);
        }
    }
    return picture;
}

// Follows labels separated by newlines through the submenus: "View\nZoom" finds View, then
// searches its items for Zoom. The first item with a matching label decides; a later one with the
// same label is not tried.
const MenuItem* findLabel(const std::vector<MenuItem>& items, std::wstring_view path) {
    const size_t cut = path.find(L'\n');
    const std::wstring_view head = path.substr(0, cut);
    for (const MenuItem& item : items) {
        if (item.separator || item.text != head) continue;
        if (cut == std::wstring_view::npos) return &item;
        // A disabled item cannot open its submenu, so the path ends here. A disabled final item is
        // still returned, and resolvePick judges it.
        if (item.disabled) return nullptr;
        return findLabel(item.items, path.substr(cut + 1));
    }
    return nullptr;
}

const MenuItem* findId(const std::vector<MenuItem>& items, int id) {
    for (const MenuItem& item : items) {
        if (item.separator || item.disabled) continue;
        // Only items without a submenu match by id; the others are just searched, depth first.
        if (item.items.empty() && item.id == id) return &item;
        if (const MenuItem* inner = findId(item.items, id)) return inner;
    }
    return nullptr;
}

}  // namespace

Gdiplus::Color Picture::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
    return pixels[size_t(y) * size_t(width) + size_t(x)];
}

Picture readPng(const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    Picture picture = pictureOf(surface);
    cairo_surface_destroy(surface);
    return picture;
}

// Turns a scripted pick into the id a menu would return. A label takes precedence over the id, and
// 0 stands for no choice, which covers unknown items, unselectable ones and those that only open a
// submenu.
int resolvePick(const std::vector<MenuItem>& items, const MenuPick& pick) {
    const MenuItem* item = pick.label.empty() ? findId(items, pick.id) : findLabel(items, pick.label);
    if (!item || !ui::selectable(*item) || !item->items.empty()) return 0;
    return item->id;
}

// Owns the image and frees it with the window; resize swaps the pointer and frees the old image
// itself.
struct OffscreenWindow::Surface {
    cairo_surface_t* image = nullptr;
    ~Surface() {
        if (image) cairo_surface_destroy(image);
    }
};

OffscreenWindow::OffscreenWindow(int width, int height, PanelEvents& events)
    : events_(events), width_(std::max(width, 1)), height_(std::max(height, 1)), surface_(std::make_unique<Surface>()) {
    surface_->image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
}

OffscreenWindow::~OffscreenWindow() = default;

void* OffscreenWindow::native() const { return nullptr; }

void OffscreenWindow::redraw() {
    pending_ = true;
    // The area is recorded as well as the flag, because paintDamage builds its clip from this
    // list.
    record_.redraws.push_back({0, 0, width_, height_});
}

void OffscreenWindow::redrawArea(const Area& area) {
    pending_ = true;
    record_.redraws.push_back(area);
}

void OffscreenWindow::capture(bool) { ++record_.captures; }

void OffscreenWindow::cursor(Cursor c) {
    // Setting the arrow again is not counted as a change; repeating another shape is. Values
    // outside the known range are recorded as the arrow.
    if (c == Arrow && record_.cursor == Arrow) return;
    const int shown = (c >= Arrow && c <= OpenHand) ? int(c) : int(Arrow);
    record_.cursor = shown;
    ++record_.cursorChanges;
}

void OffscreenWindow::resize(int width, int height) {
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    cairo_surface_t* old = surface_->image;
    surface_->image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    cairo_t* cr = cairo_create(surface_->image);
    // Keeps the old content at the top left, without scaling. Any area gained stays transparent
    // until the paint that redraw requests.
    cairo_set_source_surface(cr, old, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(old);
    redraw();
}

int OffscreenWindow::popup(const std::vector<MenuItem>& items, int x, int y) {
    record_.menus.push_back({items, x, y, 0});
    // Kept as an index, not a reference: duringMenu may open another menu, and growing the list
    // could move this entry.
    const size_t index = record_.menus.size() - 1;
    // Runs before the pick is taken from the queue, so a menu opened inside the callback uses up
    // the front pick first.
    if (script_.duringMenu) script_.duringMenu(items);
    int chosen = 0;
    if (!script_.menus.empty()) {
        chosen = resolvePick(items, script_.menus.front());
        script_.menus.pop_front();
    }
    record_.menus[index].chosen = chosen;
    return chosen;
}

void OffscreenWindow::typeStart(const std::wstring& text, int x, int y, int w, int h) {
    // A field still open is ended first; its text is discarded and onTyped is not called.
    typeEnd();
    typeOpen_ = true;
    typeText_ = text;
    typeArea_ = {x, y, w, h};
    record_.typing.push_back({text, typeArea_});
    pending_ = true;
}

std::wstring OffscreenWindow::typeEnd() {
    if (!typeOpen_) return {};
    typeOpen_ = false;
    pending_ = true;
    // Moves the text out, which is fine because typeStart assigns it afresh before the field is
    // open again.
    return std::move(typeText_);
}

void OffscreenWindow::finishTyping(const std::wstring& text, bool accepted) {
    if (!typeOpen_) return;
    // The text must be stored before the event, so that a handler calling typeEnd receives it. The
    // field stays open until typeEnd is called.
    typeText_ = text;
    events_.onTyped(accepted);
}

bool OffscreenWindow::typing() const { return typeOpen_; }

void OffscreenWindow::searchStart(const std::wstring& text, int x, int y, int w, int h) {
    searchEnd();
    searchOpen_ = true;
    searchText_ = text;
    searchArea_ = {x, y, w, h};
    record_.searches.push_back({text, searchArea_});
    pending_ = true;
}

std::wstring OffscreenWindow::searchText() const { return searchOpen_ ? searchText_ : std::wstring(); }

void OffscreenWindow::searchFocus() {}

void OffscreenWindow::searchEnd() {
    if (!searchOpen_) return;
    searchOpen_ = false;
    searchText_.clear();
    pending_ = true;
}

void OffscreenWindow::typeSearch(const std::wstring& text) {
    if (searchOpen_) searchText_ += text;
}

std::string OffscreenWindow::askOpen(const std::vector<std::string>& fileTypes) {
    record_.opens.push_back(fileTypes);
    // The request is recorded even when no scripted path is left to answer it.
    if (script_.openPaths.empty()) return {};
    std::string path = std::move(script_.openPaths.front());
    script_.openPaths.pop_front();
    return path;
}

std::string OffscreenWindow::askSave(const std::string& folder, const std::string& name, const std::string& fileType) {
    record_.saves.push_back({folder, name, fileType});
    if (script_.savePaths.empty()) return {};
    std::string path = std::move(script_.savePaths.front());
    script_.savePaths.pop_front();
    return path;
}

void OffscreenWindow::message(const wchar_t* text) { record_.messages.emplace_back(text ? text : L""); }

void OffscreenWindow::dragFile(const std::string& path) { record_.drags.push_back(path); }

void OffscreenWindow::idle() {
    if (pending_) paint();
}

void OffscreenWindow::tick(int count) {
    for (int i = 0; i < count; ++i) events_.onTimer();
}

void OffscreenWindow::paint() { paintNow(true); }

void OffscreenWindow::paintDamage() { paintNow(false); }

void OffscreenWindow::paintNow(bool full) {
    // Cleared before the panel paints, so a redraw asked for during onPaint stays pending for the
    // next idle.
    pending_ = false;
    cairo_t* cr = cairo_create(surface_->image);
    if (!full) {
        // Only the areas asked to be redrawn since the last paint may change, each of them.
        cairo_new_path(cr);
        // Starts after the last request already painted and joins the new areas into one clip.
        // With no new areas the clip is empty and the image stays as it is.
        for (size_t i = redrawsPainted_; i < record_.redraws.size(); ++i) {
            const Area& a = record_.redraws[i];
            if (a.width > 0 && a.height > 0) cairo_rectangle(cr, a.x, a.y, a.width, a.height);
        }
        cairo_clip(cr);
    }
    // Taken before onPaint runs, so areas requested while painting count towards the next damage
    // paint.
    redrawsPainted_ = record_.redraws.size();
    {
        // The inner scope ends the Graphics, and with it its text layout, while cr is still alive.
        // Save and restore undo the panel's scaling, so the fields below are placed in image
        // pixels; the damage clip was set earlier and still applies to them.
        Gdiplus::Graphics g = Gdiplus::GraphicsAccess::make(cr);
        cairo_save(cr);
        lastPainted_ = events_.onPaint(g, full);
        cairo_restore(cr);
    }
    // Open fields sit over the panel, as their windows do on screen.
    const double scale = 1;
    auto drawField = [&](const std::wstring& text, const Area& area, bool selectAll) {
        if (area.width <= 0 || area.height <= 0) return;
        TextEdit edit;
        edit.set(text);
        if (selectAll) edit.selectAll();
        ui::FieldLook look;
        // The font grows with the field: a height of 22 gives size 12, a height of 44 gives 24.
        look.fontSize = (area.height * 12) / 22.0;
        look.scale = scale;
        double scroll = 0;
        cairo_save(cr);
        cairo_translate(cr, area.x, area.y);
        // Clips to the field, so long text cannot spill over the panel.
        cairo_rectangle(cr, 0, 0, area.width, area.height);
        cairo_clip(cr);
        ui::paintField(cr, area.width, area.height, edit, look, scroll);
        cairo_restore(cr);
    };
    if (typeOpen_) drawField(typeText_, typeArea_, true);
    if (searchOpen_) drawField(searchText_, searchArea_, false);
    cairo_destroy(cr);
    cairo_surface_flush(surface_->image);
}

Picture OffscreenWindow::picture() const { return pictureOf(surface_->image); }

Gdiplus::Color OffscreenWindow::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    // Drawing still pending in Cairo must reach the memory before the bytes are read directly.
    cairo_surface_flush(surface_->image);
    const unsigned char* data = cairo_image_surface_get_data(surface_->image);
    const int stride = cairo_image_surface_get_stride(surface_->image);
    return unpremultiply(reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x]);
}

bool OffscreenWindow::writePng(const std::string& path) const {
    return cairo_surface_write_to_png(surface_->image, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::vector<unsigned char> OffscreenWindow::png() const {
    std::vector<unsigned char> bytes;
    // Captures nothing, so it converts to the plain function pointer Cairo expects; the vector
    // travels through the closure argument.
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<unsigned char>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    // A failure may come after some chunks were appended, so the partial data is dropped and empty
    // means failed.
    if (cairo_surface_write_to_png_stream(surface_->image, append, &bytes) != CAIRO_STATUS_SUCCESS) bytes.clear();
    return bytes;
}

// Paints a recorded menu afresh into an image of its own, leaving the panel's image untouched.
// index counts menus in the order they were opened; one out of range returns false and writes
// nothing.
bool OffscreenWindow::writeMenuPng(int index, const std::string& path, int selected) const {
    if (index < 0 || index >= int(record_.menus.size())) return false;
    const std::vector<MenuItem>& items = record_.menus[size_t(index)].items;
    const ui::MenuLayout layout = ui::layoutMenu(items, 1);
    // At least one pixel each way, so an empty layout still gives an image that can be written.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(layout.width, 1),
                                                        std::max(layout.height, 1));
    cairo_t* cr = cairo_create(image);
    ui::paintMenu(cr, items, layout, selected, 0, layout.height);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(image);
    return ok;
}

}  // namespace qv
