// Every reader, given damaged or random bytes, refuses them or returns a valid kit.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "engine/drums.h"
#include "format_fixtures.h"
#include "library/kit_record.h"
#include "library/kit_text.h"
#include "library/library_files.h"
#include "library/packs.h"
#include "library/state_blob.h"

namespace qv {
namespace {

using test::Bytes;

constexpr int kRounds = 150;

// Damaged copies of a valid input, and plain noise now and then.
struct Damage {
    // The seed is fixed and mt19937 gives the same sequence everywhere, so a failing round can be
    // repeated. Each test makes its own Damage and does not depend on which tests ran before it.
    std::mt19937 random{20240611};

    // Works on a copy and picks one of four kinds of damage: a cut, a few changed bytes, a changed
    // 32-bit word, or pure noise. The input may come back intact, for example when the cut picks
    // the full length.
    Bytes next(const Bytes& valid) {
        Bytes bytes = valid;
        switch (random() % 4) {
        case 0: bytes.resize(random() % (valid.size() + 1)); break;
        case 1:
            // The check for empty bytes matters because the line below takes a remainder by the
            // size.
            for (int n = 1 + static_cast<int>(random() % 8); n > 0 && !bytes.empty(); --n)
                bytes[random() % bytes.size()] = static_cast<unsigned char>(random());
            break;
        case 2:  // a count or length word set to something large
            // The offset is a multiple of 4 and lies wholly inside the buffer; at least 4 bytes
            // are needed or the inner remainder would divide by zero. Values run from 0 to 4999.
            if (bytes.size() >= 4) test::setU32(bytes, (random() % (bytes.size() / 4)) * 4, random() % 5000);
            break;
        default:
            bytes.resize(random() % 4096);
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
        }
        return bytes;
    }
};

// Each input is handed over in a buffer of exactly its size, so reading past it is caught
// by the sanitizer builds.
template <class Read>
void readExact(const Bytes& bytes, Read read) {
    // At least one byte is allocated, so an empty input is still passed as a pointer to real
    // memory, with size 0.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[std::max<size_t>(bytes.size(), 1)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    read(exact.get(), bytes.size());
}

TEST(ReaderRobustness, BinaryReadersRefuseOrReturnValidKits) {
    Damage damage;
    const Bytes kitBytes = saveKitBytes(test::editedKit());
    Bytes fxRecord;
    appendFxRecord(fxRecord, test::editedKit());
    int accepted = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The same damaged bytes go to three readers, each with a fresh kit, so one reader's
        // result cannot hide what another did.
        readExact(damage.next(kitBytes), [&](const unsigned char* data, size_t size) {
            Kit kit;
            size_t used = 0;
            if (loadKit(kit, data, size, &used)) {
                ++accepted;
                EXPECT_TRUE(test::kitIsValid(kit));
                // On success the reader reports how many bytes it consumed, which can be fewer
                // than were given but never more.
                EXPECT_LE(used, size);
            }
            Kit bytesKit;
            if (loadKitBytes(bytesKit, data, size)) {
                EXPECT_TRUE(test::kitIsValid(bytesKit));
            }
            Kit fileKit;
            if (loadKitFileData(data, size, fileKit)) {
                EXPECT_TRUE(test::kitIsValid(fileKit));
            }
        });
        readExact(damage.next(fxRecord), [&](const unsigned char* data, size_t size) {
            Kit kit;
            if (getFx(kit, data, size)) {
                EXPECT_TRUE(test::kitIsValid(kit));
            }
        });
    }
    // A reader that refused everything would pass the checks above without running them; this
    // proves that the accepting path was reached.
    EXPECT_GT(accepted, 0) << "some damaged kits still load";
}

TEST(ReaderRobustness, StateBlobsRefuseOrLoadValidSettings) {
    Damage damage;
    auto source = std::make_unique<Drums>();
    source->replaceKit(test::editedKit());
    const Bytes blob = saveState(*source);
    // One target serves the whole loop, so each accepted blob is loaded over the state left by
    // earlier rounds and must still end up valid.
    auto target = std::make_unique<Drums>();
    for (int round = 0; round < kRounds; ++round) {
        readExact(damage.next(blob), [&](const unsigned char* data, size_t size) {
            // A refused blob ends the round; the ranges below are checked just for settings that
            // were accepted.
            if (!loadState(*target, data, size)) return;
            const auto kit = std::make_unique<Kit>();
            target->copyKit(*kit);
            EXPECT_TRUE(test::kitIsValid(*kit));
            const GrooveChoice groove = target->groove();
            EXPECT_GE(groove.speed, 0);
            EXPECT_LE(groove.speed, 2);
            for (const FlairPart& part : groove.flair.parts) {
                EXPECT_GE(part.howLong, 1);
                EXPECT_LE(part.howLong, 16);
                EXPECT_TRUE(part.amount >= 0 && part.amount <= 1);
            }
        });
    }
}

TEST(ReaderRobustness, TextReadersRefuseOrReturnValidKits) {
    Damage damage;
    const std::string kitText = kitToText(test::editedKit());
    const std::string padText = padToText(test::editedKit().pads[0]);
    for (int round = 0; round < kRounds; ++round) {
        // Kit text and pad text take turns, and both readers see each sample, so each is also
        // given the other's format.
        const std::string& source = round % 2 == 0 ? kitText : padText;
        const Bytes damaged = damage.next(Bytes(source.begin(), source.end()));
        const std::string text(damaged.begin(), damaged.end());
        Kit kit;
        if (kitFromText(text, kit)) {
            EXPECT_TRUE(test::kitIsValid(kit));
        }
        Pad pad;
        if (padFromText(text, pad)) {
            // Validity is checked on whole kits, so the pad is first wrapped in one. A pad read
            // from text has note 60, as one read from a sound file does.
            Kit carrier = carrierKit(pad);
            EXPECT_TRUE(test::kitIsValid(carrier));
            EXPECT_EQ(pad.fx[PadField::Note], 60.0f);
        }
    }
}

TEST(ReaderRobustness, PackReaderRefusesOrReturnsValidKits) {
    Damage damage;
    const Bytes pack = packBytes("Damaged", {test::editedKit(), Kit()});
    for (int round = 0; round < kRounds; ++round) {
        readExact(damage.next(pack), [&](const unsigned char* data, size_t size) {
            std::string category;
            std::vector<Kit> kits;
            // The result is ignored on purpose: kits read before an error are returned even when
            // the pack is refused, and those must be valid too.
            readPack(data, size, category, kits);
            // The intact pack holds two kits, so a damaged count must not conjure up more.
            EXPECT_LE(kits.size(), 2u);
            for (const Kit& kit : kits) EXPECT_TRUE(test::kitIsValid(kit));
            EXPECT_EQ(category.find('/'), std::string::npos);
        });
    }
}

}  // namespace
}  // namespace qv
