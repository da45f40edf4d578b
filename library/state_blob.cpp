// Writing and reading the state blob, each tagged record validated on its own.
#include "library/state_blob.h"

#include <cmath>
#include <memory>

#include "library/byte_io.h"
#include "library/kit_record.h"

namespace qv {

namespace {

void appendFlair(Bytes& out, const Flair& flair) {
    appendI32(out, flair.on);
    appendI32(out, flair.seed);
    for (const FlairPart& part : flair.parts) {
        appendI32(out, part.howOften);
        appendI32(out, part.howLong);
        appendI32(out, part.where);
        appendF32(out, part.amount);
    }
}

// The tagged records in their fixed places after the kit record. A record cut short ends the
// reading; a record with another tag is skipped and its defaults stay.
class TaggedRecords {
public:
    TaggedRecords(const unsigned char* data, size_t size) : in_{data, size} {}

    // The fields of the next record (of `bytes` bytes, its tag included) when it is whole and
    // tagged `tag`; false otherwise.
    bool next(size_t bytes, const char (&tag)[5], ByteCursor& fields) {
        const unsigned char* record = nullptr;
        if (cut_ || !in_.take(bytes, record)) {
            cut_ = true;
            return false;
        }
        if (!hasTag(record, tag)) return false;
        fields = ByteCursor{record + 4, bytes - 4};
        return true;
    }
    bool whole() const { return !cut_; }
    // The bytes after the records read so far.
    const unsigned char* rest() const { return in_.data + in_.at; }
    size_t restSize() const { return in_.remaining(); }

private:
    ByteCursor in_;
    bool cut_ = false;
};

// Reads the 18 flair fields; false when any of them is out of range (nothing is taken alone).
bool readFlair(ByteCursor& in, Flair& flair) {
    Flair read;
    if (!in.i32(read.on) || !in.i32(read.seed)) return false;
    for (FlairPart& part : read.parts) {
        uint32_t howOften = 0, howLong = 0, where = 0;
        float amount = 0;
        if (!in.u32(howOften) || !in.u32(howLong) || !in.u32(where) || !in.f32(amount)) return false;
        if (howOften > 8 || howLong < 1 || howLong > 16 || where > 2 || !(amount >= 0 && amount <= 1)) return false;
        part = {static_cast<int32_t>(howOften), static_cast<int32_t>(howLong), static_cast<int32_t>(where), amount};
    }
    flair = read;
    return true;
}

// Reads speed, swing and feel; they are taken together or not at all.
void readShaping(ByteCursor& in, GrooveChoice& groove) {
    uint32_t speed = 0;
    float swing = 0, feel = 0;
    if (!in.u32(speed) || !in.f32(swing) || !in.f32(feel)) return;
    if (speed > 2 || !(swing >= 0) || !(feel >= 0)) return;
    groove.speed = static_cast<int32_t>(speed);
    groove.swing = swing;
    groove.feel = feel;
}

}  // namespace

std::vector<unsigned char> saveState(const Drums& drums) {
    const auto state = std::make_unique<EngineState>();
    drums.saveState(*state);
    const GrooveChoice& groove = state->groove;
    Bytes out = saveKit(state->kit);
    out.reserve(kStateBlobBytes);
    appendTag(out, "GRV1");
    appendI32(out, groove.grooveId);
    appendI32(out, state->withSong ? 1 : 0);
    appendTag(out, "AGR1");
    appendF32(out, state->kit.aggro);
    appendTag(out, "GRC1");
    appendI32(out, groove.speed);
    appendF32(out, groove.swing);
    appendF32(out, groove.feel);
    appendTag(out, "FLR1");
    appendFlair(out, groove.flair);
    appendFxRecord(out, state->kit);
    return out;
}

bool loadState(Drums& drums, const unsigned char* data, size_t size) {
    const auto state = std::make_unique<EngineState>();
    Kit& kit = state->kit;
    GrooveChoice& groove = state->groove;
    size_t used = 0;
    if (!loadKit(kit, data, size, &used)) return false;

    TaggedRecords records(data + used, size - used);
    ByteCursor fields{nullptr, 0};
    if (records.next(kGrooveRecordBytes, "GRV1", fields)) {
        uint32_t withSong = 1;
        fields.i32(groove.grooveId);
        fields.u32(withSong);
        state->withSong = withSong != 0;
    }
    if (records.next(kAggroRecordBytes, "AGR1", fields)) {
        float aggro = 0;
        if (fields.f32(aggro) && aggro >= 0 && aggro <= 1) kit.aggro = aggro;
    }
    if (records.next(kShapingRecordBytes, "GRC1", fields)) readShaping(fields, groove);
    if (records.next(kFlairRecordBytes, "FLR1", fields)) readFlair(fields, groove.flair);
    if (records.whole()) getFx(kit, records.rest(), records.restSize());

    const auto pattern = std::make_unique<Pattern>();
    readPattern(groove, kit.padMask(), *pattern);
    drums.restoreState(*state, *pattern);
    return true;
}

}  // namespace qv
