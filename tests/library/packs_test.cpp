// Pack files: the layout written, and what the reader takes, skips and refuses.
#include <gtest/gtest.h>

#include <fstream>

#include "format_fixtures.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/library_files.h"
#include "library/packs.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// A pack built by hand: any category length, count and entries.
Bytes handPack(const std::string& category, uint32_t count, const std::vector<Bytes>& entries) {
    // The layout is an 8-byte magic, a 32-bit category length, the category, a 32-bit kit count,
    // then a 32-bit length before each entry. The count is written as given and never checked
    // against the entries, which lets the tests build packs that contradict themselves. An empty
    // category with no entries takes 8 + 4 + 4 = 16 bytes.
    Bytes out;
    test::putRaw(out, "QVPACK1\n", 8);
    test::putU32(out, static_cast<uint32_t>(category.size()));
    test::putRaw(out, category.data(), category.size());
    test::putU32(out, count);
    for (const Bytes& entry : entries) {
        test::putU32(out, static_cast<uint32_t>(entry.size()));
        test::putRaw(out, entry.data(), entry.size());
    }
    return out;
}

// Kit files and packs do not keep aggro, so it is set to the 0.5 that a load gives back; otherwise
// a kit read from a pack could not equal this one.
Kit namedKit(const char* name) {
    Kit kit = test::editedKit();
    kit.setName(name);
    kit.aggro = 0.5f;
    return kit;
}

TEST(Packs, SavePacksEveryKitFileThatLoads) {
    test::TempFolder root;
    ASSERT_TRUE(saveKitFile(root / "one.quorvanta", namedKit("One")));
    std::ofstream(root / "two.quorvanta") << kitToText(namedKit("Two")) << "\n";
    std::ofstream(root / "broken.quorvanta") << "not a kit";
    const std::string path = root / "Shared/Dark.quorvanta";
    ASSERT_TRUE(savePackFile(path, "Dark/Techno",
                             {root / "one.quorvanta", root / "broken.quorvanta", root / "missing", root / "two.quorvanta"}));

    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    // The fixed fields take 16 bytes and Dark/Techno takes 11; each of the two kits adds a 4-byte
    // length and its record. The broken and the missing file add nothing.
    ASSERT_EQ(bytes.size(), 16 + 11 + 2 * (4 + kKitBytesSize));
    EXPECT_EQ(0, std::memcmp(bytes.data(), "QVPACK1\n", 8));
    EXPECT_EQ(test::getU32(bytes, 8), 11u);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 23), "Dark/Techno");
    // The count stands right behind the category, at 12 + 11 = 23, and says 2 although four paths
    // were passed in: it counts the kits that loaded.
    EXPECT_EQ(test::getU32(bytes, 23), 2u);
    EXPECT_EQ(test::getU32(bytes, 27), kKitBytesSize);
    const Bytes second = saveKitBytes(namedKit("Two"));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), bytes.end() - kKitBytesSize)) << "kit text is stored as kit bytes";

    std::string category;
    std::vector<Kit> kits;
    ASSERT_TRUE(loadPackFile(path, category, kits));
    // The file keeps the slash as written; the reader turns the category into a single folder
    // name.
    EXPECT_EQ(category, "Dark_Techno");
    ASSERT_EQ(kits.size(), 2u);
    test::expectSameKit(kits[0], namedKit("One"));
    test::expectSameKit(kits[1], namedKit("Two"));
}

TEST(Packs, NothingIsWrittenWithoutAKit) {
    test::TempFolder root;
    std::ofstream(root / "broken.quorvanta") << "not a kit";
    EXPECT_FALSE(savePackFile(root / "Shared/Empty.quorvanta", "Empty", {root / "broken.quorvanta"}));
    EXPECT_FALSE(savePackFile(root / "Shared/Empty.quorvanta", "Empty", {}));
    // Neither failed call may leave an empty or half-written pack behind.
    EXPECT_FALSE(fs::exists(root / "Shared/Empty.quorvanta"));
}

TEST(Packs, LongCategoryIsCutSoThePackReadsBack) {
    std::string category;
    for (int i = 0; i < 100; ++i) category += "\xC3\xA9";  // 200 bytes of two-byte characters
    category = "x" + category;                           // 201 bytes: the cut falls inside one
    const Bytes bytes = packBytes(category, {namedKit("One")});
    // The limit is 200 bytes. After the leading x, the first 99 two-byte characters end at byte 1
    // + 2 * 99 = 199, and byte 200 would be half of the next one, so the cut moves back to 199.
    EXPECT_EQ(test::getU32(bytes, 8), 199u);
    std::string read;
    std::vector<Kit> kits;
    ASSERT_TRUE(readPack(bytes.data(), bytes.size(), read, kits));
    EXPECT_EQ(read, category.substr(0, 199));
}

TEST(Packs, ReaderSkipsEntriesThatAreNotKits) {
    const Bytes one = saveKitBytes(namedKit("One")), three = saveKitBytes(namedKit("Three"));
    Bytes badFx = saveKitBytes(namedKit("Two"));
    test::setU32(badFx, kKitRecordBytes, 0);  // no FX tag: the derived states stay
    // The second entry is 100 bytes of the value 7 and is skipped, yet the entries behind it are
    // still read because each length tells where the next one starts. Four entries therefore give
    // three kits.
    const Bytes bytes = handPack("Mixed", 4, {one, Bytes(100, 7), badFx, three});
    std::string category;
    std::vector<Kit> kits;
    ASSERT_TRUE(readPack(bytes.data(), bytes.size(), category, kits));
    ASSERT_EQ(kits.size(), 3u);
    EXPECT_STREQ(kits[1].name, "Two");
    // An unrecognised FX tag does not make the entry fail; the kit loads with the value taken from
    // its main record.
    EXPECT_EQ(kits[1].fx, 2.0f);
    EXPECT_STREQ(kits[2].name, "Three");
}

TEST(Packs, ReaderRefusals) {
    const Bytes kit = saveKitBytes(namedKit("One"));
    struct Case {
        const char* name;
        Bytes bytes;
        size_t kitsAfter;
        bool categorySet;
    };
    // A refusal does not always mean empty results: kits read before the damage are handed over,
    // so a pack that promises 3 and holds 2 returns false with 2 kits. The category is set once
    // the header has passed its checks. In the last case the length says 8 bytes, but the 16-byte
    // pack has only 4 left after that field.
    const Case cases[] = {
        {"category of 201 bytes", handPack(std::string(201, 'c'), 1, {kit}), 0, false},
        {"promises 3 kits, holds 2", handPack("Cut", 3, {kit, kit}), 2, true},
        {"entry longer than the file", [&] { Bytes b = handPack("Cut", 1, {kit}); b.pop_back(); return b; }(), 0, true},
        {"2001 kits", handPack("Many", 2001, {kit}), 0, false},
        {"no kit in it", handPack("None", 1, {Bytes(10, 1)}), 0, true},
        {"zero kits", handPack("None", 0, {}), 0, true},
        {"magic", [&] { Bytes b = handPack("M", 1, {kit}); b[7] = '\r'; return b; }(), 0, false},
        {"15 bytes", [&] { Bytes b = handPack("", 0, {}); b.pop_back(); return b; }(), 0, false},
        {"category runs past the end", [&] { Bytes b = handPack("", 0, {}); test::setU32(b, 8, 8); return b; }(), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting text differs from each category in the table, so any change shows that the
        // reader got as far as setting it.
        std::string category = "before";
        std::vector<Kit> kits;
        EXPECT_FALSE(readPack(c.bytes.data(), c.bytes.size(), category, kits));
        EXPECT_EQ(kits.size(), c.kitsAfter);
        EXPECT_EQ(category != "before", c.categorySet);
    }
    std::string category;
    std::vector<Kit> kits;
    // Together with the 201-byte case above this pins the limit from both sides.
    const Bytes longest = handPack(std::string(200, 'c'), 1, {kit});
    EXPECT_TRUE(readPack(longest.data(), longest.size(), category, kits)) << "200 bytes is still a category";
}

}  // namespace
}  // namespace qv
