// Kit text and pad text: the exact form written, round trips and the lenient reader.
#include <gtest/gtest.h>

#include "kit/factory_kits.h"
#include "format_fixtures.h"
#include "library/kit_record.h"
#include "library/kit_text.h"

namespace qv {
namespace {

using test::Bytes;

// Goes through the fixtures' own packer, so the library's writer is compared with separate code
// and not with itself.
std::string withPrefix(const Bytes& packed) { return "QUORVANTA:" + test::textBody(packed); }

TEST(KitText, WritesPrefixAndPackedBase64) {
    const std::string text = kitToText(Kit());
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // text begins this way.
    EXPECT_EQ(text.rfind("QUORVANTA:UVZUQQEAA0AAAwIAA0VtcHR5", 0), 0u) << text.substr(0, 40);
    // The search starts behind the ten characters of the prefix, whose colon isn't in the Base64
    // alphabet.
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 10),
              std::string::npos);
    EXPECT_EQ(text, withPrefix(test::packZeros(saveKitBytes(Kit()))));
    // Without packing, 35932 bytes would take 47912 characters; the body must stay below 60 % of
    // that, 28747.
    EXPECT_LT(text.size() - 10, (kKitBytesSize + 2) / 3 * 4 * 6 / 10);  // zero runs shorten it by far
    const Kit edited = test::editedKit();
    EXPECT_EQ(kitToText(edited), withPrefix(test::packZeros(saveKitBytes(edited))));
}

TEST(KitText, RoundTripIsBitForBit) {
    const Kit original = test::editedKit();
    Kit loaded;
    ASSERT_TRUE(kitFromText(kitToText(original), loaded));
    Kit expected = original;
    expected.aggro = 0.5f;  // kit bytes do not carry the Aggro
    test::expectSameKit(loaded, expected);
}

TEST(KitText, EveryFactoryKitSurvives) {
    for (int i = 0; i < kFactoryKitCount; ++i) {
        SCOPED_TRACE(i);
        const Kit kit = factoryKit(i);
        Kit loaded;
        ASSERT_TRUE(kitFromText(kitToText(kit), loaded));
        test::expectSameKit(loaded, kit);
    }
}

TEST(KitText, ReaderSkipsWhatIsNotBase64) {
    const Kit original = test::editedKit();
    const std::string text = kitToText(original);
    std::string wrapped;
    for (size_t i = 0; i < text.size(); i += 60) wrapped += text.substr(i, 60) + "\r\n";
    std::string spaced;
    // The first characters are left alone because the prefix has to stay in one piece; only the
    // body may be broken up.
    for (size_t i = 0; i < text.size(); ++i) spaced += (i > 10 && i % 7 == 0) ? std::string(" \t") + text[i] : std::string(1, text[i]);
    // The false start repeats the prefix without its colon, so the search has to go on after a
    // partial match. The letters of "thanks" belong to the Base64 alphabet themselves, yet must
    // not spoil the kit.
    const std::pair<const char*, std::string> cases[] = {
        {"line breaks", wrapped},
        {"spaces and tabs", spaced},
        {"sentence before the prefix", "Here is my kit, enjoy! " + text},
        {"quoted", "\"" + text + "\""},
        {"words behind padding", text + "=== thanks" },
        {"an earlier false start", "QUORVANTA" + text},
    };
    for (const auto& [name, variant] : cases) {
        SCOPED_TRACE(name);
        Kit loaded;
        ASSERT_TRUE(kitFromText(variant, loaded));
        EXPECT_EQ(0, std::memcmp(&loaded.pads, &original.pads, sizeof original.pads));
        // editedKit selects Room. Had the FX record been lost on the way, the kit would be in Mix
        // instead.
        EXPECT_EQ(loaded.fx, original.fx);
    }
}

TEST(KitText, CutBodyReadsTheKitRecordWithDerivedStates) {
    const Kit original = test::editedKit();
    const std::string text = kitToText(original);
    Kit loaded;
    // Eight characters hold at most six packed bytes, so the cut reaches only the end of the FX
    // record and the kit record stays whole.
    ASSERT_TRUE(kitFromText(text.substr(0, text.size() - 8), loaded));  // the FX record is cut
    Kit expected = original;
    expected.aggro = 0.5f;
    expected.deriveFx();
    test::expectSameKit(loaded, expected);
}

TEST(KitText, RefusedTextsLeaveTheKitUntouched) {
    const Bytes packed = test::packZeros(saveKitBytes(test::editedKit()));
    const std::string text = withPrefix(packed);
    // Adds bytes to the packed stream before Base64, where a zero byte announces a run and the
    // next byte gives its length.
    const auto plus = [&](std::initializer_list<unsigned char> extra) {
        Bytes more = packed;
        more.insert(more.end(), extra);
        return withPrefix(more);
    };
    // Zero runs that unpack to exactly 4 MiB in all, and to one byte more.
    const auto bomb = [&](size_t total) {
        Bytes more = packed;
        // Counts unpacked bytes, starting from the kit's own. To reach 4 MiB, 4194304 - 35932 =
        // 4158372 zeros are missing, which makes 16307 runs of 255 and a last one of 87.
        for (size_t have = kKitBytesSize; have < total;) {
            const size_t run = std::min<size_t>(255, total - have);
            more.insert(more.end(), {0, static_cast<unsigned char>(run)});
            have += run;
        }
        return withPrefix(more);
    };
    {
        Kit kit;
        ASSERT_TRUE(kitFromText(plus({0, 0}), kit)) << "a zero run of length 0 stands for nothing";
        // The limit itself is still accepted; the case below with one byte more is refused. The
        // zeros behind the FX record do no harm.
        ASSERT_TRUE(kitFromText(bomb(kMaxUnpackedText), kit));
    }
    // The dangling zero byte is refused because its run length is missing, although the kit before
    // it is complete. The prefix must match in case and in kind, so pad text isn't taken for a
    // kit.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"shorter than the prefix", "QUORVANT"},
        {"prefix alone", "QUORVANTA:"},
        {"prefix in lower case", "quorvanta:" + text.substr(10)},
        {"no prefix", text.substr(10)},
        {"kit record cut", text.substr(0, text.size() / 2)},
        {"dangling zero byte", plus({0})},
        {"more than 4 MiB unpacked", bomb(kMaxUnpackedText + 1)},
        {"pad text", "QUORPAD:" + text.substr(10)},
    };
    for (const auto& [name, variant] : cases) {
        SCOPED_TRACE(name);
        Kit kit = test::editedKit();
        const Kit before = kit;
        EXPECT_FALSE(kitFromText(variant, kit));
        test::expectSameKit(kit, before);
    }
}

Pad soundingPad() {
    // Pad 3 is one of the pads that editedKit changes, with its first layer on.
    Pad pad = test::editedKit().pads[3];
    std::snprintf(pad.name, sizeof pad.name, "Snare X");
    // Differs from the 60 that pad text imposes, so the round trip shows the change.
    pad.fx[PadField::Note] = 40;
    pad.fx[PadField::Output] = 3;
    return pad;
}

TEST(PadText, RoundTripPutsThePadOnNote60) {
    const Pad pad = soundingPad();
    const std::string text = padToText(pad);
    EXPECT_EQ(text.rfind("QUORPAD:", 0), 0u);
    EXPECT_EQ(text.find("QUORVANTA:"), std::string::npos);
    // Pad text is the text of a carrier kit under another prefix. The two prefixes have 8 and 10
    // characters, and the bodies behind them must be equal.
    EXPECT_EQ(text.substr(8), kitToText(carrierKit(pad)).substr(10));

    Pad loaded;
    ASSERT_TRUE(padFromText("Try this snare: " + text + "\n", loaded));
    EXPECT_STREQ(loaded.name, "Snare X");
    EXPECT_EQ(loaded.fx[PadField::Note], 60.0f);
    EXPECT_EQ(loaded.fx[PadField::Output], 3.0f);
    // The note is the only thing allowed to change; all other bytes, the name's included, must
    // match.
    Pad expected = pad;
    expected.fx[PadField::Note] = 60;
    EXPECT_EQ(0, std::memcmp(&loaded, &expected, sizeof(Pad)));
}

TEST(PadText, CarrierKitHoldsThePadAsA1) {
    Pad unnamed = soundingPad();
    unnamed.name[0] = 0;
    const Kit carrier = carrierKit(unnamed);
    // A kit takes its name from the pad it carries and falls back to "Sound" when the pad has
    // none.
    EXPECT_STREQ(carrier.name, "Sound");
    EXPECT_EQ(carrier.fx, 2.0f);
    EXPECT_EQ(carrier.pads[0].fx[PadField::Note], 60.0f);
    EXPECT_EQ(carrier.pads[0].layers[0][LayerField::On], 1.0f);
    const Kit empty;
    // The pads lie next to each other in an array, so one comparison covers all 63 behind the
    // first.
    EXPECT_EQ(0, std::memcmp(&carrier.pads[1], &empty.pads[1], sizeof(Pad) * (kPadCount - 1)));
    EXPECT_STREQ(carrierKit(soundingPad()).name, "Snare X");
}

TEST(PadText, RefusedTextsLeaveThePadUntouched) {
    Pad silent = soundingPad();
    // 0.5 is the edge of the rule: a layer counts as on only above it, so this pad is silent and
    // its text is refused on reading, although padToText still writes it.
    for (Sound& layer : silent.layers) layer[LayerField::On] = 0.5f;  // not above 0.5: off
    // Kit text is refused for its prefix, though its body has the same form. The cut text keeps
    // its prefix but ends inside the kit record.
    const std::pair<const char*, std::string> cases[] = {
        {"every layer off", padToText(silent)},
        {"seven bytes", "QUORPAD"},
        {"prefix alone", "QUORPAD:"},
        {"kit text", kitToText(test::editedKit())},
        {"cut", padToText(soundingPad()).substr(0, 300)},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Pad pad = soundingPad();
        const Pad before = pad;
        EXPECT_FALSE(padFromText(text, pad));
        // The target is a pad with values of its own, so a partial write before the refusal would
        // show.
        EXPECT_EQ(0, std::memcmp(&pad, &before, sizeof(Pad)));
    }
}

}  // namespace
}  // namespace qv
